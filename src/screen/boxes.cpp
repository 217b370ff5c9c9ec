// The colours of every box, the push button that calls a command, and the
// lists whose rows have room between them.
#include "screen/boxes.h"

#include <cstdlib>
#include <cstring>

#include <allegro/internal/aintern.h>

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

// ---------------------------------------------------------------- spaced lists

// The library's lists take a row to be the font's height, everywhere: where
// a row is drawn, which row a click hits, how many rows a page holds, the
// scroll bar. So a list is run with a copy of the font whose glyphs are
// BOX_ROW_GAP rows taller, blank above and below: every one of those sums
// then counts the spaced rows, and each glyph, drawn with its background,
// fills its whole row, so that the selected row shows whole.
static FONT* spaced = NULL;
static FONT* spaced_from = NULL;

static void free_mono_ranges(FONT_MONO_DATA* m)
{
   while (m) {
      FONT_MONO_DATA* next = m->next;
      if (m->glyphs)
         for (int i = 0; i < m->end - m->begin; i++)
            free(m->glyphs[i]);
      free(m->glyphs);
      free(m);
      m = next;
   }
}

// A copy of one glyph, BOX_ROW_GAP rows taller, its rows BOX_ROW_TEXT_TOP
// lower; null when there is no memory.
static FONT_GLYPH* spaced_glyph(const FONT_GLYPH* g)
{
   size_t stride = ((size_t)g->w + 7) / 8;
   FONT_GLYPH* out = (FONT_GLYPH*)calloc(1, sizeof(FONT_GLYPH) + stride * (size_t)(g->h + BOX_ROW_GAP));
   if (!out)
      return NULL;
   out->w = g->w;
   out->h = (short)(g->h + BOX_ROW_GAP);
   memcpy(out->dat + stride * BOX_ROW_TEXT_TOP, g->dat, stride * (size_t)g->h);
   return out;
}

// The spaced copy of the font in use, made once for it; null when the
// font is not the library's plain kind or memory runs out.
static FONT* spaced_font(void)
{
   if (spaced_from == font)
      return spaced;
   if (!font || font->vtable != font_vtable_mono || !font->data)
      return NULL;
   FONT* f = (FONT*)calloc(1, sizeof(FONT));
   if (!f)
      return NULL;
   f->height = font->height + BOX_ROW_GAP;
   f->vtable = font_vtable_mono;
   FONT_MONO_DATA** tail = (FONT_MONO_DATA**)&f->data;
   bool whole = true;
   for (const FONT_MONO_DATA* m = (const FONT_MONO_DATA*)font->data; m && whole; m = m->next) {
      FONT_MONO_DATA* r = (FONT_MONO_DATA*)calloc(1, sizeof(FONT_MONO_DATA));
      int n = m->end - m->begin;
      if (!r || n < 0 || !(r->glyphs = (FONT_GLYPH**)calloc((size_t)n + 1, sizeof(FONT_GLYPH*)))) {
         free(r);
         whole = false;
         break;
      }
      r->begin = m->begin;
      r->end = m->end;
      *tail = r;
      tail = &r->next;
      for (int i = 0; i < n && whole; i++)
         whole = m->glyphs[i] && (r->glyphs[i] = spaced_glyph(m->glyphs[i])) != NULL;
   }
   if (!whole) {
      free_mono_ranges((FONT_MONO_DATA*)f->data);
      free(f);
      return NULL;
   }
   if (spaced) {
      free_mono_ranges((FONT_MONO_DATA*)spaced->data);
      free(spaced);
   }
   spaced = f;
   spaced_from = font;
   return spaced;
}

// Runs a list procedure with the spaced font in place of the font. A list
// run from within a list (a click on one redraws the other) finds the
// spaced font in place already.
static int with_spaced_font(DIALOG_PROC proc, int msg, DIALOG* d, int c)
{
   if (spaced && font == spaced)
      return proc(msg, d, c);
   FONT* own = font;
   FONT* rows = spaced_font();
   if (!rows)
      return proc(msg, d, c);
   font = rows;
   int r = proc(msg, d, c);
   font = own;
   return r;
}

int d_spaced_list_proc(int msg, DIALOG* d, int c)
{
   return with_spaced_font(d_list_proc, msg, d, c);
}

int d_spaced_text_list_proc(int msg, DIALOG* d, int c)
{
   return with_spaced_font(d_text_list_proc, msg, d, c);
}
