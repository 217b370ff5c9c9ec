// The editor window: its dialog table and menus, the waveform views, the
// playback objects, the clipboard and file commands.
#include "screen/editor.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/version.h"
#include "platform/waits.h"
#include "platform/x11_background.h"
#include "screen/boxes.h"
#include "screen/capture.h"
#include "screen/devices.h"
#include "screen/dialog_records.h"
#include "screen/editor_rows.h"
#include "screen/loop.h"
#include "screen/nested.h"
#include "screen/playback.h"
#include "screen/progress.h"
#include "screen/recovery.h"
#include "screen/views.h"
#include "session/buffers.h"
#include "session/journal.h"
#include "session/unsaved.h"
#include "sound/sndhelp.h"
#include "sound/sound_device.h"
#include "sound/soundfile.h"

MENU menu1[] = {
   /* text                   proc           child  flags  dp */
   { TEXT("&New \tCtrl+N"),     newfile,       NULL,  0,     NULL },
   { TEXT("&Open \tCtrl+O"),    openfile,      NULL,  0,     NULL },
   // Ctrl+A (code 1) and Ctrl+P both capture.
   { TEXT("Ca&pture \tCtrl+p"), capture,       NULL,  0,     NULL },
   { TEXT("&Save \tCtrl+S"),    save,          NULL,  0,     NULL },
   { TEXT("Sound &devices..."), sound_devices, NULL,  0,     NULL },
   { TEXT("&Quit \tq/Esc"),     quit,          NULL,  0,     NULL },
   { NULL,                      NULL,          NULL,  0,     NULL },
};

// Items that cannot act are disabled by update_edit_menu.
MENU editmenu[EDIT_END + 1] = {
   /* text                          proc           child  flags  dp */
   { TEXT("&Undo \tCtrl+Z"),          undo,          NULL,  0,     NULL },
   { TEXT("&Redo \tCtrl+Y"),          redo,          NULL,  0,     NULL },
   { TEXT("Cu&t \tCtrl+X"),           cut,           NULL,  0,     NULL },
   { TEXT("&Copy \tCtrl+C"),          copy,          NULL,  0,     NULL },
   { TEXT("&Paste \tp"),              paste,         NULL,  0,     NULL },
   { TEXT("Paste at Sel &a \tCtrl+V"), paste_at_sela, NULL,  0,     NULL },
   { TEXT("&Delete \tDel"),           delete_area,   NULL,  0,     NULL },
   { TEXT("C&lear"),                  clear_buffer,  NULL,  0,     NULL },
   { NULL,                            NULL,          NULL,  0,     NULL },
};

MENU helpmenu[] = {
   /* text               proc      child  flags  dp */
   { TEXT("&About \tF1"),   about,    NULL,  0,     NULL },
   { TEXT("&Test tone"),    testtone, NULL,  0,     NULL },
   { NULL,                  NULL,     NULL,  0,     NULL },
};

MENU viewmenu[] = {
   /* text                      proc          child  flags  dp */
   { TEXT("&Select... \tCtrl+E"), select_area,  NULL,  0,     NULL },
   { TEXT("Zoom &in \t+"),        zoom_in,      NULL,  0,     NULL },
   { TEXT("Zoom &out \t-"),       zoom_out,     NULL,  0,     NULL },
   { TEXT("&Zoom to area \tz"),   zoom_to_area, NULL,  0,     NULL },
   { TEXT("&Whole buffer \t0"),   zoom_whole,   NULL,  0,     NULL },
   { NULL,                        NULL,         NULL,  0,     NULL },
};

MENU the_menu[] = {
   /* text          proc  child     flags  dp */
   { TEXT("&File"), NULL, menu1,    0,     NULL },
   { TEXT("&Edit"), NULL, editmenu, 0,     NULL },
   { TEXT("&Help"), NULL, helpmenu, 0,     NULL },
   { TEXT("&View"), NULL, viewmenu, 0,     NULL },
   { NULL,          NULL, NULL,     0,     NULL },
};

DIALOG editor_dialog[ED_ROWS] = {
   /* proc              x    y    w    h    fg  bg  key            flags   d1               d2          dp                dp2             dp3 */
   { d_clear_proc,      0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
   { d_menu_bar_proc,   0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          the_menu,         NULL,           NULL },
   { d_waveform_proc,   90,  30,  700, 200, 0,  0,  0,             0,      ED_UPPER_VIEW,   0,          NULL,             &buffer,        &buffer_size },
   { d_slider_proc,     87,  235, 706, 10,  0,  0,  0,             0,      SLIDER_MAX,      0,          NULL,             NULL,           NULL },
   { d_slider_proc,     87,  250, 706, 10,  0,  0,  0,             0,      SLIDER_MAX,      SLIDER_MAX, NULL,             NULL,           NULL },
   { d_slider_proc,     87,  265, 706, 10,  0,  0,  0,             0,      SLIDER_MAX,      0,          NULL,             NULL,           NULL },
   { d_rtext_proc,      78,  220, 0,   0,   0,  0,  0,             0,      0,               0,          TEXT("CURSORS"),  NULL,           NULL },
   { d_rtext_proc,      78,  235, 0,   0,   0,  0,  0,             0,      0,               0,          TEXT("Sel a"),    NULL,           NULL },
   { d_rtext_proc,      78,  250, 0,   0,   0,  0,  0,             0,      0,               0,          TEXT("Sel b"),    NULL,           NULL },
   { d_rtext_proc,      78,  265, 0,   0,   0,  0,  0,             0,      0,               0,          TEXT("Playback"), NULL,           NULL },
   { d_waveform_proc,   90,  300, 700, 200, 0,  0,  0,             0,      ED_LOWER_VIEW,   0,          NULL,             &second_buffer, &second_buffer_size },
   { d_slider_proc,     87,  505, 706, 10,  0,  0,  0,             0,      SLIDER_MAX,      0,          NULL,             NULL,           NULL },
   { d_slider_proc,     87,  520, 706, 10,  0,  0,  0,             0,      SLIDER_MAX,      SLIDER_MAX, NULL,             NULL,           NULL },
   { d_slider_proc,     87,  535, 706, 10,  0,  0,  0,             0,      SLIDER_MAX,      0,          NULL,             NULL,           NULL },
   { d_rtext_proc,      78,  490, 0,   0,   0,  0,  0,             0,      0,               0,          TEXT("CURSORS"),  NULL,           NULL },
   { d_rtext_proc,      78,  505, 0,   0,   0,  0,  0,             0,      0,               0,          TEXT("Sel a"),    NULL,           NULL },
   { d_rtext_proc,      78,  520, 0,   0,   0,  0,  0,             0,      0,               0,          TEXT("Sel b"),    NULL,           NULL },
   { d_rtext_proc,      78,  535, 0,   0,   0,  0,  0,             0,      0,               0,          TEXT("Playback"), NULL,           NULL },
   { my_button_proc,    10,  30,  70,  20,  0,  0,  'o',           D_EXIT, 0,               0,          TEXT("&Open"),    NULL,           CMD(openfile) },
   { my_button_proc,    10,  55,  70,  20,  0,  0,  'a',           D_EXIT, 0,               0,          TEXT("C&apture"), NULL,           CMD(capture) },
   { my_button_proc,    10,  190, 70,  20,  0,  0,  'c',           D_EXIT, 0,               0,          TEXT("&Copy"),    NULL,           CMD(copy) },
   { my_button_proc,    10,  300, 70,  20,  0,  0,  's',           D_EXIT, 0,               0,          TEXT("&Save"),    NULL,           CMD(save) },
   { my_button_proc,    10,  460, 70,  20,  0,  0,  'p',           D_EXIT, 0,               0,          TEXT("&Paste"),   NULL,           CMD(paste) },
   { my_button_proc,    630, 570, 160, 20,  0,  0,  'q',           D_EXIT, 0,               0,          TEXT("&Quit"),    NULL,           CMD(quit) },
   { my_button_proc_ex, 10,  280, 10,  10,  0,  0,  0,             D_EXIT, ED_UPPER_PLAYER, 0,          TEXT(">"),        NULL,           BUTTON_CMD(play) },
   { my_button_proc_ex, 25,  280, 10,  10,  0,  0,  0,             D_EXIT, ED_UPPER_PLAYER, 0,          TEXT("\""),       NULL,           BUTTON_CMD(pause) },
   { my_button_proc_ex, 40,  280, 10,  10,  0,  0,  0,             D_EXIT, ED_UPPER_PLAYER, 0,          TEXT("O"),        NULL,           BUTTON_CMD(stop) },
   { d_playback_proc,   0,   0,   0,   0,   0,  0,  0,             0,      ED_UPPER_VIEW,   0,          NULL,             &buffer,        &buffer_size },
   { my_button_proc_ex, 10,  550, 10,  10,  0,  0,  0,             D_EXIT, ED_LOWER_PLAYER, 0,          TEXT(">"),        NULL,           BUTTON_CMD(play) },
   { my_button_proc_ex, 25,  550, 10,  10,  0,  0,  0,             D_EXIT, ED_LOWER_PLAYER, 0,          TEXT("\""),       NULL,           BUTTON_CMD(pause) },
   { my_button_proc_ex, 40,  550, 10,  10,  0,  0,  0,             D_EXIT, ED_LOWER_PLAYER, 0,          TEXT("O"),        NULL,           BUTTON_CMD(stop) },
   { d_playback_proc,   0,   0,   0,   0,   0,  0,  0,             0,      ED_LOWER_VIEW,   0,          NULL,             &second_buffer, &second_buffer_size },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  0,             0,      KEY_F1,          0,          CMD(about),       NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('n'), 0,      0,               0,          CMD(newfile),     NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('o'), 0,      0,               0,          CMD(openfile),    NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('a'), 0,      0,               0,          CMD(capture),     NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('s'), 0,      0,               0,          CMD(save),        NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('p'), 0,      0,               0,          CMD(capture),     NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('z'), 0,      0,               0,          CMD(undo_key),    NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('y'), 0,      0,               0,          CMD(redo),        NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('x'), 0,      0,               0,          CMD(cut),         NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('c'), 0,      0,               0,          CMD(copy),        NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('v'), 0,      0,               0,          CMD(paste_at_sela), NULL,         NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  0,             0,      KEY_DEL,         0,          CMD(delete_area), NULL,           NULL },
   { d_ruler_proc,      90,  17,  700, 11,  0,  0,  0,             0,      ED_UPPER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_scrollbar_proc,  90,  230, 700, 3,   0,  0,  0,             0,      ED_UPPER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_readout_proc,    55,  277, 740, 8,   0,  0,  0,             0,      ED_UPPER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_ruler_proc,      90,  287, 700, 11,  0,  0,  0,             0,      ED_LOWER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_scrollbar_proc,  90,  500, 700, 3,   0,  0,  0,             0,      ED_LOWER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_readout_proc,    55,  547, 740, 8,   0,  0,  0,             0,      ED_LOWER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_view_keys_proc,  0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('e'), 0,      0,               0,          CMD(select_area), NULL,           NULL },
   { d_start_file_proc, 0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
   { d_idle_yield_proc, 0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
   { NULL,              0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
};

// Whether the views are held for an open menu of the bar.
static bool menu_held = false;

int d_menu_bar_proc(int msg, DIALOG* d, int c)
{
   // The editor's loop gives idle passes again only once no menu is open.
   if ((msg == MSG_IDLE || msg == MSG_END) && menu_held) {
      menu_held = false;
      nested_end();
   }
   update_edit_menu();
   // Once a pass: the journal keeps the cursors where they now stand.
   if (msg == MSG_IDLE) {
      CURSORS now;
      editor_cursors(&now);
      journal_cursors(&now);
   }
   int r = d_menu_proc(msg, d, c);
   bool opened = msg == MSG_GOTMOUSE || msg == MSG_CLICK || (msg == MSG_XCHAR && (r & D_USED_CHAR));
   if (opened && !menu_held) {
      menu_held = true;
      nested_begin();
   }
   return r;
}

int quit(void)
{
   if (nested_alert("Really Quit?", NULL, NULL, "&Yes", "&No", 'y', 'n') == 1)
      return D_CLOSE;
   return D_O_K;
}

// Set by the close button on the library's thread; read and cleared on the
// editor's. A request made while the Quit question is open is answered by it.
static std::atomic<bool> close_requested{false};

void editor_close_button(void)
{
   close_requested = true;
   wake_dialog_loop();
}

int answer_close_button(void)
{
   if (!close_requested)
      return D_O_K;
   int r = quit();
   close_requested = false;
   return r;
}

int about(void)
{
   nested_alert("* Quorblet *", "Version " QUORBLET_VERSION, "A program to compress audio from file and microphone", "Ok",
                NULL, 0, 0);
   return D_O_K;
}

int testtone(void)
{
   // A sound that was lost is opened again first, as for Play.
   sound_ready();
   nested_begin();
   play_test_tone();
   nested_end();
   return D_O_K;
}

void free_sound_buffers(void)
{
   history_clear();
   free(buffer);
   buffer = NULL;
   buffer_size = 0;
   free(second_buffer);
   second_buffer = NULL;
   second_buffer_size = 0;
   free(clipboard_buffer);
   clipboard_buffer = NULL;
   clipboard_buffer_size = 0;
}

// ---------------------------------------------------------------- the session

// The history's listener: every change goes to the journal.
static void journal_step(int which, int at, int removed, const char* data, int n)
{
   journal_change(which, at, removed, data, n);
   note_session();
}

void editor_window(void)
{
   const char* every = getenv("QUORBLET_REDRAW_EVERY_PASS");
   redraw_every_pass = every && strcmp(every, "1") == 0;
   init_dialog_colors(editor_dialog);
   note_opened();
   note_saved();
   journal_offer_recovery();
   note_session();
   history_listener = journal_step;
   do_dialog(editor_dialog, -1);
   history_listener = NULL;
   journal_end();
   // Every playback object has stopped its stream at MSG_END by now.
   free_sound_buffers();
}

// ---------------------------------------------------------------- start-up problems

// What went wrong at start-up that the user is told once the window is up:
// each the first and last line of an alert.
typedef struct STARTUPPROBLEM {
   std::string heading, reason;
} STARTUPPROBLEM;
static std::vector<STARTUPPROBLEM> startup_problems;

void note_startup_problem(const std::string& heading, const std::string& reason)
{
   startup_problems.push_back({heading, reason});
}

void tell_startup_problems(void)
{
   for (const STARTUPPROBLEM& p : startup_problems)
      nested_alert(p.heading.c_str(), "", p.reason.c_str(), "Ok", NULL, 0, 0);
   startup_problems.clear();
}

// ---------------------------------------------------------------- idle passes

int d_idle_yield_proc(int msg, DIALOG*, int)
{
   switch (msg) {
      case MSG_START:
         background_loop_started();
         break;
      case MSG_IDLE:
         wait_for_input(take_idle_work() ? 0 : idle_wait_ms(streams_wait_ms(), ms_since_input()));
         tell_startup_problems();
         return answer_close_button();
   }
   return D_O_K;
}

// ---------------------------------------------------------------- editing

static const int VIEW_ROWS[HISTORY_BUFFERS] = {ED_UPPER_VIEW, ED_LOWER_VIEW};

int edit_view(void)
{
   return current_view();
}

// The history's number for the buffer of a view, and the buffer itself.
static int buffer_of(int view)
{
   return view == ED_LOWER_VIEW ? 1 : 0;
}

static char* view_data(int view)
{
   return *(char**)editor_dialog[view].dp2;
}

static int view_size(int view)
{
   return *(int*)editor_dialog[view].dp3;
}

// The views of the buffers whose bits are set in changed (1 the upper, 2
// the lower) show them anew.
static void show_changed(int changed)
{
   for (int v = 0; v < HISTORY_BUFFERS; v++)
      if (changed & (1 << v))
         view_buffer_changed(VIEW_ROWS[v]);
}

// The area between the view's Sel a and Sel b, in bytes of its buffer.
static void edit_area(int view, int* at, int* length)
{
   unsigned int begin, end;
   view_area(view, &begin, &end);
   *at = (int)begin * 2;
   *length = (int)(end - begin) * 2;
}

static void no_memory(const char* title)
{
   nested_alert(title, "", "Not enough memory for that operation", "Ok", NULL, 0, 0);
}

static void empty_buffer_alert(const char* first)
{
   nested_alert(first, "", "Put some data in it first", "Ok I'll put some data in it", NULL, 0, 0);
}

// One step on the buffer of view: removed bytes at byte offset at replaced
// by the n bytes of data. When its memory cannot be had, says so under
// title and changes nothing.
static bool edit(int view, int at, int removed, const char* data, int n, const char* title)
{
   CURSORS c;
   editor_cursors(&c);
   int old_size = view_size(view);
   if (history_splice(buffer_of(view), at, removed, data, n, &c, false) != 0) {
      no_memory(title);
      return false;
   }
   // The view keeps what it knew of the bytes before the edit.
   view_buffer_changed_from(view, at, old_size);
   history_warn();
   return true;
}

// An insert of the clipboard into the buffer of view at byte offset at.
static int paste_into(int view, int at)
{
   if (clipboard_buffer_size == 0) {
      empty_buffer_alert("Cannot paste empty buffer");
      return D_O_K;
   }
   // The buffer stays as it was when it cannot grow.
   if (view_size(view) > INT_MAX - clipboard_buffer_size) {
      nested_alert("Cannot paste", "", "The buffer would grow past 2 GB", "Ok", NULL, 0, 0);
      return D_O_K;
   }
   edit(view, at, 0, clipboard_buffer, clipboard_buffer_size, "Cannot paste");
   return D_O_K;
}

int copy(void)
{
   int view = edit_view();
   if (view_size(view) == 0) {
      empty_buffer_alert("Cannot copy empty buffer");
      return D_O_K;
   }
   int at, length;
   edit_area(view, &at, &length);

   free(clipboard_buffer);
   clipboard_buffer = NULL;
   clipboard_buffer_size = 0;
   // An area without samples (a buffer shorter than the view) leaves the
   // clipboard empty; malloc(0) may give null, which is no lack of memory.
   if (length == 0)
      return D_O_K;
   clipboard_buffer = (char*)malloc((size_t)length);
   if (!clipboard_buffer) {
      nested_alert("Cliboard error", "", "Not enough memory for that operation", "I'll free some memory", NULL,
                   0, 0);
      return D_O_K;
   }
   clipboard_buffer_size = length;
   memcpy(clipboard_buffer, view_data(view) + at, (size_t)length);
   return D_O_K;
}

int paste(void)
{
   return paste_into(ED_LOWER_VIEW, second_buffer_size);
}

int paste_at_sela(void)
{
   int view = edit_view();
   unsigned int n = (unsigned int)(view_size(view) / 2);
   unsigned int at = view_cursor(view, VIEW_SELA);
   return paste_into(view, (int)(at < n ? at : n) * 2);
}

int delete_area(void)
{
   int view = edit_view();
   if (view_size(view) == 0) {
      empty_buffer_alert("Cannot delete empty buffer");
      return D_O_K;
   }
   int at, length;
   edit_area(view, &at, &length);
   if (length > 0)
      edit(view, at, length, NULL, 0, "Cannot delete");
   return D_O_K;
}

int cut(void)
{
   copy();
   // Copy has said why when it took nothing.
   if (clipboard_buffer_size > 0)
      delete_area();
   return D_O_K;
}

int clear_buffer(void)
{
   int view = edit_view();
   if (view_size(view) > 0)
      edit(view, 0, view_size(view), NULL, 0, "Cannot clear");
   return D_O_K;
}

// Undo or Redo: the buffers as the history gives them back. Undo puts both
// views back as they were before the step, to the sample and at their
// zoom; Redo does the step again, and the view of each buffer it changes
// follows it as it did then: the sliders as the step found them, read at
// the whole buffer. The other view stays as it is.
static int take_back(int (*turn)(CURSORS*), const char* title, bool exact)
{
   CURSORS c;
   int changed = turn(&c);
   if (changed < 0) {
      no_memory(title);
   } else if (changed > 0) {
      if (exact) {
         show_changed(changed);
         set_editor_cursors(&c);
      } else {
         // The views read the sliders as they take in their new buffers.
         put_sliders_back(&c, changed);
         show_changed(changed);
      }
   }
   history_warn();
   return D_O_K;
}

int undo(void)
{
   return take_back(history_undo, "Cannot undo", true);
}

int redo(void)
{
   return take_back(history_redo, "Cannot redo", false);
}

int undo_key(void)
{
   return key_shifts & KB_SHIFT_FLAG ? redo() : undo();
}

void update_edit_menu(void)
{
   bool full = view_size(edit_view()) > 0, clip = clipboard_buffer_size > 0;
   const bool can[EDIT_END] = {history_can_undo(), history_can_redo(), full, full, clip, clip, full, full};
   for (int i = 0; i < EDIT_END; i++) {
      if (can[i])
         editmenu[i].flags &= ~D_DISABLED;
      else
         editmenu[i].flags |= D_DISABLED;
   }
}

// ---------------------------------------------------------------- file commands

// The file selector as both commands use it: every file listed, a whole path
// (up to PATH_MAX bytes with its NUL), 640 by 480 pixels.
static int select_file(const char* title, char* filename)
{
   return nested_file_select_ex(title, filename, NULL, PATH_MAX, 640, 480);
}

// An alert of one line of text with the button "Ok", as the reader's own.
static void error_alert(const std::string& text)
{
   std::string line = text;
   if (!line.empty() && line[0] >= 'a' && line[0] <= 'z')
      line[0] = (char)(line[0] - 'a' + 'A');
   nested_alert("Error", "", line.c_str(), "Ok", NULL, 0, 0);
}

// What Open says of a file in which it finds no sound; the first buffer
// stays as it was.
static const char NOT_A_SOUND_FILE[] = "Not a sound file this program reads";
static const char NO_SOUND[] = "The file holds no sound";
static const char NO_MEMORY_TO_OPEN[] = "Not enough memory to open the file";

// Open's reading of a file of another format than the program's own (Ogg
// Speex, or anything libsndfile reads) into *opened (null before), as its
// samples at 11025 Hz. *opened stays null when there is no sound.
static void read_other_format(const char* filename, char** opened, int* opened_size)
{
   sound s;
   if (!read_sound_file(filename, s, false)) {
      if (!progress_cancelled())
         error_alert(s.error);
      return;
   }
   if (progress_cancelled())
      return;
   if (!sound_samples(s)) {
      error_alert(NO_MEMORY_TO_OPEN);
      return;
   }
   if (s.samples.empty()) {
      error_alert(NO_SOUND);
      return;
   }
   size_t size = s.samples.size() * 2;
   *opened = (char*)malloc(size);
   if (!*opened) {
      error_alert(NO_MEMORY_TO_OPEN);
      return;
   }
   memcpy(*opened, s.samples.data(), size);
   *opened_size = (int)size;
   if (s.partial)
      error_alert(s.error);
}

// Open's reading into *opened (null before): the program's own format
// streamed from the file by its reader, the others by read_other_format.
// A file that is no sound file, holds no whole frame or only records of
// length 0 says so and leaves *opened null, as does every failure and a
// Cancel; a file that breaks after some frames gives them, with the
// reader's alert.
static void read_any_sound_file(const char* filename, char** opened, int* opened_size)
{
   READ_FRAMES got;
   enum READ_FRAMES_RESULT r = read_frames_file(filename, READ_BUFFER_LIMIT, &got);
   if (r == FRAMES_OTHER) {
      read_other_format(filename, opened, opened_size);
      return;
   }
   if (r != FRAMES_READ || got.whole == 0 || !got.block) {
      free(got.block);
      if (r != FRAMES_READ)
         return;  // not opened (the reader said so), or cancelled
      if (got.stop == STOP_NO_MEMORY)
         error_alert(NO_MEMORY_TO_OPEN);
      else
         error_alert(got.empty > 0 ? NO_SOUND : NOT_A_SOUND_FILE);
      return;
   }
   *opened = got.block;
   *opened_size = got.size;
   if (got.stop != STOP_NONE)
      error_alert(frames_stop_text(got.stop));
}

// Save's writing of WAV, FLAC and Ogg Speex: the whole file is made in
// memory, then put under the name as the program's own format is.
static void write_other_format(const char* filename, save_format fmt)
{
   if (safe_save_check(filename) != 0) {
      save_result_alert(SAFE_SAVE_UNTOUCHED);
      return;
   }
   std::vector<unsigned char> bytes;
   std::string error;
   const unsigned short* samples = (const unsigned short*)second_buffer;
   size_t n = (size_t)second_buffer_size / 2;
   if (!encode_sound_file(fmt, samples, n, bytes, error)) {
      if (!progress_cancelled())
         save_result_alert(SAFE_SAVE_UNTOUCHED);
   } else
      save_result_alert(safe_save(filename, bytes.data(), bytes.size()));
}

int newfile(void)
{
   if (!buffer)
      return D_O_K;
   // New, Open and Capture work on the upper view: it becomes the current one.
   set_current_view(ED_UPPER_VIEW);
   // The whole block goes into the step: nothing to allocate.
   edit(ED_UPPER_VIEW, 0, buffer_size, NULL, 0, "Cannot empty the buffer");
   return D_O_K;
}

int openfile(void)
{
   char filename[PATH_MAX];
   memset(filename, 0, sizeof filename);
   if (!select_file("Open file", filename))
      return D_O_K;
   nested_alert("Selected file:", "", filename, "Ok", NULL, 0, 0);
   return open_sound_file(filename);
}

int open_sound_file(const char* filename)
{
   // The file is read into a block of its own, which takes the first
   // buffer's place only when the reading was not cancelled: a cancelled
   // Open leaves the first buffer and its view exactly as they were.
   char* opened = NULL;
   int opened_size = 0;
   progress_begin(PROGRESS_BOX, "Opening", filename);
   read_any_sound_file(filename, &opened, &opened_size);
   bool cancelled = progress_cancelled();
   progress_end();
   if (cancelled) {
      free(opened);
      return D_O_K;
   }
   // A file that could not be read leaves the recording, and its journal.
   if (opened) {
      set_current_view(ED_UPPER_VIEW);
      CURSORS c;
      editor_cursors(&c);
      if (history_replace(0, opened, opened_size, &c, false) == 0) {
         note_opened();
         note_session();
      } else {
         free(opened);
         no_memory("Cannot open");
      }
      history_warn();
   }
   view_buffer_changed(ED_UPPER_VIEW);
   return D_O_K;
}

// The files named on the command line, opened on the editor's first idle
// pass, so that the window is drawn beneath their boxes.
static std::vector<std::string> start_files;

void set_start_files(const std::vector<std::string>& files)
{
   start_files = files;
}

std::string files_not_opened(const std::vector<std::string>& files, size_t room)
{
   std::string line;
   for (size_t i = 1; i < files.size(); i++) {
      std::string more = (i > 1 ? ", " : "") + files[i];
      std::string rest = " and " + std::to_string(files.size() - i) + " more";
      if (line.size() + more.size() > room) {
         line += rest;
         break;
      }
      line += more;
   }
   return line;
}

int d_start_file_proc(int msg, DIALOG*, int)
{
   if (msg != MSG_IDLE || start_files.empty())
      return D_O_K;
   std::vector<std::string> files;
   files.swap(start_files);
   open_sound_file(files[0].c_str());
   if (files.size() > 1) {
      std::string rest = "Not opened: " + files_not_opened(files, 60);
      nested_alert("Only the first file was opened.", "", rest.c_str(), "Ok", NULL, 0, 0);
   }
   return D_O_K;
}

int save(void)
{
   char filename[PATH_MAX];
   memset(filename, 0, sizeof filename);
   if (second_buffer_size == 0) {
      nested_alert("Cannot save empty buffer", "", "Put some data in it first", "Ok I'll put some data in it",
                   NULL, 0, 0);
      return D_O_K;
   }
   if (!select_file("Save file", filename))
      return D_O_K;
   nested_alert("Selected file:", "", filename, "Ok", NULL, 0, 0);
   // A cancelled Save has written nothing: the file under that name is as
   // it was.
   save_format fmt = save_format_for(filename);
   if (fmt == SAVE_UNWRITABLE) {
      std::string title = "Cannot save ." + name_extension(filename) + " files";
      std::string formats = std::string("Save writes ") + WRITTEN_EXTENSIONS + ", or its own format (other names)";
      nested_alert(title.c_str(), "", formats.c_str(), "Ok", NULL, 0, 0);
      return D_O_K;
   }
   int before = saves_done;
   progress_begin(PROGRESS_BOX, "Saving", filename);
   if (fmt == SAVE_FRAMES)
      write_buffer_to_file(filename, second_buffer, second_buffer_size);
   else
      write_other_format(filename, fmt);
   progress_end();
   if (saves_done > before) {
      note_saved();
      note_session();
   }
   return D_O_K;
}
