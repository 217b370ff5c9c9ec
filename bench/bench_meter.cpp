// The capture window's level meter and clip scan: processor time per second
// of recording (every block fed to the meter, the meter and its lamp drawn
// 30 times a second of sound), against the capture window's own work on the
// same blocks (each appended to the first buffer and drawn in the scope);
// and how often the meter redraws when blocks come far faster than real
// time.
//
// The sound input is a generated hour (generated_input.h), which the capture
// object takes as fast as it can.
#include <allegro.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "bench_util.h"
#include "screen/capture.h"
#include "generated_input.h"
#include "screen/meter.h"
#include "screen/boxes.h"
#include "screen/screen_hooks.h"

static const double SECONDS = (double)BLOCKS * BLOCK / 11025.0;

// The meter's share: every block scanned, the meter and the lamp drawn 30
// times for each second of sound.
static double meter_seconds(DIALOG* meter, DIALOG* lamp)
{
   METERSTATE* m = (METERSTATE*)meter->dp;
   meter_reset(m);
   d_meter_proc(MSG_START, meter, 0);
   double due = 0.0, sound_s = 0.0;
   double t0 = cpu_seconds();
   for (long long k = 0; k < BLOCKS; k++) {
      meter_block(m, source + k * BLOCK, BLOCK, true);
      sound_s += BLOCK / 11025.0;
      while (due <= sound_s) {
         d_meter_proc(MSG_DRAW, meter, 0);
         d_clip_lamp_proc(MSG_DRAW, lamp, 0);
         due += 1.0 / METER_REDRAWS_PER_S;
      }
   }
   double t1 = cpu_seconds();
   d_meter_proc(MSG_END, meter, 0);
   return t1 - t0;
}

// The capture window's own work on the same hour: the object's idle pass
// (the block read, appended and fed to the meter) and the scope drawn.
static double window_seconds(DIALOG* scope)
{
   d_capture_proc(MSG_START, scope, 0);
   start();
   double t0 = cpu_seconds();
   while (handed < BLOCKS) {
      d_capture_proc(MSG_IDLE, scope, 0);
      d_capture_proc(MSG_DRAW, scope, 0);
   }
   double t1 = cpu_seconds();
   d_capture_proc(MSG_END, scope, 0);
   free(buffer);
   buffer = NULL;
   buffer_size = 0;
   return t1 - t0;
}

// Redraws of the meter in one second of blocks fed as fast as they come,
// asked for by its idle pass as the dialog manager would.
static int redraws_in_a_second(DIALOG* meter)
{
   METERSTATE* m = (METERSTATE*)meter->dp;
   d_meter_proc(MSG_START, meter, 0);
   int draws = 0;
   long long k = 0;
   double end = now_seconds() + 1.0;
   while (now_seconds() < end) {
      meter_block(m, source + (k++ % BLOCKS) * BLOCK, BLOCK, true);
      d_meter_proc(MSG_IDLE, meter, 0);
      if (meter->flags & D_DIRTY) {
         meter->flags &= ~D_DIRTY;
         d_meter_proc(MSG_DRAW, meter, 0);
         draws++;
      }
   }
   d_meter_proc(MSG_END, meter, 0);
   return draws;
}

int main(void)
{
   install_screen_hooks();
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(32);
   screen = create_bitmap(800, 600);
   source = (unsigned short*)malloc((size_t)BLOCKS * BLOCK * 2);
   // A sine that now and then reaches full scale, so that the clip scan
   // finds something.
   for (long long i = 0; i < BLOCKS * BLOCK; i++) {
      double v = 33000 * sin(i * 0.0713);
      source[i] = (unsigned short)(0x8000 + (v > 32767 ? 32767 : v < -32768 ? -32768 : (int)v));
   }

   DIALOG* meter = &capture_dialog[CAP_METER];
   DIALOG* lamp = &capture_dialog[CAP_CLIP_LAMP];
   double meter_s = meter_seconds(meter, lamp);
   double window_s = window_seconds(&capture_dialog[CAP_SCOPE]);
   int draws = redraws_in_a_second(meter);

   printf("one hour: meter and clip scan %.3f s of processor, the capture window's pass %.3f s; "
          "%d meter redraws in a second of fast input\n", meter_s, window_s, draws);
   print_result("meter and clip scan (every block, drawn 30 times a second), processor time per second recorded",
                meter_s / SECONDS, "s/s", "the capture window's pass over the same blocks (scope, buffer)",
                window_s / SECONDS, "at most 0.002 s/s");
   print_result("meter redraws in one second of input fed far faster than real time", draws, "redraws",
                "redraws allowed", METER_REDRAWS_PER_S, "at most 30");
   free(source);
   destroy_bitmap(screen);
   return 0;
}
