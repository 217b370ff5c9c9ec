// Rendering a one-hour buffer into a 700x200 view, against a memcpy of the
// same bytes: the rendering reads every sample once and should stay within a
// small factor of that memory-bound copy.
#include <allegro.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "screen/edit_commands.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "screen/boxes.h"
#include "screen/loop.h"
#include "screen/playback.h"
#include "screen/view_picture.h"
#include "session/unsaved.h"
#include "screen/screen_hooks.h"

int main(void)
{
   install_screen_hooks();
   const unsigned int samples = 39690000;  // one hour at 11025 Hz
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(32);
   BITMAP* view = create_bitmap(700, 200);

   std::vector<unsigned short> hour(samples);
   for (unsigned int i = 0; i < samples; i++)
      hour[i] = (unsigned short)(0x8000 + (int)(9000 * sin(i * 0.0713) + 3000 * sin(i * 0.0031)));
   std::vector<unsigned short> copy(samples);

   const int reps = 5;
   double best_render = 1e9, best_copy = 1e9;
   for (int r = 0; r < reps; r++) {
      double t0 = now_seconds();
      render_waveform(view, hour.data(), samples * 2, makecol(255, 0, 0), makecol(224, 224, 224));
      double t1 = now_seconds();
      memcpy(copy.data(), hour.data(), (size_t)samples * 2);
      double t2 = now_seconds();
      if (t1 - t0 < best_render)
         best_render = t1 - t0;
      if (t2 - t1 < best_copy)
         best_copy = t2 - t1;
   }
   printf("render_waveform of one hour: %.1f ms; memcpy of the same bytes: %.1f ms (%u)\n",
          best_render * 1e3, best_copy * 1e3, copy[samples / 2]);
   print_result("render_waveform, one hour", best_render * 1e3, "ms", "memcpy of the same bytes",
                best_copy * 1e3, "within 2x");
   destroy_bitmap(view);
   return 0;
}
