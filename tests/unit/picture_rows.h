// What a column of a picture shows, for the tests of the views.
#pragma once

#include <allegro.h>

#include <string>

// The rows of column x coloured c, from row y0 for h rows (the whole
// bitmap by default), relative to y0: "lo..hi", "none", or "gaps" when they
// are not one run.
inline std::string rows_in(BITMAP* bmp, int x, int c, int y0 = 0, int h = -1)
{
   if (h < 0)
      h = bmp->h;
   int lo = -1, hi = -1;
   bool gaps = false;
   for (int r = 0; r < h; r++) {
      if (getpixel(bmp, x, y0 + r) != c)
         continue;
      if (hi >= 0 && hi != r - 1)
         gaps = true;
      if (lo < 0)
         lo = r;
      hi = r;
   }
   if (gaps)
      return "gaps";
   if (lo < 0)
      return "none";
   return std::to_string(lo) + ".." + std::to_string(hi);
}
