// The objects of the views' rows: the view (its picture, cursor lines,
// frame and mouse), the time ruler, the readout line and the scroll bar.
#include "screen/view_objects.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "screen/editor_rows.h"
#include "screen/loop.h"
#include "screen/view_picture.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "sound/speed.h"
#include "session/markers.h"

bool redraw_every_pass = false;

// The scroll bar's height, in rows, right under its view.
enum { VIEW_SCROLLBAR_HEIGHT = 3 };

// ---------------------------------------------------------------- the views' groups

// Where the rows of a view's group stand in the table.
typedef struct VIEWROWS {
   int view, ruler, scrollbar, readout;
} VIEWROWS;
static const VIEWROWS GROUPS[2] = {
   {ED_UPPER_VIEW, ED_UPPER_RULER, ED_UPPER_SCROLLBAR, ED_UPPER_READOUT},
   {ED_LOWER_VIEW, ED_LOWER_RULER, ED_LOWER_SCROLLBAR, ED_LOWER_READOUT},
};

// Redraws a view's group at once, for the mouse's tracking loops, which
// hold the dialog loop while the button is down.
static void redraw_group(int view_row)
{
   const VIEWROWS& g = GROUPS[index_of(view_row)];
   for (int row : {g.view, g.ruler, g.scrollbar, g.readout, view_row + VIEW_SELA, view_row + VIEW_SELB,
                   view_row + VIEW_PLAYBACK})
      object_message(&editor_dialog[row], MSG_DRAW, 0);
}

int view_at(int x, int y)
{
   for (const VIEWROWS& g : GROUPS) {
      const DIALOG& r = editor_dialog[g.ruler];
      const DIALOG& v = editor_dialog[g.view];
      if (x >= v.x && x < v.x + v.w && y >= r.y && y < v.y + v.h + VIEW_SCROLLBAR_HEIGHT)
         return g.view;
   }
   return -1;
}

// ---------------------------------------------------------------- what was drawn

// What a view object last put on the screen. While none of it changes a
// redraw would put the same pixels back, and its idle pass leaves the
// screen alone. For a view: its picture, and each cursor line's slider
// position and phase (frame_counter & 1 as that line was drawn), in drawing
// order: Playback, Sel b, Sel a, with whether it stood outside the stretch;
// and whether the view was current. The other objects keep their text or
// their stretch.
typedef struct VIEWSHOWN {
   bool drawn;
   BITMAP* picture;
   unsigned int renders;  // waveform_renders when it was drawn
   char* data;
   int size;
   int cursor[3];
   int lit[3];
   bool off[3];
   bool framed;
   bool cursors_only;  // the next drawing is of the lines alone (a blink, the Playback line moved)
   std::string text;
   STRETCH stretch = {true, 0, 0};
   unsigned int n;
   unsigned long marks;   // markers_changes when it was drawn
} VIEWSHOWN;

// By view: the view itself, its ruler, its scroll bar, its readout.
static VIEWSHOWN view_shown[2][4];
enum { SHOWN_VIEW, SHOWN_RULER, SHOWN_SCROLLBAR, SHOWN_READOUT };

static VIEWSHOWN* shown_by(const DIALOG* d, int what)
{
   return &view_shown[index_of(d->d1)][what];
}

// An object's idle pass: a redraw when what it shows changed (or at every
// pass when redraw_every_pass is set).
static void ask_redraw(DIALOG* d, bool changed)
{
   if (redraw_every_pass || changed) {
      d->flags |= D_DIRTY;
      note_idle_work();
   }
}

void redraw_views(void)
{
   for (auto& v : view_shown)
      for (VIEWSHOWN& s : v)
         s.drawn = false;
}

// Cursor k (0 Playback, 1 Sel b, 2 Sel a) of the view, by its slider kind.
static int kind_of(int k)
{
   return VIEW_PLAYBACK - k;
}

static bool cursor_off(const DIALOG* d, int k)
{
   return !on_stretch(shown_stretch(d->d1), state_of(d->d1)->cursor[kind_of(k)]);
}

static bool view_changed(const DIALOG* d)
{
   const VIEWSHOWN* v = shown_by(d, SHOWN_VIEW);
   if (!v->drawn || v->picture != d->dp || v->renders != waveform_renders || v->data != *(char**)d->dp2
       || v->size != *(int*)d->dp3 || v->framed != view_framed(d->d1) || v->marks != markers_changes)
      return true;
   int phase = frame_counter & 1;
   for (int k = 0; k < 3; k++) {
      if (v->cursor[k] != view_slider(d->d1, kind_of(k))->d2 || v->lit[k] != phase || v->off[k] != cursor_off(d, k))
         return true;
   }
   return false;
}

// Whether the view, which changed, changed by its cursor lines alone: the
// picture as it was, Sel a and Sel b where they were (so is the band
// between them), and at most the Playback line moved, besides the blink.
static bool cursors_changed_only(const DIALOG* d)
{
   const VIEWSHOWN* v = shown_by(d, SHOWN_VIEW);
   if (!v->drawn || v->picture != d->dp || v->renders != waveform_renders || v->data != *(char**)d->dp2
       || v->size != *(int*)d->dp3 || v->framed != view_framed(d->d1) || v->marks != markers_changes)
      return false;
   for (int k = 1; k < 3; k++) {
      if (v->cursor[k] != view_slider(d->d1, kind_of(k))->d2 || v->off[k] != cursor_off(d, k))
         return false;
   }
   return true;
}

// Whether the view, which changed, changed by the blink alone: its cursor
// lines alone, and the Playback line where it was too.
static bool blinked_only(const DIALOG* d)
{
   const VIEWSHOWN* v = shown_by(d, SHOWN_VIEW);
   return cursors_changed_only(d) && v->cursor[0] == view_slider(d->d1, kind_of(0))->d2 &&
          v->off[0] == cursor_off(d, 0);
}

// Draws cursor k (0 Playback, 1 Sel b, 2 Sel a) of the view onto bmp, whose
// point (x, y) stands for the view's top left, and notes it: a line over
// the view's height at its slider's place, dotted when the cursor lies
// outside the stretch and its slider waits at an end.
// A line that a solid line drawn after it covers whole is noted and not
// drawn.
static void draw_cursor(DIALOG* d, int k, int lit, BITMAP* bmp, int x, int y)
{
   VIEWSHOWN* v = shown_by(d, SHOWN_VIEW);
   int pos = view_slider(d->d1, kind_of(k))->d2;
   int phase = frame_counter & 1;
   bool off = cursor_off(d, k);
   int colour = phase ? lit : 0;
   bool covered = false;
   for (int later = k + 1; later < 3; later++)
      covered |= view_slider(d->d1, kind_of(later))->d2 == pos && !cursor_off(d, later);
   if (!covered && off) {
      for (int j = 0; j < d->h; j += 2)
         putpixel(bmp, x + pos, y + j, colour);
   } else if (!covered) {
      vline(bmp, x + pos, y, y + d->h - 1, colour);
   }
   v->cursor[k] = pos;
   v->lit[k] = phase;
   v->off[k] = off;
}

// Draws the view's three cursor lines onto bmp, whose point (x, y) stands
// for the view's top left (the screen and the view's own x and y, or an
// off-screen copy), in the order Playback, Sel b, Sel a, and notes what it
// drew.
static void draw_view_cursors(DIALOG* d, BITMAP* bmp, int x, int y)
{
   draw_cursor(d, 0, makecol(0, 255, 0), bmp, x, y);
   draw_cursor(d, 1, makecol(255, 255, 255), bmp, x, y);
   draw_cursor(d, 2, makecol(255, 255, 255), bmp, x, y);
}

// The columns of the marked area's band in the view (false when it shows
// none): an area of no samples, or the whole buffer (as the views start),
// shows no band.
static bool band_columns(DIALOG* d, int* c0, int* c1)
{
   unsigned int begin, end, n = samples_of(d->d1);
   view_area(d->d1, &begin, &end);
   STRETCH s = shown_stretch(d->d1);
   if (end <= begin || (begin == 0 && end >= n) || end <= s.start || begin >= s.start + s.span)
      return false;
   *c0 = (int)column_of(s, begin, VIEW_WIDTH);
   *c1 = (int)column_of(s, end - 1, VIEW_WIDTH);
   return true;
}

// The marked area's band: the view's background between Sel a and Sel b
// turned a light yellow on bmp (the view's picture, copied off the screen,
// whose column 0 is the view's column first), under the waveform and its
// envelope, in the columns first to last.
static void draw_area_band(DIALOG* d, BITMAP* bmp, int first = 0, int last = VIEW_WIDTH)
{
   int c0, c1;
   if (!band_columns(d, &c0, &c1))
      return;
   int band = makecol(255, 250, 205);
   for (int x = c0 > first ? c0 : first; x <= c1 && x <= last && x - first < bmp->w; x++)
      for (int y = 0; y < bmp->h; y++)
         if (getpixel(bmp, x - first, y) == d->bg)
            putpixel(bmp, x - first, y, band);
}

// The Playback line moved (or turned dotted or whole): the column it stood
// on shows the picture again (with the band where it lies), a column
// copied, not the whole view.
static void clear_playback_line(DIALOG* d)
{
   const VIEWSHOWN* v = shown_by(d, SHOWN_VIEW);
   int col = v->cursor[0];
   if ((col == view_slider(d->d1, kind_of(0))->d2 && v->off[0] == cursor_off(d, 0)) || col < 0 || col >= d->w || !d->dp)
      return;
   BITMAP* strip = create_bitmap(1, d->h);
   if (!strip)
      return;
   blit((BITMAP*)d->dp, strip, col, 0, 0, 0, 1, d->h);
   draw_area_band(d, strip, col, col);
   blit(strip, screen, 0, 0, d->x + col, d->y, 1, d->h);
   destroy_bitmap(strip);
}

// The markers' colour, on the ruler and through the view.
static int marker_colour(void)
{
   return makecol(255, 128, 0);
}

// Calls draw(bmp, column, number, height) for each marker of the view's
// buffer within the stretch it shows, numbered from 1 in order of place;
// a marker at the buffer's very end stands in the last column.
static void each_marker(const DIALOG* d, void (*draw)(BITMAP*, int, int, int), BITMAP* bmp)
{
   const MARKERS& marks = buffer_marks[index_of(d->d1)];
   STRETCH s = shown_stretch(d->d1);
   unsigned int n = samples_of(d->d1);
   for (int i = 0; i < marks.count; i++) {
      unsigned int at = marks.m[i].at;
      if (at == n && n > 0 && at == s.start + s.span)
         at = n - 1;
      if (on_stretch(s, at))
         draw(bmp, (int)column_of(s, at, VIEW_WIDTH), i + 1, bmp->h);
   }
}

static void marker_line(BITMAP* bmp, int x, int, int h)
{
   for (int y = 0; y < h; y += 2)
      putpixel(bmp, x, y, marker_colour());
}

// The thin dotted line of each marker through the view's picture, under
// the cursors.
static void draw_marker_lines(DIALOG* d, BITMAP* bmp)
{
   each_marker(d, marker_line, bmp);
}

// The one-pixel frame of the current view, a pixel clear of the view and
// its scroll bar, once a view has been chosen; the other view's frame is
// cleared.
static void draw_frame(DIALOG* d)
{
   bool framed = view_framed(d->d1);
   int colour = framed ? gui_fg_color : editor_dialog[ED_CLEAR].bg;
   rect(screen, d->x - 2, d->y - 2, d->x + d->w + 1, d->y + d->h + VIEW_SCROLLBAR_HEIGHT, colour);
   shown_by(d, SHOWN_VIEW)->framed = framed;
}

// Whether the mouse buttons are held, for the tracking loops.
static int mouse_held(void)
{
   return gui_mouse_b();
}

// A click in a view: the left button places Sel a, the right one (or Shift
// with the left) Sel b, both at the start of the column clicked; dragging
// places Sel a where the drag began and Sel b where it ends.
static void view_click(DIALOG* d)
{
   int row = d->d1;
   VIEWSTATE* v = state_of(row);
   sync_view(row);
   choose_view(row);
   bool second = (gui_mouse_b() & 2) || (key_shifts & KB_SHIFT_FLAG);
   STRETCH s = shown_stretch(row);
   unsigned int from = clamp_column(gui_mouse_x() - d->x);
   int k = second ? VIEW_SELB : VIEW_SELA;
   auto place = [&](int which, unsigned int col) {
      v->cursor[which] = column_start(s, col, VIEW_WIDTH);
      view_slider(row, which)->d2 = (int)col;
      view_slider(row, which)->flags |= D_DIRTY;
      v->seen[which] = (int)col;
      v->last_placed = which;
   };
   place(k, from);
   redraw_group(row);
   bool dragging = false;
   // The place where the button came up counts too: a loop kept away
   // from the processor may see the release before the last move.
   for (bool held = true; held;) {
      held = mouse_held();
      unsigned int to = clamp_column(gui_mouse_x() - d->x);
      if (to != from && (dragging || (to > from ? to - from : from - to) >= 2)) {
         dragging = true;
         place(VIEW_SELA, from);
         place(VIEW_SELB, to);
         redraw_group(row);
      }
      if (held)
         rest(1);
   }
}

int d_waveform_proc(int msg, DIALOG* d, int)
{
   switch (msg) {
      case MSG_START:
         d->fg = d->d1 == ED_LOWER_VIEW ? makecol(0, 0, 255) : makecol(255, 0, 0);
         d->dp = create_bitmap(d->w, d->h);
         state_of(d->d1)->pyramid_ok = false;
         // A place given before the editor started (a recovered session's)
         // stays; otherwise the view starts at the whole buffer.
         if (place_holds(d->d1))
            render_view_picture(d->d1);
         else
            show_new_buffer(d->d1);
         shown_by(d, SHOWN_VIEW)->drawn = false;
         break;
      case MSG_END:
         if (d->dp)
            destroy_bitmap((BITMAP*)d->dp);
         d->dp = NULL;
         shown_by(d, SHOWN_VIEW)->drawn = false;
         break;
      case MSG_DRAW: {
         // A blink, or the Playback line moving on, puts the three lines
         // over the picture already shown, the column the line left made
         // whole again first.
         if (shown_by(d, SHOWN_VIEW)->cursors_only) {
            shown_by(d, SHOWN_VIEW)->cursors_only = false;
            clear_playback_line(d);
            draw_view_cursors(d, screen, d->x, d->y);
            break;
         }
         // The picture and its cursors are put together off the screen and
         // copied in one go. Without a picture (no memory for it) the view
         // shows its cursors only, over what the screen holds.
         BITMAP* whole = d->dp ? create_bitmap(d->w, d->h) : NULL;
         if (whole) {
            blit((BITMAP*)d->dp, whole, 0, 0, 0, 0, d->w, d->h);
            draw_area_band(d, whole);
            draw_marker_lines(d, whole);
            draw_view_cursors(d, whole, 0, 0);
            blit(whole, screen, 0, 0, d->x, d->y, d->w, d->h);
            destroy_bitmap(whole);
         } else {
            if (d->dp)
               blit((BITMAP*)d->dp, screen, 0, 0, d->x, d->y, d->w, d->h);
            draw_view_cursors(d, screen, d->x, d->y);
         }
         draw_frame(d);
         VIEWSHOWN* v = shown_by(d, SHOWN_VIEW);
         v->picture = (BITMAP*)d->dp;
         v->renders = waveform_renders;
         v->data = *(char**)d->dp2;
         v->size = *(int*)d->dp3;
         v->marks = markers_changes;
         v->drawn = true;
         break;
      }
      case MSG_CLICK:
         view_click(d);
         break;
      case MSG_IDLE: {
         sync_view(d->d1);
         bool changed = view_changed(d);
         // The blink alone is drawn at once: three lines over the picture
         // shown, with no second pass of the loop to draw them, so that a
         // tick costs the loop one pass and the X server one flush.
         if (changed && !redraw_every_pass && blinked_only(d) && !(d->flags & (D_DIRTY | D_HIDDEN))) {
            scare_mouse_area(d->x, d->y, d->w, d->h);
            acquire_screen();
            draw_view_cursors(d, screen, d->x, d->y);
            release_screen();
            unscare_mouse();
            break;
         }
         shown_by(d, SHOWN_VIEW)->cursors_only = changed && !redraw_every_pass && cursors_changed_only(d);
         ask_redraw(d, changed);
         break;
      }
   }
   return D_O_K;
}

// ---------------------------------------------------------------- the ruler

// The tick of time ms in a ruler w wide over stretch s: the column that
// holds the first sample at or after ms (where a cursor at that sample is
// drawn), or -1 outside.
static int tick_column(STRETCH s, long long ms, int w)
{
   long long sample = (ms * SAMPLE_RATE + 999) / 1000;
   if (sample < s.start || sample >= (long long)s.start + s.span)
      return -1;
   return (int)column_of(s, (unsigned int)sample, (unsigned int)w);
}

// The clip marks stand in the lowest CLIP_TICK_ROWS rows of a view's ruler,
// under its ticks.
enum { CLIP_TICK_ROWS = 3 };

// The clip marks: a red tick in the ruler's lowest CLIP_TICK_ROWS rows over
// each column of the view's stretch that holds a clipped sample, so that a
// clipped part can be found after the recording, at any zoom.
static void draw_clip_marks(DIALOG* d, BITMAP* bmp, STRETCH s)
{
   ensure_pyramid(d->d1);
   std::vector<COLUMN> cols((size_t)d->w);
   pyramid_columns(&state_of(d->d1)->pyramid, (const unsigned short*)data_of(d->d1), s.start, s.span,
                   (unsigned int)d->w, cols.data());
   int red = makecol(255, 0, 0);
   for (int i = 0; i < d->w; i++)
      if (cols[i].count > 0 && (cols[i].lo == 0 || cols[i].hi == 0xFFFF))
         vline(bmp, i, d->h - CLIP_TICK_ROWS, d->h - 1, red);
}

// A marker's flag on the ruler: its line down the ruler and its number on
// a small flag beside it (to its left at the ruler's right end), over the
// ticks' labels.
static void marker_flag(BITMAP* bmp, int x, int number, int h)
{
   char label[16];
   snprintf(label, sizeof label, "%d", number);
   int w = text_length(font, label) + 2;
   int left = x + w < bmp->w ? x + 1 : x - w;
   vline(bmp, x, 0, h - 1, marker_colour());
   rectfill(bmp, left, 0, left + w - 1, 8, marker_colour());
   textout_ex(bmp, font, label, left + 1, 1, makecol(255, 255, 255), -1);
}

// Draws the ruler into bmp, its own size: the clip marks, then the ticks
// and their times over them.
// The ruler's labels stand a row below its top, so that the readout of the
// view above never runs into the ruler of the view below.
static const int RULER_LABEL_TOP = 1;

static void draw_ruler(DIALOG* d, BITMAP* bmp)
{
   int white = editor_dialog[ED_CLEAR].bg;
   clear_to_color(bmp, white);
   STRETCH s = shown_stretch(d->d1);
   if (samples_of(d->d1) == 0 || !data_of(d->d1))
      return;
   draw_clip_marks(d, bmp, s);
   long long step = ruler_step(s, d->w);
   long long first = (samples_to_ms(s.start) + step - 1) / step * step;
   long long end_ms = samples_to_ms((long long)s.start + s.span);
   for (long long ms = first; ms <= end_ms; ms += step) {
      int c = tick_column(s, ms, d->w);
      if (c < 0)
         continue;
      vline(bmp, c, d->h - 3, d->h - 1, gui_fg_color);
      char label[32];
      ruler_label(label, sizeof label, ms, step);
      if (c + 2 + text_length(font, label) <= d->w)
         textout_ex(bmp, font, label, c + 2, RULER_LABEL_TOP, gui_fg_color, -1);
   }
   each_marker(d, marker_flag, bmp);
}

// Draws an object's picture off the screen first and then copies it in one
// go, so that the screen never shows it half drawn.
static void draw_whole(DIALOG* d, void (*draw)(DIALOG*, BITMAP*))
{
   BITMAP* bmp = create_bitmap(d->w, d->h);
   if (!bmp)
      return;
   draw(d, bmp);
   blit(bmp, screen, 0, 0, d->x, d->y, d->w, d->h);
   destroy_bitmap(bmp);
}

static bool stretch_changed(const DIALOG* d, VIEWSHOWN* v)
{
   STRETCH s = shown_stretch(d->d1);
   unsigned int n = data_of(d->d1) ? samples_of(d->d1) : 0;
   bool changed = !v->drawn || v->n != n || v->stretch.whole != s.whole || v->stretch.start != s.start
                  || v->stretch.span != s.span;
   return changed;
}

static void note_stretch(const DIALOG* d, VIEWSHOWN* v)
{
   v->stretch = shown_stretch(d->d1);
   v->n = data_of(d->d1) ? samples_of(d->d1) : 0;
   v->drawn = true;
}

int d_ruler_proc(int msg, DIALOG* d, int)
{
   VIEWSHOWN* v = shown_by(d, SHOWN_RULER);
   switch (msg) {
      case MSG_DRAW:
         draw_whole(d, draw_ruler);
         note_stretch(d, v);
         v->renders = waveform_renders;
         v->marks = markers_changes;
         break;
      case MSG_CLICK:
         choose_view(d->d1);
         break;
      case MSG_DCLICK:
         choose_view(d->d1);
         show_stretch(d->d1, STRETCH{true, 0, 0});
         break;
      case MSG_IDLE:
         // Its clip marks follow the picture: rendered anew, it is drawn anew.
         ask_redraw(d, stretch_changed(d, v) || v->renders != waveform_renders || v->marks != markers_changes);
         break;
   }
   return D_O_K;
}

// ---------------------------------------------------------------- the scroll bar

// The thin bar under a view: nothing at the whole buffer; zoomed, the
// stretch as a black thumb on a light grey trough as long as the buffer.
int d_scrollbar_proc(int msg, DIALOG* d, int)
{
   VIEWSHOWN* v = shown_by(d, SHOWN_SCROLLBAR);
   switch (msg) {
      case MSG_DRAW: {
         STRETCH s = shown_stretch(d->d1);
         unsigned int n = samples_of(d->d1);
         int x1 = d->x + d->w - 1, y1 = d->y + d->h - 1;
         if (s.whole || n == 0) {
            rectfill(screen, d->x, d->y, x1, y1, editor_dialog[ED_CLEAR].bg);
         } else {
            rectfill(screen, d->x, d->y, x1, y1, gui_bg_color);
            int t0 = d->x + (int)xtosample(s.start, (unsigned int)d->w, n);
            int t1 = d->x + (int)xtosample(s.start + s.span, (unsigned int)d->w, n) - 1;
            rectfill(screen, t0, d->y, t1 < t0 + 1 ? t0 + 1 : t1, y1, gui_fg_color);
         }
         note_stretch(d, v);
         break;
      }
      case MSG_CLICK: {
         // The stretch follows the pointer, centred on it, while the button is held.
         int row = d->d1;
         choose_view(row);
         do {
            STRETCH s = shown_stretch(row);
            unsigned int n = samples_of(row);
            unsigned int at = xtosample(clamp_column(gui_mouse_x() - d->x), n, (unsigned int)d->w);
            show_stretch(row, scroll_stretch(s, n, (long long)at - s.start - s.span / 2));
            redraw_group(row);
            rest(1);
         } while (mouse_held());
         break;
      }
      case MSG_IDLE:
         ask_redraw(d, stretch_changed(d, v));
         break;
   }
   return D_O_K;
}

// ---------------------------------------------------------------- the readout

bool readout_in_samples = false;

int toggle_readout_samples(void)
{
   readout_in_samples = !readout_in_samples;
   return D_O_K;
}

// The speed played at, at the end of a readout line ("  1.5x"); nothing at
// 1x, where the line stays as it always was.
static void append_speed(char* out, int size)
{
   if (play_speed == 1.0f)
      return;
   char speed[16];
   format_speed(speed, sizeof speed, play_speed);
   size_t used = strlen(out);
   if (used + 1 < (size_t)size)
      snprintf(out + used, (size_t)size - used, "  %s", speed);
}

// The readout line of a view as it is drawn: times, or sample numbers.
static void readout_text(int view_row, char* out, int size)
{
   sync_view(view_row);
   VIEWSTATE* v = state_of(view_row);
   unsigned int begin, end;
   view_area(view_row, &begin, &end);
   if (readout_in_samples) {
      uszprintf(out, size, "Sel a %u  Sel b %u  Area %u  Play %u  Length %u", v->cursor[VIEW_SELA],
                v->cursor[VIEW_SELB], end - begin, v->cursor[VIEW_PLAYBACK], samples_of(view_row));
      append_speed(out, size);
      return;
   }
   char a[24], b[24], area[24], play[24], length[24];
   format_time(a, sizeof a, samples_to_ms(v->cursor[VIEW_SELA]));
   format_time(b, sizeof b, samples_to_ms(v->cursor[VIEW_SELB]));
   format_time(area, sizeof area, samples_to_ms(end - begin));
   format_time(play, sizeof play, samples_to_ms(v->cursor[VIEW_PLAYBACK]));
   format_time(length, sizeof length, samples_to_ms(samples_of(view_row)));
   uszprintf(out, size, "Sel a %s  Sel b %s  Area %s  Play %s  Length %s", a, b, area, play, length);
   append_speed(out, size);
}

static void draw_readout(DIALOG* d, BITMAP* bmp)
{
   char text[160];
   int white = editor_dialog[ED_CLEAR].bg;
   readout_text(d->d1, text, sizeof text);
   clear_to_color(bmp, white);
   textout_ex(bmp, font, text, 0, 0, gui_fg_color, white);
}

// What a readout line is made from: while it stays, the line does, and an
// idle pass need not write the line out again to learn that.
typedef struct READOUTKEY {
   unsigned int sela, selb, play, begin, end, length;
   bool samples;
   float speed;
   bool operator==(const READOUTKEY&) const = default;
} READOUTKEY;

static READOUTKEY readout_shown[2];

static READOUTKEY readout_key(int view_row)
{
   sync_view(view_row);
   const VIEWSTATE* v = state_of(view_row);
   READOUTKEY k;
   view_area(view_row, &k.begin, &k.end);
   k.sela = v->cursor[VIEW_SELA];
   k.selb = v->cursor[VIEW_SELB];
   k.play = v->cursor[VIEW_PLAYBACK];
   k.length = samples_of(view_row);
   k.samples = readout_in_samples;
   k.speed = play_speed;
   return k;
}

int d_readout_proc(int msg, DIALOG* d, int)
{
   VIEWSHOWN* v = shown_by(d, SHOWN_READOUT);
   READOUTKEY* shown_key = &readout_shown[index_of(d->d1)];
   char text[160];
   switch (msg) {
      case MSG_DRAW:
         *shown_key = readout_key(d->d1);
         readout_text(d->d1, text, sizeof text);
         draw_whole(d, draw_readout);
         v->text = text;
         v->drawn = true;
         break;
      case MSG_CLICK:
         // One switch a click: the button is let go first.
         toggle_readout_samples();
         while (mouse_held())
            rest(1);
         break;
      case MSG_IDLE: {
         READOUTKEY k = readout_key(d->d1);
         bool same = v->drawn && k == *shown_key;
         if (!same) {
            readout_text(d->d1, text, sizeof text);
            same = v->drawn && v->text == text;
            if (same)
               *shown_key = k;
         }
         ask_redraw(d, !same);
         break;
      }
   }
   return D_O_K;
}
