// Open of one hour of 44.1 kHz stereo sound, WAV and FLAC, as the editor
// reads it (read_sound_file, the samples handed over as the buffer's
// block), against a plain loop that reads the same file with libsndfile,
// mixes it to mono and resamples it to 11025 Hz with libsoxr at the same
// quality into a block made once of the right size. Wall time: goal at
// most 1.2x. Peak memory that the reading adds to the process: goal at
// most 1.1x the buffer it gives, plus a small constant. Each reading runs
// in a child process of its own (its peak memory its own), the two kinds
// interleaved, RUNS of each, the median kept; the file is in the page
// cache (read once before).
//   bench_open [seconds of sound]
#include <limits.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/journal.h"
#include "sound/resample.h"
#include "sound/soundfile.h"

namespace {

const int RUNS = 3;
const int CHUNK = 16384;

// Resident memory of this process now (VmRSS), in bytes.
long long rss_bytes(void)
{
   FILE* f = fopen("/proc/self/status", "r");
   long long kb = 0;
   char line[256];
   while (f && fgets(line, sizeof line, f))
      if (strncmp(line, "VmRSS:", 6) == 0)
         sscanf(line + 6, "%lld", &kb);
   if (f)
      fclose(f);
   return kb * 1024;
}

// Writes seconds of 44.1 kHz stereo sound (two tones and some noise) in
// the format to path.
void write_hour(const std::string& path, int format, long long seconds)
{
   SF_INFO info{};
   info.samplerate = 44100;
   info.channels = 2;
   info.format = format | SF_FORMAT_PCM_16;
   SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
   if (!f) {
      fprintf(stderr, "bench_open: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
      exit(1);
   }
   std::vector<short> chunk(2 * CHUNK);
   unsigned int noise = 1;
   for (long long at = 0; at < seconds * 44100; at += CHUNK) {
      for (int i = 0; i < CHUNK; i++) {
         double t = (double)(at + i) / 44100;
         noise = noise * 1103515245u + 12345u;
         int n = (int)(noise >> 20) - 2048;
         chunk[2 * i] = (short)(8000 * sin(2 * M_PI * 440 * t) + n);
         chunk[2 * i + 1] = (short)(6000 * sin(2 * M_PI * 660 * t) - n);
      }
      sf_writef_short(f, chunk.data(), CHUNK);
   }
   sf_close(f);
}

// The plain loop: read, mix down, resample; gives the samples it made.
long long plain_loop(const char* path)
{
   SF_INFO info{};
   SNDFILE* f = sf_open(path, SFM_READ, &info);
   if (!f)
      return -1;
   sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
   soxr_error_t e = nullptr;
   soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
   soxr_t soxr = soxr_create(info.samplerate, 11025, 1, &e, nullptr, &q, nullptr);
   size_t want = (size_t)((double)info.frames * 11025 / info.samplerate) + 64;
   unsigned short* out = (unsigned short*)malloc(want * 2);
   std::vector<float> in((size_t)CHUNK * info.channels), mono(CHUNK), res(CHUNK);
   size_t made = 0;
   sf_count_t got;
   for (bool end = false; !end;) {
      got = sf_readf_float(f, in.data(), CHUNK);
      end = got <= 0;
      for (sf_count_t i = 0; i < got; i++) {
         float sum = 0;
         for (int c = 0; c < info.channels; c++)
            sum += in[(size_t)i * info.channels + c];
         mono[i] = sum / info.channels * 32768.0f;
      }
      const float* from = end ? nullptr : mono.data();
      size_t left = end ? 0 : (size_t)got;
      for (;;) {
         size_t idone = 0, odone = 0;
         soxr_process(soxr, from, left, &idone, res.data(), res.size(), &odone);
         for (size_t i = 0; i < odone && made < want; i++)
            out[made++] = float_to_sample(res[i]);
         if (from) {
            from += idone, left -= idone;
            if (left == 0)
               break;
         } else if (odone == 0)
            break;
      }
   }
   soxr_delete(soxr);
   sf_close(f);
   free(out);
   return (long long)made;
}

// The editor's reading: the block it hands to the buffer.
long long program_open(const char* path)
{
   sound s;
   if (!read_sound_file(path, s, false) || !s.identity.known)
      return -1;
   size_t n = s.samples.size();
   unsigned short* block = s.samples.release();
   // The buffer is touched, as the views will.
   volatile unsigned short v = block[n / 2];
   (void)v;
   free(block);
   return (long long)n;
}

struct figures {
   double seconds;
   long long added;    // peak memory the reading added
   long long samples;  // what it gave
};

// Runs one reading in a child process.
figures in_child(bool program, const char* path)
{
   int p[2];
   if (pipe(p) != 0)
      exit(1);
   pid_t pid = fork();
   if (pid == 0) {
      close(p[0]);
      long long before = rss_bytes();
      double t = now_seconds();
      long long n = program ? program_open(path) : plain_loop(path);
      figures f{now_seconds() - t, peak_rss_bytes() - before, n};
      ssize_t w = write(p[1], &f, sizeof f);
      _exit(w == (ssize_t)sizeof f ? 0 : 1);
   }
   close(p[1]);
   figures f{};
   if (read(p[0], &f, sizeof f) != (ssize_t)sizeof f || f.samples < 0) {
      fprintf(stderr, "bench_open: the reading of %s failed\n", path);
      exit(1);
   }
   close(p[0]);
   waitpid(pid, nullptr, 0);
   return f;
}

long long file_bytes(const char* path)
{
   struct stat st;
   return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

// What the session journal holds after an Open of the file at path into
// the first buffer, as the editor makes it (the file named in the journal,
// the block put in the buffer's place by the history), and after the first
// change, a Delete of a second from its middle: the journal's bytes then.
void journal_after_open(const char* path, const std::string& dir, long long* opened, long long* changed,
                        long long* held)
{
   std::string state = dir + "/bench_open-state-" + std::to_string(getpid());
   setenv("XDG_STATE_HOME", state.c_str(), 1);
   sound s;
   char real[PATH_MAX];
   if (!read_sound_file(path, s, false) || !realpath(path, real)) {
      fprintf(stderr, "bench_open: cannot open %s\n", path);
      exit(1);
   }
   journal_source src{real, s.identity, (int)(s.samples.size() * 2)};
   char* block = (char*)s.samples.release();
   history_listener = journal_change;
   CURSORS c{};
   journal_source_next(0, &src);
   if (history_replace(0, block, src.bytes, &c, false) != 0)
      exit(1);
   journal_source_next(0, nullptr);
   journal_nothing_to_lose(true);
   journal_wait();
   *opened = file_bytes(journal_file());
   *held = buffer_size;
   history_splice(0, buffer_size / 2 & ~1, 2 * 11025, nullptr, 0, &c, false);
   journal_wait();
   *changed = file_bytes(journal_file());
   journal_end();
   history_clear();
   free(buffer);
   buffer = nullptr;
   buffer_size = 0;
   history_listener = nullptr;
   std::string rm = "rm -rf '" + state + "'";
   if (system(rm.c_str()) != 0)
      fprintf(stderr, "bench_open: %s left behind\n", state.c_str());
}

double median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
   long long seconds = argc > 1 ? atoll(argv[1]) : 3600;
   const char* tmp = getenv("TMPDIR");
   std::string dir = std::string(tmp && tmp[0] ? tmp : "/tmp");
   struct kind {
      const char* name;
      int format;
      const char* ext;
   };
   const kind kinds[] = {{"WAV", SF_FORMAT_WAV, "wav"}, {"FLAC", SF_FORMAT_FLAC, "flac"}};
   for (const kind& k : kinds) {
      std::string path = dir + "/bench_open-" + std::to_string(getpid()) + "." + k.ext;
      write_hour(path, k.format, seconds);
      in_child(false, path.c_str());   // into the page cache (in a child: this process's heap stays as it is)
      std::vector<double> plain_s, prog_s, prog_mem;
      long long buffer = 0;
      for (int r = 0; r < RUNS; r++) {
         figures a = in_child(false, path.c_str());
         figures b = in_child(true, path.c_str());
         plain_s.push_back(a.seconds);
         prog_s.push_back(b.seconds);
         prog_mem.push_back((double)b.added);
         buffer = b.samples * 2;
         printf("%s run %d: plain %.3f s, Open %.3f s, Open's peak %.1f MB for a buffer of %.1f MB\n", k.name, r,
                a.seconds, b.seconds, b.added / 1e6, buffer / 1e6);
      }
      if (k.format == SF_FORMAT_WAV) {
         long long got[3] = {0, 0, 0};
         int p[2];
         if (pipe(p) != 0)
            exit(1);
         pid_t pid = fork();
         if (pid == 0) {
            journal_after_open(path.c_str(), dir, &got[0], &got[1], &got[2]);
            _exit(write(p[1], got, sizeof got) == (ssize_t)sizeof got ? 0 : 1);
         }
         close(p[1]);
         if (read(p[0], got, sizeof got) != (ssize_t)sizeof got)
            exit(1);
         close(p[0]);
         waitpid(pid, nullptr, 0);
         long long opened = got[0], changed = got[1], bytes = got[2];
         std::string j = std::string("journal after an Open of ") + std::to_string(seconds) + " s WAV, unchanged";
         print_result(j.c_str(), (double)opened, "B", "the buffer's bytes", (double)bytes,
                      "no sound of it (a record naming the file)");
         j = std::string("journal after the first change (1 s deleted from its middle)");
         print_result(j.c_str(), (double)changed, "B", "the buffer's bytes", (double)bytes,
                      "its sound once (ratio about 1)");
      }
      remove(path.c_str());
      std::string time_figure = std::string("Open of ") + std::to_string(seconds) + " s 44.1 kHz stereo " + k.name +
                                ", wall";
      print_result(time_figure.c_str(), median(prog_s), "s", "plain read, mix-down and libsoxr loop",
                   median(plain_s), "<= 1.2x");
      std::string mem_figure = std::string("Open of ") + std::to_string(seconds) + " s " + k.name +
                               ", peak memory added";
      print_result(mem_figure.c_str(), median(prog_mem) / 1e6, "MB", "the buffer it gives", buffer / 1e6,
                   "<= 1.1x + a small constant");
   }
   return 0;
}
