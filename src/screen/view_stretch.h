// What each view shows and where its cursors stand: the stretch of its
// buffer and its arithmetic, the cursors in samples and the sliders that
// show them, the current view, the picture made anew when the stretch or
// the buffer changes, the ruler's steps, and both views' places as the
// history keeps them.
#pragma once

#include <allegro.h>

#include "screen/view_picture.h"
#include "session/history.h"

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

// The ruler's step between ticks, in milliseconds, for a stretch shown w
// pixels wide: the smallest round step whose labels leave room between
// them. And a tick's label: the time, without milliseconds for a step of
// whole seconds.
long long ruler_step(STRETCH s, int w);
void ruler_label(char* out, int size, long long ms, long long step);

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
// Places it at sample s (held to 0..n); its slider follows, marked for
// redrawing when it moved, so that its knob sits at the cursor's column.
void set_view_cursor(int view_row, int which, unsigned int s);
// As set_view_cursor for the Playback cursor of a playing view, but its
// slider is not marked for redrawing: the cursor line shows the place.
void set_playing_cursor(int view_row, unsigned int s);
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
// The buffer of a view, old_size bytes before, had removed bytes at byte at
// replaced by inserted ones: the view's pyramid follows, making anew only
// the blocks the splice touched, when it was made for the buffer as it
// stood; else it is dropped and made anew when next drawn. Nothing is
// shown: view_buffer_followed shows the buffer once every splice is told,
// in the order they were made.
void view_buffer_spliced(int view_row, int at, int removed, int inserted, int old_size);
// As view_buffer_changed, for a buffer whose every change since it was last
// shown was told to view_buffer_spliced: the pyramid kept as it follows.
void view_buffer_followed(int view_row);
// The place of a view after an edit of its buffer (now n samples): removed
// samples at sample at replaced by inserted ones. Sel a and Sel b stand at
// the edit, around what was inserted; the Playback cursor moves with the
// samples after the edit; the stretch keeps its length and its start when
// the edit's place lies on it, else it is centred on that place. The whole
// buffer stays the whole buffer. Nothing outside is read or changed.
VIEWPLACE place_after_edit(VIEWPLACE before, unsigned int n, unsigned int at, unsigned int removed,
                           unsigned int inserted);
// The buffer of a view, old_size bytes before, had removed bytes at byte
// at replaced by inserted ones (a Delete, a Cut, a Paste at Sel a): as
// view_buffer_changed_from, but the view takes place_after_edit of before
// (its place just before the edit) and its sliders follow; nothing is read
// from them.
void view_edited(int view_row, const VIEWPLACE* before, int at, int removed, int inserted, int old_size);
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

// ---------------------------------------------------------------- for the view objects and the keys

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

// A view's place among the two: 1 for ED_LOWER_VIEW, 0 for any other row.
int index_of(int view_row);
// The state of the view of row view_row, as it stands (nothing brought up
// to date; sync_view does that).
VIEWSTATE* state_of(int view_row);
// The samples of a view's buffer (its size in bytes halved; 0 for a size
// of 0 or less) and its data (null: none), from the view's record.
unsigned int samples_of(int view_row);
char* data_of(int view_row);
// The stretch a view shows: its stretch fitted to its buffer as it is.
STRETCH shown_stretch(int view_row);
// A column held to 0..SLIDER_MAX.
unsigned int clamp_column(int c);
// Whether sample x lies on stretch s, its end included.
bool on_stretch(STRETCH s, unsigned int x);

// Makes view_row the current view and notes that a view has been chosen.
void choose_view(int view_row);
// Whether a view shows the current view's frame: it is the current view and
// a view has been chosen (clicked, or its controls used) since the start.
bool view_framed(int view_row);

// Brings a view's cursors up to date with its buffer and sliders: read from
// the sliders the first time and when the buffer changed at the whole
// zoom; held to the buffer when it changed while zoomed; a slider moved by
// hand moves its cursor (and makes its view current).
void sync_view(int view_row);
// Whether a view's cursors and stretch were made for its buffer as it is.
bool place_holds(int view_row);

// Makes the view's pyramid fit its buffer as it is now.
void ensure_pyramid(int view_row);
// Renders the view's picture of its stretch from its pyramid: background
// only without data, nothing at all without a picture (the view's dp).
void render_view_picture(int view_row);
// A view shows its whole new buffer, its cursors read from the sliders.
void show_new_buffer(int view_row);
// Shows stretch s in a view: picture rendered anew, sliders following.
// A stretch that, fitted to the buffer, is the one the view holds changes
// nothing.
void show_stretch(int view_row, STRETCH s);
