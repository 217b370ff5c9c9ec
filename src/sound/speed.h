// Listening faster or slower with the pitch kept (libsonic), and long
// silences shortened while listening: the samples of an area of a sound
// made into what goes out, with the map from what went out back to the
// sound's own samples, so that a cursor, Pause and resume follow the
// sound's time and not the clock. The sound itself is never changed.
#pragma once

// The speeds offered, slowest first; 1x plays the samples as they are.
enum { SPEED_STEP_COUNT = 8, SPEED_NORMAL_STEP = 2 };
extern const float SPEED_STEPS[SPEED_STEP_COUNT];

// The speed and the silences of every playback, as the user last chose
// them (1x and off at first). The players take them when a stream begins.
extern float play_speed;
extern bool skip_silences;

// The index into SPEED_STEPS of the step nearest to speed.
int speed_step_of(float speed);
// The speed as the readout and the menu give it: "1.5x", "0.75x", "2x";
// cut to size bytes.
void format_speed(char* out, int size, float speed);
// A speed as the settings file keeps it ("1.5", "0.75"): one of
// SPEED_STEPS, else 0 (nothing else is taken).
float parse_speed(const char* text);

// The silence rule of listening: a run of samples all below -45 dBFS
// (SILENCE_LEVEL of a full scale of 32768) longer than SILENCE_LONGEST is
// heard as SILENCE_KEPT: the run's first and last halves of that are
// played, what lies between them is skipped.
enum { SILENCE_LEVEL = 184, SILENCE_LONGEST = 5512, SILENCE_KEPT = 2756 };

// Whether a sample (unsigned, 0x8000 the silence) lies below SILENCE_LEVEL.
bool quiet_sample(unsigned short s);

// Looks at data from sample from on, before end, for the first stretch that
// the silence rule skips, among the quiet runs that begin before from +
// span (a run is followed to its end, up to end; one that is under way at
// from counts from there). Returns the place up to which it looked: a later
// look goes on from there. When a stretch is found, [*skip_from, *skip_to)
// holds it (from <= *skip_from < *skip_to <= end) and the place returned
// is *skip_to; otherwise both are set to the place returned. Reads only
// [from, end).
int next_silence_skip(const unsigned short* data, int from, int end, int span, int* skip_from, int* skip_to);

// The length an area of data [begin, end) is heard in with the silences
// skipped, in samples at 1x (divide by the speed for another).
long long heard_length(const unsigned short* data, int begin, int end);

// What is known of one playback: the sonic stream (none at 1x, where the
// samples are copied as they are), the silence looked for, and the map of
// what was fed to the stream, piece by piece, back to the sound's samples.
enum { SPEED_PIECES = 256 };
struct sonicStreamStruct;
typedef struct SPEEDPLAY {
   struct sonicStreamStruct* sonic;
   float speed;
   bool skip;
   bool flushed;           // the stream was told that no more comes
   long long fed;          // samples given to the stream (after the skips)
   long long out;          // samples taken from it
   int looked_to;          // the silences are known up to here
   int skip_from, skip_to; // the next stretch skipped (empty: none known)
   const unsigned short* looked_in;  // in these samples, of this many:
   int looked_n;           // another block or size is looked at afresh
   // Each piece: from fed sample piece_fed on, the sound's samples from
   // piece_at on, one for one; a ring of the latest SPEED_PIECES.
   long long piece_fed[SPEED_PIECES];
   int piece_at[SPEED_PIECES];
   int pieces;             // pieces ever begun
} SPEEDPLAY;

// Begins a playback at the sound's sample at, at speed (a speed not above
// 0 counts as 1), with the silences skipped when skip is set. Returns 0, or
// -1 when sonic's stream cannot be had (no memory): the playback then goes
// on at 1x, with the silences skipped all the same.
int speed_begin(SPEEDPLAY* sp, float speed, bool skip, int at);

// Ends it: the sonic stream freed. Harmless on one ended already or never
// begun (a SPEEDPLAY of zeros).
void speed_end(SPEEDPLAY* sp);

// Fills out with up to want samples (unsigned, as the sound's) made of the
// area [*pos, end) of data (n samples; end is cut back to n), or with loop
// set of the area [begin, end) over and over from *pos (a *pos outside it
// starts at begin). *pos moves on to where the reading stands. Returns the
// samples written: fewer than want only when the area has ended (or sonic
// found no memory for more), 0 once all of it has gone out. Leaves the rest of out as it was. data may be
// another block from one fill to the next (the buffer was edited): what
// was known of its silences is then forgotten.
int speed_fill(SPEEDPLAY* sp, unsigned short* out, int want, const unsigned short* data, int n, int* pos, int begin,
               int end, bool loop);

// The sound's sample that sample k of what went out (counted from
// speed_begin) was made of; fallback when k lies before what the map
// still keeps, or the playback was never begun.
int speed_source_at(const SPEEDPLAY* sp, long long k, int fallback);
