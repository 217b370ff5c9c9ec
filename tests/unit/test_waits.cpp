// The dialog loop's wait arithmetic: how long a pass without work may wait
// from the last input, the tick, a stream's next buffer and the capture's
// next block.
#include <gtest/gtest.h>

#include "platform/waits.h"

namespace {

const double BLOCK_MS = 1000.0 * CAPTURE_BLOCK_SAMPLES / CAPTURE_RATE;  // 92.88 ms

TEST(Waits, IdleWaitFollowsTheWorkTheTickAndTheLastInput)
{
   struct { unsigned int work; long long since_input; unsigned int wait; const char* why; } cases[] = {
      {250, 60000, 250, "nothing plays: until the tick"},
      {5000, 60000, 250, "never past the tick"},
      {93, 60000, 93, "a stream wants its buffer first"},
      {0, 60000, 0, "work now: only a yield"},
      {250, 0, 1, "input just came: the old pace"},
      {250, INPUT_RECENT_MS - 1, 1, "input still recent"},
      {250, INPUT_RECENT_MS, 250, "input no longer recent"},
      {0, 10, 0, "a yield stays a yield while input comes"},
   };
   for (const auto& c : cases)
      EXPECT_EQ(idle_wait_ms(c.work, c.since_input), c.wait) << c.why;
   EXPECT_TRUE(input_recent(1000, 1000 - INPUT_RECENT_MS + 1));
   EXPECT_FALSE(input_recent(1000, 1000 - INPUT_RECENT_MS));
}

TEST(Waits, TheLibrarysRestsAreStretchedOnlyWhileNoInputComes)
{
   struct { unsigned int ms; long long since_input; unsigned int wait; } cases[] = {
      {1, 60000, TICK_MS}, {1, 100, 1}, {0, 60000, 0}, {20, 60000, 20}, {400, 60000, 400}, {400, 0, 400},
   };
   for (const auto& c : cases)
      EXPECT_EQ(stretched_rest_ms(c.ms, c.since_input), c.wait) << c.ms << " ms asked, input " << c.since_input
                                                                  << " ms ago";
}

TEST(Waits, AStreamWantsItsNextBufferWhenTheVoiceLeavesTheOneItPlays)
{
   // Buffers of 4096 samples at 11025 Hz: a whole buffer is 371.5 ms. The
   // library's stream has two of them, or four on a driver with a longer
   // buffer of its own.
   struct { int pos; int parts; int wait; } cases[] = {
      {0, 2, 372}, {4096, 2, 372}, {2048, 2, 186}, {6144, 2, 186}, {4095, 2, 1}, {8191, 2, 1},
      {-1, 2, 1}, {8192, 2, 1},  // outside the buffers: look again soon
      {12288, 4, 372}, {14336, 4, 186}, {16383, 4, 1}, {16384, 4, 1},
   };
   for (const auto& c : cases)
      EXPECT_EQ(stream_wait_ms(c.pos, 4096, c.parts, 11025), (unsigned int)c.wait)
         << "position " << c.pos << " of " << c.parts << " buffers";
   EXPECT_EQ(stream_wait_ms(10, 0, 2, 11025), 1u);
   EXPECT_EQ(stream_wait_ms(10, 4096, 2, 0), 1u);
}

TEST(Waits, TheOutputIsFedBeforeAPeriodPlaysOutAndNoMoreOftenThanItNeeds)
{
   struct { int rate; int frames; } periods[] = {
      {11025, 768}, {44100, 3072}, {48000, 3328}, {96000, 6656}, {22050, 1536}, {8000, 576}, {6000, 448}, {100, 64},
   };
   for (const auto& c : periods)
      EXPECT_EQ(output_period_frames(c.rate), c.frames) << c.rate << " Hz";
   // Periods of 46.4 ms at 44100 Hz, three of them: every 30 ms. Two
   // periods leave only one ahead: a third of it. The library's own
   // periods (1024 frames, five) every two thirds of one; a tiny period
   // still gets a millisecond; an unknown one the library's 10 ms.
   struct { int frames; int periods; int rate; unsigned int ms; } feeds[] = {
      {2048, 3, 44100, 30}, {2048, 3, 48000, 28}, {2048, 2, 44100, 15}, {1024, 5, 44100, 15},
      {8192, 5, 44100, 30}, {2048, 1, 44100, 30}, {64, 3, 44100, 1}, {16, 3, 44100, 1},
      {0, 3, 44100, 10}, {2048, 3, 0, 10},
   };
   for (const auto& c : feeds)
      EXPECT_EQ(output_feed_ms(c.frames, c.periods, c.rate), c.ms)
         << c.periods << " periods of " << c.frames << " at " << c.rate << " Hz";
}

TEST(Waits, TheCaptureWaitsMostOfTheGapThenPollsClosely)
{
   struct { double since; double gap; unsigned int wait; const char* why; } cases[] = {
      {0, BLOCK_MS, 84, "a block just came: 0.9 of its gap"},
      {80, BLOCK_MS, 4, "the rest of 0.9 of the gap"},
      {83, BLOCK_MS, 4, "past 0.9 of the gap: closely, a twentieth of it"},
      {500, BLOCK_MS, 4, "a late block is looked for closely"},
      {8, BLOCK_MS / 10, 1, "ten times real time: a millisecond at a time"},
      {0, 0.19, 1, "blocks 500 times faster than real time: never more than 1 ms"},
      {0, 0, 1, "no gap known"},
   };
   for (const auto& c : cases)
      EXPECT_EQ(capture_wait_ms(c.since, c.gap), c.wait) << c.why;
}

TEST(Waits, TheGapExpectedIsTheLastOneAtMostABlocksLength)
{
   EXPECT_DOUBLE_EQ(expected_block_gap_ms(50), 50);
   EXPECT_DOUBLE_EQ(expected_block_gap_ms(0.2), 0.2);
   EXPECT_DOUBLE_EQ(expected_block_gap_ms(2000), BLOCK_MS) << "a pause in the input is not its pace";
   EXPECT_DOUBLE_EQ(expected_block_gap_ms(-5), 0);
}

}  // namespace
