// The level meter and the clip lamp of the capture window: the arithmetic of
// a block's level (dBFS, ballistics, peak hold, the too-quiet timer, clipped
// samples) as small pure functions, and the two object procedures that show
// a meter's state.
#pragma once

#include <allegro.h>

#include <cstddef>

// The scale runs from METER_FLOOR_DB (the bar's foot) to 0 dBFS.
constexpr double METER_FLOOR_DB = -60.0;
// What dbfs answers for digital silence: below every level a block can have.
constexpr double METER_SILENCE_DB = -200.0;
// The peak bar rises at once and falls METER_FALL_DB_PER_S; the hold line
// stays METER_HOLD_S, then falls back as fast.
constexpr double METER_FALL_DB_PER_S = 20.0;
constexpr double METER_HOLD_S = 1.5;
// The RMS bar integrates with this time constant.
constexpr double METER_RMS_S = 0.3;
// "Too quiet": the peak below QUIET_DB for QUIET_S while recording.
constexpr double QUIET_DB = -40.0;
constexpr double QUIET_S = 3.0;
// The meter is redrawn at most this many times a second: as often as a
// person sees it change.
constexpr double METER_REDRAWS_PER_S = 20.0;

// What one pass over a block finds. A sample is clipped when it stands at an
// extreme of 16 bits (0x0000 or 0xFFFF in the library's convention).
typedef struct BLOCKLEVEL {
   int peak;            // the largest distance from 0x8000: 0..32768
   double mean_square;  // mean of the squared samples, full scale 1.0
   int clipped;         // samples at full scale
} BLOCKLEVEL;

// One pass over n samples (unsigned, 0x8000 silence). n of 0 gives silence.
BLOCKLEVEL block_level(const unsigned short* s, int n);

// Whether any of samples [s1, s2) of data is clipped: false when s1 >= s2.
bool samples_clipped(const unsigned short* data, unsigned int s1, unsigned int s2);

// 20 log10 of an amplitude (full scale 1.0); METER_SILENCE_DB for 0 or less.
double dbfs(double amplitude);

// The peak bar after dt seconds that brought a block peaking at block_db:
// at once up to a louder block, otherwise falling from shown_db at
// METER_FALL_DB_PER_S, never below the block.
double peak_ballistics(double shown_db, double block_db, double dt);

// The mean square after dt seconds of a block of mean square block_ms: an
// integrator of time constant METER_RMS_S, so a steady sound reads its own
// RMS once it has lasted a second or so.
double rms_ballistics(double mean_square, double block_ms, double dt);

// The hold line (*hold_db, held *age seconds) after dt seconds in which the
// peak bar stands at peak_db: a higher bar takes it up and starts its age
// again; past METER_HOLD_S it falls back at METER_FALL_DB_PER_S, never below
// the bar.
void peak_hold(double* hold_db, double* age, double peak_db, double dt);

// Seconds that the peak has stayed below QUIET_DB after dt more seconds of
// a block peaking at block_db (0 again after a louder block).
double quiet_time(double quiet_s, double block_db, double dt);

// The row of level db on a scale of height rows whose 0 dBFS is row top and
// METER_FLOOR_DB row top + height; levels beyond the scale are held to it.
int meter_row(double db, int top, int height);

// Writes a level as the meter shows it, "-3.2 dB" ("-inf dB" for silence),
// into out of size bytes.
void format_level(char* out, size_t size, double db);

// Whether a redraw at time now (seconds) keeps to METER_REDRAWS_PER_S after
// the one at last.
bool meter_redraw_due(double now, double last);

// A monotonic clock in seconds, for meter_redraw_due.
double meter_clock(void);

// A meter's state, fed block by block.
// What the meter's picture shows, to be told apart from the last one: the
// rows the peak bar, the RMS bar and the hold line stand at (-1 for none),
// the highest peak's text and whether "Too quiet" shows.
typedef struct METERPICTURE {
   int peak_row, rms_row, hold_row;
   bool quiet;
   char number[16];
} METERPICTURE;

typedef struct METERSTATE {
   double peak_db;      // the peak bar
   double hold_db;      // the peak-hold line
   double hold_age;     // seconds since the hold line was taken up
   double mean_square;  // the RMS integrator
   double highest_db;   // the highest block peak since the last meter_start
   double quiet_s;      // seconds below QUIET_DB while recording
   bool clipped;        // a clipped sample since the last meter_start (the lamp)
   bool changed;        // fed since it was last drawn
   double drawn_at;     // meter_clock() at the last drawing
   METERPICTURE drawn;  // what that drawing showed (drawn_at -1: nothing yet)
} METERSTATE;

// What the meter of m shows while recording (or not).
METERPICTURE meter_picture(const METERSTATE* m, bool recording);

// Everything at silence, the lamp out: the state of a meter that opens.
void meter_reset(METERSTATE* m);
// A new recording: the highest peak, the lamp and the quiet time start anew;
// the bars go on as they were.
void meter_start(METERSTATE* m);
// Feeds a block of n samples (n / 11025 seconds). The quiet time counts only
// while recording; the lamp and the highest peak count always.
void meter_block(METERSTATE* m, const unsigned short* s, int n, bool recording);
// Whether "Too quiet" shows.
bool meter_too_quiet(const METERSTATE* m, bool recording);

// The meter: dp holds its METERSTATE, dp2 the off-screen picture while the
// window is open, d1 is non-zero while recording (the owner sets it). It
// draws the peak and RMS bars on the -60..0 dBFS scale with the hold line,
// the highest peak as a number and "Too quiet". An idle pass asks for a
// redraw when the state was fed, at most METER_REDRAWS_PER_S a second, and
// only when the picture would differ from the one on the screen.
int d_meter_proc(int msg, DIALOG* d, int c);

// The clip lamp: dp holds the METERSTATE whose clipped mark it shows, lit
// red; a click puts it out. Its idle pass redraws it when the mark changed.
int d_clip_lamp_proc(int msg, DIALOG* d, int c);
