// One hour of speech at 11025 Hz written as Opus and as MP3 the way
// quorblet-convert writes them (convert_sound_file), each against the
// codec's own command-line encoder on the same WAV at the same settings in
// the same run (opusenc at 24 kbit/s, complexity 10; lame at 64 kbit/s,
// constant), in processor time; then each file read back as the program
// reads it, whose length must be the hour's to the sample and whose lag
// against the input, by cross-correlation, 0.
#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "screen/screen_hooks.h"
#include "sound/convert.h"
#include "sound/soundfile.h"
#include "sound_compare.h"
#include "synthetic_speech.h"

static const long long HOUR_SAMPLES = 39690000;

static std::string dir;

static std::string at(const char* name) { return dir + "/" + name; }

static bool write_hour(const std::string& path, std::vector<unsigned short>& kept)
{
   SF_INFO info{};
   info.samplerate = 11025;
   info.channels = 1;
   info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
   SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
   if (!f)
      return false;
   const int chunk = 1 << 16;
   kept.resize((size_t)HOUR_SAMPLES);
   std::vector<short> out((size_t)chunk);
   bool ok = true;
   for (long long done = 0; ok && done < HOUR_SAMPLES; done += chunk) {
      int n = (int)std::min<long long>(chunk, HOUR_SAMPLES - done);
      synthetic::speech(&kept[(size_t)done], (size_t)n, 7 + (unsigned)(done / chunk));
      for (int i = 0; i < n; i++)
         out[(size_t)i] = (short)(kept[(size_t)done + i] ^ 0x8000);
      ok = sf_writef_short(f, out.data(), n) == n;
   }
   return sf_close(f) == 0 && ok;
}

// Processor time of the children (the command-line encoders) so far.
static double children_seconds(void)
{
   struct rusage ru;
   getrusage(RUSAGE_CHILDREN, &ru);
   return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

static double timed_tool(const std::string& line)
{
   double t0 = children_seconds();
   if (system((line + " >/dev/null 2>&1").c_str()) != 0) {
      fprintf(stderr, "bench_lossy: %s failed\n", line.c_str());
      exit(1);
   }
   return children_seconds() - t0;
}

static double timed_convert(const std::string& in, const std::string& out, const convert_choices* c = nullptr)
{
   std::string where, error;
   double t0 = cpu_seconds();
   if (!convert_sound_file(in.c_str(), out.c_str(), where, error, c)) {
      fprintf(stderr, "bench_lossy: %s: %s\n", where.c_str(), error.c_str());
      exit(1);
   }
   return cpu_seconds() - t0;
}

// The lag (-400..400) at which b best matches a over ten seconds in the
// middle of the hour.
static int lag_of(const std::vector<unsigned short>& a, const std::vector<unsigned short>& b)
{
   const long range = 400, from = HOUR_SAMPLES / 2 - range, to = from + 110250 + 2 * range;
   auto middle = [&](const std::vector<unsigned short>& x) {
      return std::vector<unsigned short>(x.begin() + std::min<long>(from, (long)x.size()),
                                         x.begin() + std::min<long>(to, (long)x.size()));
   };
   return compare::best_lag(middle(a), middle(b), (int)range);
}

int main(void)
{
   install_screen_hooks();
   char tmpl[] = "/tmp/bench_lossy.XXXXXX";
   if (!mkdtemp(tmpl))
      return 1;
   dir = tmpl;
   std::vector<unsigned short> hour;
   if (!write_hour(at("hour.wav"), hour))
      return 1;

   struct {
      const char* name;
      const char* tool;
      const char* figure;
      const char* baseline;
   } rows[] = {
      {"hour.opus", "opusenc --quiet --bitrate 24 --comp 10 hour.wav tool.opus",
       "one hour of speech to Opus, 24 kbit/s (convert_sound_file), processor time",
       "opusenc --bitrate 24 --comp 10 on the same WAV"},
      {"hour.mp3", "lame --quiet -b 64 --cbr hour.wav tool.mp3",
       "one hour of speech to MP3, 64 kbit/s (convert_sound_file), processor time",
       "lame -b 64 --cbr on the same WAV"},
   };
   for (const auto& r : rows) {
      double ours = timed_convert(at("hour.wav"), at(r.name));
      double tool = timed_tool("cd " + dir + " && " + r.tool);
      print_result(r.figure, ours, "s", r.baseline, tool, "at most 1.2x");
      sound back;
      if (!read_sound_file(at(r.name).c_str(), back, false)) {
         fprintf(stderr, "bench_lossy: %s: %s\n", r.name, back.error.c_str());
         return 1;
      }
      // The difference, not the count: a count of 4e7 printed to six
      // figures would hide a sample too many.
      std::string what = std::string(r.name) + " read back by the program: samples more (or fewer) than the hour";
      print_result(what.c_str(), (double)((long long)back.samples.size() - HOUR_SAMPLES), "samples",
                   "samples off allowed", 0, "0: exactly the hour");
      what = std::string(r.name) + " read back: lag against the input (cross-correlation)";
      print_result(what.c_str(), lag_of(hour, back.samples.vector()), "samples", "lag allowed", 0, "0");
      if ((long long)back.samples.size() != HOUR_SAMPLES)
         fprintf(stderr, "bench_lossy: %s read back as %zu samples\n", r.name, back.samples.size());
   }
   std::string rm = "rm -rf " + dir;
   return system(rm.c_str()) == 0 ? 0 : 1;
}
