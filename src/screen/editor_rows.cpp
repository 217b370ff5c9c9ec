// The editor's rows and the arithmetic of its sliders.
#include "screen/editor_rows.h"

// view_slider adds a view_slider_kind to a view's row, so both views must keep their sliders at
// these distances; a row inserted between them stops the build here.
static_assert(ED_UPPER_SELA - ED_UPPER_VIEW == VIEW_SELA && ED_LOWER_SELA - ED_LOWER_VIEW == VIEW_SELA);
static_assert(ED_UPPER_SELB - ED_UPPER_VIEW == VIEW_SELB && ED_LOWER_SELB - ED_LOWER_VIEW == VIEW_SELB);
static_assert(ED_UPPER_PLAYBACK - ED_UPPER_VIEW == VIEW_PLAYBACK
              && ED_LOWER_PLAYBACK - ED_LOWER_VIEW == VIEW_PLAYBACK);

DIALOG* view_slider(int view_row, int which)
{
   return &editor_dialog[view_row + which];
}

unsigned int xtosample(unsigned int x, unsigned int limit, unsigned int width)
{
   // 64 bits hold the product: column 350 of 700 over 20,000,000 samples passes through
   // 7,000,000,000.
   return (unsigned int)((unsigned long long)x * limit / width);
}

void selection_area(unsigned int sela, unsigned int selb, unsigned int n, unsigned int width,
                    unsigned int* begin, unsigned int* end)
{
   unsigned int selmin = sela < selb ? sela : selb;
   // With 7000 samples in 700 columns, sliders at 20 and 10 give [100, 210).
   unsigned int selmax = sela < selb ? selb : sela;
   *begin = xtosample(selmin, n, width);
   *end = xtosample(selmax + 1, n, width);
}

int playback_slider_position(int pos, int n, int width, int max)
{
   if (n <= 0)
      return 0;
   // Sample pos == n maps to width, one past the last column, hence max.
   int v = (int)xtosample((unsigned int)pos, (unsigned int)width, (unsigned int)n);
   return v > max ? max : v;
}
