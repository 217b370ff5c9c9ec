// What reading a journal back costs at the next start: a journal of one
// hour of sound followed by RECORDS small changes at its start (each an
// erase or an insert of one sample before the whole hour, as Undo and Redo
// of a Delete make them), against the baseline of the same hour in one
// record: the reading of the file plus the replay of one record. Goal: at
// most 2x. And, against the same baseline, for a report: the hour as it
// was recorded (a record for each block of 1024 samples) with the same
// count of changes spread over it. Processor time, the median of RUNS
// readings of each, the files in the page cache (each read once before it
// is timed).
//   bench_journal_replay [records]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "session/journal_file.h"

namespace {

const int HOUR = 3600 * 22050;   // bytes of one hour of sound
const int RUNS = 5;

// Writes the journal: the hour in one record (or, recorded, a record for
// each block), then records changes at its start (or, recorded, spread
// over it), alternately removing a sample and putting it back.
std::string write_journal(const char* name, int records, bool recorded = false)
{
   std::vector<char> f(JOURNAL_HEADER_SIZE);
   journal_make_header((unsigned char*)f.data(), 1797856200);
   std::vector<char> hour(HOUR);
   for (int i = 0; i < HOUR / 2; i++) {
      unsigned short s = (unsigned short)(0x8000 + (i * 37 % 20000) - 10000);
      hour[2 * i] = (char)(s & 0xff), hour[2 * i + 1] = (char)(s >> 8);
   }
   const int BLOCK = 2048;
   if (recorded)
      for (int at = 0; at < HOUR; at += BLOCK)
         journal_add_record(f, JOURNAL_CHANGE, 0, at, 0, hour.data() + at, std::min(BLOCK, HOUR - at));
   else
      journal_add_record(f, JOURNAL_CHANGE, 0, 0, 0, hour.data(), HOUR);
   for (int r = 0; r < records; r++) {
      int at = recorded ? (int)((long long)(r / 2) * 7919 * 2 % (HOUR - 2)) : 0;
      if (r % 2 == 0)
         journal_add_record(f, JOURNAL_CHANGE, 0, at, 2, NULL, 0);
      else
         journal_add_record(f, JOURNAL_CHANGE, 0, at, 0, hour.data() + at, 2);
   }
   const char* tmp = getenv("TMPDIR");
   std::string path = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/" + name + "-" + std::to_string(getpid());
   FILE* out = fopen(path.c_str(), "wb");
   if (!out || fwrite(f.data(), 1, f.size(), out) != f.size() || fclose(out) != 0) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      exit(1);
   }
   return path;
}

// Processor seconds of one journal_read of the file; the buffer it gives
// must be the hour (less a sample after an odd count of changes).
double read_once(const std::string& path, size_t want)
{
   int f = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   struct stat st;
   if (f < 0 || fstat(f, &st) != 0) {
      fprintf(stderr, "cannot open %s\n", path.c_str());
      exit(1);
   }
   journal_contents j;
   bool saved = false;
   double t = cpu_seconds();
   bool ok = journal_read(f, (long long)st.st_size, &j, &saved);
   t = cpu_seconds() - t;
   close(f);
   if (!ok || j.held[0].size() != want) {
      fprintf(stderr, "%s gave %zu bytes, not %zu\n", path.c_str(), j.held[0].size(), want);
      exit(1);
   }
   return t;
}

double median_read(const std::string& path, size_t want)
{
   read_once(path, want);
   std::vector<double> t;
   for (int i = 0; i < RUNS; i++)
      t.push_back(read_once(path, want));
   std::sort(t.begin(), t.end());
   return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
   int records = argc > 1 ? atoi(argv[1]) : 4000;
   std::string one = write_journal("quorblet-replay-one", 0);
   std::string many = write_journal("quorblet-replay-many", records);
   std::string spread = write_journal("quorblet-replay-spread", records, true);
   size_t want = HOUR - (records % 2 ? 2 : 0);
   double base = median_read(one, HOUR);
   double t = median_read(many, want);
   double t_spread = median_read(spread, want);
   unlink(one.c_str());
   unlink(many.c_str());
   unlink(spread.c_str());
   printf("replay of %d records over one hour: %.3f s; spread over the hour as recorded: %.3f s; "
          "of one record: %.3f s (%.2fx, %.2fx)\n",
          records, t, t_spread, base, t / base, t_spread / base);
   std::string figure = "journal replay, " + std::to_string(records) + " records over one hour";
   print_result(figure.c_str(), t, "s", "one record, the file read", base, "<= 2x");
   figure = "journal replay, the hour as recorded and " + std::to_string(records) + " records spread over it";
   print_result(figure.c_str(), t_spread, "s", "one record, the file read", base, "report");
   return 0;
}
