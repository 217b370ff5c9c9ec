// The views' pyramid: a zoom or scroll step of a ten-hour buffer against one
// render_waveform of the whole-buffer picture of one hour; making the
// pyramid of one hour against a memcpy of its bytes; its memory against the
// buffer's; and the pyramid kept over a Paste of 3 s onto the hour.
#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "screen/edit_commands.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "screen/view_picture.h"
#include "screen/view_stretch.h"
#include "screen/boxes.h"
#include "screen/loop.h"
#include "screen/playback.h"
#include "session/unsaved.h"
#include "screen/screen_hooks.h"

static const unsigned int HOUR = 3600u * 11025u;

static void fill(std::vector<unsigned short>& s)
{
   for (size_t i = 0; i < s.size(); i++)
      s[i] = (unsigned short)(0x8000 + (int)(9000 * sin(i * 0.0713) + 3000 * sin(i * 0.0031)));
}

// The median of the times f takes over reps runs.
template <typename F> static double median_seconds(int reps, F f)
{
   std::vector<double> t;
   for (int r = 0; r < reps; r++) {
      double t0 = now_seconds();
      f(r);
      t.push_back(now_seconds() - t0);
   }
   std::sort(t.begin(), t.end());
   return t[t.size() / 2];
}

int main(void)
{
   install_screen_hooks();
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(32);
   BITMAP* view = create_bitmap(VIEW_WIDTH, 200);
   int red = makecol(255, 0, 0), pink = envelope_colour(red), grey = makecol(224, 224, 224);

   // Baseline: the whole-buffer picture of one hour, read sample by sample.
   std::vector<unsigned short> hour(HOUR);
   fill(hour);
   double render_hour = median_seconds(5, [&](int) {
      render_waveform(view, hour.data(), HOUR * 2, (unsigned int)red, (unsigned int)grey);
   });

   // Making the pyramid of one hour, against a memcpy of its bytes.
   std::vector<unsigned short> copy(HOUR);
   double copy_hour = median_seconds(5, [&](int) { memcpy(copy.data(), hour.data(), (size_t)HOUR * 2); });
   PYRAMID p;
   double make_hour = median_seconds(5, [&](int) { build_pyramid(&p, hour.data(), HOUR, 200, 0); });
   double memory = (double)pyramid_bytes(&p);

   // A Paste of 3 s onto the hour: the pyramid keeps what it held.
   std::vector<unsigned short> grown(HOUR + 3 * 11025);
   fill(grown);
   PYRAMID q;
   std::vector<double> kept_times;
   for (int r = 0; r < 5; r++) {
      build_pyramid(&q, grown.data(), HOUR, 200, 0);
      double t0 = now_seconds();
      build_pyramid(&q, grown.data(), (unsigned int)grown.size(), 200, HOUR);
      kept_times.push_back(now_seconds() - t0);
   }
   std::sort(kept_times.begin(), kept_times.end());
   double kept = kept_times[2];
   hour.clear();
   hour.shrink_to_fit();
   copy.clear();
   copy.shrink_to_fit();
   grown.clear();
   grown.shrink_to_fit();

   // Ten hours: every zoom from the whole buffer down to a sample a column,
   // each drawn at many places (scroll steps); the slowest zoom counts.
   const unsigned int n = 10 * HOUR;
   std::vector<unsigned short> ten(n);
   fill(ten);
   PYRAMID big;
   build_pyramid(&big, ten.data(), n, 200, 0);
   std::vector<COLUMN> cols(VIEW_WIDTH);
   double slowest = 0;
   unsigned int slowest_span = 0;
   for (STRETCH s = fit_stretch(STRETCH{true, 0, 0}, n);;) {
      double t = median_seconds(21, [&](int r) {
         STRETCH at = scroll_stretch(s, n, (long long)r * s.span / 8 + (long long)r * 7919);
         pyramid_columns(&big, ten.data(), at.start, at.span, VIEW_WIDTH, cols.data());
         draw_columns(view, cols.data(), red, pink, grey);
      });
      if (t > slowest) {
         slowest = t;
         slowest_span = s.span;
      }
      if (s.span <= VIEW_WIDTH)
         break;
      s = zoom_stretch(s, n, true, n / 3, VIEW_WIDTH);
   }
   printf("zoom or scroll step of ten hours, slowest zoom (%u samples shown): %.3f ms; "
          "render_waveform of one hour: %.1f ms\n",
          slowest_span, slowest * 1e3, render_hour * 1e3);
   printf("pyramid of one hour: %.1f ms; memcpy: %.1f ms; %.0f bytes for %u; Paste of 3 s: %.3f ms\n",
          make_hour * 1e3, copy_hour * 1e3, memory, HOUR * 2, kept * 1e3);
   print_result("zoom or scroll step of a ten-hour buffer (slowest zoom)", slowest * 1e3, "ms",
                "render_waveform of the whole one-hour picture", render_hour * 1e3, "at most 1x");
   print_result("making the pyramid of one hour", make_hour * 1e3, "ms", "memcpy of its bytes", copy_hour * 1e3,
                "within 3x");
   print_result("the pyramid's memory, one hour", memory / 1048576, "MiB", "the buffer's bytes",
                (double)HOUR * 2 / 1048576, "at most 1/16 (0.0625)");
   print_result("the pyramid after a Paste of 3 s onto an hour", kept * 1e3, "ms", "making the pyramid of one hour",
                make_hour * 1e3, "only what changed: a small part");
   destroy_bitmap(view);
   return 0;
}
