// What each view shows and where its cursors stand: the stretch and its
// arithmetic, the cursors and the sliders that show them, the picture made
// anew, the ruler's steps, and both views' places for the history.
#include "screen/view_stretch.h"

#include <cstring>
#include <vector>

#include "screen/editor_rows.h"
#include "screen/view_picture.h"
#include "screen/view_times.h"

// ---------------------------------------------------------------- the stretch

STRETCH fit_stretch(STRETCH s, unsigned int n)
{
   // A whole stretch always comes back as start 0 and span n, so an empty buffer gives span 0,
   // which callers that divide by the span must handle.
   if (s.whole || n <= VIEW_WIDTH || s.span >= n)
      return STRETCH{true, 0, n};
   // The test above has left n greater than VIEW_WIDTH and the span below n, so raising the span
   // here still keeps it below n and the subtraction that follows cannot wrap.
   if (s.span < VIEW_WIDTH)
      s.span = VIEW_WIDTH;
   // A stretch that runs past the end slides back and keeps its span: with n 10000, a start of
   // 9500 and a span of 2000 (if that is at least VIEW_WIDTH) become a start of 8000.
   if (s.start > n - s.span)
      s.start = n - s.span;
   return s;
}

unsigned int column_start(STRETCH s, unsigned int i, unsigned int w)
{
   return s.start + xtosample(i, s.span, w);
}

// The inverse of column_start: positions at or before the start give column 0, those at or past
// the end give the last column, and an empty stretch gives 0, which also keeps the division below
// from a zero span.
unsigned int column_of(STRETCH s, unsigned int x, unsigned int w)
{
   if (x <= s.start || s.span == 0)
      return 0;
   if (x >= s.start + s.span)
      return w - 1;
   // The last column that begins at or before x.
   unsigned long long d = x - s.start;
   // Rounds (d + 1) * w / span up and takes one off, which gives the greatest c with c * span / w,
   // rounded down, not above d. With span 10 and w 4 the columns begin at 0, 2, 5 and 7; d = 5
   // gives 33 / 10 - 1 = 2, and d = 4 gives 29 / 10 - 1 = 1.
   unsigned long long c = ((d + 1) * w + s.span - 1) / s.span - 1;
   return c > w - 1 ? w - 1 : (unsigned int)c;
}

// Halves or doubles the span and then places the start so that the anchor stays at the same
// column. Zooming in stops at one sample per column, zooming out at the whole buffer.
STRETCH zoom_stretch(STRETCH s, unsigned int n, bool in, unsigned int anchor, unsigned int w)
{
   s = fit_stretch(s, n);
   // Held in 64 bits so that the doubling below cannot overflow before it is compared with n.
   unsigned long long span = s.span;
   if (in) {
      if (n <= w)
         return s;
      span = span / 2 < w ? w : span / 2;
   } else {
      if (s.whole)
         return s;
      span *= 2;
      if (span >= n)
         return STRETCH{true, 0, n};
   }
   // An anchor out of view has no column to keep, so the middle of the stretch is used instead.
   if (anchor < s.start || anchor > s.start + s.span)
      anchor = s.start + s.span / 2;
   // The anchor keeps its place across the view.
   unsigned long long col = (unsigned long long)(anchor - s.start) * w / (s.span ? s.span : 1);
   // With start 1000, span 4000, w 800 and anchor 2000, col is 200; zoomed in to span 2000 the
   // start is 2000 - 200 * 2000 / 800 = 1500, so the anchor is still a quarter of the way across.
   // The result may be negative, hence the signed type; a start too far right is pulled back by
   // fit_stretch.
   long long start = (long long)anchor - (long long)(col * span / w);
   STRETCH z{false, start < 0 ? 0u : (unsigned int)start, (unsigned int)span};
   return fit_stretch(z, n);
}

STRETCH scroll_stretch(STRETCH s, unsigned int n, long long delta)
{
   s = fit_stretch(s, n);
   if (s.whole)
      return s;
   // Signed 64-bit arithmetic lets a negative delta go below zero and be clamped instead of
   // wrapping. The last allowed start is n - span, so the span never changes by scrolling.
   long long start = (long long)s.start + delta;
   long long last = (long long)n - s.span;
   s.start = (unsigned int)(start < 0 ? 0 : start > last ? last : start);
   return s;
}

// ---------------------------------------------------------------- the views' state

static VIEWSTATE view_states[2];
static int current = ED_UPPER_VIEW;
// Whether a view has been chosen (clicked, or its controls used) since the
// start: only then does the current view show its frame.
static bool chosen = false;

void choose_view(int view_row)
{
   current = view_row;
   chosen = true;
}

bool view_framed(int view_row)
{
   return chosen && current == view_row;
}

// Any row other than the lower view's gives index 0, so a wrong row silently reaches the upper
// view's state.
int index_of(int view_row)
{
   return view_row == ED_LOWER_VIEW ? 1 : 0;
}

VIEWSTATE* state_of(int view_row)
{
   return &view_states[index_of(view_row)];
}

// dp3 points to the buffer's size in bytes, read afresh at each call; samples are two bytes wide,
// so an odd last byte is dropped, and a negative size counts as empty.
unsigned int samples_of(int view_row)
{
   int size = *(int*)editor_dialog[view_row].dp3;
   return size > 0 ? (unsigned int)size / 2 : 0;
}

// dp2 points to the variable holding the buffer's address, not to the buffer, so a buffer that has
// moved is found here without any notice.
char* data_of(int view_row)
{
   return *(char**)editor_dialog[view_row].dp2;
}

// Fitted again at each call, so the result lies within the buffer even when its length has changed
// and sync_view has not yet run.
STRETCH shown_stretch(int view_row)
{
   return fit_stretch(state_of(view_row)->stretch, samples_of(view_row));
}

unsigned int clamp_column(int c)
{
   return c < 0 ? 0u : c > SLIDER_MAX ? (unsigned int)SLIDER_MAX : (unsigned int)c;
}

// The end counts as on the stretch, because a cursor may stand just after the last sample shown.
bool on_stretch(STRETCH s, unsigned int x)
{
   return x >= s.start && x <= s.start + s.span;
}

// The cursors read from the sliders at the whole-buffer zoom: the lower of
// Sel a and Sel b at the start of its column, the higher at the end of its
// own, so that the area is the one the design's sliders mark.
static void cursors_from_sliders(int view_row)
{
   VIEWSTATE* v = state_of(view_row);
   STRETCH s = shown_stretch(view_row);
   int a = (int)clamp_column(view_slider(view_row, VIEW_SELA)->d2);
   int b = (int)clamp_column(view_slider(view_row, VIEW_SELB)->d2);
   int p = (int)clamp_column(view_slider(view_row, VIEW_PLAYBACK)->d2);
   unsigned int lo = column_start(s, (unsigned int)(a < b ? a : b), VIEW_WIDTH);
   // The end of a column is the start of the next: sliders at 10 and 20 mark from the start of
   // column 10 to the start of column 21, and two sliders on one column still mark that whole
   // column.
   unsigned int hi = column_start(s, (unsigned int)(a < b ? b : a) + 1, VIEW_WIDTH);
   v->cursor[VIEW_SELA] = a <= b ? lo : hi;
   v->cursor[VIEW_SELB] = a <= b ? hi : lo;
   v->cursor[VIEW_PLAYBACK] = column_start(s, (unsigned int)p, VIEW_WIDTH);
   // The raw slider positions are recorded, not the clamped ones, since sync_view compares them
   // with d2 and would take a difference for a move by hand.
   v->seen[VIEW_SELA] = view_slider(view_row, VIEW_SELA)->d2;
   v->seen[VIEW_SELB] = view_slider(view_row, VIEW_SELB)->d2;
   v->seen[VIEW_PLAYBACK] = view_slider(view_row, VIEW_PLAYBACK)->d2;
}

// Slider k of a view moved by hand to column c: its cursor takes that
// column's start, or its end when it is the higher of Sel a and Sel b; the
// other one, when it stands on an edge of its own column, takes the edge
// that the new order gives it.
static void cursor_from_slider(int view_row, int k, int c)
{
   VIEWSTATE* v = state_of(view_row);
   STRETCH s = shown_stretch(view_row);
   unsigned int col = clamp_column(c);
   v->seen[k] = c;
   v->last_placed = k;
   if (k == VIEW_PLAYBACK) {
      v->cursor[k] = column_start(s, col, VIEW_WIDTH);
      return;
   }
   int other = k == VIEW_SELA ? VIEW_SELB : VIEW_SELA;
   unsigned int os = v->cursor[other];
   unsigned int oc = clamp_column(view_slider(view_row, other)->d2);
   bool other_on = on_stretch(s, os);
   // On the same column Sel a counts as the lower. When the other cursor is out of view its slider
   // only rests at an end, so its sample is compared instead of its column.
   bool lower = other_on ? col < oc || (col == oc && k == VIEW_SELA) : os > column_start(s, col, VIEW_WIDTH);
   v->cursor[k] = column_start(s, lower ? col : col + 1, VIEW_WIDTH);
   // If Sel b stands at the end of column 20 and Sel a is dragged past it to column 30, Sel a
   // takes the start of 31 and Sel b changes to the start of 20, so both knobs' columns stay
   // inside the area. A cursor set to a sample between column edges is left as it is.
   if (other_on && (os == column_start(s, oc, VIEW_WIDTH) || os == column_start(s, oc + 1, VIEW_WIDTH)))
      v->cursor[other] = column_start(s, lower ? oc + 1 : oc, VIEW_WIDTH);
}

// The slider position that shows cursor k of a view: at the slider's end
// when the cursor is outside the stretch; the Playback slider as playback
// places it; a Sel slider kept where it stands when that shows the cursor
// (at its column's start or end), else the column that holds the cursor.
static int slider_for(int view_row, int k)
{
   VIEWSTATE* v = state_of(view_row);
   STRETCH s = shown_stretch(view_row);
   unsigned int x = v->cursor[k];
   if (x < s.start)
      return 0;
   if (x > s.start + s.span)
      return SLIDER_MAX;
   if (k == VIEW_PLAYBACK)
      return playback_slider_position((int)(x - s.start), (int)s.span, VIEW_WIDTH, SLIDER_MAX);
   // A cursor at the end of column 20 is also at the start of column 21, so column_of alone would
   // push the knob one column to the right of where the user left it.
   unsigned int c = clamp_column(view_slider(view_row, k)->d2);
   if (column_start(s, c, VIEW_WIDTH) == x || column_start(s, c + 1, VIEW_WIDTH) == x)
      return (int)c;
   return (int)column_of(s, x, VIEW_WIDTH);
}

// Puts every slider of a view where it shows its cursor, marking a moved
// one for redrawing.
static void place_sliders(int view_row)
{
   VIEWSTATE* v = state_of(view_row);
   for (int k = VIEW_SELA; k <= VIEW_PLAYBACK; k++) {
      DIALOG* slider = view_slider(view_row, k);
      int pos = slider_for(view_row, k);
      if (slider->d2 != pos)
         slider->flags |= D_DIRTY;
      slider->d2 = pos;
      // Recording the new position keeps the next sync_view from reading this move as one made by
      // hand, which would round the cursor to a column edge.
      v->seen[k] = pos;
   }
}

// Brings a view's state up to date with its buffer and sliders, which other code may change
// directly. Functions that read or set cursors call it first, so that a pending slider move is
// neither missed nor applied later over a newer cursor.
void sync_view(int view_row)
{
   VIEWSTATE* v = state_of(view_row);
   unsigned int n = samples_of(view_row);
   char* data = data_of(view_row);
   if (!v->known || n != v->n || data != v->data) {
      v->n = n;
      v->data = data;
      // The stretch must fit the new length before the cursors are worked out, as both branches
      // below convert between columns and samples through it.
      v->stretch = fit_stretch(v->stretch, n);
      // At the whole-buffer zoom the sliders keep their places and the cursors are read from them;
      // zoomed in, the cursors keep their samples, cut to the new length, and the sliders move
      // instead.
      if (!v->known || v->stretch.whole) {
         cursors_from_sliders(view_row);
      } else {
         for (int k = VIEW_SELA; k <= VIEW_PLAYBACK; k++)
            if (v->cursor[k] > n)
               v->cursor[k] = n;
         place_sliders(view_row);
      }
      if (!v->known)
         v->last_placed = VIEW_SELA;
      v->known = true;
   }
   // Both branches above leave seen equal to the sliders, so only a slider changed elsewhere since
   // then is taken up here, and it makes its view the current one.
   for (int k = VIEW_SELA; k <= VIEW_PLAYBACK; k++) {
      int pos = view_slider(view_row, k)->d2;
      if (pos != v->seen[k]) {
         cursor_from_slider(view_row, k, pos);
         choose_view(view_row);
      }
   }
}

// Tells whether the state still belongs to the present buffer without changing anything, where
// sync_view would adopt the new one.
bool place_holds(int view_row)
{
   VIEWSTATE* v = state_of(view_row);
   return v->known && v->n == samples_of(view_row) && v->data == data_of(view_row);
}

VIEWPLACE view_place(int view_row)
{
   sync_view(view_row);
   VIEWSTATE* v = state_of(view_row);
   return VIEWPLACE{v->cursor[VIEW_SELA], v->cursor[VIEW_SELB], v->cursor[VIEW_PLAYBACK], v->stretch};
}

void set_view_place(int view_row, const VIEWPLACE* p)
{
   // Takes up any pending slider move now; left until later, it would overwrite the cursors set
   // below.
   sync_view(view_row);
   VIEWSTATE* v = state_of(view_row);
   unsigned int n = samples_of(view_row);
   // A cursor may equal n, the place after the last sample, but not exceed it.
   v->cursor[VIEW_SELA] = p->sela < n ? p->sela : n;
   v->cursor[VIEW_SELB] = p->selb < n ? p->selb : n;
   v->cursor[VIEW_PLAYBACK] = p->playback < n ? p->playback : n;
   STRETCH before = v->stretch;
   v->stretch = fit_stretch(p->stretch, n);
   // Rendering is needed only when the stretch differs; moved cursors alone change just the
   // sliders.
   if (before.whole != v->stretch.whole || before.start != v->stretch.start || before.span != v->stretch.span)
      render_view_picture(view_row);
   place_sliders(view_row);
}

unsigned int view_cursor(int view_row, int which)
{
   sync_view(view_row);
   return state_of(view_row)->cursor[which];
}

// Sets one cursor to an exact sample and moves its slider to match. With mark false the slider
// moves without being flagged for redrawing, as the playing cursor does.
static void put_cursor(int view_row, int which, unsigned int s, bool mark)
{
   sync_view(view_row);
   VIEWSTATE* v = state_of(view_row);
   unsigned int n = samples_of(view_row);
   v->cursor[which] = s < n ? s : n;
   DIALOG* slider = view_slider(view_row, which);
   int pos = slider_for(view_row, which);
   if (mark && slider->d2 != pos)
      slider->flags |= D_DIRTY;
   slider->d2 = pos;
   v->seen[which] = pos;
}

void set_view_cursor(int view_row, int which, unsigned int s)
{
   put_cursor(view_row, which, s, true);
}

void set_playing_cursor(int view_row, unsigned int s)
{
   put_cursor(view_row, VIEW_PLAYBACK, s, false);
}

// The area in order whichever of Sel a and Sel b is the higher; equal cursors give begin equal to
// end.
void view_area(int view_row, unsigned int* begin, unsigned int* end)
{
   sync_view(view_row);
   VIEWSTATE* v = state_of(view_row);
   unsigned int a = v->cursor[VIEW_SELA], b = v->cursor[VIEW_SELB];
   *begin = a < b ? a : b;
   *end = a < b ? b : a;
}

int current_view(void)
{
   return current;
}

// Rows that are not a view are ignored, unlike in choose_view, which stores what it is given.
void set_current_view(int view_row)
{
   if (view_row == ED_UPPER_VIEW || view_row == ED_LOWER_VIEW)
      choose_view(view_row);
}

// Rebuilds the pyramid only when the length, address or height differs or pyramid_ok is false.
// Samples changed in place show in none of the first three, so whoever changes them must splice
// the pyramid or clear pyramid_ok.
void ensure_pyramid(int view_row)
{
   VIEWSTATE* v = state_of(view_row);
   unsigned int n = samples_of(view_row);
   char* data = data_of(view_row);
   unsigned int h = (unsigned int)editor_dialog[view_row].h;
   if (v->pyramid_ok && v->pyramid.n == n && v->pyramid_data == data && v->pyramid.h == h)
      return;
   build_pyramid(&v->pyramid, (const unsigned short*)data, data ? n : 0, h, 0);
   v->pyramid_data = data;
   v->pyramid_ok = true;
}

void render_view_picture(int view_row)
{
   DIALOG* d = &editor_dialog[view_row];
   BITMAP* bmp = (BITMAP*)d->dp;
   if (!bmp)
      return;
   // Counted before the test for data, so a picture cleared to the background also counts as a new
   // one.
   waveform_renders++;
   char* data = data_of(view_row);
   if (!data) {
      clear_to_color(bmp, d->bg);
      return;
   }
   // pyramid_columns needs a pyramid made for this very data and height, so this must come before
   // it.
   ensure_pyramid(view_row);
   STRETCH s = shown_stretch(view_row);
   std::vector<COLUMN> cols((size_t)bmp->w);
   pyramid_columns(&state_of(view_row)->pyramid, (const unsigned short*)data, s.start, s.span,
                   (unsigned int)bmp->w, cols.data());
   draw_columns(bmp, cols.data(), d->fg, envelope_colour(d->fg), d->bg);
}

void show_new_buffer(int view_row)
{
   VIEWSTATE* v = state_of(view_row);
   // The knobs are drawn again where the cursors will be read from.
   for (int k = VIEW_SELA; k <= VIEW_PLAYBACK; k++)
      view_slider(view_row, k)->flags |= D_DIRTY;
   v->stretch = STRETCH{true, 0, 0};
   // Makes sync_view treat the buffer as new even at the same address and length, so the cursors
   // are read from the sliders again at the whole-buffer zoom.
   v->known = false;
   sync_view(view_row);
   render_view_picture(view_row);
}

void view_buffer_changed(int view_row)
{
   state_of(view_row)->pyramid_ok = false;
   show_new_buffer(view_row);
}

// Updates only the pyramid and draws nothing. Offsets and sizes are in bytes, and the buffer must
// already hold the edited samples, since samples_of gives the length after the edit.
void view_buffer_spliced(int view_row, int at, int removed, int inserted, int old_size)
{
   VIEWSTATE* v = state_of(view_row);
   unsigned int old_n = old_size > 0 ? (unsigned int)old_size / 2 : 0;
   char* data = data_of(view_row);
   unsigned int h = (unsigned int)editor_dialog[view_row].h;
   // The pyramid must still describe the buffer as it was before the edit. Its address is not
   // compared, because the edit may have moved the buffer; the new one is recorded after the
   // splice. Otherwise the next rendering builds it anew.
   if (v->pyramid_ok && v->pyramid.n == old_n && v->pyramid.h == h && data && at >= 0 && removed >= 0
       && inserted >= 0) {
      splice_pyramid(&v->pyramid, (const unsigned short*)data, samples_of(view_row), (unsigned int)at / 2,
                     (unsigned int)removed / 2, (unsigned int)inserted / 2);
      v->pyramid_data = data;
   } else {
      v->pyramid_ok = false;
   }
}

// Shows the buffer without clearing pyramid_ok, so a pyramid already spliced for the change is
// used again.
void view_buffer_followed(int view_row)
{
   show_new_buffer(view_row);
}

void view_buffer_changed_from(int view_row, int at, int old_size)
{
   int size = samples_of(view_row) * 2;
   at = at < 0 ? 0 : at;
   // Past either end, one of the counts below would be negative, so everything is made anew.
   if (at > old_size || at > size) {
      view_buffer_changed(view_row);
      return;
   }
   // All from at onward counts as replaced: with at 1000, an old size of 5000 and a new one of
   // 7000, 4000 bytes are removed and 6000 inserted, and the blocks before at keep their
   // summaries.
   view_buffer_spliced(view_row, at, old_size - at, size - at, old_size);
   show_new_buffer(view_row);
}

VIEWPLACE place_after_edit(VIEWPLACE before, unsigned int n, unsigned int at, unsigned int removed,
                           unsigned int inserted)
{
   VIEWPLACE p = before;
   if (at > n)
      at = n;
   // Compared with n - at so that at + inserted cannot overflow.
   unsigned int end = inserted > n - at ? n : at + inserted;
   p.sela = at;
   p.selb = end;
   unsigned int pb = before.playback;
   // With at 100, 50 removed and 20 inserted, playback at 200 moves to 170, at 120 it falls back
   // to 100, and at 80 it stays.
   if (pb >= at + removed)
      pb = pb - removed + inserted;
   else if (pb > at)
      pb = at;
   p.playback = pb > n ? n : pb;
   STRETCH s = before.stretch;
   // The view moves only when the edit lies outside it, and then centres on it: at 10000 with span
   // 4000 gives start 8000.
   if (!s.whole && !on_stretch(s, at))
      s.start = at > s.span / 2 ? at - s.span / 2 : 0;
   p.stretch = fit_stretch(s, n);
   return p;
}

void view_edited(int view_row, const VIEWPLACE* before, int at, int removed, int inserted, int old_size)
{
   // The splice needs the pyramid as it was before the edit, and the rendering below needs it as
   // it is after.
   view_buffer_spliced(view_row, at, removed, inserted, old_size);
   VIEWSTATE* v = state_of(view_row);
   unsigned int n = samples_of(view_row);
   VIEWPLACE p = place_after_edit(*before, n, at > 0 ? (unsigned int)at / 2 : 0,
                                  removed > 0 ? (unsigned int)removed / 2 : 0,
                                  inserted > 0 ? (unsigned int)inserted / 2 : 0);
   // Writing the buffer's identity here keeps the next sync_view from taking it for a new buffer
   // and replacing these cursors with ones read from the sliders.
   v->known = true;
   v->n = n;
   v->data = data_of(view_row);
   v->cursor[VIEW_SELA] = p.sela;
   v->cursor[VIEW_SELB] = p.selb;
   v->cursor[VIEW_PLAYBACK] = p.playback;
   v->stretch = p.stretch;
   v->last_placed = VIEW_SELA;
   render_view_picture(view_row);
   place_sliders(view_row);
}

void reset_views(void)
{
   for (VIEWSTATE& v : view_states) {
      // The old cursors can stay: with known false and the stretch whole, the next sync_view reads
      // them anew from the sliders.
      v.known = false;
      v.stretch = STRETCH{true, 0, 0};
      v.pyramid = PYRAMID{};
      v.pyramid_ok = false;
      v.pyramid_data = NULL;
   }
   current = ED_UPPER_VIEW;
   chosen = false;
}

void show_stretch(int view_row, STRETCH s)
{
   VIEWSTATE* v = state_of(view_row);
   // Fitted before the comparison, so a request that comes to the stretch already shown, such as a
   // scroll past the end, renders nothing.
   s = fit_stretch(s, samples_of(view_row));
   if (s.whole == v->stretch.whole && s.start == v->stretch.start && s.span == v->stretch.span)
      return;
   v->stretch = s;
   render_view_picture(view_row);
   place_sliders(view_row);
}

// ---------------------------------------------------------------- the ruler's steps

// The steps between ticks, in milliseconds, from which the ruler takes the
// smallest whose labels do not run into one another.
static const long long RULER_STEPS[] = {
   1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000,
   60000, 120000, 300000, 600000, 900000, 1800000, 3600000, 7200000, 18000000, 36000000,
};

// For steps of whole seconds the fraction would be the same on each tick, so the label is cut at
// its last dot.
void ruler_label(char* out, int size, long long ms, long long step)
{
   format_time(out, size, ms);
   if (step % 1000 == 0) {
      char* dot = strrchr(out, '.');
      if (dot)
         *dot = 0;
   }
}

long long ruler_step(STRETCH s, int w)
{
   // A step of 0 means there is nothing to mark; callers must not divide by it.
   if (s.span == 0)
      return 0;
   long long end_ms = samples_to_ms((long long)s.start + s.span);
   for (long long step : RULER_STEPS) {
      char label[32];
      // Measures the label of the last tick at or before the stretch's end, where the times are
      // largest.
      ruler_label(label, sizeof label, end_ms / step * step, step);
      // The step's width in pixels: at a SAMPLE_RATE of 44100, a span of 441000 and w 800, a step
      // of 1000 ms is 80 pixels. It must hold the label and 8 pixels more.
      long long px = step * SAMPLE_RATE / 1000 * w / s.span;
      if (px >= text_length(font, label) + 8)
         return step;
   }
   return RULER_STEPS[sizeof RULER_STEPS / sizeof RULER_STEPS[0] - 1];
}

// ---------------------------------------------------------------- both views' places

static const int PLACE_ROWS[HISTORY_BUFFERS] = {ED_UPPER_VIEW, ED_LOWER_VIEW};

void editor_cursors(CURSORS* c)
{
   memset(c, 0, sizeof *c);
   for (int v = 0; v < HISTORY_BUFFERS; v++) {
      // view_place syncs the view first, so the slider positions read below agree with the samples
      // stored beside them.
      VIEWPLACE p = view_place(PLACE_ROWS[v]);
      for (int k = 0; k < HISTORY_SLIDERS; k++)
         c->pos[v][k] = view_slider(PLACE_ROWS[v], VIEW_SELA + k)->d2;
      c->sample[v][0] = p.sela, c->sample[v][1] = p.selb, c->sample[v][2] = p.playback;
      // A whole stretch is stored as start 0 and span 0, and set_editor_cursors reads a span of 0
      // as whole.
      c->shown[v][0] = p.stretch.whole ? 0 : p.stretch.start;
      c->shown[v][1] = p.stretch.whole ? 0 : p.stretch.span;
      c->length[v] = (unsigned int)(*(int*)editor_dialog[PLACE_ROWS[v]].dp3 / 2);
   }
   c->exact = 1;
}

// Bit v of views picks a view: 1 the upper, 2 the lower, 3 both. Only the sliders move here, so
// the cursors follow at the next sync unless they are set outright.
void put_sliders_back(const CURSORS* c, int views)
{
   for (int v = 0; v < HISTORY_BUFFERS; v++)
      if (views & (1 << v))
         for (int k = 0; k < HISTORY_SLIDERS; k++) {
            DIALOG* slider = view_slider(PLACE_ROWS[v], VIEW_SELA + k);
            slider->d2 = c->pos[v][k];
            slider->flags |= D_DIRTY;
         }
}

void set_editor_cursors(const CURSORS* c)
{
   // Must come first, because view_buffer_changed below reads the cursors from the sliders.
   put_sliders_back(c, 3);
   for (int v = 0; v < HISTORY_BUFFERS; v++) {
      // Samples of another length of buffer (a journal's cursors from
      // before its last recording) point nowhere: the sliders tell.
      if (!c->exact || c->length[v] != (unsigned int)(*(int*)editor_dialog[PLACE_ROWS[v]].dp3 / 2)) {
         view_buffer_changed(PLACE_ROWS[v]);
         continue;
      }
      VIEWPLACE p{c->sample[v][0], c->sample[v][1], c->sample[v][2],
                  STRETCH{c->shown[v][1] == 0, c->shown[v][0], c->shown[v][1]}};
      set_view_place(PLACE_ROWS[v], &p);
   }
}
