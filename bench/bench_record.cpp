// One hour of recording appended block by block, as the capture window does
// at every idle pass, against a single copy of the same bytes; and the peak
// memory against the final buffer's size.
//
// The sound input is a generated hour (generated_input.h), which the capture
// object records as fast as it can take it.
#include <allegro.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "screen/capture.h"
#include "screen/boxes.h"
#include "screen/screen_hooks.h"
#include "generated_input.h"

int main(void)
{
   install_screen_hooks();
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(32);
   size_t bytes = (size_t)BLOCKS * BLOCK * 2;
   source = (unsigned short*)malloc(bytes);
   for (long long i = 0; i < BLOCKS * BLOCK; i++)
      source[i] = (unsigned short)(0x8000 + (int)(9000 * sin(i * 0.0713)));

   long long before = peak_rss_bytes();
   DIALOG* scope = &capture_dialog[CAP_SCOPE];
   d_capture_proc(MSG_START, scope, 0);
   start();
   double t0 = now_seconds();
   while (handed < BLOCKS)
      d_capture_proc(MSG_IDLE, scope, 0);
   double t1 = now_seconds();
   d_capture_proc(MSG_END, scope, 0);
   long long after = peak_rss_bytes();

   char* single = (char*)malloc(bytes);
   double t2 = now_seconds();
   memcpy(single, source, bytes);
   double t3 = now_seconds();
   volatile char sink = single[bytes / 2];  // keeps the copy from being optimised away
   (void)sink;

   bool same = buffer_size == (int)bytes && memcmp(buffer, source, bytes) == 0;
   printf("recorded %d bytes in %.1f ms (%s); one copy %.1f ms; peak memory grew %.1f MB for a %.1f MB buffer\n",
          buffer_size, (t1 - t0) * 1e3, same ? "all samples in order" : "SAMPLES DIFFER",
          (t3 - t2) * 1e3, (after - before) / 1e6, bytes / 1e6);
   print_result("record one hour block by block", (t1 - t0) * 1e3, "ms", "one copy of the same bytes",
                (t3 - t2) * 1e3, "report");
   print_result("record one hour: peak memory growth", (after - before) / 1e6, "MB", "final buffer size",
                bytes / 1e6, "report");
   free(single);
   free(source);
   free(buffer);
   return same ? 0 : 1;
}
