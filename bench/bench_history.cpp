// The history's costs, through the editor's own commands (views rendered
// included): Undo and Redo of a Paste onto an hour, against the goal of
// 50 ms and a copy of the hour's bytes; Delete of one second from the
// middle of ten hours, against one memmove of the buffer's bytes, of the
// bytes after the edit point, and against the view shown anew for the
// buffer; its Undo and its Redo against the Delete; and what the history
// keeps for that Delete, against the samples removed.
#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "screen/capture.h"
#include "screen/edit_commands.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "session/history.h"
#include "screen/view_stretch.h"
#include "screen/boxes.h"
#include "screen/loop.h"
#include "screen/playback.h"
#include "session/unsaved.h"
#include "screen/screen_hooks.h"

namespace {

const int SECOND = 22050;   // bytes of one second
const int HOUR = 3600 * SECOND;

char* sound_block(size_t bytes)
{
   char* p = (char*)malloc(bytes);
   unsigned short* s = (unsigned short*)p;
   for (size_t i = 0; i < bytes / 2; i++)
      s[i] = (unsigned short)(0x8000 + (int)(9000 * sin((double)i * 0.0713)));
   return p;
}

double median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   return v[v.size() / 2];
}

}  // namespace

int main(void)
{
   install_screen_hooks();
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(32);
   for (int row : {ED_UPPER_VIEW, ED_LOWER_VIEW}) {
      editor_dialog[row].dp = create_bitmap(700, 200);
      editor_dialog[row].fg = makecol(255, 0, 0);
      editor_dialog[row].bg = makecol(224, 224, 224);
   }

   // Undo and Redo of a Paste of one minute onto an hour in the second buffer.
   second_buffer = sound_block((size_t)HOUR);
   second_buffer_size = HOUR;
   clipboard_buffer = sound_block((size_t)60 * SECOND);
   clipboard_buffer_size = 60 * SECOND;
   std::vector<char> copy((size_t)HOUR);
   std::vector<double> undos, redos, copies;
   for (int r = 0; r < 7; r++) {
      paste();
      double t0 = now_seconds();
      undo();
      double t1 = now_seconds();
      redo();
      double t2 = now_seconds();
      memcpy(copy.data(), second_buffer, (size_t)HOUR);
      double t3 = now_seconds();
      undo();
      undos.push_back(t1 - t0);
      redos.push_back(t2 - t1);
      copies.push_back(t3 - t2);
   }
   printf("paste onto an hour: undo %.1f ms, redo %.1f ms; a copy of the hour %.1f ms (%d)\n",
          median(undos) * 1e3, median(redos) * 1e3, median(copies) * 1e3, copy[HOUR / 2]);
   print_result("Undo of a one-minute Paste onto an hour (undo command, view rendered)", median(undos) * 1e3, "ms",
                "copy of the hour's bytes", median(copies) * 1e3, "at most 50 ms");
   print_result("Redo of a one-minute Paste onto an hour (redo command, view rendered)", median(redos) * 1e3, "ms",
                "copy of the hour's bytes", median(copies) * 1e3, "at most 50 ms");
   free_sound_buffers();
   copy = std::vector<char>();

   // Delete of one second from the middle of ten hours in the first buffer,
   // through the command the user runs, then its Undo and its Redo: the
   // step, and the view's pyramid following it; against the floor of one
   // contiguous buffer, a memmove of the bytes after the edit point, and
   // against the view shown anew for the buffer.
   const int ten = 10 * HOUR;
   const unsigned int middle = (unsigned int)(ten / 4);   // in samples
   std::vector<double> deletes, undos_ten, redos_ten, moves, moves_after, shown;
   double kept = 0;
   for (int r = 0; r < 5; r++) {
      history_clear();
      buffer = sound_block((size_t)ten);
      buffer_size = ten;
      double m0 = now_seconds();
      memmove(buffer, buffer + SECOND, (size_t)ten - SECOND);
      double m1 = now_seconds();
      memmove(buffer + middle * 2, buffer + middle * 2 + SECOND, (size_t)ten - middle * 2 - SECOND);
      double m2 = now_seconds();
      // The view shows the ten hours, as after the Open that brought them:
      // its pyramid made for the whole buffer.
      view_buffer_changed(ED_UPPER_VIEW);
      double m3 = now_seconds();
      // The sliders cannot mark one second of ten hours (a column holds
      // 51 s), so Sel a and Sel b are placed to the sample, as the Select
      // box and the arrow keys place them.
      set_current_view(ED_UPPER_VIEW);
      set_view_cursor(ED_UPPER_VIEW, VIEW_SELA, middle);
      set_view_cursor(ED_UPPER_VIEW, VIEW_SELB, middle + SECOND / 2);
      size_t before = history_bytes();
      double t0 = now_seconds();
      delete_area();
      double t1 = now_seconds();
      if (buffer_size != ten - SECOND) {
         fprintf(stderr, "the Delete left %d bytes, not %d\n", buffer_size, ten - SECOND);
         return 1;
      }
      kept = (double)(history_bytes() - before);
      undo();
      double t2 = now_seconds();
      redo();
      double t3 = now_seconds();
      if (buffer_size != ten - SECOND) {
         fprintf(stderr, "the Redo left %d bytes, not %d\n", buffer_size, ten - SECOND);
         return 1;
      }
      moves.push_back(m1 - m0);
      moves_after.push_back(m2 - m1);
      shown.push_back(m3 - m2);
      deletes.push_back(t1 - t0);
      undos_ten.push_back(t2 - t1);
      redos_ten.push_back(t3 - t2);
      free_sound_buffers();
   }
   history_clear();
   printf("delete of one second from the middle of ten hours: %.1f ms, its undo %.1f ms, its redo %.1f ms; "
          "memmove of the buffer %.1f ms, of the bytes after the edit %.1f ms; the view shown anew %.1f ms\n",
          median(deletes) * 1e3, median(undos_ten) * 1e3, median(redos_ten) * 1e3, median(moves) * 1e3,
          median(moves_after) * 1e3, median(shown) * 1e3);
   print_result("Delete of one second from the middle of ten hours (delete command, view rendered)",
                median(deletes) * 1e3, "ms", "one memmove of the buffer's bytes", median(moves) * 1e3,
                "at most 2x");
   print_result("Delete of one second from the middle of ten hours (delete command, view rendered)",
                median(deletes) * 1e3, "ms", "a memmove of the bytes after the edit point",
                median(moves_after) * 1e3, "at most 1.5x");
   print_result("Undo of that Delete from the middle of ten hours (undo command, view rendered)",
                median(undos_ten) * 1e3, "ms", "the Delete itself", median(deletes) * 1e3, "at most 1.2x");
   print_result("Redo of that Delete from the middle of ten hours (redo command, view rendered)",
                median(redos_ten) * 1e3, "ms", "the Delete itself", median(deletes) * 1e3, "at most 1.2x");
   // The view's pyramid follows the Delete: the whole command costs less
   // than the view made anew for the buffer.
   print_result("Delete of one second from the middle of ten hours (delete command, view rendered)",
                median(deletes) * 1e3, "ms", "the view shown anew (its pyramid made whole)",
                median(shown) * 1e3, "below 1x");
   print_result("the history's memory for that Delete", kept, "bytes", "the samples removed", SECOND,
                "at most 1.1x");
   return 0;
}
