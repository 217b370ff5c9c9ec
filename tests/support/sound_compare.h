// Comparing two sounds held as Samples (unsigned 16-bit, 0x8000 silence).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace compare {

// The lag, within ±range, at which b follows a most closely: the largest
// sum of products over the samples both have away from their ends.
inline int best_lag(const std::vector<unsigned short>& a, const std::vector<unsigned short>& b, int range)
{
   int best = 0;
   double best_sum = -1e300;
   long n = (long)std::min(a.size(), b.size());
   for (int lag = -range; lag <= range; lag++) {
      double sum = 0;
      for (long i = range; i + range < n; i++)
         sum += ((int)a[(size_t)i] - 32768) * (double)((int)b[(size_t)(i + lag)] - 32768);
      if (sum > best_sum) {
         best_sum = sum;
         best = lag;
      }
   }
   return best;
}

}  // namespace compare
