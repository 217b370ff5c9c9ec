// Listening at another speed and with the silences skipped: the steps and
// their texts, the silence rule, what goes out at each speed and the map
// from it back to the sound's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sound/speed.h"

namespace {

using samples = std::vector<unsigned short>;
const int RATE = 11025;

// A sine of freq Hz, n samples, unsigned as the buffers hold them.
samples tone(double freq, int n, double amp = 8000, double phase = 0)
{
   samples s((size_t)n);
   for (int i = 0; i < n; i++)
      s[(size_t)i] = (unsigned short)(0x8000 + (int)std::lround(amp * std::sin(phase + 2 * M_PI * freq * i / RATE)));
   return s;
}

// A square wave of 551 Hz, n samples: every sample of it loud.
samples square(int n)
{
   samples s((size_t)n);
   for (int i = 0; i < n; i++)
      s[(size_t)i] = (unsigned short)(0x8000 + (i / 10 % 2 ? -8000 : 8000));
   return s;
}

samples silence(int n, int level = 0)
{
   return samples((size_t)n, (unsigned short)(0x8000 + level));
}

samples join(std::initializer_list<samples> parts)
{
   samples out;
   for (const samples& p : parts)
      out.insert(out.end(), p.begin(), p.end());
   return out;
}

// The frequency of a tone from its upward zero crossings between the first
// and the last.
double crossing_frequency(const samples& s, size_t from, size_t to)
{
   long first = -1, last = -1, count = 0;
   for (size_t i = from + 1; i < to; i++)
      if (s[i - 1] < 0x8000 && s[i] >= 0x8000) {
         if (first < 0)
            first = (long)i;
         last = (long)i;
         count++;
      }
   return count > 1 ? (double)(count - 1) * RATE / (double)(last - first) : 0;
}

// Everything that goes out of the area [begin, end) of data at speed,
// taken want samples a fill; the map's answers for each sample in at.
samples play_out(SPEEDPLAY* sp, const samples& data, float speed, bool skip, int begin, int end, int want = 4096)
{
   memset(sp, 0, sizeof *sp);
   EXPECT_EQ(speed_begin(sp, speed, skip, begin), 0);
   samples out;
   int pos = begin;
   std::vector<unsigned short> chunk((size_t)want);
   for (int guard = 0; guard < 100000; guard++) {
      int got = speed_fill(sp, chunk.data(), want, data.data(), (int)data.size(), &pos, begin, end, false);
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
      if (got < want)
         break;
   }
   return out;
}

}  // namespace

TEST(Speed, StepsTheirTextsAndTheSettingsValues)
{
   struct step_case {
      float speed;
      const char* text;
   };
   const step_case cases[] = {{0.5f, "0.5x"}, {0.75f, "0.75x"}, {1.0f, "1x"}, {1.25f, "1.25x"},
                              {1.5f, "1.5x"}, {2.0f, "2x"},     {2.5f, "2.5x"}, {3.0f, "3x"}};
   ASSERT_EQ(sizeof cases / sizeof cases[0], (size_t)SPEED_STEP_COUNT);
   for (int k = 0; k < SPEED_STEP_COUNT; k++) {
      SCOPED_TRACE(cases[k].text);
      EXPECT_EQ(SPEED_STEPS[k], cases[k].speed);
      EXPECT_EQ(speed_step_of(cases[k].speed), k);
      char text[16];
      format_speed(text, sizeof text, cases[k].speed);
      EXPECT_STREQ(text, cases[k].text);
      // The settings file keeps the number as %g writes it.
      char kept[16];
      snprintf(kept, sizeof kept, "%g", cases[k].speed);
      EXPECT_EQ(parse_speed(kept), cases[k].speed);
   }
   EXPECT_EQ(SPEED_STEPS[SPEED_NORMAL_STEP], 1.0f);
   for (const char* wrong : {"", "fast", "1.1", "4", "2x", "-1", "0", "1.5 "})
      EXPECT_EQ(parse_speed(wrong), 0.0f) << "\"" << wrong << "\"";
}

TEST(Speed, SilenceRuleFindsTheRunsLongerThanHalfASecond)
{
   const int L = SILENCE_LONGEST, K = SILENCE_KEPT;
   struct rule_case {
      const char* what;
      samples data;
      int from, span;
      int skip_from, skip_to;  // equal: nothing skipped
      int looked;
   };
   samples loud = square(1000);
   const rule_case cases[] = {
      {"a run of exactly half a second stays", join({loud, silence(L), loud}), 0, 1 << 30, 2000 + L, 2000 + L,
       2000 + L},
      {"one sample longer is shortened to a quarter second", join({loud, silence(L + 1), loud}), 0, 1 << 30,
       1000 + K / 2, 1000 + L + 1 - K / 2, 1000 + L + 1 - K / 2},
      {"a run just under the level is quiet", join({loud, silence(2 * L, SILENCE_LEVEL - 1), loud}), 0, 1 << 30,
       1000 + K / 2, 1000 + 2 * L - K / 2, 1000 + 2 * L - K / 2},
      {"a sample at the level breaks the run", join({loud, silence(L), silence(1, -SILENCE_LEVEL), silence(L), loud}),
       0, 1 << 30, 2001 + 2 * L, 2001 + 2 * L, 2001 + 2 * L},
      {"a run that reaches the end counts to the end", join({loud, silence(3 * L)}), 0, 1 << 30, 1000 + K / 2,
       1000 + 3 * L - K / 2, 1000 + 3 * L - K / 2},
      {"a run under way at from counts from there", join({silence(3 * L), loud}), L, 1 << 30, L + K / 2,
       3 * L - K / 2, 3 * L - K / 2},
      {"a run beginning past the span is left for later", join({loud, loud, silence(2 * L), loud}), 0, 1500, 1500,
       1500, 1500},
      {"a run beginning within the span is followed to its end", join({loud, silence(2 * L), loud}), 0, 1001,
       1000 + K / 2, 1000 + 2 * L - K / 2, 1000 + 2 * L - K / 2},
   };
   for (const rule_case& c : cases) {
      SCOPED_TRACE(c.what);
      int from = -1, to = -1;
      EXPECT_EQ(next_silence_skip(c.data.data(), c.from, (int)c.data.size(), c.span, &from, &to), c.looked);
      EXPECT_EQ(from, c.skip_from);
      EXPECT_EQ(to, c.skip_to);
   }
}

TEST(Speed, PausesOfAFixtureAreHeardAsTheRuleGives)
{
   // Speech-like bursts with pauses of 0.3, 2 and 5 s: the two long ones
   // are heard as a quarter second each, the short one whole.
   samples burst = square(RATE);
   samples data = join({burst, silence(RATE * 3 / 10), burst, silence(2 * RATE), burst, silence(5 * RATE), burst});
   long long expected = (long long)data.size() - (2 * RATE - SILENCE_KEPT) - (5 * RATE - SILENCE_KEPT);
   EXPECT_EQ(heard_length(data.data(), 0, (int)data.size()), expected);

   // What goes out at 1x is the sound less the two middles skipped, and
   // the map finds each sample's place in the sound.
   SPEEDPLAY sp;
   samples out = play_out(&sp, data, 1.0f, true, 0, (int)data.size(), 1000);
   ASSERT_EQ((long long)out.size(), expected);
   const int first_skip = 2 * RATE + RATE * 3 / 10;  // where the 2 s pause begins
   for (long long k : {0LL, (long long)RATE, (long long)first_skip + SILENCE_KEPT / 2 - 1,
                       (long long)first_skip + SILENCE_KEPT / 2, expected - 1}) {
      SCOPED_TRACE("sample " + std::to_string(k) + " out");
      int at = speed_source_at(&sp, k, -1);
      ASSERT_GE(at, 0);
      EXPECT_EQ(out[(size_t)k], data[(size_t)at]);
   }
   EXPECT_EQ(speed_source_at(&sp, first_skip + SILENCE_KEPT / 2, -1), first_skip + 2 * RATE - SILENCE_KEPT / 2)
      << "the place jumps over what was skipped";
   speed_end(&sp);

   // Skipped at 2x too, in half the time.
   out = play_out(&sp, data, 2.0f, true, 0, (int)data.size());
   EXPECT_NEAR((double)out.size(), expected / 2.0, expected * 0.01);
   speed_end(&sp);
}

TEST(Speed, AToneKeepsItsPitchAndTakesItsLengthOverTheSpeed)
{
   const int n = 5 * RATE;
   samples data = tone(440, n);
   for (float speed : SPEED_STEPS) {
      SCOPED_TRACE(std::to_string(speed) + "x");
      SPEEDPLAY sp;
      samples out = play_out(&sp, data, speed, false, 0, n);
      EXPECT_NEAR((double)out.size(), n / speed, n / speed * 0.01);
      EXPECT_NEAR(crossing_frequency(out, 500, out.size() - 500), 440.0, 4.4);
      // The map: what went out at k came from about k times the speed
      // (within a pitch period or so, sonic's grain).
      for (long long k : {0LL, (long long)out.size() / 3, (long long)out.size() * 2 / 3}) {
         double expected = std::min((double)k * speed, (double)n - 1);
         EXPECT_NEAR(speed_source_at(&sp, k, -1), expected, RATE / 50.0) << "sample " << k << " out";
      }
      speed_end(&sp);
   }
}

TEST(Speed, AtOneXWithoutSkippingTheSamplesGoOutAsTheyAre)
{
   samples data = join({tone(440, 3000), silence(3 * SILENCE_LONGEST), square(3000)});
   SPEEDPLAY sp;
   samples out = play_out(&sp, data, 1.0f, false, 100, (int)data.size(), 777);
   EXPECT_EQ(sp.sonic, nullptr) << "no sonic stream at 1x";
   EXPECT_TRUE(out == samples(data.begin() + 100, data.end()));
   speed_end(&sp);
}

TEST(Speed, WhatGoesOutDoesNotHangOnHowMuchEachFillTakes)
{
   // The stream asks for its buffers one at a time, of whatever length:
   // the sound is the same however it is taken.
   samples data = join({tone(440, 20000), silence(2 * RATE), tone(523, 20000)});
   SPEEDPLAY a, b;
   samples whole = play_out(&a, data, 1.5f, true, 0, (int)data.size(), 4096);
   samples bits = play_out(&b, data, 1.5f, true, 0, (int)data.size(), 333);
   EXPECT_TRUE(whole == bits);
   speed_end(&a);
   speed_end(&b);
}

TEST(Speed, ALoopGoesOnFromItsBeginningAndTheMapFollows)
{
   samples data = tone(440, 30000);
   SPEEDPLAY sp;
   memset(&sp, 0, sizeof sp);
   ASSERT_EQ(speed_begin(&sp, 2.0f, false, 10000), 0);
   int pos = 10000;
   std::vector<unsigned short> out(4096);
   long long total = 0;
   for (int i = 0; i < 10; i++) {
      ASSERT_EQ(speed_fill(&sp, out.data(), 4096, data.data(), (int)data.size(), &pos, 5000, 15000, true), 4096);
      total += 4096;
      EXPECT_GE(pos, 5000);
      EXPECT_LE(pos, 15000);
   }
   // 40960 samples out at 2x are 81920 of the sound: eight times round the
   // area of 10000 from 10000 on, then 1920 more (within sonic's grain).
   int at = speed_source_at(&sp, total - 1, -1);
   EXPECT_GE(at, 5000);
   EXPECT_LT(at, 15000);
   EXPECT_NEAR(at, 5000 + (10000 + 81920 - 5000) % 10000, RATE / 50.0);
   speed_end(&sp);
   speed_end(&sp);  // twice is harmless
}

TEST(Speed, ABufferEditedWhilePlayingIsLookedAtAfresh)
{
   // A long pause ahead is known; then the buffer is a new block where
   // that pause holds sound (a paste while playing): nothing of the sound
   // is skipped.
   samples before = join({square(2000), silence(3 * RATE), square(2000)});
   samples after = join({square(2000), square(3 * RATE), square(2000)});
   SPEEDPLAY sp;
   memset(&sp, 0, sizeof sp);
   ASSERT_EQ(speed_begin(&sp, 1.0f, true, 0), 0);
   int pos = 0;
   std::vector<unsigned short> out(1000);
   ASSERT_EQ(speed_fill(&sp, out.data(), 1000, before.data(), (int)before.size(), &pos, 0, (int)before.size(), false),
             1000);
   ASSERT_LT(sp.skip_from, sp.skip_to) << "the pause ahead is known";
   long long heard = 1000;
   for (int got; (got = speed_fill(&sp, out.data(), 1000, after.data(), (int)after.size(), &pos, 0,
                                   (int)after.size(), false)) > 0;)
      heard += got;
   EXPECT_EQ(heard, (long long)after.size());
   speed_end(&sp);
}
