// Samples at the buffers' rate: float samples at the scale of 16-bit sound
// made Samples, resampled with libsoxr at high quality from any other rate.
#include "sound/resample.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- small pieces

unsigned short float_to_sample(float value)
{
   // NaN fails both comparisons below, so the clamp would let it through to lrintf, whose result
   // for it is unspecified.
   if (std::isnan(value))
      return 0x8000;
   long v = lrintf(value < -32768.0f ? -32768.0f : value > 32767.0f ? 32767.0f : value);
   // Flipping the top bit moves signed values to unsigned ones centred on 0x8000: -32768 gives 0,
   // 0 gives 0x8000 and 32767 gives 0xFFFF.
   return (unsigned short)((unsigned int)v & 0xFFFF) ^ 0x8000;
}

// ---------------------------------------------------------------- resampling

to_buffer_rate::to_buffer_rate(sample_block& d, double rate) : dest(d)
{
   // soxr stays null here, which push takes as the sign to copy instead of resample.
   if (rate == SOUND_RATE)
      return;
   ratio = SOUND_RATE / rate;
   soxr_error_t e = nullptr;
   soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
   soxr = soxr_create(rate, SOUND_RATE, 1, &e, nullptr, &q, nullptr);
   if (e) {
      soxr = nullptr;
      error = e;
   }
}

to_buffer_rate::~to_buffer_rate()
{
   soxr_delete(soxr);
}

void to_buffer_rate::append(const float* in, size_t n)
{
   // Never past what a buffer takes.
   size_t k = std::min(n, SAMPLE_LIMIT - std::min(SAMPLE_LIMIT, dest.size()));
   unsigned short* to = dest.extend(k);
   for (size_t i = 0; i < k; i++)
      to[i] = float_to_sample(in[i]);
   // Set only when a sample had to be dropped: input that exactly fills dest leaves it false until
   // more comes.
   if (k < n)
      full = true;
}

void to_buffer_rate::push(const float* in, size_t n)
{
   if (full || !error.empty())
      return;
   if (!soxr) {
      if (in)
         append(in, n);
      return;
   }
   // An estimate with slack, not a limit: 4410 samples at 44100 Hz give 1102 + 1024 places. The
   // slack also leaves room for the flush when n is 0, and the loop fetches whatever does not fit.
   out.resize((size_t)(n * ratio) + 1024);
   for (;;) {
      size_t idone = 0, odone = 0;
      soxr_error_t e = soxr_process(soxr, in, in ? n : 0, &idone, out.data(), out.size(), &odone);
      if (e) {
         error = e;
         return;
      }
      append(out.data(), odone);
      if (in) {
         in += idone;
         n -= idone;
         if (n == 0)
            return;
      } else if (odone == 0)
         return;
   }
}

// ---------------------------------------------------------------- from the buffers' rate

from_buffer_rate::from_buffer_rate(double rate)
{
   ratio = rate / SOUND_RATE;
   soxr_error_t e = nullptr;
   soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
   soxr = soxr_create(SOUND_RATE, rate, 1, &e, nullptr, &q, nullptr);
   if (e) {
      soxr = nullptr;
      error = e;
   }
}

from_buffer_rate::~from_buffer_rate()
{
   soxr_delete(soxr);
}

void from_buffer_rate::push(const unsigned short* samples, size_t n)
{
   out.clear();
   if (!soxr)
      return;
   in.resize(samples ? n : 0);
   for (size_t i = 0; i < in.size(); i++)
      in[i] = (float)((int)samples[i] - 0x8000) / 32768.0f;
   // Counting the running total keeps rounding errors from adding up over pieces: at 48000 Hz two
   // pushes of 100 make 870.75, so 871, where rounding each 435.37 alone would make 870.
   taken += (long long)in.size();
   // The whole length the input makes: at the end, what the resampler
   // still gives is cut there, or silence makes it up.
   const long long whole = llround((double)taken * ratio);
   std::vector<float> piece((size_t)((double)n * ratio) + 1024);
   const float* from = samples ? in.data() : nullptr;
   size_t left = in.size();
   for (;;) {
      size_t idone = 0, odone = 0;
      soxr_error_t e = soxr_process(soxr, from, samples ? left : 0, &idone, piece.data(), piece.size(), &odone);
      if (e) {
         error = e;
         out.clear();
         return;
      }
      // Only the ending push cuts: with whole 435 and 400 given, an odone of 60 keeps 35. The
      // lower bound of 0 covers earlier pushes having already given more than whole.
      size_t keep = samples ? odone : (size_t)std::max(0LL, std::min((long long)odone, whole - given));
      out.insert(out.end(), piece.begin(), piece.begin() + (long)keep);
      given += (long long)keep;
      if (samples) {
         from += idone;
         left -= idone;
         if (left == 0)
            break;
      } else if (odone == 0)
         break;
   }
   if (!samples && given < whole) {
      out.insert(out.end(), (size_t)(whole - given), 0.0f);
      given = whole;
   }
}
