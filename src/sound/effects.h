// The arithmetic of the Effects menu and of quorblet-convert's cleaning
// flags, over arrays of Samples as the buffers hold them (unsigned 16-bit,
// 0x8000 silence, 11025 Hz): gain, fades, silence, loudness read by
// libebur128, noise suppressed by libspeexdsp's preprocessor, and the rule
// that finds the quiet runs that Trim silence and Shorten pauses work on.
//
// Nothing here owns a buffer or shows anything. A function that writes
// `out` from `in` allows out == in unless it says otherwise; long work
// reports its progress through sound/tell.h and stops when the user
// cancels, `out` then left partly written (the caller throws it away).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sound/sound_read.h"

enum effect_result {
   EFFECT_DONE = 0,
   EFFECT_CANCELLED = -1,  // the user cancelled through tell_progress
   EFFECT_FAILED = -2,     // a library's state could not be had, or nothing to measure
};

// ---------------------------------------------------------------- levels

// A level in dB of full scale as an amplitude of a Sample (32768 is 0 dBFS).
double db_to_amplitude(double db);
// The largest |sample - 0x8000| of the n Samples at s (0 for none).
unsigned int sample_peak(const unsigned short* s, size_t n);
// An amplitude in dBFS; -HUGE_VAL for 0.
double amplitude_to_db(double amplitude);

// ---------------------------------------------------------------- gain, fades, silence

// out = in made db louder (negative: quieter), each result rounded to the
// nearest Sample and held to the Samples' range. Returns how many were held
// (clipped). Never fails.
size_t apply_gain(const unsigned short* in, unsigned short* out, size_t n, double db);

// The most gain in dB that n Samples with peak `peak` take without one
// clipping: +HUGE_VAL for silence.
double headroom_db(unsigned int peak);

// A linear ramp of gain over the n Samples: a fade in rises from 0 at the
// first Sample to 1 at the last, a fade out falls from 1 at the first to 0
// at the last (a single Sample becomes silence either way). Never fails.
void apply_fade(const unsigned short* in, unsigned short* out, size_t n, bool fade_in);

// The n Samples at out become silence (0x8000).
void apply_silence(unsigned short* out, size_t n);

// ---------------------------------------------------------------- loudness

// What libebur128 reads of a sound: the integrated loudness (LUFS), the
// loudness range (LU), the true peak (dBTP) and the sample peak (dBFS).
// -HUGE_VAL where the sound is too quiet (or too short) to give a figure;
// the range is 0 for a steady sound and for one shorter than 3 s.
struct LOUDNESS {
   double integrated, range, true_peak, sample_peak;
};

// Reads the n Samples at s into *out. With with_range unset, only the
// integrated loudness and the peaks are read (Normalize needs no more, and
// the range costs its own pass of the filters). Returns EFFECT_DONE,
// EFFECT_CANCELLED, or EFFECT_FAILED when libebur128's state cannot be had
// (*out then untouched).
int measure_loudness(const unsigned short* s, size_t n, bool with_range, LOUDNESS* out);

// The gain in dB that takes a sound of loudness l to target LUFS without
// its true peak passing ceiling dBTP: target - l.integrated, lowered to
// ceiling - l.true_peak when that is less (then *lowered is set, else
// cleared). -HUGE_VAL integrated (silence) gives 0 with *lowered cleared.
double loudness_gain(const LOUDNESS& l, double target, double ceiling, bool* lowered);

// ---------------------------------------------------------------- noise

// Samples a frame of the noise suppressor: 160, the Speex codec's frame at
// 11025 Hz (14.5 ms, within the 10 to 20 ms the preprocessor is made for).
enum { NOISE_FRAME = 160 };

// out = in with libspeexdsp's noise suppression at suppress_db (negative:
// -15, -25, -35), frame by frame, nothing else of the preprocessor on (no
// gain control, no voice detection, no dereverberation). The
// preprocessor's delay is taken out: out lines up with in, Sample for
// Sample, and is as long. Returns EFFECT_DONE, EFFECT_CANCELLED, or
// EFFECT_FAILED when its state cannot be had (out untouched).
int reduce_noise(const unsigned short* in, unsigned short* out, size_t n, int suppress_db);

// ---------------------------------------------------------------- silences

// A stretch of Samples [start, start + length).
struct QUIET_RUN {
   size_t start, length;
};

// The silence rule: a Sample is quiet when |sample - 0x8000| < level; a
// quiet run is a stretch of at least min_len quiet Samples between two
// that are not (or the start or end of the Samples). Gives every quiet run
// of the n Samples at s, in order (one run of all n for a silent sound).
std::vector<QUIET_RUN> quiet_runs(const unsigned short* s, size_t n, unsigned int level, size_t min_len);

// What Shorten pauses takes out of runs: of each run longer than keep
// Samples, its middle, so that keep / 2 of its first Samples and the rest
// of keep of its last stay. In order.
std::vector<QUIET_RUN> pause_cuts(const std::vector<QUIET_RUN>& runs, size_t keep);

// out = the n Samples at in without the cuts (in order, within [0, n)).
// Returns the Samples written, n less those of the cuts.
size_t remove_cuts(const unsigned short* in, size_t n, const std::vector<QUIET_RUN>& cuts, unsigned short* out);

// What Trim silence keeps of n Samples whose quiet runs are runs:
// [*from, *to), a run at the start or at the end left margin Samples long
// beside the sound (a shorter run stays whole). Returns false, the two
// untouched, when the whole sound is one quiet run.
bool trim_range(const std::vector<QUIET_RUN>& runs, size_t n, size_t margin, size_t* from, size_t* to);

// ---------------------------------------------------------------- cleaning a voice

// The defaults of the silence rule and of Trim silence.
#define SILENCE_THRESHOLD_DB -45.0
#define SILENCE_MIN_SECONDS 0.3
#define TRIM_MARGIN_SECONDS 0.15

// The steps of Clean up a voice, and of quorblet-convert's flags, in the
// order they are made: Reduce noise, Trim silence, Shorten pauses,
// Normalize to a loudness.
struct CLEANING {
   bool reduce_noise = false;
   int suppress_db = -25;
   bool trim = false;
   bool shorten = false;
   double pause_seconds = 1.0;
   double threshold_db = SILENCE_THRESHOLD_DB;
   bool normalize = false;
   double lufs = -19.0;
   double ceiling_dbtp = -1.0;
   bool any(void) const { return reduce_noise || trim || shorten || normalize; }
};

// out = the n Samples at in with the steps of c made (out has room for n;
// out may be in). *out_n is the Samples it holds then. *told gets a line
// for each step whose result the user is to hear of ("4 pauses shortened:
// 0:07.3 taken out", the true-peak ceiling holding the gain back), joined
// by "; ". Returns EFFECT_DONE; EFFECT_CANCELLED; EFFECT_FAILED with
// *told saying why (a state that cannot be had, a sound too quiet to
// normalize), out then not to be used.
int clean_samples(const unsigned short* in, size_t n, unsigned short* out, size_t* out_n, const CLEANING& c,
                  std::string* told);

// What quorblet-convert's flags ask of every conversion; nothing by default.
extern CLEANING convert_cleaning;

// Cleans the sound s as convert_cleaning asks, before it is written: s
// becomes Samples (decoded when it held records) and loses its records.
// Does nothing and gives true when nothing is asked. Gives false with
// error set when the steps fail (s then holds no sound to write).
bool clean_sound(sound& s, std::string& error);
