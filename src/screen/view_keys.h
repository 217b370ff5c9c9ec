// The keys and the mouse wheel of the views, the View menu's zoom commands
// and the Select box; all of them act on the current view.
#pragma once

#include <allegro.h>

// The invisible object of the views' rows that takes the views' keys (+ - z
// 0, Left, Right, Home, End, Shift with the arrows, Space, [ ] and Ctrl+K)
// and the mouse wheel.
int d_view_keys_proc(int msg, DIALOG* d, int c);

// What is wrong with the Select box's two times for a buffer of n samples
// (a text for the user), or null when they can be taken; the samples in
// *start and *end.
const char* check_select_times(const char* start_text, const char* end_text, unsigned int n, long long* start,
                               long long* end);

// The View menu's commands, for the current view. All return D_O_K.
int zoom_in(void);
int zoom_out(void);
int zoom_to_area(void);
int zoom_whole(void);
// "Select...": a box with the area's start and end as times; both are
// checked before they are taken, and a wrong one is told and changes
// nothing.
int select_area(void);

// Select all (Ctrl+Shift+A, Edit > Select all): Sel a at the start of the
// current view's buffer, Sel b at its end, the zoom and Playback as they
// were. D_O_K.
int select_all(void);
