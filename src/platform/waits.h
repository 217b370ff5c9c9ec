// How long the dialog loop may wait before its next pass: small pure
// functions of times in milliseconds (or samples), so that the arithmetic
// is tested without a clock.
#pragma once

// Input came within this many milliseconds: the loop goes on at its old
// pace of a millisecond a pass, since the library takes in a press or a
// move on its own timer and a pass that came too soon would miss it.
constexpr int INPUT_RECENT_MS = 500;
// The tick's period: no wait of the editor's need be longer (the tick
// itself ends a wait, for the blink).
constexpr unsigned int TICK_MS = 250;
// The samples of one input block and the rate they are recorded at.
constexpr int CAPTURE_BLOCK_SAMPLES = 1024, CAPTURE_RATE = 11025;

// Whether input at last_input counts as recent at now (both in ms).
bool input_recent(long long now, long long last_input);

// The wait of a pass without work given the wait its own work allows
// (work_ms): that, or 1 ms while input is recent (ms_since_input below
// INPUT_RECENT_MS). Never more than TICK_MS.
unsigned int idle_wait_ms(unsigned int work_ms, long long ms_since_input);

// What a rest of ms asked for by the library becomes: its own loops (boxes,
// menus, the file selector) rest a millisecond a pass, which is waited as
// asked while input is recent and stretched to a tick's length otherwise;
// any other rest (a driver's pause) is left as asked.
unsigned int stretched_rest_ms(unsigned int ms, long long ms_since_input);

// Milliseconds until a stream whose voice is at position pos of its parts
// buffers of len samples each, played at rate samples a second, wants its
// next buffer: the time to the end of the buffer that sounds, rounded up,
// at least 1. A position outside the buffers (or no len) gives 1.
unsigned int stream_wait_ms(int pos, int len, int parts, int rate);

// The capture window's wait after a pass that found no input block:
// since_block_ms is the time since the last block came, gap_ms the gap
// expected between blocks (the last gap seen, at most a block's length at
// the recording rate). Until 0.9 of the gap has passed it waits for that
// point; then it polls closely, every twentieth of the gap (at least 1 ms),
// until the block comes: the sound server hands the sound over in pieces of
// its own, so a block comes a little before or after its time. Blocks that
// come 20 ms apart or less are never waited for more than 1 ms.
unsigned int capture_wait_ms(double since_block_ms, double gap_ms);

// The gap between blocks that capture_wait_ms expects after a block that
// came gap_ms after the one before: that gap, at most one block's length at
// the recording rate (92.9 ms), so that a pause in the input is not taken
// for its pace.
double expected_block_gap_ms(double gap_ms);

// The library's ALSA output writes one period of mixed sound each time its
// function runs and finds a period free. Unless the user's settings name
// its periods, it is asked for OUTPUT_PERIODS periods that together hold
// OUTPUT_BUFFER_MS: what is mixed ahead (what still sounds after a Pause, a
// Stop or a box) stays within that, and each period asks for one feeding.
constexpr int OUTPUT_BUFFER_MS = 139, OUTPUT_PERIODS = 2;
// The rate the output is asked for: the buffers' own.
constexpr int OUTPUT_RATE = 11025;
// The periods the library asks for when the settings name a size but no
// count, and the longest wait between two feedings on a clock.
constexpr int LIBRARY_OUTPUT_PERIODS = 5, OUTPUT_FEED_MAX_MS = 30;

// The period in frames asked for at rate: OUTPUT_BUFFER_MS over
// OUTPUT_PERIODS, to the nearest 64 frames (768 at 11025 Hz, 3072 at
// 44100). At least 64.
int output_period_frames(int rate);

// How often the output of periods periods of period_frames frames each, at
// rate, is fed: every two thirds of a period (so that each feeding can find
// one free), and often enough that a period freed is written within a third
// of the sound still ahead of it; at most OUTPUT_FEED_MAX_MS, at least 1.
// An unknown size or rate (0 or less) gives 10 ms, the library's own pace.
unsigned int output_feed_ms(int period_frames, int periods, int rate);

// The monotonic clock in milliseconds.
double monotonic_ms(void);
