// The resampler that brings float samples of any rate to Samples at the
// buffers' rate (libsoxr).
#pragma once

#include <soxr.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sound/sound_read.h"

// A float sample at the scale of 16-bit sound (±32768) as a Sample: rounded
// to the nearest, clamped to -32768..32767, top bit inverted; NaN gives
// silence (0x8000).
unsigned short float_to_sample(float value);

// Takes float samples at the scale of 16-bit sound and the source's rate,
// and appends them to `dest` as Samples at 11025 Hz: copied as they are at
// that rate, resampled with libsoxr at high quality otherwise. Stops taking
// (full) once a sound buffer could hold no more.
struct to_buffer_rate {
   sample_block& dest;
   soxr_t soxr = nullptr;
   double ratio = 1;
   std::vector<float> out;
   bool full = false;
   std::string error;
   double resample_seconds = 0;

   // Resamples from `rate` (MIN_RATE to MAX_RATE) unless it is 11025 Hz;
   // when libsoxr cannot be set up, `error` says why and nothing is taken.
   to_buffer_rate(sample_block& d, double rate);
   ~to_buffer_rate();
   to_buffer_rate(const to_buffer_rate&) = delete;
   to_buffer_rate& operator=(const to_buffer_rate&) = delete;

   // Appends n samples as Samples, as they are, until `dest` holds what a
   // buffer takes (then full).
   void append(const float* in, size_t n);

   // n samples of in; a null `in` ends the input and takes what the
   // resampler still holds.
   void push(const float* in, size_t n);
};

// Takes Samples at 11025 Hz a piece at a time and gives them as float
// samples (-1 to 1) at another rate, resampled with libsoxr at high
// quality, for a writer of a format that takes no 11025 Hz (Opus): n
// Samples in all give exactly n * rate / 11025 samples, rounded to the
// nearest, in step with them (no lag).
struct from_buffer_rate {
   soxr_t soxr = nullptr;
   double ratio = 1;
   long long taken = 0, given = 0;
   std::vector<float> in, out;
   std::string error;

   // When libsoxr cannot be set up, `error` says why and push gives nothing.
   explicit from_buffer_rate(double rate);
   ~from_buffer_rate();
   from_buffer_rate(const from_buffer_rate&) = delete;
   from_buffer_rate& operator=(const from_buffer_rate&) = delete;

   // Makes `out` the samples of the next n Samples; a null `samples` ends
   // the input: `out` is then what is left, up to the whole length (silence
   // where the resampler gave fewer). Sets `error` when libsoxr fails.
   void push(const unsigned short* samples, size_t n);
};
