// Each effect on one hour of speech at 11025 Hz against its baseline in the
// same run: Amplify, Fade and Silence against a memcpy of the buffer;
// Normalize to a loudness against libebur128's own measuring of the hour
// plus two memcpys; Reduce noise against a plain loop of
// speex_preprocess_run over the same frames; Shorten pauses and Trim
// silence against a memcpy. And the memory an effect takes beyond the
// block it writes, which the history keeps in the old one's place.
#include <ebur128.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "sound/effects.h"
#include "synthetic_speech.h"

namespace {

using samples = std::vector<unsigned short>;

const size_t HOUR = 39690000;  // one hour at 11025 Hz

// The least processor time of reps runs of f.
double best_of(int reps, const std::function<void()>& f)
{
   double best = 1e9;
   for (int r = 0; r < reps; r++) {
      double t0 = cpu_seconds();
      f();
      best = std::min(best, cpu_seconds() - t0);
   }
   return best;
}

// libebur128's own measuring: the hour handed over as signed Samples in one
// go, the modes Normalize asks for.
double ebur128_alone(const std::vector<short>& s)
{
   ebur128_state* st = ebur128_init(1, 11025, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
   ebur128_add_frames_short(st, s.data(), s.size());
   double v = 0;
   ebur128_loudness_global(st, &v);
   ebur128_destroy(&st);
   return v;
}

// A plain loop of speex_preprocess_run over the hour's frames, in place.
void preprocess_alone(std::vector<short>& s)
{
   SpeexPreprocessState* st = speex_preprocess_state_init(NOISE_FRAME, 11025);
   int on = 1, off = 0, db = -25;
   speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
   speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &db);
   speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
   speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
   for (size_t at = 0; at + NOISE_FRAME <= s.size(); at += NOISE_FRAME)
      speex_preprocess_run(st, s.data() + at);
   speex_preprocess_state_destroy(st);
}

// Sets the process's peak memory back to what it holds now.
void reset_peak(void)
{
   FILE* f = fopen("/proc/self/clear_refs", "w");
   if (f) {
      fputs("5", f);
      fclose(f);
   }
}

}  // namespace

int main(void)
{
   // Speech in stretches of 20 s with pauses of 2 s of faint noise between
   // them, and a second of it at each end.
   samples hour(HOUR, 0x8000);
   unsigned int seed = 9;
   for (size_t at = 11025; at < HOUR; at += 22 * 11025)
      synthetic::speech(hour.data() + at, std::min<size_t>(20 * 11025, HOUR - 11025 - at), seed++);
   for (size_t i = 0; i < HOUR; i++)
      if (hour[i] == 0x8000)
         hour[i] = (unsigned short)(0x8000 + (int)synthetic::uniform(seed, -40, 40));
   std::vector<short> signed_hour(HOUR);
   for (size_t i = 0; i < HOUR; i++)
      signed_hour[i] = (short)(hour[i] ^ 0x8000);
   samples out(HOUR);
   memset(out.data(), 1, HOUR * 2);  // every page touched before any is timed

   double copy = best_of(5, [&] { memcpy(out.data(), hour.data(), HOUR * 2); });
   printf("memcpy of the hour: %.1f ms\n", copy * 1e3);

   // The gain and its count of clipped Samples in one pass, as Amplify
   // makes it (the peak is read only to say why a gain is refused).
   double amplify = best_of(3, [&] { apply_gain(hour.data(), out.data(), HOUR, 6.0); });
   print_result("Amplify by 6 dB, one hour", amplify * 1e3, "ms", "memcpy of the buffer", copy * 1e3,
                "at most 2x");
   double fade = best_of(3, [&] { apply_fade(hour.data(), out.data(), HOUR, true); });
   print_result("Fade in, one hour", fade * 1e3, "ms", "memcpy of the buffer", copy * 1e3, "at most 2x");
   double silence = best_of(3, [&] { apply_silence(out.data(), HOUR); });
   print_result("Silence, one hour", silence * 1e3, "ms", "memcpy of the buffer", copy * 1e3, "at most 2x");

   const unsigned int level = (unsigned int)lround(db_to_amplitude(SILENCE_THRESHOLD_DB));
   const size_t min_len = (size_t)lround(SILENCE_MIN_SECONDS * 11025);
   size_t shortened = 0;
   double pauses = best_of(3, [&] {
      size_t keep = 11025;
      auto cuts = pause_cuts(quiet_runs(hour.data(), HOUR, level, std::min(min_len, keep)), keep);
      shortened = remove_cuts(hour.data(), HOUR, cuts, out.data());
   });
   printf("Shorten pauses to 1 s: %.1f s of the hour left\n", shortened / 11025.0);
   print_result("Shorten pauses to 1 s, one hour", pauses * 1e3, "ms", "memcpy of the buffer", copy * 1e3,
                "at most 3x");
   double trim = best_of(3, [&] {
      size_t from = 0, to = 0;
      trim_range(quiet_runs(hour.data(), HOUR, level, min_len), HOUR, (size_t)lround(TRIM_MARGIN_SECONDS * 11025),
                 &from, &to);
      memcpy(out.data(), hour.data() + from, (to - from) * 2);
   });
   print_result("Trim silence, one hour", trim * 1e3, "ms", "memcpy of the buffer", copy * 1e3, "at most 3x");

   double alone = best_of(1, [&] { ebur128_alone(signed_hour); });
   std::string told;
   size_t n = 0;
   CLEANING loud;
   loud.normalize = true;
   double normalize = best_of(1, [&] { clean_samples(hour.data(), HOUR, out.data(), &n, loud, &told); });
   LOUDNESS l;
   measure_loudness(out.data(), n, false, &l);
   printf("Normalize to -19 LUFS: %.2f LUFS, true peak %.2f dBTP %s\n", l.integrated, l.true_peak, told.c_str());
   print_result("Normalize to -19 LUFS, one hour", normalize, "s", "libebur128 measuring the hour + 2 memcpys",
                alone + 2 * copy, "at most 1.2x");

   std::vector<short> frames = signed_hour;
   double plain = best_of(1, [&] { preprocess_alone(frames); });
   double noise = best_of(1, [&] { reduce_noise(hour.data(), out.data(), HOUR, -25); });
   print_result("Reduce noise, one hour", noise, "s", "a plain loop of speex_preprocess_run", plain,
                "at most 1.2x");

   // Memory: what the process's peak grows by while an effect writes a new
   // block of the hour (a block the history takes in the old one's place,
   // which it keeps as the undo record), over the block itself.
   struct {
      const char* what;
      std::function<void(unsigned short*)> run;
   } kinds[] = {
      {"Amplify", [&](unsigned short* o) { apply_gain(hour.data(), o, HOUR, 3); }},
      {"Reduce noise", [&](unsigned short* o) { reduce_noise(hour.data(), o, HOUR, -25); }},
      {"Clean up a voice", [&](unsigned short* o) {
          CLEANING c;
          c.reduce_noise = c.shorten = c.normalize = true;
          clean_samples(hour.data(), HOUR, o, &n, c, &told);
       }},
   };
   out.clear();
   out.shrink_to_fit();
   frames.clear();
   frames.shrink_to_fit();
   signed_hour.clear();
   signed_hour.shrink_to_fit();
   for (auto& k : kinds) {
      reset_peak();
      long long before = peak_rss_bytes();
      unsigned short* block = (unsigned short*)malloc(HOUR * 2);
      k.run(block);
      long long grown = peak_rss_bytes() - before;
      free(block);
      std::string figure = std::string(k.what) + ", one hour: the peak memory's growth";
      print_result(figure.c_str(), grown / 1048576.0, "MiB", "the area's bytes (its undo record)",
                   HOUR * 2 / 1048576.0, "at most the area's bytes and a small constant");
   }
   return 0;
}
