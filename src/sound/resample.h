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
