// The effects' arithmetic (see effects.h): plain loops over the Samples,
// libebur128 for loudness and libspeexdsp for noise.
#include "sound/effects.h"

#include <ebur128.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sound/soundfile.h"
#include "sound/tell.h"

CLEANING convert_cleaning;

namespace {

// Samples between two reports of progress, and the chunk the loudness
// meter is handed at a time (as signed Samples).
const size_t REPORT_EVERY = 1 << 16;
const size_t METER_CHUNK = 4096;

// A Sample as the signed value it stands for, and back.
inline short to_signed(unsigned short u)
{
   return (short)(u ^ 0x8000);
}

inline unsigned short to_unsigned(short v)
{
   return (unsigned short)((unsigned short)v ^ 0x8000);
}

// The loops over every Sample are made twice, for AVX2 and for any x86-64
// processor, the one the processor takes chosen as the program starts:
// with AVX2 they keep up with a memcpy of the buffer.
#if defined(__x86_64__)
#define EVERY_SAMPLE __attribute__((target_clones("avx2", "default")))
#else
#define EVERY_SAMPLE
#endif

// Reports done of total (Samples) when a report is due: true once cancelled.
bool cancelled_at(size_t done, size_t total)
{
   return done % REPORT_EVERY < METER_CHUNK && tell_progress((long long)done, (long long)total) != 0;
}

}  // namespace

// ---------------------------------------------------------------- levels

double db_to_amplitude(double db)
{
   return 32768.0 * pow(10.0, db / 20.0);
}

double amplitude_to_db(double amplitude)
{
   return amplitude > 0 ? 20.0 * log10(amplitude / 32768.0) : -HUGE_VAL;
}

EVERY_SAMPLE unsigned int sample_peak(const unsigned short* s, size_t n)
{
   // Signed minimum and maximum: a loop the compiler makes of vector steps.
   short lo = 0, hi = 0;
   for (size_t i = 0; i < n; i++) {
      short v = to_signed(s[i]);
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
   }
   return (unsigned int)std::max<int>(hi, -(int)lo);
}

// ---------------------------------------------------------------- gain, fades, silence

EVERY_SAMPLE size_t apply_gain(const unsigned short* in, unsigned short* out, size_t n, double db)
{
   const float g = (float)pow(10.0, db / 20.0);
   // Counted in blocks, so that the loop is one the compiler makes of
   // vector steps.
   size_t held = 0;
   for (size_t at = 0; at < n; at += REPORT_EVERY) {
      size_t end = std::min(n, at + REPORT_EVERY);
      unsigned int block_held = 0;
      for (size_t i = at; i < end; i++) {
         // Offset by half a Sample above the unsigned zero, so that cutting
         // the fraction off rounds to the nearest, and by 65536 more, so
         // that it cuts a positive number (a gain of at most +40 dB keeps it
         // well within an int).
         int x = (int)((float)to_signed(in[i]) * g + (32768.5f + 65536.0f)) - 65536;
         block_held += (unsigned int)x > 65535u;
         x = x < 0 ? 0 : x;
         x = x > 65535 ? 65535 : x;
         out[i] = (unsigned short)x;
      }
      held += block_held;
   }
   return held;
}

double headroom_db(unsigned int peak)
{
   // 32767 above silence is the most a Sample holds; -32768 is a little
   // further below, which the same gain does not pass.
   return peak == 0 ? HUGE_VAL : 20.0 * log10(32767.0 / (double)peak);
}

EVERY_SAMPLE void apply_fade(const unsigned short* in, unsigned short* out, size_t n, bool fade_in)
{
   if (n < 2) {
      apply_silence(out, n);
      return;
   }
   const double step = 1.0 / (double)(n - 1);
   // The gain at each block's start in full precision, the steps within it
   // in floats: a loop of vector steps. A gain of at most 1 keeps every
   // result within the Samples' range.
   for (size_t at = 0; at < n; at += METER_CHUNK) {
      size_t end = std::min(n, at + METER_CHUNK);
      const float g0 = (float)(fade_in ? (double)at * step : (double)(n - 1 - at) * step);
      const float d = (float)(fade_in ? step : -step);
      for (size_t i = at; i < end; i++) {
         float g = g0 + (float)(int)(i - at) * d;
         out[i] = (unsigned short)(int)((float)to_signed(in[i]) * g + 32768.5f);
      }
   }
}

void apply_silence(unsigned short* out, size_t n)
{
   for (size_t i = 0; i < n; i++)
      out[i] = 0x8000;
}

// ---------------------------------------------------------------- loudness

int measure_loudness(const unsigned short* s, size_t n, bool with_range, LOUDNESS* out)
{
   int mode = EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK;
   if (with_range)
      mode |= EBUR128_MODE_LRA;
   ebur128_state* st = ebur128_init(1, SOUND_RATE, mode);
   if (!st)
      return EFFECT_FAILED;
   short chunk[METER_CHUNK];
   for (size_t at = 0; at < n; at += METER_CHUNK) {
      if (cancelled_at(at, n)) {
         ebur128_destroy(&st);
         return EFFECT_CANCELLED;
      }
      size_t k = std::min(METER_CHUNK, n - at);
      for (size_t i = 0; i < k; i++)
         chunk[i] = to_signed(s[at + i]);
      if (ebur128_add_frames_short(st, chunk, k) != EBUR128_SUCCESS) {
         ebur128_destroy(&st);
         return EFFECT_FAILED;
      }
   }
   LOUDNESS l = {-HUGE_VAL, 0, -HUGE_VAL, -HUGE_VAL};
   double v;
   if (ebur128_loudness_global(st, &v) == EBUR128_SUCCESS && std::isfinite(v))
      l.integrated = v;
   if (with_range && ebur128_loudness_range(st, &v) == EBUR128_SUCCESS && std::isfinite(v))
      l.range = v;
   if (ebur128_true_peak(st, 0, &v) == EBUR128_SUCCESS && v > 0)
      l.true_peak = 20.0 * log10(v);
   if (ebur128_sample_peak(st, 0, &v) == EBUR128_SUCCESS && v > 0)
      l.sample_peak = 20.0 * log10(v);
   ebur128_destroy(&st);
   *out = l;
   return EFFECT_DONE;
}

double loudness_gain(const LOUDNESS& l, double target, double ceiling, bool* lowered)
{
   *lowered = false;
   if (!std::isfinite(l.integrated))
      return 0;
   double gain = target - l.integrated;
   if (std::isfinite(l.true_peak) && l.true_peak + gain > ceiling) {
      gain = ceiling - l.true_peak;
      *lowered = true;
   }
   return gain;
}

// ---------------------------------------------------------------- noise

// The preprocessor analyses each frame with the one before it and puts out
// the frame before: its output lags its input by this many Samples.
static const size_t NOISE_DELAY = NOISE_FRAME;

int reduce_noise(const unsigned short* in, unsigned short* out, size_t n, int suppress_db)
{
   SpeexPreprocessState* st = speex_preprocess_state_init(NOISE_FRAME, SOUND_RATE);
   if (!st)
      return EFFECT_FAILED;
   int on = 1, off = 0;
   speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
   speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress_db);
   speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
   speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
   // Input is read ahead of where output is written (by the delay), so out
   // may be in. Past the end the preprocessor is fed silence.
   spx_int16_t frame[NOISE_FRAME];
   size_t written = 0;  // output Samples put out, the delay's among them
   for (size_t at = 0; written < n + NOISE_DELAY; at += NOISE_FRAME) {
      if (at % REPORT_EVERY < NOISE_FRAME && tell_progress((long long)at, (long long)n) != 0) {
         speex_preprocess_state_destroy(st);
         return EFFECT_CANCELLED;
      }
      for (size_t i = 0; i < NOISE_FRAME; i++)
         frame[i] = at + i < n ? to_signed(in[at + i]) : 0;
      speex_preprocess_run(st, frame);
      for (size_t i = 0; i < NOISE_FRAME; i++, written++)
         if (written >= NOISE_DELAY && written - NOISE_DELAY < n)
            out[written - NOISE_DELAY] = to_unsigned(frame[i]);
   }
   speex_preprocess_state_destroy(st);
   return EFFECT_DONE;
}

// ---------------------------------------------------------------- silences

// Samples looked at together by the silence rule: a block whose peak is
// below the level is quiet throughout; in any other only its first and
// last loud Samples count, since a gap inside it is shorter than any run.
static const size_t RULE_BLOCK = 64;

std::vector<QUIET_RUN> quiet_runs(const unsigned short* s, size_t n, unsigned int level, size_t min_len)
{
   std::vector<QUIET_RUN> runs;
   size_t run_start = 0;  // the Sample after the last loud one
   auto loud = [&](size_t i) { return (unsigned int)std::abs((int)to_signed(s[i])) >= level; };
   auto loud_at = [&](size_t i) {
      if (i - run_start >= min_len)
         runs.push_back({run_start, i - run_start});
      run_start = i + 1;
   };
   size_t i = 0;
   if (min_len >= RULE_BLOCK) {
      for (; i + RULE_BLOCK <= n; i += RULE_BLOCK) {
         if (sample_peak(s + i, RULE_BLOCK) < level)
            continue;
         size_t first = i, last = i + RULE_BLOCK - 1;
         while (!loud(first))
            first++;
         while (!loud(last))
            last--;
         loud_at(first);
         run_start = last + 1;
      }
   }
   for (; i < n; i++)
      if (loud(i))
         loud_at(i);
   if (n - run_start >= min_len && n > run_start)
      runs.push_back({run_start, n - run_start});
   return runs;
}

std::vector<QUIET_RUN> pause_cuts(const std::vector<QUIET_RUN>& runs, size_t keep)
{
   std::vector<QUIET_RUN> cuts;
   for (const QUIET_RUN& r : runs)
      if (r.length > keep)
         cuts.push_back({r.start + keep / 2, r.length - keep});
   return cuts;
}

size_t remove_cuts(const unsigned short* in, size_t n, const std::vector<QUIET_RUN>& cuts, unsigned short* out)
{
   size_t from = 0, to = 0;
   for (const QUIET_RUN& c : cuts) {
      size_t k = c.start - from;
      if (k && out + to != in + from)
         memmove(out + to, in + from, k * sizeof *in);
      to += k;
      from = c.start + c.length;
   }
   if (n > from && out + to != in + from)
      memmove(out + to, in + from, (n - from) * sizeof *in);
   return to + (n - from);
}

bool trim_range(const std::vector<QUIET_RUN>& runs, size_t n, size_t margin, size_t* from, size_t* to)
{
   if (runs.size() == 1 && runs[0].start == 0 && runs[0].length == n)
      return false;
   size_t a = 0, b = n;
   if (!runs.empty() && runs.front().start == 0 && runs.front().length > margin)
      a = runs.front().length - margin;
   if (!runs.empty() && runs.back().start + runs.back().length == n && runs.back().length > margin)
      b = runs.back().start + margin;
   *from = a;
   *to = b;
   return true;
}

// ---------------------------------------------------------------- cleaning a voice

static std::string seconds_text(size_t samples)
{
   char t[32];
   snprintf(t, sizeof t, "%.1f s", (double)samples / SOUND_RATE);
   return t;
}

static void add_told(std::string* told, const std::string& line)
{
   if (!told->empty())
      *told += "; ";
   *told += line;
}

int clean_samples(const unsigned short* in, size_t n, unsigned short* out, size_t* out_n, const CLEANING& c,
                  std::string* told)
{
   told->clear();
   if (c.reduce_noise) {
      int r = reduce_noise(in, out, n, c.suppress_db);
      if (r == EFFECT_FAILED)
         *told = "the noise suppressor cannot be had";
      if (r != EFFECT_DONE)
         return r;
   } else if (out != in) {
      memcpy(out, in, n * sizeof *in);
   }
   unsigned int level = (unsigned int)lround(db_to_amplitude(c.threshold_db));
   size_t min_len = (size_t)lround(SILENCE_MIN_SECONDS * SOUND_RATE);
   if (c.trim) {
      size_t from, to;
      if (trim_range(quiet_runs(out, n, level, min_len), n, (size_t)lround(TRIM_MARGIN_SECONDS * SOUND_RATE),
                     &from, &to)) {
         memmove(out, out + from, (to - from) * sizeof *out);
         n = to - from;
      }
   }
   if (c.shorten) {
      size_t keep = (size_t)lround(c.pause_seconds * SOUND_RATE);
      std::vector<QUIET_RUN> cuts = pause_cuts(quiet_runs(out, n, level, std::min(min_len, keep)), keep);
      size_t before = n;
      n = remove_cuts(out, n, cuts, out);
      if (!cuts.empty())
         add_told(told, std::to_string(cuts.size()) + (cuts.size() == 1 ? " pause" : " pauses") +
                           " shortened: " + seconds_text(before - n) + " taken out");
   }
   if (c.normalize) {
      LOUDNESS l;
      int r = measure_loudness(out, n, false, &l);
      if (r == EFFECT_FAILED)
         *told = "the loudness meter cannot be had";
      if (r != EFFECT_DONE)
         return r;
      if (!std::isfinite(l.integrated)) {
         *told = "the sound is too quiet to measure its loudness";
         return EFFECT_FAILED;
      }
      bool lowered;
      double gain = loudness_gain(l, c.lufs, c.ceiling_dbtp, &lowered);
      apply_gain(out, out, n, gain);
      if (lowered) {
         char t[160];
         snprintf(t, sizeof t, "the true peak ceiling of %.1f dBTP held the loudness to %.1f LUFS", c.ceiling_dbtp,
                  l.integrated + gain);
         add_told(told, t);
      }
   }
   *out_n = n;
   return EFFECT_DONE;
}

bool clean_sound(sound& s, std::string& error)
{
   if (!convert_cleaning.any())
      return true;
   if (!sound_samples(s)) {
      error = strerror(ENOMEM);
      return false;
   }
   s.records.clear();
   s.records.shrink_to_fit();
   s.has_records = false;
   size_t n = 0;
   std::string told;
   int r = clean_samples(s.samples.data(), s.samples.size(), s.samples.data(), &n, convert_cleaning, &told);
   if (r != EFFECT_DONE) {
      error = r == EFFECT_CANCELLED ? "cancelled" : told;
      s.samples.clear();
      return false;
   }
   s.samples.resize(n);
   s.skip = 0;
   s.length = (long long)n;
   return true;
}
