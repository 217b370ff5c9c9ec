// The two waveform views: picture, envelope, pyramid, stretch, cursors in
// samples, ruler, readout, scroll bar, keys and mouse, the Select box.
#include "screen/views.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/dialog_records.h"
#include "screen/editor_rows.h"
#include "screen/loop.h"
#include "screen/meter.h"
#include "screen/nested.h"
#include "screen/playback.h"
#include "session/buffers.h"

bool redraw_every_pass = false;

// ---------------------------------------------------------------- times

long long samples_to_ms(long long s)
{
   if (s <= 0)
      return 0;
   return (s * 1000 + SAMPLE_RATE / 2) / SAMPLE_RATE;
}

void format_time(char* out, int size, long long ms)
{
   if (ms < 0)
      ms = 0;
   long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
   if (h > 0)
      snprintf(out, (size_t)size, "%lld:%02lld:%02lld.%03lld", h, m, s, f);
   else
      snprintf(out, (size_t)size, "%lld:%02lld.%03lld", m, s, f);
}

// Reads digits from *p into *value; false when there are none or too many.
static bool read_digits(const char** p, long long* value, int* count)
{
   *value = 0;
   *count = 0;
   while (isdigit((unsigned char)**p)) {
      if (*count >= 12)
         return false;
      *value = *value * 10 + (**p - '0');
      (*p)++;
      (*count)++;
   }
   return *count > 0;
}

bool parse_time(const char* text, long long* samples)
{
   const char* p = text;
   while (*p == ' ')
      p++;
   // Up to three fields of whole numbers separated by colons; the fields
   // after the first are below 60.
   long long fields[3];
   int nfields = 0, digits = 0;
   for (;;) {
      if (nfields == 3 || !read_digits(&p, &fields[nfields], &digits))
         return false;
      if (nfields > 0 && (digits != 2 || fields[nfields] > 59))
         return false;
      nfields++;
      if (*p != ':')
         break;
      p++;
   }
   // The decimals of the seconds: kept as a fraction num / den.
   long long num = 0, den = 1;
   if (*p == '.') {
      p++;
      int count = 0;
      while (isdigit((unsigned char)*p)) {
         if (count == 9)
            return false;
         num = num * 10 + (*p - '0');
         den *= 10;
         count++;
         p++;
      }
      if (count == 0)
         return false;
   }
   while (*p == ' ')
      p++;
   if (*p)
      return false;
   long long seconds = 0;
   for (int i = 0; i < nfields; i++)
      seconds = seconds * 60 + fields[i];
   *samples = seconds * SAMPLE_RATE + (num * SAMPLE_RATE * 2 + den) / (2 * den);
   return true;
}

// ---------------------------------------------------------------- the picture

int envelope_colour(int fg)
{
   int r = getr(fg), g = getg(fg), b = getb(fg);
   return makecol(r + (255 - r) * 2 / 3, g + (255 - g) * 2 / 3, b + (255 - b) * 2 / 3);
}

void draw_columns(BITMAP* bmp, const COLUMN* cols, int fg, int tint, int bg)
{
   clear_to_color(bmp, bg);
   unsigned int h = (unsigned int)bmp->h;
   for (int i = 0; i < bmp->w; i++) {
      const COLUMN& c = cols[i];
      // A column without samples (a buffer shorter than the view) reads as
      // silence, so that a short buffer still shows one continuous line.
      unsigned int v = (0x8000u * h) >> 16;
      if (c.count > 0) {
         vline(bmp, i, (int)(((unsigned int)c.lo * h) >> 16), (int)(((unsigned int)c.hi * h) >> 16), tint);
         v = c.sum / c.count;
      }
      vline(bmp, i, (int)(h / 2), (int)v, fg);
      vline(bmp, i, (int)(h / 2), (int)(h - v), fg);
      // A mark of the column's own (its samples clipped, say) goes here,
      // over its bars.
   }
}

// Adds samples [s1, s2) of data to the column c.
static void add_samples(COLUMN* c, const unsigned short* data, unsigned int s1, unsigned int s2, unsigned int h)
{
   if (s1 >= s2)
      return;
   unsigned int sum = 0;
   unsigned short lo = 0xFFFF, hi = 0;
   for (unsigned int k = s1; k < s2; k++) {
      unsigned short u = data[k];
      sum += ((unsigned int)u * h) >> 16;
      lo = u < lo ? u : lo;
      hi = u > hi ? u : hi;
   }
   if (c->count == 0 || lo < c->lo)
      c->lo = lo;
   if (c->count == 0 || hi > c->hi)
      c->hi = hi;
   c->sum += sum;
   c->count += s2 - s1;
}

static void add_peaks(COLUMN* c, const PEAKS& p, unsigned int count)
{
   if (c->count == 0 || p.lo < c->lo)
      c->lo = p.lo;
   if (c->count == 0 || p.hi > c->hi)
      c->hi = p.hi;
   c->sum += p.sum;
   c->count += count;
}

void scan_columns(const unsigned short* data, unsigned int start, unsigned int span, unsigned int w,
                  unsigned int h, COLUMN* out)
{
   for (unsigned int i = 0; i < w; i++) {
      out[i] = COLUMN{0, 0, 0, 0};
      add_samples(&out[i], data, start + xtosample(i, span, w), start + xtosample(i + 1, span, w), h);
   }
}

void build_pyramid(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int h, unsigned int kept)
{
   if (p->h != h || kept > p->n || p->levels.empty())
      kept = 0;
   unsigned int count = n / PYRAMID_BLOCK;
   unsigned int keep = kept / PYRAMID_BLOCK;
   size_t level = 0;
   for (; count > 0; level++) {
      if (p->levels.size() <= level)
         p->levels.emplace_back();
      std::vector<PEAKS>& out = p->levels[level];
      if (keep > out.size())
         keep = (unsigned int)out.size();
      out.resize(count);
      for (unsigned int j = keep; j < count; j++) {
         COLUMN c{0, 0, 0, 0};
         if (level == 0) {
            add_samples(&c, data, j * PYRAMID_BLOCK, (j + 1) * PYRAMID_BLOCK, h);
         } else {
            const std::vector<PEAKS>& below = p->levels[level - 1];
            for (unsigned int k = 0; k < PYRAMID_FAN; k++)
               add_peaks(&c, below[j * PYRAMID_FAN + k], 1);
         }
         out[j] = PEAKS{c.lo, c.hi, c.sum};
      }
      count /= PYRAMID_FAN;
      keep /= PYRAMID_FAN;
   }
   p->levels.resize(level);
   p->n = n;
   p->h = h;
}

size_t pyramid_bytes(const PYRAMID* p)
{
   size_t bytes = 0;
   for (const std::vector<PEAKS>& l : p->levels)
      bytes += l.capacity() * sizeof(PEAKS);
   return bytes;
}

// Adds the whole blocks [a, b) of level 0 to c, each stretch of them taken
// from the highest level that holds it whole.
static void add_blocks(const PYRAMID* p, unsigned int a, unsigned int b, COLUMN* c)
{
   unsigned int size = PYRAMID_BLOCK;
   for (size_t k = 0; a < b; k++, size *= PYRAMID_FAN) {
      const std::vector<PEAKS>& l = p->levels[k];
      if (k + 1 < p->levels.size()) {
         for (; a < b && a % PYRAMID_FAN; a++)
            add_peaks(c, l[a], size);
         for (; a < b && b % PYRAMID_FAN; b--)
            add_peaks(c, l[b - 1], size);
         a /= PYRAMID_FAN;
         b /= PYRAMID_FAN;
      } else {
         for (; a < b; a++)
            add_peaks(c, l[a], size);
      }
   }
}

void pyramid_columns(const PYRAMID* p, const unsigned short* data, unsigned int start, unsigned int span,
                     unsigned int w, COLUMN* out)
{
   for (unsigned int i = 0; i < w; i++) {
      COLUMN* c = &out[i];
      *c = COLUMN{0, 0, 0, 0};
      unsigned int s1 = start + xtosample(i, span, w), s2 = start + xtosample(i + 1, span, w);
      unsigned int b1 = (s1 + PYRAMID_BLOCK - 1) / PYRAMID_BLOCK, b2 = s2 / PYRAMID_BLOCK;
      if (b1 >= b2 || p->levels.empty()) {
         add_samples(c, data, s1, s2, p->h);
         continue;
      }
      add_samples(c, data, s1, b1 * PYRAMID_BLOCK, p->h);
      add_blocks(p, b1, b2, c);
      add_samples(c, data, b2 * PYRAMID_BLOCK, s2, p->h);
   }
}

// Counts every picture rendered, so that a picture rendered anew shows even
// when its buffer kept its address and size.
static unsigned int waveform_renders = 0;

void render_waveform(BITMAP* bmp, unsigned short* data, unsigned int length, unsigned int fg, unsigned int bg)
{
   if (!bmp)
      return;
   waveform_renders++;
   if (!data) {
      clear_to_color(bmp, (int)bg);
      return;
   }
   std::vector<COLUMN> cols((size_t)bmp->w);
   scan_columns(data, 0, length >> 1, (unsigned int)bmp->w, (unsigned int)bmp->h, cols.data());
   draw_columns(bmp, cols.data(), (int)fg, envelope_colour((int)fg), (int)bg);
}

// ---------------------------------------------------------------- the stretch

STRETCH fit_stretch(STRETCH s, unsigned int n)
{
   if (s.whole || n <= VIEW_WIDTH || s.span >= n)
      return STRETCH{true, 0, n};
   if (s.span < VIEW_WIDTH)
      s.span = VIEW_WIDTH;
   if (s.start > n - s.span)
      s.start = n - s.span;
   return s;
}

void clipped_columns(const unsigned short* data, unsigned int length, unsigned int w, unsigned char* out)
{
   unsigned int limit = length >> 1;
   unsigned int s1 = 0;
   for (unsigned int i = 0; i < w; i++) {
      unsigned int s2 = xtosample(i + 1, limit, w);
      out[i] = data && samples_clipped(data, s1, s2);
      s1 = s2;
   }
}

unsigned int column_start(STRETCH s, unsigned int i, unsigned int w)
{
   return s.start + xtosample(i, s.span, w);
}

unsigned int column_of(STRETCH s, unsigned int x, unsigned int w)
{
   if (x <= s.start || s.span == 0)
      return 0;
   if (x >= s.start + s.span)
      return w - 1;
   // The last column that begins at or before x.
   unsigned long long d = x - s.start;
   unsigned long long c = ((d + 1) * w + s.span - 1) / s.span - 1;
   return c > w - 1 ? w - 1 : (unsigned int)c;
}

STRETCH zoom_stretch(STRETCH s, unsigned int n, bool in, unsigned int anchor, unsigned int w)
{
   s = fit_stretch(s, n);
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
   if (anchor < s.start || anchor > s.start + s.span)
      anchor = s.start + s.span / 2;
   // The anchor keeps its place across the view.
   unsigned long long col = (unsigned long long)(anchor - s.start) * w / (s.span ? s.span : 1);
   long long start = (long long)anchor - (long long)(col * span / w);
   STRETCH z{false, start < 0 ? 0u : (unsigned int)start, (unsigned int)span};
   return fit_stretch(z, n);
}

STRETCH scroll_stretch(STRETCH s, unsigned int n, long long delta)
{
   s = fit_stretch(s, n);
   if (s.whole)
      return s;
   long long start = (long long)s.start + delta;
   long long last = (long long)n - s.span;
   s.start = (unsigned int)(start < 0 ? 0 : start > last ? last : start);
   return s;
}

// ---------------------------------------------------------------- the views' state

// Where the rows of a view's group stand in the table.
typedef struct VIEWROWS {
   int view, ruler, scrollbar, readout;
} VIEWROWS;
static const VIEWROWS GROUPS[2] = {
   {ED_UPPER_VIEW, ED_UPPER_RULER, ED_UPPER_SCROLLBAR, ED_UPPER_READOUT},
   {ED_LOWER_VIEW, ED_LOWER_RULER, ED_LOWER_SCROLLBAR, ED_LOWER_READOUT},
};

// A view's cursors and stretch. The sliders under it show the cursors; a
// slider whose position differs from the one last read or written here
// was moved by hand, and its cursor takes the place the slider gives.
typedef struct VIEWSTATE {
   bool known;               // the cursors have been read from the sliders
   STRETCH stretch = {true, 0, 0};
   unsigned int cursor[4];   // by view_slider_kind: Sel a, Sel b, Playback
   int seen[4];              // the sliders' positions as last read or written
   unsigned int n;           // the buffer's samples and address when last looked at
   char* data;
   int last_placed;          // the cursor that Left and Right move
   PYRAMID pyramid;
   char* pyramid_data;
   bool pyramid_ok;
} VIEWSTATE;

static VIEWSTATE view_states[2];
static int current = ED_UPPER_VIEW;
// Whether a view has been chosen (clicked, or its controls used) since the
// start: only then does the current view show its frame.
static bool chosen = false;

static void choose_view(int view_row)
{
   current = view_row;
   chosen = true;
}

static int index_of(int view_row)
{
   return view_row == ED_LOWER_VIEW ? 1 : 0;
}

static VIEWSTATE* state_of(int view_row)
{
   return &view_states[index_of(view_row)];
}

static unsigned int samples_of(int view_row)
{
   int size = *(int*)editor_dialog[view_row].dp3;
   return size > 0 ? (unsigned int)size / 2 : 0;
}

static char* data_of(int view_row)
{
   return *(char**)editor_dialog[view_row].dp2;
}

static STRETCH shown_stretch(int view_row)
{
   return fit_stretch(state_of(view_row)->stretch, samples_of(view_row));
}

static unsigned int clamp_column(int c)
{
   return c < 0 ? 0u : c > SLIDER_MAX ? (unsigned int)SLIDER_MAX : (unsigned int)c;
}

static bool on_stretch(STRETCH s, unsigned int x)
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
   unsigned int hi = column_start(s, (unsigned int)(a < b ? b : a) + 1, VIEW_WIDTH);
   v->cursor[VIEW_SELA] = a <= b ? lo : hi;
   v->cursor[VIEW_SELB] = a <= b ? hi : lo;
   v->cursor[VIEW_PLAYBACK] = column_start(s, (unsigned int)p, VIEW_WIDTH);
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
   bool lower = other_on ? col < oc || (col == oc && k == VIEW_SELA) : os > column_start(s, col, VIEW_WIDTH);
   v->cursor[k] = column_start(s, lower ? col : col + 1, VIEW_WIDTH);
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
      v->seen[k] = pos;
   }
}

// Brings a view's cursors up to date with its buffer and sliders: read from
// the sliders the first time and when the buffer changed at the whole
// zoom; held to the buffer when it changed while zoomed; a slider moved by
// hand moves its cursor (and makes its view current).
static void sync_view(int view_row)
{
   VIEWSTATE* v = state_of(view_row);
   unsigned int n = samples_of(view_row);
   char* data = data_of(view_row);
   if (!v->known || n != v->n || data != v->data) {
      v->n = n;
      v->data = data;
      v->stretch = fit_stretch(v->stretch, n);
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
   for (int k = VIEW_SELA; k <= VIEW_PLAYBACK; k++) {
      int pos = view_slider(view_row, k)->d2;
      if (pos != v->seen[k]) {
         cursor_from_slider(view_row, k, pos);
         choose_view(view_row);
      }
   }
}

// Whether a view's cursors and stretch were made for its buffer as it is.
static bool place_holds(int view_row)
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

static void render_view_picture(int view_row);

void set_view_place(int view_row, const VIEWPLACE* p)
{
   sync_view(view_row);
   VIEWSTATE* v = state_of(view_row);
   unsigned int n = samples_of(view_row);
   v->cursor[VIEW_SELA] = p->sela < n ? p->sela : n;
   v->cursor[VIEW_SELB] = p->selb < n ? p->selb : n;
   v->cursor[VIEW_PLAYBACK] = p->playback < n ? p->playback : n;
   STRETCH before = v->stretch;
   v->stretch = fit_stretch(p->stretch, n);
   if (before.whole != v->stretch.whole || before.start != v->stretch.start || before.span != v->stretch.span)
      render_view_picture(view_row);
   place_sliders(view_row);
}

unsigned int view_cursor(int view_row, int which)
{
   sync_view(view_row);
   return state_of(view_row)->cursor[which];
}

void set_view_cursor(int view_row, int which, unsigned int s)
{
   sync_view(view_row);
   VIEWSTATE* v = state_of(view_row);
   unsigned int n = samples_of(view_row);
   v->cursor[which] = s < n ? s : n;
   DIALOG* slider = view_slider(view_row, which);
   slider->d2 = slider_for(view_row, which);
   v->seen[which] = slider->d2;
}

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

void set_current_view(int view_row)
{
   if (view_row == ED_UPPER_VIEW || view_row == ED_LOWER_VIEW)
      choose_view(view_row);
}

// Makes the view's pyramid fit its buffer as it is now.
static void ensure_pyramid(int view_row)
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

// Renders the view's picture of its stretch from its pyramid.
static void render_view_picture(int view_row)
{
   DIALOG* d = &editor_dialog[view_row];
   BITMAP* bmp = (BITMAP*)d->dp;
   if (!bmp)
      return;
   waveform_renders++;
   char* data = data_of(view_row);
   if (!data) {
      clear_to_color(bmp, d->bg);
      return;
   }
   ensure_pyramid(view_row);
   STRETCH s = shown_stretch(view_row);
   std::vector<COLUMN> cols((size_t)bmp->w);
   pyramid_columns(&state_of(view_row)->pyramid, (const unsigned short*)data, s.start, s.span,
                   (unsigned int)bmp->w, cols.data());
   draw_columns(bmp, cols.data(), d->fg, envelope_colour(d->fg), d->bg);
}

// A view shows its whole new buffer, its cursors read from the sliders.
static void show_new_buffer(int view_row)
{
   VIEWSTATE* v = state_of(view_row);
   v->stretch = STRETCH{true, 0, 0};
   v->known = false;
   sync_view(view_row);
   render_view_picture(view_row);
}

void view_buffer_changed(int view_row)
{
   state_of(view_row)->pyramid_ok = false;
   show_new_buffer(view_row);
}

void view_buffer_changed_from(int view_row, int at, int old_size)
{
   VIEWSTATE* v = state_of(view_row);
   unsigned int old_n = old_size > 0 ? (unsigned int)old_size / 2 : 0;
   unsigned int kept = at > 0 ? (unsigned int)at / 2 : 0;
   char* data = data_of(view_row);
   unsigned int h = (unsigned int)editor_dialog[view_row].h;
   if (v->pyramid_ok && v->pyramid.n == old_n && v->pyramid.h == h && data && kept <= old_n) {
      build_pyramid(&v->pyramid, (const unsigned short*)data, samples_of(view_row), h, kept);
      v->pyramid_data = data;
   } else {
      v->pyramid_ok = false;
   }
   show_new_buffer(view_row);
}

void reset_views(void)
{
   for (VIEWSTATE& v : view_states) {
      v.known = false;
      v.stretch = STRETCH{true, 0, 0};
      v.pyramid = PYRAMID{};
      v.pyramid_ok = false;
      v.pyramid_data = NULL;
   }
   current = ED_UPPER_VIEW;
   chosen = false;
}

// Shows stretch s in a view: picture rendered anew, sliders following.
static void show_stretch(int view_row, STRETCH s)
{
   VIEWSTATE* v = state_of(view_row);
   s = fit_stretch(s, samples_of(view_row));
   if (s.whole == v->stretch.whole && s.start == v->stretch.start && s.span == v->stretch.span)
      return;
   v->stretch = s;
   render_view_picture(view_row);
   place_sliders(view_row);
}

// Redraws a view's group at once, for the mouse's tracking loops, which
// hold the dialog loop while the button is down.
static void redraw_group(int view_row)
{
   const VIEWROWS& g = GROUPS[index_of(view_row)];
   for (int row : {g.view, g.ruler, g.scrollbar, g.readout, view_row + VIEW_SELA, view_row + VIEW_SELB,
                   view_row + VIEW_PLAYBACK})
      object_message(&editor_dialog[row], MSG_DRAW, 0);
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
   bool cursors_only;  // the next drawing is of the blink: the lines alone
   std::string text;
   STRETCH stretch = {true, 0, 0};
   unsigned int n;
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
      for (VIEWSHOWN& s : v) {
         s.drawn = false;
         s.cursors_only = false;
      }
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
       || v->size != *(int*)d->dp3 || v->framed != (chosen && current == d->d1))
      return true;
   int phase = frame_counter & 1;
   for (int k = 0; k < 3; k++) {
      if (v->cursor[k] != view_slider(d->d1, kind_of(k))->d2 || v->lit[k] != phase || v->off[k] != cursor_off(d, k))
         return true;
   }
   return false;
}

// Whether the view, which changed, changed by the blink alone: every cursor
// where it was, in or out of the stretch as it was, only in the other phase.
static bool blinked_only(const DIALOG* d)
{
   const VIEWSHOWN* v = shown_by(d, SHOWN_VIEW);
   if (!v->drawn || v->picture != d->dp || v->renders != waveform_renders || v->data != *(char**)d->dp2
       || v->size != *(int*)d->dp3 || v->framed != (chosen && current == d->d1))
      return false;
   for (int k = 0; k < 3; k++) {
      if (v->cursor[k] != view_slider(d->d1, kind_of(k))->d2 || v->off[k] != cursor_off(d, k))
         return false;
   }
   return true;
}

// Draws cursor k (0 Playback, 1 Sel b, 2 Sel a) of the view onto bmp, whose
// point (x, y) stands for the view's top left, and notes it: a line over
// the view's height at its slider's place, dotted when the cursor lies
// outside the stretch and its slider waits at an end.
static void draw_cursor(DIALOG* d, int k, int lit, BITMAP* bmp, int x, int y)
{
   VIEWSHOWN* v = shown_by(d, SHOWN_VIEW);
   int pos = view_slider(d->d1, kind_of(k))->d2;
   int phase = frame_counter & 1;
   bool off = cursor_off(d, k);
   int colour = phase ? lit : 0;
   if (off) {
      for (int j = 0; j < d->h; j += 2)
         putpixel(bmp, x + pos, y + j, colour);
   } else {
      vline(bmp, x + pos, y, y + d->h - 1, colour);
   }
   v->cursor[k] = pos;
   v->lit[k] = phase;
   v->off[k] = off;
}

// The one-pixel frame of the current view, a pixel clear of the view and
// its scroll bar, once a view has been chosen; the other view's frame is
// cleared.
static void draw_frame(DIALOG* d)
{
   bool framed = chosen && current == d->d1;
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
         shown_by(d, SHOWN_VIEW)->cursors_only = false;
         break;
      case MSG_END:
         if (d->dp)
            destroy_bitmap((BITMAP*)d->dp);
         d->dp = NULL;
         shown_by(d, SHOWN_VIEW)->drawn = false;
         break;
      case MSG_DRAW: {
         // A blink puts the three lines over the picture already shown.
         if (shown_by(d, SHOWN_VIEW)->cursors_only) {
            shown_by(d, SHOWN_VIEW)->cursors_only = false;
            draw_view_cursors(d, screen, d->x, d->y);
            break;
         }
         // The picture and its cursors are put together off the screen and
         // copied in one go. Without a picture (no memory for it) the view
         // shows its cursors only, over what the screen holds.
         BITMAP* whole = d->dp ? create_bitmap(d->w, d->h) : NULL;
         if (whole) {
            blit((BITMAP*)d->dp, whole, 0, 0, 0, 0, d->w, d->h);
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
         v->drawn = true;
         break;
      }
      case MSG_CLICK:
         view_click(d);
         break;
      case MSG_IDLE: {
         sync_view(d->d1);
         bool changed = view_changed(d);
         shown_by(d, SHOWN_VIEW)->cursors_only = changed && !redraw_every_pass && blinked_only(d);
         ask_redraw(d, changed);
         break;
      }
   }
   return D_O_K;
}

void draw_view_cursors(DIALOG* d, BITMAP* bmp, int x, int y)
{
   draw_cursor(d, 0, makecol(0, 255, 0), bmp, x, y);
   draw_cursor(d, 1, makecol(255, 255, 255), bmp, x, y);
   draw_cursor(d, 2, makecol(255, 255, 255), bmp, x, y);
}

// ---------------------------------------------------------------- the ruler

// The steps between ticks, in milliseconds, from which the ruler takes the
// smallest whose labels do not run into one another.
static const long long RULER_STEPS[] = {
   1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000,
   60000, 120000, 300000, 600000, 900000, 1800000, 3600000, 7200000, 18000000, 36000000,
};

void ruler_label(char* out, int size, long long ms, long long step)
{
   format_time(out, size, ms);
   if (step % 1000 == 0) {
      char* dot = strrchr(out, '.');
      if (dot)
         *dot = 0;
   }
}

// The tick of time ms in a ruler w wide over stretch s: its column, or -1
// outside.
static int tick_column(STRETCH s, long long ms, int w)
{
   long long sample = (ms * SAMPLE_RATE + 999) / 1000;
   if (sample < s.start || sample >= (long long)s.start + s.span)
      return -1;
   return (int)((sample - s.start) * w / s.span);
}

long long ruler_step(STRETCH s, int w)
{
   if (s.span == 0)
      return 0;
   long long end_ms = samples_to_ms((long long)s.start + s.span);
   for (long long step : RULER_STEPS) {
      char label[32];
      ruler_label(label, sizeof label, end_ms / step * step, step);
      long long px = step * SAMPLE_RATE / 1000 * w / s.span;
      if (px >= text_length(font, label) + 8)
         return step;
   }
   return RULER_STEPS[sizeof RULER_STEPS / sizeof RULER_STEPS[0] - 1];
}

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

// Draws the ruler into bmp, its own size: the clip marks, then the ticks
// and their times over them.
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
         textout_ex(bmp, font, label, c + 2, 0, gui_fg_color, white);
   }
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
         ask_redraw(d, stretch_changed(d, v) || v->renders != waveform_renders);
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

void readout_text(int view_row, char* out, int size)
{
   sync_view(view_row);
   VIEWSTATE* v = state_of(view_row);
   unsigned int begin, end;
   view_area(view_row, &begin, &end);
   char a[24], b[24], area[24], play[24], length[24];
   format_time(a, sizeof a, samples_to_ms(v->cursor[VIEW_SELA]));
   format_time(b, sizeof b, samples_to_ms(v->cursor[VIEW_SELB]));
   format_time(area, sizeof area, samples_to_ms(end - begin));
   format_time(play, sizeof play, samples_to_ms(v->cursor[VIEW_PLAYBACK]));
   format_time(length, sizeof length, samples_to_ms(samples_of(view_row)));
   uszprintf(out, size, "Sel a %s  Sel b %s  Area %s  Play %s  Length %s", a, b, area, play, length);
}

static void draw_readout(DIALOG* d, BITMAP* bmp)
{
   char text[160];
   int white = editor_dialog[ED_CLEAR].bg;
   readout_text(d->d1, text, sizeof text);
   clear_to_color(bmp, white);
   textout_ex(bmp, font, text, 0, 0, gui_fg_color, white);
}

int d_readout_proc(int msg, DIALOG* d, int)
{
   VIEWSHOWN* v = shown_by(d, SHOWN_READOUT);
   char text[160];
   switch (msg) {
      case MSG_DRAW:
         readout_text(d->d1, text, sizeof text);
         draw_whole(d, draw_readout);
         v->text = text;
         v->drawn = true;
         break;
      case MSG_IDLE:
         readout_text(d->d1, text, sizeof text);
         ask_redraw(d, !v->drawn || v->text != text);
         break;
   }
   return D_O_K;
}

// ---------------------------------------------------------------- keys and wheel

// Moves cursor k of a view by one column (or by one sample when fine) to
// the left or right, scrolling a zoomed view to keep it in sight.
static void step_cursor(int row, int k, bool right, bool fine)
{
   VIEWSTATE* v = state_of(row);
   STRETCH s = shown_stretch(row);
   unsigned int n = samples_of(row);
   unsigned int x = v->cursor[k];
   unsigned int step = s.span / VIEW_WIDTH ? s.span / VIEW_WIDTH : 1;
   long long to;
   if (fine) {
      to = (long long)x + (right ? 1 : -1);
   } else if (on_stretch(s, x) && x < s.start + s.span) {
      unsigned int c = column_of(s, x, VIEW_WIDTH);
      unsigned int cs = column_start(s, c, VIEW_WIDTH);
      if (right)
         to = column_start(s, c + 1, VIEW_WIDTH);
      else
         to = cs < x ? cs : c > 0 ? column_start(s, c - 1, VIEW_WIDTH) : (long long)x - step;
   } else {
      to = (long long)x + (right ? step : -(long long)step);
   }
   to = to < 0 ? 0 : to > n ? n : to;
   if (!s.whole && (to < s.start || to > s.start + s.span))
      show_stretch(row, scroll_stretch(s, n, to < s.start ? to - (long long)s.start
                                                          : to - (long long)(s.start + s.span)));
   set_view_cursor(row, k, (unsigned int)to);
   v->last_placed = k;
}

// Zooms the current view about the sample anchor.
static void zoom_about(int row, bool in, unsigned int anchor)
{
   unsigned int n = samples_of(row);
   show_stretch(row, zoom_stretch(shown_stretch(row), n, in, anchor, VIEW_WIDTH));
}

static int zoom_current(bool in)
{
   int row = current;
   sync_view(row);
   VIEWSTATE* v = state_of(row);
   zoom_about(row, in, v->cursor[v->last_placed]);
   return D_O_K;
}

int zoom_in(void)
{
   return zoom_current(true);
}

int zoom_out(void)
{
   return zoom_current(false);
}

int zoom_to_area(void)
{
   int row = current;
   unsigned int begin, end;
   view_area(row, &begin, &end);
   if (end > begin)
      show_stretch(row, STRETCH{false, begin, end - begin < VIEW_WIDTH ? (unsigned int)VIEW_WIDTH : end - begin});
   return D_O_K;
}

int zoom_whole(void)
{
   sync_view(current);
   show_stretch(current, STRETCH{true, 0, 0});
   return D_O_K;
}

// The view whose group (ruler, view, scroll bar) is under the screen point,
// or -1.
static int view_at(int x, int y)
{
   for (const VIEWROWS& g : GROUPS) {
      const DIALOG& r = editor_dialog[g.ruler];
      const DIALOG& v = editor_dialog[g.view];
      if (x >= v.x && x < v.x + v.w && y >= r.y && y < v.y + v.h + VIEW_SCROLLBAR_HEIGHT)
         return g.view;
   }
   return -1;
}

static int last_wheel = 0;

// The mouse wheel over a view scrolls it by an eighth of its stretch a
// notch; with Ctrl it zooms about the pointer.
static bool follow_wheel(void)
{
   int z = mouse_z;
   int notches = z - last_wheel;
   last_wheel = z;
   if (notches == 0)
      return false;
   int row = view_at(mouse_x, mouse_y);
   if (row < 0)
      return false;
   sync_view(row);
   choose_view(row);
   STRETCH s = shown_stretch(row);
   unsigned int n = samples_of(row);
   if (key_shifts & KB_CTRL_FLAG) {
      unsigned int anchor = column_start(s, clamp_column(mouse_x - editor_dialog[row].x), VIEW_WIDTH);
      for (int i = 0; i < (notches > 0 ? notches : -notches); i++)
         zoom_about(row, notches > 0, anchor);
   } else {
      show_stretch(row, scroll_stretch(s, n, -(long long)notches * (s.span / 8 ? s.span / 8 : 1)));
   }
   return true;
}

// A key for the views: + and - zoom the current view about its last placed
// cursor, z shows the area, 0 the whole buffer; Left and Right move the
// last placed cursor a column (with Shift a sample), Home and End to the
// buffer's ends; Space plays from the Playback cursor or stops.
static bool view_key(int c)
{
   int ascii = c & 0xFF, scan = c >> 8;
   int row = current;
   sync_view(row);
   VIEWSTATE* v = state_of(row);
   bool shift = key_shifts & KB_SHIFT_FLAG;
   switch (ascii) {
      case '+': zoom_in(); return true;
      case '-': zoom_out(); return true;
      case 'z': case 'Z': zoom_to_area(); return true;
      case '0': zoom_whole(); return true;
      case ' ': play_view(row); return true;
   }
   if (ascii != 0)
      return false;
   switch (scan) {
      case KEY_LEFT: step_cursor(row, v->last_placed, false, shift); return true;
      case KEY_RIGHT: step_cursor(row, v->last_placed, true, shift); return true;
      case KEY_HOME:
      case KEY_END: {
         unsigned int to = scan == KEY_HOME ? 0 : samples_of(row);
         STRETCH s = shown_stretch(row);
         if (!s.whole)
            show_stretch(row, scroll_stretch(s, samples_of(row), scan == KEY_HOME ? -(long long)to - s.start
                                                                                   : (long long)to));
         set_view_cursor(row, v->last_placed, to);
         return true;
      }
   }
   return false;
}

int d_view_keys_proc(int msg, DIALOG*, int c)
{
   switch (msg) {
      case MSG_START:
         last_wheel = mouse_z;
         break;
      case MSG_XCHAR:
         if (view_key(c))
            return D_USED_CHAR;
         break;
      case MSG_IDLE:
         if (follow_wheel())
            note_idle_work();
         break;
   }
   return D_O_K;
}

// ---------------------------------------------------------------- Select...

static char select_start[32], select_end[32];

enum select_row { SEL_FRAME, SEL_TITLE, SEL_START_LABEL, SEL_START, SEL_END_LABEL, SEL_END, SEL_OK, SEL_CANCEL,
                  SEL_HINT, SEL_TABLE_END };

static DIALOG select_dialog[] = {
   /* proc              x    y    w    h    fg bg key flags   d1  d2 dp                                   dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   320, 112, 0, 0, 0,  0,      0,  0, NULL,                                NULL, NULL },
   { d_ctext_proc,      160, 8,   0,   0,   0, 0, 0,  0,      0,  0, TEXT("Select"),                      NULL, NULL },
   { d_text_proc,       16,  30,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("Start"),                       NULL, NULL },
   { d_edit_proc,       80,  28,  224, 12,  0, 0, 0,  D_EXIT, 30, 0, select_start,                        NULL, NULL },
   { d_text_proc,       16,  48,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("End"),                         NULL, NULL },
   { d_edit_proc,       80,  46,  224, 12,  0, 0, 0,  D_EXIT, 30, 0, select_end,                          NULL, NULL },
   { d_button_proc,     60,  84,  90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("OK"),                          NULL, NULL },
   { d_button_proc,     170, 84,  90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("Cancel"),                      NULL, NULL },
   { d_text_proc,       16,  66,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("m:ss.mmm, h:mm:ss.mmm or seconds"), NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0,  0, NULL,                                NULL, NULL },
};

const char* check_select_times(const char* start_text, const char* end_text, unsigned int n, long long* start,
                               long long* end)
{
   if (!parse_time(start_text, start))
      return "The start is no time";
   if (!parse_time(end_text, end))
      return "The end is no time";
   if (*start > n)
      return "The start is past the end of the sound";
   if (*end > n)
      return "The end is past the end of the sound";
   if (*end < *start)
      return "The end is before the start";
   return NULL;
}

int select_area(void)
{
   int row = current;
   unsigned int begin, end;
   view_area(row, &begin, &end);
   format_time(select_start, sizeof select_start, samples_to_ms(begin));
   format_time(select_end, sizeof select_end, samples_to_ms(end));
   // Black on light grey, as the library's own boxes.
   set_dialog_color(select_dialog, gui_fg_color, gui_bg_color);
   centre_dialog(select_dialog);
   for (;;) {
      select_dialog[SEL_START].d2 = (int)strlen(select_start);
      select_dialog[SEL_END].d2 = (int)strlen(select_end);
      int r = nested_popup_dialog(select_dialog, SEL_START);
      if (r != SEL_START && r != SEL_END && r != SEL_OK)
         return D_O_K;
      long long a, b;
      const char* wrong = check_select_times(select_start, select_end, samples_of(row), &a, &b);
      if (!wrong) {
         VIEWPLACE p = view_place(row);
         p.sela = (unsigned int)a;
         p.selb = (unsigned int)b;
         set_view_place(row, &p);
         state_of(row)->last_placed = VIEW_SELB;
         return D_O_K;
      }
      nested_alert("Select", "", wrong, "Ok", NULL, 0, 0);
   }
}

// ---------------------------------------------------------------- both views' places

static const int PLACE_ROWS[HISTORY_BUFFERS] = {ED_UPPER_VIEW, ED_LOWER_VIEW};

void editor_cursors(CURSORS* c)
{
   memset(c, 0, sizeof *c);
   for (int v = 0; v < HISTORY_BUFFERS; v++) {
      VIEWPLACE p = view_place(PLACE_ROWS[v]);
      for (int k = 0; k < HISTORY_SLIDERS; k++)
         c->pos[v][k] = view_slider(PLACE_ROWS[v], VIEW_SELA + k)->d2;
      c->sample[v][0] = p.sela, c->sample[v][1] = p.selb, c->sample[v][2] = p.playback;
      c->shown[v][0] = p.stretch.whole ? 0 : p.stretch.start;
      c->shown[v][1] = p.stretch.whole ? 0 : p.stretch.span;
      c->length[v] = (unsigned int)(*(int*)editor_dialog[PLACE_ROWS[v]].dp3 / 2);
   }
   c->exact = 1;
}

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
