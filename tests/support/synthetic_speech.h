// Speech-like sound for tests and benchmarks, made without any data file:
// syllables of a pulse train whose pitch glides between 90 and 250 Hz
// through two moving formants, with hissing consonants and pauses between
// them. The same seed always gives the same samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace synthetic {

inline unsigned int lcg(unsigned int& s)
{
   s = s * 1664525u + 1013904223u;
   return s >> 8;
}

inline double uniform(unsigned int& s, double lo, double hi)
{
   return lo + (hi - lo) * (lcg(s) / 16777216.0);
}

// A two-pole resonator at 11025 Hz, scaled to about unit gain at its peak.
struct resonator {
   double a1, a2, g, y1, y2;
};

inline void tune(resonator& r, double freq, double bandwidth)
{
   double rad = exp(-M_PI * bandwidth / 11025.0), w = 2 * M_PI * freq / 11025.0;
   r.a1 = 2 * rad * cos(w);
   r.a2 = -rad * rad;
   r.g = (1 - rad) * sqrt(1 - 2 * rad * cos(2 * w) + rad * rad);
}

inline double step(resonator& r, double x)
{
   double y = r.g * x + r.a1 * r.y1 + r.a2 * r.y2;
   r.y2 = r.y1;
   r.y1 = y;
   return y;
}

// Fills out[0..n) with Samples (unsigned 16-bit, 0x8000 silence) at 11025 Hz.
inline void speech(unsigned short* out, size_t n, unsigned int seed = 7)
{
   resonator f1 = {}, f2 = {}, hiss = {};
   tune(hiss, 3000, 1500);
   size_t i = 0;
   while (i < n) {
      double kind = uniform(seed, 0, 1);
      size_t len = (size_t)uniform(seed, 1200, 3600);
      double p0 = uniform(seed, 90, 250), p1 = uniform(seed, 90, 250), phase = 1;
      tune(f1, uniform(seed, 300, 850), 80);
      tune(f2, uniform(seed, 850, 2400), 120);
      for (size_t j = 0; j < len && i < n; j++, i++) {
         double t = (double)j / len, env = sin(M_PI * t), x = 0;
         if (kind < 0.15) {
            x = 0;
         } else if (kind < 0.35) {
            x = step(hiss, uniform(seed, -1, 1)) * 6000 * env;
         } else {
            phase += (p0 + (p1 - p0) * t) / 11025.0;
            double pulse = phase >= 1 ? 40 : 0;
            if (phase >= 1)
               phase -= 1;
            x = step(f2, step(f1, pulse)) * 20000 * env + uniform(seed, -30, 30);
         }
         long v = std::clamp(lround(x), -32768L, 32767L);
         out[i] = (unsigned short)(v ^ 0x8000);
      }
   }
}

}  // namespace synthetic
