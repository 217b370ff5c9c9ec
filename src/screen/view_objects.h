// The objects of the views' rows: the view with its picture, cursor lines
// and frame and its mouse, the time ruler with the clip marks, the readout
// line and the scroll bar, each drawn again only when what it shows changed.
#pragma once

#include <allegro.h>

// The objects of the views' rows: the view itself, its time ruler (a double
// click shows the whole buffer), its readout line and its scroll bar. Each
// of them asks for a redraw only when what it shows has changed.
int d_waveform_proc(int msg, DIALOG* d, int c);
int d_ruler_proc(int msg, DIALOG* d, int c);
int d_readout_proc(int msg, DIALOG* d, int c);
int d_scrollbar_proc(int msg, DIALOG* d, int c);

// The view whose group (ruler, view, scroll bar) is under the screen point,
// or -1.
int view_at(int x, int y);

// Makes every view object redraw at its next idle pass, changed or not: for
// the return from a box that may not have put back everything it covered.
void redraw_views(void);
// When set (QUORBLET_REDRAW_EVERY_PASS=1 in the environment, read by
// editor_window), the view objects redraw at every idle pass as if they
// always changed: what the screen would show without the change test.
extern bool redraw_every_pass;

// Whether both views' readouts give sample numbers rather than times;
// false at the start.
extern bool readout_in_samples;
// Switches both readouts between times and sample numbers (a click on a
// readout line, View > Samples); they are drawn again at the next pass.
// D_O_K.
int toggle_readout_samples(void);
