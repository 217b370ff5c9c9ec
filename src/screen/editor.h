// The editor window: its dialog table (rows in editor_rows.h) and menus, the
// window's own commands, the menu bar and the yield object. The views, the
// players and the commands of the table have rooms of their own.
#pragma once

#include <string>
#include <vector>

#include <allegro.h>

#include "screen/editor_rows.h"
#include "session/buffers.h"
#include "session/history.h"

extern MENU menu1[], editmenu[], effectsmenu[], helpmenu[], viewmenu[], speedmenu[], the_menu[];

// The items of the Edit menu, by name.
enum edit_item {
   EDIT_UNDO, EDIT_REDO, EDIT_CUT, EDIT_COPY, EDIT_PASTE, EDIT_PASTE_AT, EDIT_DELETE, EDIT_CLEAR, EDIT_SELECT_ALL, EDIT_END
};

// The View menu's Samples, Speed and Skip silences items, by their place.
enum { VIEW_SAMPLES_ITEM = 5, VIEW_SPEED_ITEM = 6, VIEW_SKIP_ITEM = 7 };

// Disables the Edit menu's items that cannot act now (nothing to undo or
// redo, an empty buffer in the view edited, an empty clipboard) and enables
// the others, and checks View > Samples while the readouts give sample
// numbers, View > Skip silences while they are skipped and the speed
// played at in View > Speed. The menu bar calls it before every message it handles.
void update_edit_menu(void);

// Ctrl+A: Capture, or with Shift held Select all (view_keys.h): both come
// with the same key code. D_O_K, or what Capture gives.
int capture_key(void);

// Runs the editor dialog until it closes, then frees the three buffers.
void editor_window(void);

// The window's close button (set_close_button_callback): asks for the Quit
// question. It runs on the library's own thread and only notes the request.
void editor_close_button(void);

// Puts the Quit question when the close button was pressed since the last
// call, as q does, and returns its answer (D_CLOSE for Yes); otherwise
// D_O_K. The yield object calls it at the end of every pass of the editor's
// own loop, so while a box or the capture window holds the loop a request
// waits until that has closed.
int answer_close_button(void);

// Frees the first, second and clipboard buffers and leaves all three empty
// (null, size 0), and forgets the history of their changes. Nothing may be
// reading them any more.
void free_sound_buffers(void);

// The menu bar: the library's d_menu_proc. While one of its menus is open
// the library runs the menu instead of the editor's idle passes, so the
// playing views are held then as under a box (nested.h), from the message
// that opens a menu to the next idle pass, which comes once it has closed.
// Before each message it greys the Edit menu's items (update_edit_menu);
// on each idle pass it hands the cursors to the journal.
int d_menu_bar_proc(int msg, DIALOG* d, int c);

// The yield object, last of the table: on an idle pass where no view redrew
// and no stream was refilled it gives up the processor for a millisecond,
// otherwise only for the rest of its time slice. Then, the pass over, it
// tells what went wrong at start-up, over the editor drawn whole
// (tell_startup_problems), the journal's alert when a command changed a
// buffer after it failed (d_journal_line_proc), and answers the close
// button (answer_close_button).
int d_idle_yield_proc(int msg, DIALOG* d, int c);
// Called once by the yield object, on the first idle pass after the editor
// was first drawn and what it drew was sent to the X server, before
// anything else of that pass: start-up work that need not keep the window
// from showing (main connects the sound here). Null for none.
extern void (*editor_shown_hook)(void);
// The journal's line, in the menu bar's row right of the menus: nothing
// while the journal works; from the first pass after it fails, in red,
// "The session journal cannot be written: " and why (journal_failure),
// shortened with "..." to the row. Once the journal has failed, the first
// command that changes a buffer brings its one alert (journal_warn) at the
// end of that pass, from the yield object.
int d_journal_line_proc(int msg, DIALOG* d, int c);
// What went wrong at start-up (a settings file that could not be read, a
// chosen device that could not be opened and was replaced by "default"),
// kept by note_startup_problem as the first and last line of an alert until
// tell_startup_problems shows them, one alert each, and forgets them.
// Nothing shown when all went well.
void note_startup_problem(const std::string& heading, const std::string& reason);
void tell_startup_problems(void);
// The window's own commands. All return D_O_K but a confirmed quit, which
// returns D_CLOSE.
int quit(void);
int about(void);
int testtone(void);

