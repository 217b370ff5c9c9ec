// The dialog loop's wait arithmetic.
#include "platform/waits.h"

#include <time.h>

#include <cmath>

bool input_recent(long long now, long long last_input)
{
   // A last_input later than now gives a negative difference and so counts as recent.
   return now - last_input < INPUT_RECENT_MS;
}

unsigned int idle_wait_ms(unsigned int work_ms, long long ms_since_input)
{
   unsigned int ms = work_ms < TICK_MS ? work_ms : TICK_MS;
   // A work_ms of 0 stays 0 even while input is recent.
   if (ms_since_input < INPUT_RECENT_MS && ms > 1)
      ms = 1;
   return ms;
}

unsigned int stretched_rest_ms(unsigned int ms, long long ms_since_input)
{
   if (ms != 1 || ms_since_input < INPUT_RECENT_MS)
      return ms;
   return TICK_MS;
}

unsigned int stream_wait_ms(int pos, int len, int parts, int rate)
{
   if (len <= 0 || rate <= 0 || pos < 0 || pos >= parts * len)
      return 1;
   long long left = len - pos % len;
   // At pos 1000 of 1024 and 11025 Hz, 24 samples are left: 2.18 ms, rounded up to 3.
   long long ms = (left * 1000 + rate - 1) / rate;
   return ms < 1 ? 1 : (unsigned int)ms;
}

int output_period_frames(int rate)
{
   double want = (double)rate * OUTPUT_BUFFER_MS / 1000 / OUTPUT_PERIODS;
   // At 11025 Hz want is 766.2, or 11.97 steps of 64, rounded to 12.
   int frames = (int)std::lround(want / 64) * 64;
   return frames < 64 ? 64 : frames;
}

unsigned int output_feed_ms(int period_frames, int periods, int rate)
{
   if (period_frames <= 0 || rate <= 0)
      return 10;
   double period_ms = 1000.0 * period_frames / rate;
   double ms = period_ms * 2 / 3;
   // Only with two periods is this the shorter: 768 frames at 11025 Hz last 69.7 ms, so 46.4 drops
   // to 23.2.
   if (periods > 1 && (periods - 1) * period_ms / 3 < ms)
      ms = (periods - 1) * period_ms / 3;
   if (ms > OUTPUT_FEED_MAX_MS)
      ms = OUTPUT_FEED_MAX_MS;
   return ms < 1 ? 1 : (unsigned int)ms;
}

unsigned int capture_wait_ms(double since_block_ms, double gap_ms)
{
   double until = 0.9 * gap_ms - since_block_ms;
   // With a gap of 92.9 ms and 10 ms gone, 73.6 ms remain, waited as 74.
   if (until > 1.0)
      return (unsigned int)std::ceil(until);
   // Closely: a twentieth of the gap, at least a millisecond.
   double closely = gap_ms / 20;
   return closely > 1.0 ? (unsigned int)closely : 1;
}

double expected_block_gap_ms(double gap_ms)
{
   double block_ms = 1000.0 * CAPTURE_BLOCK_SAMPLES / CAPTURE_RATE;
   // A gap of 0 makes capture_wait_ms poll every millisecond.
   if (gap_ms < 0)
      return 0;
   return gap_ms < block_ms ? gap_ms : block_ms;
}

double monotonic_ms(void)
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}
