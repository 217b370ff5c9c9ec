// The colours of every box and the push button that calls a command.
#include "screen/boxes.h"

void init_dialog_colors(DIALOG* dlg)
{
   gui_fg_color = makecol(0, 0, 0);
   gui_mg_color = makecol(128, 128, 128);
   gui_bg_color = makecol(224, 224, 224);
   set_dialog_color(dlg, gui_fg_color, gui_bg_color);
   dlg[0].bg = makecol(255, 255, 255);
   for (int i = 1; dlg[i].proc; i++) {
      if (dlg[i].proc == d_text_proc || dlg[i].proc == d_ctext_proc || dlg[i].proc == d_rtext_proc)
         dlg[i].bg = dlg[0].bg;
   }
}

int my_button_proc(int msg, DIALOG* d, int c)
{
   int r = d_button_proc(msg, d, c);
   if (r == D_CLOSE && d->dp3) {
      d->flags ^= D_DIRTY;
      return reinterpret_cast<int (*)(void)>(d->dp3)();
   }
   return r;
}

int my_button_proc_ex(int msg, DIALOG* d, int c)
{
   int r = d_button_proc(msg, d, c);
   if (r == D_CLOSE && d->dp3) {
      d->flags ^= D_DIRTY;
      return reinterpret_cast<int (*)(DIALOG*)>(d->dp3)(d);
   }
   return r;
}
