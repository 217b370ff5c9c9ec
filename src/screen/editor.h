// The editor window: dialog table and menus, waveform views, playback,
// clipboard and file commands; the second and clipboard buffers.
#pragma once

#include <string>
#include <vector>

#include <allegro.h>

#include "session/history.h"
#include "screen/views.h"

// The second buffer (receives pastes, saved to file) and the clipboard.
extern char* second_buffer;
extern int second_buffer_size;
extern char* clipboard_buffer;
extern int clipboard_buffer_size;

// Rows of editor_dialog; other units and the tests address them by name.
enum editor_row {
   ED_CLEAR, ED_MENU,
   ED_UPPER_VIEW, ED_UPPER_SELA, ED_UPPER_SELB, ED_UPPER_PLAYBACK,
   ED_UPPER_HEADING, ED_UPPER_SELA_LABEL, ED_UPPER_SELB_LABEL, ED_UPPER_PLAYBACK_LABEL,
   ED_LOWER_VIEW, ED_LOWER_SELA, ED_LOWER_SELB, ED_LOWER_PLAYBACK,
   ED_LOWER_HEADING, ED_LOWER_SELA_LABEL, ED_LOWER_SELB_LABEL, ED_LOWER_PLAYBACK_LABEL,
   ED_OPEN, ED_CAPTURE, ED_COPY, ED_SAVE, ED_PASTE, ED_QUIT,
   ED_UPPER_PLAY, ED_UPPER_PAUSE, ED_UPPER_STOP, ED_UPPER_PLAYER,
   ED_LOWER_PLAY, ED_LOWER_PAUSE, ED_LOWER_STOP, ED_LOWER_PLAYER,
   ED_KEY_F1, ED_KEY_CTRL_N, ED_KEY_CTRL_O, ED_KEY_CTRL_A, ED_KEY_CTRL_S,
   ED_KEY_CTRL_P, ED_KEY_CTRL_Z, ED_KEY_CTRL_Y, ED_KEY_CTRL_X, ED_KEY_CTRL_C, ED_KEY_CTRL_V, ED_KEY_DEL,
   ED_UPPER_RULER, ED_UPPER_SCROLLBAR, ED_UPPER_READOUT,
   ED_LOWER_RULER, ED_LOWER_SCROLLBAR, ED_LOWER_READOUT,
   ED_VIEW_KEYS, ED_KEY_CTRL_E,
   ED_START_FILE, ED_YIELD, ED_END,
   ED_ROWS
};
extern DIALOG editor_dialog[ED_ROWS];

// A view is VIEW_WIDTH columns wide; the sliders under it run from 0 to
// SLIDER_MAX, one position a column.
enum { VIEW_WIDTH = 700, SLIDER_MAX = VIEW_WIDTH - 1 };

// The three sliders under a view, by their distance from the view's row.
enum view_slider_kind { VIEW_SELA = 1, VIEW_SELB = 2, VIEW_PLAYBACK = 3 };
// The slider which (a view_slider_kind) under the view of row view_row
// (ED_UPPER_VIEW or ED_LOWER_VIEW).
DIALOG* view_slider(int view_row, int which);

// The key code that the dialog manager passes for Ctrl with a letter, as a
// d_keyboard_proc row's key field takes it: ctrl_key('a') is 1.
constexpr int ctrl_key(char letter) { return letter - 'a' + 1; }
extern MENU menu1[], editmenu[], helpmenu[], viewmenu[], the_menu[];

// The items of the Edit menu, by name.
enum edit_item {
   EDIT_UNDO, EDIT_REDO, EDIT_CUT, EDIT_COPY, EDIT_PASTE, EDIT_PASTE_AT, EDIT_DELETE, EDIT_CLEAR, EDIT_END
};

// Disables the Edit menu's items that cannot act now (nothing to undo or
// redo, an empty buffer in the view edited, an empty clipboard) and enables
// the others. The menu bar calls it before every message it handles.
void update_edit_menu(void);

// The view that Copy, Cut, Delete, Clear and Paste at Sel a work on
// (ED_UPPER_VIEW or ED_LOWER_VIEW): the current view (views.h).
int edit_view(void);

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

// The places of both views (sliders, cursors in samples, stretch shown), as
// the history keeps them with a step, and putting them back: the sliders
// first (each marked for redrawing), then, for a view whose buffer holds as
// many samples as when c was taken (and c is exact), the cursors and the
// stretch; the other views read their cursors from the sliders at the whole
// buffer, as after any change. Call it after the views have been told of a
// change to their buffers.
void editor_cursors(CURSORS* c);
void set_editor_cursors(const CURSORS* c);

// Whether the session holds something that a crash would lose: the first
// buffer neither empty nor just as opened from a file, or the second buffer
// neither empty nor saved since its last change.
bool session_unsaved(void);
// Tells the journal whether the session holds nothing to lose now; every
// command that changes a buffer or saves calls it.
void note_session(void);

// Frees the first, second and clipboard buffers and leaves all three empty
// (null, size 0), and forgets the history of their changes. Nothing may be
// reading them any more.
void free_sound_buffers(void);

// Colours a dialog table: black on light grey, white behind row 0 and the
// text labels; sets the library's three GUI colours.
void init_dialog_colors(DIALOG* dlg);

// The menu bar: the library's d_menu_proc. While one of its menus is open
// the library runs the menu instead of the editor's idle passes, so the
// playing views are held then as under a box (nested.h), from the message
// that opens a menu to the next idle pass, which comes once it has closed.
// Before each message it greys the Edit menu's items (update_edit_menu);
// on each idle pass it hands the cursors to the journal.
int d_menu_bar_proc(int msg, DIALOG* d, int c);

// A push button that calls dp3() (or dp3(d) for the _ex form) when pressed
// and returns the callback's result; otherwise the library button's result.
int my_button_proc(int msg, DIALOG* d, int c);
int my_button_proc_ex(int msg, DIALOG* d, int c);

// x * limit / width, product and quotient in unsigned 64 bits, truncated to
// 32 bits. Maps a view column to a sample index and back. width must not be 0.
unsigned int xtosample(unsigned int x, unsigned int limit, unsigned int width);

// Noted by a view object or playback object that found work on this idle
// pass: the yield object then gives up only the rest of its time slice.
void note_idle_work(void);
// The playback objects of rows ED_UPPER_PLAYER and ED_LOWER_PLAYER.
int d_playback_proc(int msg, DIALOG* d, int c);
// The yield object, last of the table: on an idle pass where no view redrew
// and no stream was refilled it gives up the processor for a millisecond,
// otherwise only for the rest of its time slice. Then, the pass over, it
// tells what went wrong at start-up, over the editor drawn whole
// (tell_startup_problems, main.h), and answers the close button
// (answer_close_button).
int d_idle_yield_proc(int msg, DIALOG* d, int c);
// The start-file object, before the yield object: on the first idle pass
// it opens the first file that set_start_files named, as Open does, and
// names the others in one box. With no files named it does nothing.
int d_start_file_proc(int msg, DIALOG* d, int c);

// Commands: menu items, buttons and keys. All return D_O_K but a confirmed
// quit, which returns D_CLOSE.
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
int newfile(void);
int openfile(void);
int save(void);
// Open without the file selector: reads filename into the first buffer
// with Open's progress and alerts. A file that cannot be read, or a
// cancelled reading, leaves the first buffer as it was.
int open_sound_file(const char* filename);
// The files given on the command line, for d_start_file_proc; the first is
// opened after the journal's offer. Replaces any files named before.
void set_start_files(const std::vector<std::string>& files);
// The names of files[1..] joined by ", " for the box that says they were
// not opened; when the next name would take the text past room characters
// it ends in " and N more" instead.
std::string files_not_opened(const std::vector<std::string>& files, size_t room);
int quit(void);
int about(void);
int testtone(void);
int play(DIALOG* d);
// The "Playing area" box's middle line: the area [begin, end) as times,
// "m:ss.mmm to m:ss.mmm", into out (size bytes).
void area_times(char* out, int size, unsigned int begin, unsigned int end);
int pause(DIALOG* d);
int stop(DIALOG* d);
// Space: plays the view of row view_row from its Playback cursor to the end
// of its area (to the end of the buffer when the cursor is at or past the
// area's end), without a box; stops it when it plays. Always D_O_K.
int play_view(int view_row);

// Playback.

enum { STREAMINGSIZE = 4096, STREAMINGLIMIT = 8192 };

// The most buffers of a stream whose contents are followed: a stream of
// 4096 samples on a driver whose buffer takes up to 32 of them (over eleven
// seconds at 11025 samples a second).
enum { STREAM_PARTS_MAX = 64 };

// How many buffers the library's stream st plays in turn: two halves of
// st->bufcount buffers each.
int stream_parts(const AUDIOSTREAM* st);

// The record of one playback object, held in its row's dp.
typedef struct PLAYBACKSTATE {
   int waveform_index;   // row of the view whose buffer it plays
   char** buffer;        // address of that buffer's pointer
   int* buffer_size;     // address of its size in bytes
   AUDIOSTREAM* stream;  // the running stream, or null when stopped
   int last_part;        // the buffer that holds the area's last samples handed over, or -1
   bool held;            // its voice stopped by hold_playback
   // What the stream's buffers hold, in the order the voice plays them:
   // samples [part_start, part_start + part_count) of the area each, so that
   // the sample sounding can be told. The library keeps two buffers, or
   // more when its driver's own buffer is longer than one (parts).
   int parts;
   int part_start[STREAM_PARTS_MAX];
   int part_count[STREAM_PARTS_MAX];
   int watch_position;   // the voice's position when last seen moving
   int watch_tick;       // frame_counter then
   int watch_seen;       // frame_counter when the voice was last looked at
} PLAYBACKSTATE;

// The area's sample that sounds while the stream's voice is at pos of its
// pbs->parts buffers of len samples each: within what that buffer holds, or
// just after it when pos is past its samples. A position outside them all
// (or a stream of more than STREAM_PARTS_MAX buffers) gives fallback.
int sounding_sample(const PLAYBACKSTATE* pbs, int pos, int len, int fallback);

// Stops the voice of every playing view where it is (nothing is sounded or
// skipped) and marks it held; a view that does not play is left alone.
// Called by nested_begin (nested.h) only.
void hold_playback(void);

// Starts again every voice that hold_playback stopped and clears the mark;
// a view stopped meanwhile has nothing to start. Called by nested_end only.
void release_playback(void);

// Makes sure the sound output and input are up. When the sound was lost
// (main.h), stops the views that play at the sample they were sounding,
// opens the sound again and starts them from there. Returns whether the
// sound is up; when not, the views stay stopped and nothing is shown.
bool sound_ready(void);

// The area that the sliders sela and selb mark on a buffer of n samples shown
// in width columns: [*begin, *end), both columns included, in either order.
void selection_area(unsigned int sela, unsigned int selb, unsigned int n, unsigned int width,
                    unsigned int* begin, unsigned int* end);

// Fills one stream buffer of STREAMINGLIMIT bytes with the next samples of
// the area [*pos, *end) of data (n samples now), the rest with the byte 127.
// The end is first cut back to n, so a buffer that shrank is never read past.
// Returns the samples copied: 0 means the area is finished, and the whole
// buffer then holds 127. Advances *pos by up to STREAMINGSIZE.
int refill_stream_buffer(unsigned char* out, const unsigned short* data, int n, int* pos, int* end);

// The Playback slider's position for sample pos of n, held within 0..max.
int playback_slider_position(int pos, int n, int width, int max);
