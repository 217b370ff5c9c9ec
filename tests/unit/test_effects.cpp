// The effects' arithmetic on small buffers (gains, ramps, the silence rule,
// the pause and trim rules), and on longer synthetic speech: Shorten pauses
// on pauses of 0.5, 2 and 5 s, Reduce noise on speech under steady noise,
// Normalize to a loudness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sound/effects.h"
#include "sound/tell.h"
#include "sound_compare.h"
#include "synthetic_speech.h"

bool operator==(const QUIET_RUN& a, const QUIET_RUN& b)
{
   return a.start == b.start && a.length == b.length;
}

std::ostream& operator<<(std::ostream& os, const QUIET_RUN& r)
{
   return os << "{" << r.start << ", " << r.length << "}";
}

namespace {

using samples = std::vector<unsigned short>;

unsigned short at(int v)
{
   return (unsigned short)(v + 32768);
}

int value(unsigned short u)
{
   return (int)u - 32768;
}

samples of(std::initializer_list<int> values)
{
   samples s;
   for (int v : values)
      s.push_back(at(v));
   return s;
}

double rms_db(const samples& s, size_t from, size_t to)
{
   double sum = 0;
   for (size_t i = from; i < to; i++)
      sum += (double)value(s[i]) * value(s[i]);
   return 10 * log10(sum / (double)(to - from) + 1e-12) - 20 * log10(32768.0);
}

samples speech(size_t n, unsigned int seed)
{
   samples s(n);
   synthetic::speech(s.data(), n, seed);
   return s;
}

TEST(Gain, RoundsToTheNearestAndHoldsToTheRange)
{
   const double twice = 20 * log10(2.0);
   struct {
      int in;
      double db;
      int out;
      size_t held;
   } cases[] = {
      {1000, twice, 2000, 0},     {1000, -twice, 500, 0},   {1001, -twice, 501, 0},  // 500.5 up
      {-1001, -twice, -500, 0},   {-1000, -twice, -500, 0}, {20000, twice, 32767, 1},
      {-20000, twice, -32768, 1}, {-32768, 0, -32768, 0},   {32767, 0, 32767, 0},
      {0, 40, 0, 0},              {1, -40, 0, 0},           {300, 40, 30000, 0},
      // Within a Sample of the ends: held only when the nearest passes them.
      {-32768, 20 * log10(32768.6 / 32768), -32768, 1}, {-32768, 20 * log10(32768.4 / 32768), -32768, 0},
      {32767, 20 * log10(32767.6 / 32767), 32767, 1},   {32767, 20 * log10(32767.4 / 32767), 32767, 0},
   };
   for (auto& c : cases) {
      samples in = of({c.in}), out(1);
      EXPECT_EQ(apply_gain(in.data(), out.data(), 1, c.db), c.held) << c.in << " at " << c.db << " dB";
      EXPECT_EQ(value(out[0]), c.out) << c.in << " at " << c.db << " dB";
   }
   // 0 dB gives every Sample back as it is, in place too.
   samples all(65536), copy;
   for (size_t i = 0; i < all.size(); i++)
      all[i] = (unsigned short)i;
   copy = all;
   EXPECT_EQ(apply_gain(all.data(), all.data(), all.size(), 0.0), 0u);
   EXPECT_EQ(all, copy);
}

TEST(Gain, HeadroomIsTheLargestGainThatDoesNotClip)
{
   EXPECT_EQ(headroom_db(0), HUGE_VAL);
   for (unsigned int peak : {1u, 100u, 16384u, 32767u, 32768u}) {
      samples s = of({peak == 32768 ? -32768 : (int)peak, -5});
      double h = headroom_db(sample_peak(s.data(), s.size()));
      samples out(2);
      EXPECT_EQ(apply_gain(s.data(), out.data(), 2, h - 1e-4), 0u) << peak;
      if (peak < 32767) {
         EXPECT_GT(apply_gain(s.data(), out.data(), 2, h + 0.05), 0u) << peak;
      }
   }
   EXPECT_EQ(sample_peak(of({-32768, 5}).data(), 2), 32768u);
   EXPECT_EQ(sample_peak(of({3, -7, 5}).data(), 3), 7u);
   EXPECT_NEAR(amplitude_to_db(db_to_amplitude(-45)), -45, 1e-9);
   EXPECT_NEAR(db_to_amplitude(-45), 184.27, 0.01);
}

TEST(Fade, LinearRampsFromEndToEnd)
{
   samples in = of({1000, 1000, 1000, 1000, 1000}), out(5);
   apply_fade(in.data(), out.data(), 5, true);
   EXPECT_EQ(out, of({0, 250, 500, 750, 1000}));
   apply_fade(in.data(), out.data(), 5, false);
   EXPECT_EQ(out, of({1000, 750, 500, 250, 0}));
   samples neg = of({-1000, -1000, -1000}), out3(3);
   apply_fade(neg.data(), out3.data(), 3, true);
   EXPECT_EQ(out3, of({0, -500, -1000}));
   // In place; a single Sample is the ramp's silent end.
   samples one = of({1234});
   apply_fade(one.data(), one.data(), 1, true);
   EXPECT_EQ(one, of({0}));
   samples full = of({32767, -32768, 32767});
   apply_fade(full.data(), full.data(), 3, false);
   EXPECT_EQ(full, of({32767, -16384, 0}));
   samples z = of({5, 6});
   apply_silence(z.data(), 2);
   EXPECT_EQ(z, of({0, 0}));
}

// The silence rule by hand: every run of quiet Samples of min_len or more.
std::vector<QUIET_RUN> runs_by_hand(const samples& s, unsigned int level, size_t min_len)
{
   std::vector<QUIET_RUN> runs;
   size_t start = 0;
   for (size_t i = 0; i <= s.size(); i++) {
      bool loud = i < s.size() && (unsigned int)std::abs(value(s[i])) >= level;
      if (i == s.size() || loud) {
         if (i - start >= min_len && i > start)
            runs.push_back({start, i - start});
         start = i + 1;
      }
   }
   return runs;
}

TEST(SilenceRule, QuietRunsBetweenLoudSamples)
{
   struct {
      samples s;
      unsigned int level;
      size_t min_len;
      std::vector<QUIET_RUN> runs;
   } cases[] = {
      {of({0, 0, 0, 9, 0, 0, 9, 0, 0, 0, 0}), 5, 3, {{0, 3}, {7, 4}}},
      {of({0, 0, 0, 9, 0, 0, 9, 0, 0, 0, 0}), 5, 2, {{0, 3}, {4, 2}, {7, 4}}},
      {of({4, -4, 4, -5, 3}), 5, 1, {{0, 3}, {4, 1}}},  // -5 is not below 5
      {of({1, 2, 3}), 5, 3, {{0, 3}}},                  // all quiet: one run
      {of({1, 2, 3}), 5, 4, {}},
      {of({9, 9}), 5, 1, {}},
      {of({}), 5, 1, {}},
   };
   for (auto& c : cases)
      EXPECT_EQ(quiet_runs(c.s.data(), c.s.size(), c.level, c.min_len), c.runs);
   // The block-wise pass gives what the rule gives, on quiet and loud
   // stretches of every length around the block's, min_len above it.
   unsigned int seed = 3;
   samples s;
   while (s.size() < 200000) {
      bool loud = synthetic::uniform(seed, 0, 1) < 0.5;
      size_t len = (size_t)synthetic::uniform(seed, 1, 300);
      for (size_t j = 0; j < len; j++)
         s.push_back(at(loud && synthetic::uniform(seed, 0, 1) < 0.3 ? 600 : (int)synthetic::uniform(seed, -180, 180)));
   }
   for (size_t min_len : {64u, 65u, 100u, 127u, 128u, 250u})
      EXPECT_EQ(quiet_runs(s.data(), s.size(), 184, min_len), runs_by_hand(s, 184, min_len)) << min_len;
}

TEST(SilenceRule, PauseCutsKeepHalfOfKeepAtEachSide)
{
   std::vector<QUIET_RUN> runs = {{10, 10}, {30, 4}, {50, 5}, {100, 11}};
   EXPECT_EQ(pause_cuts(runs, 4), (std::vector<QUIET_RUN>{{12, 6}, {52, 1}, {102, 7}}));
   EXPECT_EQ(pause_cuts(runs, 5), (std::vector<QUIET_RUN>{{12, 5}, {102, 6}}));
   EXPECT_EQ(pause_cuts(runs, 11), (std::vector<QUIET_RUN>{}));

   samples in = of({1, 2, 3, 4, 5, 6, 7, 8}), out(8);
   EXPECT_EQ(remove_cuts(in.data(), 8, {{1, 2}, {5, 1}}, out.data()), 5u);
   out.resize(5);
   EXPECT_EQ(out, of({1, 4, 5, 7, 8}));
   EXPECT_EQ(remove_cuts(in.data(), 8, {{0, 3}, {6, 2}}, in.data()), 3u);  // in place
   in.resize(3);
   EXPECT_EQ(in, of({4, 5, 6}));
}

TEST(SilenceRule, TrimKeepsAMarginBesideTheSound)
{
   struct {
      std::vector<QUIET_RUN> runs;
      size_t n, margin;
      bool some;
      size_t from, to;
   } cases[] = {
      {{{0, 100}, {500, 500}}, 1000, 30, true, 70, 530},
      {{{0, 20}, {980, 20}}, 1000, 30, true, 0, 1000},  // runs within the margin stay
      {{{200, 100}}, 1000, 30, true, 0, 1000},           // a pause inside is no end
      {{{0, 100}}, 1000, 0, true, 100, 1000},
      {{}, 1000, 30, true, 0, 1000},
      {{{0, 1000}}, 1000, 30, false, 0, 0},
   };
   for (auto& c : cases) {
      size_t from = 0, to = 0;
      EXPECT_EQ(trim_range(c.runs, c.n, c.margin, &from, &to), c.some);
      EXPECT_EQ(from, c.from);
      EXPECT_EQ(to, c.to);
   }
}

TEST(Loudness, GainToATargetUnderACeiling)
{
   struct {
      double integrated, true_peak, target, ceiling, gain;
      bool lowered;
   } cases[] = {
      {-25, -10, -19, -1, 6, false},
      {-25, -3, -19, -1, 2, true},
      {-10, -0.5, -19, -1, -9, false},
      {-25, -7, -19, -1, 6, false},  // exactly at the ceiling
      {-HUGE_VAL, -HUGE_VAL, -19, -1, 0, false},
   };
   for (auto& c : cases) {
      bool lowered = !c.lowered;
      EXPECT_DOUBLE_EQ(loudness_gain({c.integrated, 0, c.true_peak, 0}, c.target, c.ceiling, &lowered), c.gain);
      EXPECT_EQ(lowered, c.lowered);
   }
}

TEST(Loudness, SilenceHasNoFigures)
{
   samples s(11025 * 4, 0x8000);
   LOUDNESS l;
   ASSERT_EQ(measure_loudness(s.data(), s.size(), true, &l), EFFECT_DONE);
   EXPECT_EQ(l.integrated, -HUGE_VAL);
   EXPECT_EQ(l.true_peak, -HUGE_VAL);
   EXPECT_EQ(l.sample_peak, -HUGE_VAL);
   EXPECT_EQ(l.range, 0);
}

// Speech with pauses of silence of the given seconds between stretches of
// two seconds.
samples speech_with_pauses(std::initializer_list<double> pauses, std::vector<size_t>* pause_at)
{
   samples s;
   unsigned int seed = 11;
   for (double p : pauses) {
      samples part = speech(2 * 11025, seed++);
      s.insert(s.end(), part.begin(), part.end());
      pause_at->push_back(s.size());
      s.insert(s.end(), (size_t)lround(p * 11025), 0x8000);
   }
   samples last = speech(2 * 11025, seed);
   s.insert(s.end(), last.begin(), last.end());
   return s;
}

TEST(ShortenPauses, OnlyTheLongerPausesBecomeNSecondsAndTheSpeechIsUntouched)
{
   std::vector<size_t> pause_at;
   samples in = speech_with_pauses({0.5, 2, 5}, &pause_at);
   const unsigned int level = (unsigned int)lround(db_to_amplitude(SILENCE_THRESHOLD_DB));
   const size_t min_len = (size_t)lround(SILENCE_MIN_SECONDS * 11025);
   std::vector<QUIET_RUN> before = quiet_runs(in.data(), in.size(), level, min_len);
   for (double n : {1.0, 0.4}) {
      CLEANING c;
      c.shorten = true;
      c.pause_seconds = n;
      samples out(in.size());
      size_t got = 0;
      std::string told;
      ASSERT_EQ(clean_samples(in.data(), in.size(), out.data(), &got, c, &told), EFFECT_DONE);
      out.resize(got);
      const size_t keep = (size_t)lround(n * 11025);
      // What went is exactly the middles of the runs longer than N s, and
      // every Sample of the speech is still there, in its place.
      std::vector<QUIET_RUN> cuts = pause_cuts(before, keep);
      samples expected(in.size());
      expected.resize(remove_cuts(in.data(), in.size(), cuts, expected.data()));
      EXPECT_EQ(out, expected) << n;
      size_t longer = 0, removed = 0;
      for (const QUIET_RUN& r : before) {
         longer += r.length > keep;
         removed += r.length > keep ? r.length - keep : 0;
      }
      EXPECT_EQ(in.size() - out.size(), removed);
      // N = 1 s shortens the 2 s and 5 s pauses; N = 0.4 s the 0.5 s one too.
      EXPECT_EQ(longer, n == 1.0 ? 2u : 3u);
      EXPECT_NE(told.find(std::to_string(longer) + " pauses shortened"), std::string::npos) << told;
      // Each longer pause is N s now, each other as it was.
      std::vector<size_t> lengths, expected_lengths;
      for (const QUIET_RUN& r : quiet_runs(out.data(), out.size(), level, min_len))
         lengths.push_back(r.length);
      for (const QUIET_RUN& r : before)
         expected_lengths.push_back(std::min(r.length, keep));
      EXPECT_EQ(lengths, expected_lengths) << n;
   }
}

TEST(ReduceNoise, FloorDownAtLeast10dBSpeechWithin3dB)
{
   std::vector<size_t> pause_at;
   samples clean = speech_with_pauses({1.5, 1.5, 1.5, 1.5}, &pause_at);
   // Steady noise, about -45 dBFS, over all of it.
   samples noisy = clean;
   unsigned int seed = 5;
   synthetic::resonator hum = {};
   synthetic::tune(hum, 400, 2000);
   for (auto& v : noisy) {
      double x = synthetic::uniform(seed, -1, 1) * 300 + synthetic::step(hum, synthetic::uniform(seed, -1, 1)) * 300;
      v = at(std::clamp(value(v) + (int)lround(x), -32768, 32767));
   }
   samples out(noisy.size());
   ASSERT_EQ(reduce_noise(noisy.data(), out.data(), noisy.size(), -25), EFFECT_DONE);
   // The pauses after the first (the suppressor learns the noise in it).
   for (size_t k = 1; k < pause_at.size(); k++) {
      size_t a = pause_at[k] + 1000, b = pause_at[k] + (size_t)(1.5 * 11025) - 1000;
      double floor_before = rms_db(noisy, a, b), floor_after = rms_db(out, a, b);
      EXPECT_LE(floor_after, floor_before - 10) << "pause " << k;
   }
   for (size_t k = 1; k < pause_at.size(); k++) {
      size_t a = pause_at[k] - 2 * 11025, b = pause_at[k];
      EXPECT_NEAR(rms_db(out, a, b), rms_db(clean, a, b), 3) << "speech " << k;
   }
   // The output lines up with the input; in place gives the same.
   EXPECT_EQ(compare::best_lag(noisy, out, 400), 0);
   samples in_place = noisy;
   ASSERT_EQ(reduce_noise(in_place.data(), in_place.data(), in_place.size(), -25), EFFECT_DONE);
   EXPECT_EQ(in_place, out);
}

int cancel_at_once(long long, long long)
{
   return 1;
}

TEST(ReduceNoise, CancelledWorkSaysSo)
{
   samples in = speech(11025 * 10, 2), out(in.size());
   tell_progress_hook = cancel_at_once;
   EXPECT_EQ(reduce_noise(in.data(), out.data(), in.size(), -25), EFFECT_CANCELLED);
   LOUDNESS l;
   EXPECT_EQ(measure_loudness(in.data(), in.size(), true, &l), EFFECT_CANCELLED);
   tell_progress_hook = nullptr;
}

TEST(Normalize, SpeechComesToTheTargetUnderTheCeiling)
{
   samples quiet = speech(11025 * 20, 4);
   apply_gain(quiet.data(), quiet.data(), quiet.size(), -12);
   for (double target : {-19.0, -16.0, -23.0}) {
      CLEANING c;
      c.normalize = true;
      c.lufs = target;
      samples out(quiet.size());
      size_t n = 0;
      std::string told;
      ASSERT_EQ(clean_samples(quiet.data(), quiet.size(), out.data(), &n, c, &told), EFFECT_DONE);
      LOUDNESS l;
      ASSERT_EQ(measure_loudness(out.data(), n, true, &l), EFFECT_DONE);
      EXPECT_LE(l.true_peak, -1.0 + 0.05);
      if (told.empty())
         EXPECT_NEAR(l.integrated, target, 0.05);
      else
         EXPECT_LT(l.integrated, target);
   }
   // A sound too loud to reach the target under the ceiling is held back,
   // and the note says so.
   samples peaky(11025 * 5, 0x8000);
   for (size_t i = 0; i < peaky.size(); i += 2000)
      peaky[i] = at(20000);
   CLEANING c;
   c.normalize = true;
   size_t n = 0;
   std::string told;
   samples out(peaky.size());
   ASSERT_EQ(clean_samples(peaky.data(), peaky.size(), out.data(), &n, c, &told), EFFECT_DONE);
   EXPECT_NE(told.find("true peak ceiling of -1.0 dBTP"), std::string::npos) << told;
   // Silence cannot be normalized.
   samples silent(11025 * 5, 0x8000);
   EXPECT_EQ(clean_samples(silent.data(), silent.size(), silent.data(), &n, c, &told), EFFECT_FAILED);
   EXPECT_EQ(told, "the sound is too quiet to measure its loudness");
}

}  // namespace
