// The commands that edit what a view shows: Copy, Paste, Paste at Sel a,
// Cut, Delete, Clear, Undo and Redo. Each is one step of the history (a
// step whose memory cannot be had is refused with an alert and changes
// nothing), and the views show the buffers changed at once.
#pragma once

// The view that Copy, Cut, Delete, Clear and Paste at Sel a work on
// (ED_UPPER_VIEW or ED_LOWER_VIEW): the current view (view_stretch.h).
int edit_view(void);

// Commands: menu items, buttons and keys. All return D_O_K.
int copy(void);
int paste(void);
int paste_at_sela(void);
int cut(void);
int delete_area(void);
int clear_buffer(void);
int undo(void);
int redo(void);
// Ctrl+Z: undo, or with Shift held redo.
int undo_key(void);

// One step on the buffer of view: removed bytes at byte offset at replaced
// by the n bytes of data. When its memory cannot be had, says so under
// title and changes nothing. Gives whether the step was made.
bool edit_view_buffer(int view, int at, int removed, const char* data, int n, const char* title);
// Whether the buffer of view may be replaced or emptied: true at once when
// it holds nothing unsaved (session/unsaved.h); otherwise the question
// "Throw away m:ss.t of unsaved sound?" with doing as its last line, and
// true only for Yes (No and Esc keep it). Changes nothing.
bool unsaved_may_go(int view, const char* doing);
// The alert "Not enough memory for that operation" under title.
void no_memory_alert(const char* title);
