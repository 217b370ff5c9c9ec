// The level meter's arithmetic (levels of a block, ballistics, peak hold,
// the too-quiet timer, clipped samples) and its two objects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_allegro.h"
#include "screen/meter.h"

namespace {

using block = std::vector<unsigned short>;

// One block is the unit the tests feed: 1024 samples at 11025 Hz last BLOCK_S, about 0.093 s, so
// every duration below is a whole number of these steps.
const int BLOCK = 1024;
const double BLOCK_S = BLOCK / 11025.0;

// n samples of a sine of amplitude amp (full scale 1.0) in the library's
// convention, going on from sample first.
block sine(double amp, int n = BLOCK, int first = 0, double freq = 997.0)
{
   block b((size_t)n);
   // Samples are unsigned around 0x8000. At amp 1.0 the swing is 32767 either way, giving 0x0001
   // to 0xFFFF, so only the top can reach a clipping value; amp 0.5 peaks near 16384, half of full
   // scale.
   for (int i = 0; i < n; i++)
      b[(size_t)i] = (unsigned short)(0x8000 + (int)std::lround(amp * 32767.0 * std::sin(2 * M_PI * freq * (first + i) / 11025.0)));
   return b;
}

block filled(unsigned short v, int n = BLOCK) { return block((size_t)n, v); }

// Feeds seconds of a sine of amplitude amp block by block.
void feed_sine(METERSTATE* m, double amp, double seconds, bool recording = false)
{
   // Rounds to whole blocks, so the time fed differs a little from the time asked: 0.3 s becomes 3
   // blocks (0.279 s), 2.5 s becomes 27 blocks (2.51 s).
   int blocks = (int)std::lround(seconds / BLOCK_S);
   for (int k = 0; k < blocks; k++) {
      // Starting each block at sample k * BLOCK keeps the sine's phase unbroken within one call;
      // the next call begins again at phase 0.
      block b = sine(amp, BLOCK, k * BLOCK);
      meter_block(m, b.data(), BLOCK, recording);
   }
}

// dbfs takes an amplitude, not a power, hence the square root of the mean square first.
double rms_db(const METERSTATE& m) { return dbfs(std::sqrt(m.mean_square)); }

// ---------------------------------------------------------------- one block

TEST(BlockLevel, PeakMeanSquareAndClippedSamples)
{
   struct level_case {
      const char* what;
      block samples;
      int peak;
      double mean_square;
      int clipped;
   };
   // Peaks are distances from 0x8000, and mean squares are relative to 32768 squared: 0xC000 lies
   // 16384 away, which gives 0.5 squared, 0.25. The range is lopsided, so 0x0000 has peak 32768
   // and counts as exactly 1.0 while 0xFFFF stops at 32767. Only these two values count as
   // clipped.
   const level_case cases[] = {
      {"no samples", {}, 0, 0.0, 0},
      {"silence", filled(0x8000), 0, 0.0, 0},
      {"half-scale square", {0xC000, 0x4000, 0xC000, 0x4000}, 16384, 0.25, 0},
      {"the highest sample clips", {0x8000, 0xFFFF}, 32767, 32767.0 * 32767.0 / 2 / (32768.0 * 32768.0), 1},
      {"the lowest sample clips", {0x0000, 0x8000, 0x0000}, 32768, 2.0 / 3, 2},
      {"one short of either extreme", {0x0001, 0xFFFE}, 32767, 32767.0 * 32767.0 / (32768.0 * 32768.0) * (1 + 32766.0 * 32766.0 / (32767.0 * 32767.0)) / 2, 0},
   };
   for (const level_case& c : cases) {
      SCOPED_TRACE(c.what);
      BLOCKLEVEL b = block_level(c.samples.data(), (int)c.samples.size());
      EXPECT_EQ(b.peak, c.peak);
      EXPECT_NEAR(b.mean_square, c.mean_square, 1e-12);
      EXPECT_EQ(b.clipped, c.clipped);
   }
}

TEST(BlockLevel, ClippedRangeOfAColumn)
{
   // The clipped samples are at indices 1 and 4. Ranges exclude their end, so 0..1 misses the
   // first and 0..2 has it; 4..4 is empty although sample 4 clips, and the reversed 5..3 also
   // answers false.
   const block data = {0x8000, 0xFFFF, 0x8000, 0x1234, 0x0000, 0x8000};
   struct range_case { unsigned int s1, s2; bool clipped; };
   const range_case cases[] = {
      {0, 1, false}, {0, 2, true}, {1, 2, true}, {2, 4, false}, {3, 5, true}, {5, 6, false},
      {4, 4, false}, {5, 3, false},
   };
   for (const range_case& c : cases)
      EXPECT_EQ(samples_clipped(data.data(), c.s1, c.s2), c.clipped) << c.s1 << ".." << c.s2;
}

TEST(Levels, DecibelsOfFullScale)
{
   EXPECT_DOUBLE_EQ(dbfs(1.0), 0.0);
   EXPECT_NEAR(dbfs(0.5), -6.0206, 1e-4);
   EXPECT_NEAR(dbfs(0.01), -40.0, 1e-9);
   // Zero and negative amplitudes have no logarithm, and 1e-300 would come out near -6000 dB; all
   // three must give the same floor value, which later code compares with exactly.
   EXPECT_EQ(dbfs(0.0), METER_SILENCE_DB);
   EXPECT_EQ(dbfs(-1.0), METER_SILENCE_DB);
   EXPECT_EQ(dbfs(1e-300), METER_SILENCE_DB);
}

// ---------------------------------------------------------------- ballistics

TEST(Ballistics, PeakRisesAtOnceAndFallsTwentyDecibelsASecond)
{
   struct peak_case { double shown, block, dt, want; };
   // The fall is 20 dB times dt, stopped at the block's own level: 1.5 s of silence takes -6 down
   // by 30 to -36, while a block at -7 stops the 2 dB fall after 1 dB.
   const peak_case cases[] = {
      {-40.0, -6.0, 0.1, -6.0},     // up at once
      {-6.0, -60.0, 0.1, -8.0},     // down by 2 dB in 0.1 s
      {-6.0, -7.0, 0.1, -7.0},      // never below the block
      {-6.0, METER_SILENCE_DB, 1.5, -36.0},
      {-6.0, -6.0, 0.1, -6.0},
   };
   for (const peak_case& c : cases)
      EXPECT_NEAR(peak_ballistics(c.shown, c.block, c.dt), c.want, 1e-9) << c.shown << " " << c.block;
}

TEST(Ballistics, HoldLineStaysThenFallsBack)
{
   double hold = -6.0, age = 0.0;
   peak_hold(&hold, &age, -3.0, 0.1);  // a higher peak takes it up
   EXPECT_EQ(hold, -3.0);
   EXPECT_EQ(age, 0.0);
   // Six steps of 0.25 s make exactly 1.5 s with no rounding error, so this checks the limit
   // itself: the line has not yet moved when its age reaches 1.5 s.
   for (int i = 0; i < 6; i++)
      peak_hold(&hold, &age, -30.0, 0.25);
   EXPECT_EQ(hold, -3.0) << "held for 1.5 s";
   peak_hold(&hold, &age, -30.0, 0.25);
   EXPECT_NEAR(hold, -8.0, 1e-9) << "then falling at 20 dB/s";
   // Twelve steps could fall 60 dB, far past the bar at -30, so the line has to be stopped by the
   // bar.
   for (int i = 0; i < 12; i++)
      peak_hold(&hold, &age, -30.0, 0.25);
   EXPECT_EQ(hold, -30.0) << "never below the bar";
}

TEST(Ballistics, SteadySineReadsItsPeakAndRms)
{
   // A sine at half scale: -6.0 dBFS peak, -9.0 dBFS RMS once the 300 ms
   // integrator has settled; after 300 ms it is within 3 dB of it.
   METERSTATE m;
   meter_reset(&m);
   feed_sine(&m, 0.5, 0.3);
   // After 0.279 s an exponential integrator with a 0.3 s time constant holds about 61% of the
   // final mean square, some 2.2 dB short, which lies between the two bounds.
   EXPECT_GT(rms_db(m), -9.03 - 3.0);
   EXPECT_LT(rms_db(m), -9.03 - 1.0);
   feed_sine(&m, 0.5, 2.0);
   EXPECT_NEAR(m.peak_db, -6.02, 0.05);
   EXPECT_NEAR(rms_db(m), -9.03, 0.05);
   EXPECT_NEAR(m.highest_db, -6.02, 0.05);
   EXPECT_NEAR(m.hold_db, -6.02, 0.05);
   // Silence after it: the bar falls 20 dB a second, the hold line waits,
   // the highest peak stays.
   block quiet = filled(0x8000);
   for (int k = 0; k < 11; k++)  // 1.02 s
      meter_block(&m, quiet.data(), BLOCK, false);
   EXPECT_NEAR(m.peak_db, -6.02 - 20.0 * 11 * BLOCK_S, 0.05);
   EXPECT_NEAR(m.hold_db, -6.02, 0.05);
   EXPECT_NEAR(m.highest_db, -6.02, 0.05);
   EXPECT_LT(rms_db(m), -9.03 - 10.0);
   // Now 22 blocks, about 2.04 s, have passed since the sine ended. The hold line has had roughly
   // half a second to fall at 20 dB/s, so a drop of at least 5 dB leaves room for the block steps.
   for (int k = 0; k < 11; k++)
      meter_block(&m, quiet.data(), BLOCK, false);
   EXPECT_LT(m.hold_db, -6.02 - 5.0) << "falls back after 1.5 s";
   EXPECT_GE(m.hold_db, m.peak_db);
}

// ---------------------------------------------------------------- too quiet, the lamp

TEST(TooQuiet, PeakBelowMinusFortyForThreeSecondsWhileRecording)
{
   struct quiet_case {
      const char* what;
      double amp, seconds;
      bool recording, shown;
   };
   // The recorded cases stand on either side of the 3 s limit after rounding: 3.1 s is 33 blocks
   // (3.07 s) and 2.8 s is 30 blocks (2.79 s).
   const quiet_case cases[] = {
      {"-50 dBFS for 3.1 s", 0.00316, 3.1, true, true},
      {"-50 dBFS for 2.8 s", 0.00316, 2.8, true, false},
      {"-50 dBFS for 4 s, not recording", 0.00316, 4.0, false, false},
      {"-30 dBFS for 4 s", 0.0316, 4.0, true, false},
   };
   for (const quiet_case& c : cases) {
      SCOPED_TRACE(c.what);
      METERSTATE m;
      meter_reset(&m);
      feed_sine(&m, c.amp, c.seconds, c.recording);
      EXPECT_EQ(meter_too_quiet(&m, c.recording), c.shown);
   }
   // A louder block starts the count again.
   METERSTATE m;
   meter_reset(&m);
   feed_sine(&m, 0.00316, 2.5, true);
   // BLOCK_S seconds is exactly one block, here at -20 dBFS. The quiet stretches around it are
   // 2.51 s each: together they would pass 3 s, so the lamp text stays away only if this block
   // sets the count to zero.
   feed_sine(&m, 0.1, BLOCK_S, true);
   feed_sine(&m, 0.00316, 2.5, true);
   EXPECT_FALSE(meter_too_quiet(&m, true));
   EXPECT_NEAR(quiet_time(1.0, -39.9, 0.5), 0.0, 0.0);
   EXPECT_NEAR(quiet_time(1.0, -40.1, 0.5), 1.5, 1e-12);
}

TEST(ClipLamp, LitByAFullScaleSampleUntilStart)
{
   METERSTATE m;
   meter_reset(&m);
   EXPECT_FALSE(m.clipped);
   feed_sine(&m, 0.89, 1.0);  // -1 dBFS
   EXPECT_FALSE(m.clipped);
   block b = sine(0.5);
   // A single full-scale sample among 1024 is enough to light the lamp; the sine around it peaks
   // at only half scale.
   b[700] = 0xFFFF;
   meter_block(&m, b.data(), BLOCK, false);
   EXPECT_TRUE(m.clipped);
   feed_sine(&m, 0.5, 1.0);
   EXPECT_TRUE(m.clipped) << "stays lit";
   // Two seconds let the peak bar come down from -6 dB to -40 dB, a fall of 34 dB that takes 1.7
   // s. The last check can then tell that meter_start leaves the bar where it was.
   feed_sine(&m, 0.01, 2.0, true);
   meter_start(&m);
   EXPECT_FALSE(m.clipped);
   EXPECT_EQ(m.highest_db, METER_SILENCE_DB);
   EXPECT_EQ(m.quiet_s, 0.0);
   EXPECT_NEAR(m.peak_db, -40.0, 0.1) << "the bars go on";
}

// ---------------------------------------------------------------- the picture's arithmetic

TEST(Scale, RowsAndNumbers)
{
   struct row_case { double db; int row; };
   // With top row 4 and 120 rows for 60 dB, each decibel takes two rows: -6 dB is 4 + 12 = 16.
   // Levels above 0 dB stay on row 4, and those under -60 dB stay on row 124.
   const row_case rows[] = {
      {0.0, 4}, {3.0, 4}, {-3.0, 10}, {-6.0, 16}, {-6.02, 16}, {-9.03, 22}, {-12.0, 28},
      {-40.0, 84}, {-60.0, 124}, {-80.0, 124}, {METER_SILENCE_DB, 124},
   };
   for (const row_case& c : rows)
      EXPECT_EQ(meter_row(c.db, 4, 120), c.row) << c.db;

   struct text_case { double db; const char* text; };
   const text_case texts[] = {
      {-3.2, "-3.2 dB"}, {-6.0206, "-6.0 dB"}, {0.0, "0.0 dB"}, {-72.44, "-72.4 dB"},
      {METER_SILENCE_DB, "-inf dB"},
   };
   for (const text_case& c : texts) {
      char out[32];
      format_level(out, sizeof out, c.db);
      EXPECT_STREQ(out, c.text);
   }
}

TEST(Scale, RedrawsAtMostTwentyTimesASecond)
{
   EXPECT_FALSE(meter_redraw_due(10.0 + 1.0 / 21, 10.0));
   EXPECT_TRUE(meter_redraw_due(10.0 + 1.0 / 20, 10.0));
   EXPECT_TRUE(meter_redraw_due(0.0, -1.0));
}

// ---------------------------------------------------------------- the objects

class MeterObjects : public ::testing::Test {
protected:
   METERSTATE m;
   // Both objects reach the same METERSTATE through dp, so a block fed to m shows in either. The
   // meter's dp2 is filled by MSG_START and emptied by MSG_END, so a test that starts the meter
   // must also end it.
   DIALOG meter{d_meter_proc, 0, 0, 76, 164, 0, 0, 0, 0, 0, 0, &m, nullptr, nullptr};
   DIALOG lamp{d_clip_lamp_proc, 100, 100, 40, 12, 0, 0, 0, 0, 0, 0, &m, nullptr, nullptr};

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      meter_reset(&m);
   }
};

TEST_F(MeterObjects, MeterRedrawsOnlyWhenFedAndDue)
{
   fake::memory_screen ms;
   d_meter_proc(MSG_START, &meter, 0);
   ASSERT_NE(meter.dp2, nullptr);
   d_meter_proc(MSG_IDLE, &meter, 0);
   EXPECT_TRUE(meter.flags & D_DIRTY) << "drawn once when the window opens";
   // No dialog manager runs here, so the test clears the flag and sends MSG_DRAW itself; otherwise
   // the old flag would hide what the next idle pass decides.
   meter.flags = 0;
   d_meter_proc(MSG_DRAW, &meter, 0);
   d_meter_proc(MSG_IDLE, &meter, 0);
   EXPECT_FALSE(meter.flags & D_DIRTY) << "nothing new";
   block b = sine(0.5);
   meter_block(&m, b.data(), BLOCK, false);
   d_meter_proc(MSG_IDLE, &meter, 0);
   EXPECT_FALSE(meter.flags & D_DIRTY) << "fed, but drawn less than 1/20 s ago";
   // Moves the last drawing back in time instead of waiting, so the block already fed becomes due.
   m.drawn_at -= 1.0 / 20;
   d_meter_proc(MSG_IDLE, &meter, 0);
   EXPECT_TRUE(meter.flags & D_DIRTY);
   d_meter_proc(MSG_END, &meter, 0);
   EXPECT_EQ(meter.dp2, nullptr);
   // Equal counts show that each bitmap made during the test was destroyed by the time MSG_END
   // returned.
   EXPECT_EQ(fake::bitmaps_created, fake::bitmaps_destroyed);
}

// Blocks that leave the picture as it is (silence at the floor, the same
// level again) draw nothing, however often they come; a change of what
// shows (a louder block, "Too quiet" while recording) draws it.
TEST_F(MeterObjects, MeterRedrawsOnlyWhatAPersonCanSeeChange)
{
   fake::memory_screen ms;
   d_meter_proc(MSG_START, &meter, 0);
   d_meter_proc(MSG_DRAW, &meter, 0);
   block quiet = sine(0.0);
   for (int i = 0; i < 40; i++) {
      meter_block(&m, quiet.data(), BLOCK, false);
      // With the last drawing a second or more ago, the twenty-a-second limit cannot be what holds
      // the redraw back; only the unchanged picture can.
      m.drawn_at -= 1.0;
      d_meter_proc(MSG_IDLE, &meter, 0);
      ASSERT_FALSE(meter.flags & D_DIRTY) << "silence again, block " << i;
   }
   block loud = sine(0.5);
   meter_block(&m, loud.data(), BLOCK, false);
   d_meter_proc(MSG_IDLE, &meter, 0);
   EXPECT_TRUE(meter.flags & D_DIRTY) << "a louder block";
   meter.flags = 0;
   d_meter_proc(MSG_DRAW, &meter, 0);
   // Recording in silence: "Too quiet" shows after 3 s, which draws.
   meter_reset(&m);
   // d1 tells the meter object that recording is on; meter_block gets the same fact through its
   // own argument. The drawing that follows gives the idle passes a picture to compare with.
   meter.d1 = 1;
   d_meter_proc(MSG_DRAW, &meter, 0);
   int draws = 0;
   // Forty blocks are about 3.7 s, and the 3 s limit is passed at the 33rd. Clearing the flag and
   // drawing after each request means that any further request would be counted too.
   for (int i = 0; i < 40; i++) {
      meter_block(&m, quiet.data(), BLOCK, true);
      m.drawn_at -= 1.0;
      d_meter_proc(MSG_IDLE, &meter, 0);
      if (meter.flags & D_DIRTY) {
         draws++;
         meter.flags = 0;
         d_meter_proc(MSG_DRAW, &meter, 0);
      }
   }
   EXPECT_EQ(draws, 1) << "once, when \"Too quiet\" comes up";
   EXPECT_TRUE(meter_too_quiet(&m, true));
   d_meter_proc(MSG_END, &meter, 0);
}

TEST_F(MeterObjects, MeterBarsStandAtTheirLevels)
{
   fake::memory_screen ms;
   d_meter_proc(MSG_START, &meter, 0);
   feed_sine(&m, 0.5, 2.0);
   d_meter_proc(MSG_DRAW, &meter, 0);
   // The peak bar's column 32 and the RMS bar's column 44: lit from the
   // level's row down to the floor (row 124), black above.
   auto top_lit = [&](int x) {
      for (int y = 4; y <= 124; y++)
         if (getpixel(ms.bmp, x, y) != makecol(0, 0, 0))
            return y;
      return -1;
   };
   EXPECT_EQ(top_lit(32), 16);  // -6.0 dB
   EXPECT_EQ(top_lit(44), 22);  // -9.0 dB
   EXPECT_EQ(getpixel(ms.bmp, 32, 124), makecol(0, 200, 0));
   d_meter_proc(MSG_END, &meter, 0);
}

TEST_F(MeterObjects, LampLightsAndAClickPutsItOut)
{
   fake::memory_screen ms;
   d_clip_lamp_proc(MSG_DRAW, &lamp, 0);
   EXPECT_NE(getpixel(ms.bmp, 101, 101), makecol(255, 0, 0));
   d_clip_lamp_proc(MSG_IDLE, &lamp, 0);
   EXPECT_FALSE(lamp.flags & D_DIRTY);
   // Ten samples at the lowest value: 0x0000 clips just as 0xFFFF does, and a block need not be
   // BLOCK samples long.
   block b = filled(0x0000, 10);
   meter_block(&m, b.data(), 10, false);
   d_clip_lamp_proc(MSG_IDLE, &lamp, 0);
   EXPECT_TRUE(lamp.flags & D_DIRTY);
   lamp.flags = 0;
   d_clip_lamp_proc(MSG_DRAW, &lamp, 0);
   EXPECT_EQ(getpixel(ms.bmp, 101, 101), makecol(255, 0, 0));
   EXPECT_EQ(d_clip_lamp_proc(MSG_CLICK, &lamp, 0), D_O_K);
   EXPECT_FALSE(m.clipped);
   // The click itself clears the shared flag and asks for the redraw, with no idle pass in
   // between.
   EXPECT_TRUE(lamp.flags & D_DIRTY);
   d_clip_lamp_proc(MSG_DRAW, &lamp, 0);
   EXPECT_NE(getpixel(ms.bmp, 101, 101), makecol(255, 0, 0));
}

}  // namespace
