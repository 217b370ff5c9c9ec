// The two waveform views: the picture of a buffer with its peak envelope,
// the pyramid of per-column peaks and means it is drawn from, zoom and
// scroll, the cursors in samples, the time ruler, the readout line and the
// scroll bar of each view, the keys and the mouse of the views, and the
// Select box. The editor keeps the table, the commands and playback.
#pragma once

#include <allegro.h>

#include <vector>

#include "session/history.h"

// ---------------------------------------------------------------- times

enum { SAMPLE_RATE = 11025 };

// The milliseconds nearest to the start of sample s (s / 11025 s, rounded).
long long samples_to_ms(long long s);
// ms as m:ss.mmm, or h:mm:ss.mmm from one hour on, into out (size bytes).
// A negative ms writes "0:00.000".
void format_time(char* out, int size, long long ms);
// Reads a time typed by the user: m:ss.mmm, h:mm:ss.mmm or plain seconds
// (41.5), with up to nine decimals, spaces around it allowed. Gives the
// nearest sample in *samples and true; false for text that is no time,
// leaving *samples unchanged.
bool parse_time(const char* text, long long* samples);

// ---------------------------------------------------------------- the picture

// What one column of a view shows, from its samples: how many (0: none),
// the sum of their levels (sample * h) >> 16, and the lowest and highest
// sample.
typedef struct COLUMN {
   unsigned int count;
   unsigned int sum;
   unsigned short lo, hi;
} COLUMN;

// The light tint of a view's colour that its envelope is drawn in: each of
// fg's channels two thirds of the way to white (pink for red).
int envelope_colour(int fg);

// Draws w columns into bmp (its width): bg everywhere, then in each column
// the envelope in tint from the lowest sample's row to the highest's, and
// over it the mean-level bars in fg, mirrored about the centre row. A
// column without samples shows the centre pixel of silence.
void draw_columns(BITMAP* bmp, const COLUMN* cols, int fg, int tint, int bg);

// The columns of the stretch [start, start + span) of data shown in w
// columns h rows high, read sample by sample: column i holds samples
// start + xtosample(i, span, w) up to start + xtosample(i + 1, span, w).
void scan_columns(const unsigned short* data, unsigned int start, unsigned int span, unsigned int w,
                  unsigned int h, COLUMN* out);

// Per-block peaks and level sums of a buffer: level 0 sums blocks of
// PYRAMID_BLOCK samples, each level above four blocks of the one below.
// Only whole blocks are kept; the samples past the last one are read
// directly.
enum { PYRAMID_BLOCK = 256, PYRAMID_FAN = 4 };
typedef struct PEAKS {
   unsigned short lo, hi;
   unsigned int sum;
} PEAKS;
typedef struct PYRAMID {
   std::vector<std::vector<PEAKS>> levels;
   unsigned int n = 0;   // samples it was made for
   unsigned int h = 0;   // the height its levels are summed for
} PYRAMID;

// Makes p for n samples of data summed for h rows, keeping what p holds for
// the first kept samples (0: everything anew), for a buffer whose first
// kept samples are those p was made for. Never reads past n.
void build_pyramid(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int h,
                   unsigned int kept);
// The bytes p holds.
size_t pyramid_bytes(const PYRAMID* p);
// scan_columns' columns, from p and the samples that lie outside its whole
// blocks. p must have been made for data, for at least start + span
// samples, and for h.
void pyramid_columns(const PYRAMID* p, const unsigned short* data, unsigned int start, unsigned int span,
                     unsigned int w, COLUMN* out);

// ---------------------------------------------------------------- the stretch

// What a view shows of its buffer of n samples: the samples [start, start
// + span). whole: the whole buffer, however long it is now (start 0, span
// n), as it starts.
typedef struct STRETCH {
   bool whole;
   unsigned int start, span;
} STRETCH;

// The stretch actually shown for n samples: whole gives [0, n); otherwise
// span is held to at least VIEW_WIDTH samples (one a column) and at most n,
// and start so that the stretch ends by n.
STRETCH fit_stretch(STRETCH s, unsigned int n);
// The first sample of column i (0..w) of stretch s; column w gives its end.
unsigned int column_start(STRETCH s, unsigned int i, unsigned int w);
// The column (0..w-1) whose samples hold sample x; a sample before the
// stretch gives 0, one past it w - 1.
unsigned int column_of(STRETCH s, unsigned int x, unsigned int w);
// Zooms s (already fitted to n) by a factor of two, in (in) or out, keeping
// sample anchor at its column; zooming out to or past the whole buffer gives
// the whole buffer.
STRETCH zoom_stretch(STRETCH s, unsigned int n, bool in, unsigned int anchor, unsigned int w);
// Moves s by delta samples, held within the buffer.
STRETCH scroll_stretch(STRETCH s, unsigned int n, long long delta);

// ---------------------------------------------------------------- cursors

// The place of a view: its three cursors in samples (0..n; Sel a and Sel b
// bound the area [min, max)) and its stretch. Undo keeps one and puts it
// back.
typedef struct VIEWPLACE {
   unsigned int sela, selb, playback;
   STRETCH stretch;
} VIEWPLACE;

// The place of the view of row view_row (ED_UPPER_VIEW or ED_LOWER_VIEW),
// with what its sliders show read in first.
VIEWPLACE view_place(int view_row);
// Puts a place back: cursors held to the buffer, the stretch fitted to it;
// the sliders, the picture and the readouts follow at the next pass.
void set_view_place(int view_row, const VIEWPLACE* p);

// The cursor which (VIEW_SELA, VIEW_SELB or VIEW_PLAYBACK) of a view, in samples.
unsigned int view_cursor(int view_row, int which);
// Places it at sample s (held to 0..n); its slider follows.
void set_view_cursor(int view_row, int which, unsigned int s);
// The area between Sel a and Sel b, [*begin, *end), in samples; at the
// whole-buffer zoom with the sliders placed by hand it is selection_area's.
void view_area(int view_row, unsigned int* begin, unsigned int* end);

// The view whose cursors the keys and the Select box act on: the one
// clicked last or whose sliders were used last. ED_UPPER_VIEW at the start.
int current_view(void);
// Makes view_row (ED_UPPER_VIEW or ED_LOWER_VIEW) the current view; any
// other value is ignored.
void set_current_view(int view_row);

// The buffer of a view was replaced or emptied (New, Open, Capture): the
// view shows the whole buffer again, its cursors read from its sliders as
// they stand, its pyramid and picture made anew.
void view_buffer_changed(int view_row);
// The buffer of a view, old_size bytes before, changed from byte at on (a
// Paste at its end, a Delete or a Cut), the bytes before at unchanged: as
// view_buffer_changed, but the pyramid keeps what it held for those bytes.
void view_buffer_changed_from(int view_row, int at, int old_size);
// Both views back at the whole buffer, the upper current, the cursors read
// from the sliders again, the pyramids dropped: as when the editor starts.
void reset_views(void);

// ---------------------------------------------------------------- both views

// The places of both views (sliders, cursors in samples, stretch shown), as
// the history keeps them with a step, and putting them back: the sliders
// first (each marked for redrawing), then, for a view whose buffer holds as
// many samples as when c was taken (and c is exact), the cursors and the
// stretch; the other views read their cursors from the sliders at the whole
// buffer, as after any change. Call it after the views have been told of a
// change to their buffers.
void editor_cursors(CURSORS* c);
void set_editor_cursors(const CURSORS* c);
// The sliders of c under the views whose bits are set in views (1 the
// upper, 2 the lower), each marked for redrawing; nothing else changes.
void put_sliders_back(const CURSORS* c, int views);

// ---------------------------------------------------------------- objects and commands

// The objects of the views' rows: the view itself, its time ruler (a double
// click shows the whole buffer), its readout line, its scroll bar, and the
// invisible object that takes the views' keys (+ - z 0, Left, Right, Home,
// End, Shift with the arrows, Space) and the mouse wheel. Each of them asks
// for a redraw only when what it shows has changed.
int d_waveform_proc(int msg, DIALOG* d, int c);
int d_ruler_proc(int msg, DIALOG* d, int c);
int d_readout_proc(int msg, DIALOG* d, int c);
int d_scrollbar_proc(int msg, DIALOG* d, int c);
int d_view_keys_proc(int msg, DIALOG* d, int c);

// Draws the view's three cursor lines onto bmp, whose point (x, y) stands
// for the view's top left (the screen and the view's own x and y, or an
// off-screen copy), in the order Playback, Sel b, Sel a, and notes what it
// drew.
void draw_view_cursors(DIALOG* d, BITMAP* bmp, int x, int y);

// The scroll bar's height, in rows, right under its view.
enum { VIEW_SCROLLBAR_HEIGHT = 3 };

// The readout line of a view as it is drawn.
void readout_text(int view_row, char* out, int size);

// The ruler's step between ticks, in milliseconds, for a stretch shown w
// pixels wide: the smallest round step whose labels leave room between
// them. And a tick's label: the time, without milliseconds for a step of
// whole seconds.
long long ruler_step(STRETCH s, int w);
void ruler_label(char* out, int size, long long ms, long long step);

// What is wrong with the Select box's two times for a buffer of n samples
// (a text for the user), or null when they can be taken; the samples in
// *start and *end.
const char* check_select_times(const char* start_text, const char* end_text, unsigned int n, long long* start,
                               long long* end);

// Which of w columns of a view of length bytes of data (null: none) hold a
// clipped sample (0x0000 or 0xFFFF): out[i] is 1 or 0, the columns divided
// as render_waveform divides them.
void clipped_columns(const unsigned short* data, unsigned int length, unsigned int w, unsigned char* out);
// The clip marks stand in the lowest CLIP_TICK_ROWS rows of a view's ruler,
// under its ticks.
enum { CLIP_TICK_ROWS = 3 };

// Replaces the whole picture bmp by the waveform of length bytes of data
// (null: background only), with its envelope in the tint of fg. Does
// nothing when bmp is null.
void render_waveform(BITMAP* bmp, unsigned short* data, unsigned int length,
                     unsigned int fg, unsigned int bg);

// Makes every view object redraw at its next idle pass, changed or not: for
// the return from a box that may not have put back everything it covered.
void redraw_views(void);
// When set (QUORBLET_REDRAW_EVERY_PASS=1 in the environment, read by
// editor_window), the view objects redraw at every idle pass as if they
// always changed: what the screen would show without the change test.
extern bool redraw_every_pass;

// The View menu's commands, for the current view. All return D_O_K.
int zoom_in(void);
int zoom_out(void);
int zoom_to_area(void);
int zoom_whole(void);
// "Select...": a box with the area's start and end as times; both are
// checked before they are taken, and a wrong one is told and changes
// nothing.
int select_area(void);
