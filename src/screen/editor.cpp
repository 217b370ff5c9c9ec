// The editor window: its dialog table and menus, the window's own commands
// (Quit, About, Test tone), the menu bar, the yield object at the end of
// each idle pass, and what went wrong at start-up.
#include "screen/editor.h"

#include <algorithm>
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
#include "screen/edit_commands.h"
#include "screen/effect_commands.h"
#include "screen/editor_rows.h"
#include "screen/file_commands.h"
#include "screen/loop.h"
#include "screen/marker_commands.h"
#include "screen/nested.h"
#include "screen/playback.h"
#include "screen/recovery.h"
#include "screen/view_keys.h"
#include "screen/view_objects.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "session/buffers.h"
#include "session/journal.h"
#include "session/markers.h"
#include "session/unsaved.h"
#include "sound/sndhelp.h"
#include "sound/sound_device.h"
#include "sound/speed.h"

// Builds the editor's main window from static menu and dialog tables, runs it, and answers its
// window-wide commands. The menu bar and button rows start commands, while the change listeners
// set in editor_window pass each edit to the session journal. Work that must not interrupt a
// command, such as start-up alerts, the journal's warning and the close request, is left in flags
// or lists that the idle object picks up at the end of a pass. The buffers must outlive the
// dialog, so editor_window frees them only after the loop has ended.
MENU menu1[] = {
   /* text                   proc           child  flags  dp */
   { TEXT("&New \tCtrl+N"),     newfile,       NULL,  0,     NULL },
   { TEXT("&Open \tCtrl+O"),    openfile,      NULL,  0,     NULL },
   // Ctrl+A (code 1) and Ctrl+P both capture; Ctrl+Shift+A selects all.
   { TEXT("Ca&pture \tCtrl+p"), capture,       NULL,  0,     NULL },
   { TEXT("&Save \tCtrl+S"),    save,          NULL,  0,     NULL },
   { TEXT("Save &recording... \tCtrl+Shift+S"), save_recording, NULL, 0, NULL },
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
   { TEXT("Select &all \tCtrl+Shift+A"), select_all,   NULL,  0,     NULL },
   { NULL,                            NULL,          NULL,  0,     NULL },
};

MENU helpmenu[] = {
   /* text               proc      child  flags  dp */
   { TEXT("&About \tF1"),   about,    NULL,  0,     NULL },
   { TEXT("&Test tone"),    testtone, NULL,  0,     NULL },
   { NULL,                  NULL,     NULL,  0,     NULL },
};

// View > Speed: each item holds its step (an index into SPEED_STEPS).
MENU speedmenu[SPEED_STEP_COUNT + 1] = {
   /* text          proc          child  flags  dp */
   { TEXT("0.5x"),  choose_speed, NULL,  0,     (void*)0 },
   { TEXT("0.75x"), choose_speed, NULL,  0,     (void*)1 },
   { TEXT("1x"),    choose_speed, NULL,  0,     (void*)2 },
   { TEXT("1.25x"), choose_speed, NULL,  0,     (void*)3 },
   { TEXT("1.5x"),  choose_speed, NULL,  0,     (void*)4 },
   { TEXT("2x"),    choose_speed, NULL,  0,     (void*)5 },
   { TEXT("2.5x"),  choose_speed, NULL,  0,     (void*)6 },
   { TEXT("3x"),    choose_speed, NULL,  0,     (void*)7 },
   { NULL,          NULL,         NULL,  0,     NULL },
};

// VIEW_SAMPLES_ITEM and VIEW_SKIP_ITEM are positions in this table, used by update_edit_menu to
// set the check marks. An item put in or moved here needs those constants changed with it, or the
// mark lands on another item.
MENU viewmenu[] = {
   /* text                      proc          child  flags  dp */
   { TEXT("&Select... \tCtrl+E"), select_area,  NULL,  0,     NULL },
   { TEXT("Zoom &in \t+"),        zoom_in,      NULL,  0,     NULL },
   { TEXT("Zoom &out \t-"),       zoom_out,     NULL,  0,     NULL },
   { TEXT("&Zoom to area \tz"),   zoom_to_area, NULL,  0,     NULL },
   { TEXT("&Whole buffer \t0"),   zoom_whole,   NULL,  0,     NULL },
   { TEXT("Sa&mples"),            toggle_readout_samples, NULL, 0, NULL },
   { TEXT("Spee&d"),              NULL,         speedmenu, 0,  NULL },
   { TEXT("S&kip silences \tCtrl+K"), toggle_skip_silences, NULL, 0, NULL },
   { TEXT("Ma&rkers..."),         markers_box,  NULL,  0,     NULL },
   { NULL,                        NULL,         NULL,  0,     NULL },
};

MENU effectsmenu[] = {
   /* text                                      proc                  child  flags  dp */
   { TEXT("&Amplify..."),                         amplify,              NULL,  0,     NULL },
   { TEXT("&Normalize..."),                       normalize,            NULL,  0,     NULL },
   { TEXT("&Loudness..."),                        loudness,             NULL,  0,     NULL },
   { TEXT("&Reduce noise..."),                    reduce_noise_command, NULL,  0,     NULL },
   { TEXT("Fade &in"),                            fade_in,              NULL,  0,     NULL },
   { TEXT("Fade &out"),                           fade_out,             NULL,  0,     NULL },
   { TEXT("&Silence"),                            silence_area,         NULL,  0,     NULL },
   { TEXT("&Trim silence"),                       trim_silence,         NULL,  0,     NULL },
   { TEXT("Shorten &pauses..."),                  shorten_pauses,       NULL,  0,     NULL },
   { TEXT("&Clean up a voice \tCtrl+Shift+C"),    clean_up_voice,       NULL,  0,     NULL },
   { NULL,                                        NULL,                 NULL,  0,     NULL },
};

// The bar's row in editor_dialog takes this table as its dp. Each title has a child menu and no
// command of its own, so choosing one only opens its menu.
MENU the_menu[] = {
   /* text             proc  child        flags  dp */
   { TEXT("&File"),    NULL, menu1,       0,     NULL },
   { TEXT("&Edit"),    NULL, editmenu,    0,     NULL },
   { TEXT("Effe&cts"), NULL, effectsmenu, 0,     NULL },
   { TEXT("&View"), NULL, viewmenu, 0,     NULL },
   { TEXT("&Help"), NULL, helpmenu, 0,     NULL },
   { NULL,          NULL, NULL,     0,     NULL },
};

// Rows are found by the ED_ constants, so their order here must match that list. The dp2 and dp3
// of the waveform and playback rows hold the addresses of the buffer pointer and size variables,
// so a buffer that is replaced or resized is seen without touching the table. A keyboard row
// answers either a character in key or a scan code in d1, as F1 and Del do. d_idle_yield_proc
// stays the last working row, since it takes its own MSG_DRAW as the sign that the frame is
// complete.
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
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('a'), 0,      0,               0,          CMD(capture_key), NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('s'), 0,      0,               0,          CMD(save_key),    NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('p'), 0,      0,               0,          CMD(capture),     NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('z'), 0,      0,               0,          CMD(undo_key),    NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('y'), 0,      0,               0,          CMD(redo),        NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('x'), 0,      0,               0,          CMD(cut),         NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('c'), 0,      0,               0,          CMD(copy_key),    NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('v'), 0,      0,               0,          CMD(paste_at_sela), NULL,         NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  0,             0,      KEY_DEL,         0,          CMD(delete_area), NULL,           NULL },
   { d_ruler_proc,      90,  17,  700, 11,  0,  0,  0,             0,      ED_UPPER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_scrollbar_proc,  90,  230, 700, 3,   0,  0,  0,             0,      ED_UPPER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_readout_proc,    55,  276, 740, 8,   0,  0,  0,             0,      ED_UPPER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_ruler_proc,      90,  287, 700, 11,  0,  0,  0,             0,      ED_LOWER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_scrollbar_proc,  90,  500, 700, 3,   0,  0,  0,             0,      ED_LOWER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_readout_proc,    55,  546, 740, 8,   0,  0,  0,             0,      ED_LOWER_VIEW,   0,          NULL,             NULL,           NULL },
   { d_view_keys_proc,  0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
   { d_keyboard_proc,   0,   0,   0,   0,   0,  0,  ctrl_key('e'), 0,      0,               0,          CMD(select_area), NULL,           NULL },
   { d_journal_line_proc, 200, 2,  596, 8,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
   { d_start_file_proc, 0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
   { d_idle_yield_proc, 0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
   { NULL,              0,   0,   0,   0,   0,  0,  0,             0,      0,               0,          NULL,             NULL,           NULL },
};

// Whether the views are held for an open menu of the bar.
static bool menu_held = false;

// Wraps the library's menu bar with a nested_begin and nested_end pair around the time a menu is
// open. The pair spans several messages: begin is called at the message that opens the menu, and
// end at the first idle pass afterwards.
int d_menu_bar_proc(int msg, DIALOG* d, int c)
{
   // The editor's loop gives idle passes again only once no menu is open.
   if ((msg == MSG_IDLE || msg == MSG_END) && menu_held) {
      // MSG_END counts as well as MSG_IDLE because the dialog can close straight from a menu, with
      // no idle pass in between. Without it the hold would outlast the window.
      menu_held = false;
      nested_end();
   }
   // Done before d_menu_proc sees the message, so that a menu opened by this very message already
   // shows the right items disabled and checked.
   update_edit_menu();
   // Once a pass: the journal keeps the cursors where they now stand.
   if (msg == MSG_IDLE) {
      CURSORS now;
      editor_cursors(&now);
      journal_cursors(&now);
   }
   // d_menu_proc comes back while the menu it opened is still on the screen, which is why the hold
   // cannot simply be put around this call.
   int r = d_menu_proc(msg, d, c);
   // A key opens a menu only if d_menu_proc used it, so an unrelated key leaves the views alone.
   // One opening may bring both MSG_GOTMOUSE and MSG_CLICK; the test of menu_held below keeps that
   // to a single nested_begin, matched by the single nested_end.
   bool opened = msg == MSG_GOTMOUSE || msg == MSG_CLICK || (msg == MSG_XCHAR && (r & D_USED_CHAR));
   if (opened && !menu_held) {
      menu_held = true;
      nested_begin();
   }
   return r;
}

// Asks before closing and gives D_CLOSE for Yes, which ends the editor's loop; the other answer
// gives D_O_K and the loop goes on. The q button, the File menu and the window's close button all
// come through here.
int quit(void)
{
   // With unsaved sound the question says how much, and that the journal
   // keeps it for the next start.
   char amount[32], how_much[80];
   long long unsaved = unsaved_bytes();
   // Samples take two bytes each, so the byte count is halved before it is turned into time: 96000
   // unsaved bytes are 48000 samples.
   format_tenths(amount, sizeof amount, samples_to_ms(unsaved / 2));
   snprintf(how_much, sizeof how_much, "%s of sound is not saved:", amount);
   // With nothing unsaved both extra lines are NULL and the box asks the bare question.
   const char* s2 = unsaved > 0 ? how_much : NULL;
   const char* s3 = unsaved > 0 ? "it will be offered at the next start" : NULL;
   if (nested_alert("Really Quit?", s2, s3, "&Yes", "&No", 'y', 'n') == 1)
      return D_CLOSE;
   return D_O_K;
}

// Set by the close button on the library's thread; read and cleared on the
// editor's. A request made while the Quit question is open is answered by it.
static std::atomic<bool> close_requested{false};

// Runs on the library's thread, so it opens no box and touches no dialog state; it only leaves a
// request for the editor's own thread.
void editor_close_button(void)
{
   // The flag goes up before the wake-up call. The other way round, the loop could wake, find no
   // request and go back to waiting.
   close_requested = true;
   wake_dialog_loop();
}

// Called at the end of each idle pass by d_idle_yield_proc, which hands the result on to the
// dialog loop, so that D_CLOSE from quit closes the window.
int answer_close_button(void)
{
   if (!close_requested)
      return D_O_K;
   // The request is cleared after the question and not before it, so a second press of the close
   // button meanwhile does not bring the question up again after a No.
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
   // The tone is played between nested_begin and nested_end, the same hold that an open menu puts
   // on the views.
   nested_begin();
   play_test_tone();
   nested_end();
   return D_O_K;
}

// Gives back the two view buffers, the clipboard, their markers and the history. Each pointer is
// set to NULL and each size to zero with its free, so a second call does no harm and later readers
// find empty buffers. No stream may still be reading the samples when this is called.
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
   markers_free(&buffer_marks[0]);
   markers_free(&buffer_marks[1]);
   markers_free(&clipboard_marks);
}

// ---------------------------------------------------------------- the session

// A command changed a buffer while the journal had failed: its alert is
// due at the end of the pass.
static bool journal_alert_due = false;

// The history's listener: every change goes to the journal.
static void journal_step(int which, int at, int removed, const char* data, int n)
{
   // Only a flag is set, because this runs in the middle of a command that is still changing its
   // buffer; d_idle_yield_proc shows the alert afterwards. Undo and Redo put their own listener in
   // place for one step, and that one passes each splice on to here.
   if (journal_failed())
      journal_alert_due = true;
   journal_change(which, at, removed, data, n);
   note_session();
}

// ---------------------------------------------------------------- the journal's line

static char journal_line[128];

// The row stays blank until the journal fails, then shows one red line that remains until the
// window closes. The text is kept in the static journal_line, since dp points at it and later
// redraws read it again.
int d_journal_line_proc(int msg, DIALOG* d, int)
{
   switch (msg) {
      case MSG_START: {
         d->fg = makecol(255, 0, 0);
         d->bg = makecol(255, 255, 255);
         d->dp = journal_line;
         journal_line[0] = '\0';
         // Right of the menus, which the bar has measured by now.
         const DIALOG& bar = editor_dialog[ED_MENU];
         // The right edge is kept while the left one moves. The table gives x 200 and w 596, so
         // the edge is 796; with a bar 230 pixels wide from x 0, x becomes 238 and w 558. A bar
         // that reaches past the edge gives a width of 0, not a negative one.
         int right = d->x + d->w;
         d->x = std::max(d->x, bar.x + bar.w + 8);
         d->w = std::max(0, right - d->x);
         break;
      }
      case MSG_IDLE:
         // The journal fails on its own thread, at any time: the line tells
         // at the next pass, and why.
         if (journal_failed() && !journal_line[0]) {
            // Built once, as the test above fails when journal_line holds text. Each round of the
            // loop below takes four characters off and adds three dots, a net loss of one:
            // "abcdefgh" becomes "abcd...", then "abc...". It stops at four characters even if
            // those are still too wide.
            std::string text = "The session journal cannot be written: " + journal_failure();
            // What the row has room for; a longer reason loses its end.
            while (text.size() > 4 && text_length(font, text.c_str()) > d->w)
               text = text.substr(0, text.size() - 4) + "...";
            // A text that fits the row but not the array is cut to 127 characters, with the
            // terminating zero still in place.
            snprintf(journal_line, sizeof journal_line, "%s", text.c_str());
            d->flags |= D_DIRTY;
         }
         break;
      case MSG_DRAW:
         if (journal_line[0]) {
            // The background is filled only when there is a text, so the empty row paints nothing
            // over the bar. The filled part covers the row's full width, while the text ends at
            // its right edge.
            rectfill(screen, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
            textout_right_ex(screen, font, journal_line, d->x + d->w, d->y, d->fg, d->bg);
         }
         break;
   }
   return D_O_K;
}

// Runs one whole session of the editor and returns when the window has closed. The order of the
// calls matters on both sides of do_dialog: recovery comes before the listeners are set, and the
// listeners are removed before the buffers are torn down.
void editor_window(void)
{
   const char* every = getenv("QUORBLET_REDRAW_EVERY_PASS");
   // Only the exact value "1" turns this on; an unset variable or any other text leaves it off.
   redraw_every_pass = every && strcmp(every, "1") == 0;
   init_dialog_colors(editor_dialog);
   note_opened();
   note_saved();
   journal_offer_recovery();
   note_session();
   // Set after journal_offer_recovery has returned, so history steps made during the recovery do
   // not pass through journal_step. From here on each splice and marker change is reported to the
   // journal.
   history_listener = journal_step;
   history_marks_listener = journal_markers;
   journal_alert_due = false;
   // With -1 no object is given the input focus at the start. The call returns once an object has
   // answered D_CLOSE or the dialog is left in another way.
   do_dialog(editor_dialog, -1);
   // Both listeners go before free_sound_buffers clears the history, so that taking the session
   // down is not recorded as if the user had edited it.
   history_listener = NULL;
   history_marks_listener = NULL;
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

// May be called before there is a window: the problem is only stored, and the first idle pass
// tells it. Several are told in the order they were noted.
void note_startup_problem(const std::string& heading, const std::string& reason)
{
   startup_problems.push_back({heading, reason});
}

// Called at every idle pass. The list is emptied once its alerts have been answered, so each
// problem is told once and later passes find nothing to do.
void tell_startup_problems(void)
{
   for (const STARTUPPROBLEM& p : startup_problems)
      nested_alert(p.heading.c_str(), "", p.reason.c_str(), "Ok", NULL, 0, 0);
   startup_problems.clear();
}

// ---------------------------------------------------------------- idle passes

void (*editor_shown_hook)(void) = NULL;
// Whether this run of the window has had its first idle pass; set back at MSG_START, so
// editor_shown_hook is called once for each run.
static bool editor_shown = false;

// Ends each pass of the editor's loop: it waits for input so that an idle editor does not keep the
// processor busy, then does what commands and other threads have left for later.
int d_idle_yield_proc(int msg, DIALOG*, int)
{
   switch (msg) {
      case MSG_START:
         editor_shown = false;
         background_loop_started();
         break;
      case MSG_DRAW:
         // The last row: the editor's frame is drawn whole.
         background_frame_drawn();
         break;
      case MSG_IDLE:
         if (!editor_shown) {
            editor_shown = true;
            if (editor_shown_hook)
               editor_shown_hook();
         }
         // Work reported by take_idle_work makes the wait zero, so the next pass follows at once.
         // Otherwise the wait depends on what the streams need and on how long ago the last input
         // came. The steps below run after the wait, so they see a close request that ended it.
         wait_for_input(take_idle_work() ? 0 : idle_wait_ms(streams_wait_ms(), ms_since_input()));
         tell_startup_problems();
         update_window_title();
         if (journal_alert_due) {
            // Cleared before the alert is shown, so that a change noted while the alert is open is
            // not lost with it and raises its own at a later pass.
            journal_alert_due = false;
            journal_warn();
         }
         return answer_close_button();
   }
   return D_O_K;
}

// ---------------------------------------------------------------- the Edit menu

int capture_key(void)
{
   // Ctrl+A gives the same character with and without Shift, so one keyboard row serves both
   // commands and the shift state decides between them.
   return key_shifts & KB_SHIFT_FLAG ? select_all() : capture();
}

// Brings the disabled and checked flags in line with the present state. It is called for each
// message to the bar, so it must stay cheap and must not open anything.
void update_edit_menu(void)
{
   // edit_view gives a row number, and that row's dp3 is the address of its buffer's size, so full
   // speaks of the current view alone.
   bool full = *(int*)editor_dialog[edit_view()].dp3 > 0, clip = clipboard_buffer_size > 0;
   // The entries follow the order of editmenu, one for each item, and both must change together.
   // Paste and Paste at Sel a depend on the clipboard only: with an empty view and a filled
   // clipboard they are enabled, while Cut, Copy, Delete, Clear and Select all are not.
   const bool can[EDIT_END] = {history_can_undo(), history_can_redo(), full, full, clip, clip, full, full, full};
   for (int i = 0; i < EDIT_END; i++) {
      if (can[i])
         editmenu[i].flags &= ~D_DISABLED;
      else
         editmenu[i].flags |= D_DISABLED;
   }
   // View > Samples is checked while the readouts give sample numbers.
   if (readout_in_samples)
      viewmenu[VIEW_SAMPLES_ITEM].flags |= D_SELECTED;
   else
      viewmenu[VIEW_SAMPLES_ITEM].flags &= ~D_SELECTED;
   // View > Skip silences while they are skipped, and the speed played at.
   if (skip_silences)
      viewmenu[VIEW_SKIP_ITEM].flags |= D_SELECTED;
   else
      viewmenu[VIEW_SKIP_ITEM].flags &= ~D_SELECTED;
   // The speeds act as a set of which one at most is checked: when speed_step_of gives 4, the item
   // "1.5x" gets the mark and the others lose theirs.
   for (int k = 0; k < SPEED_STEP_COUNT; k++) {
      if (k == speed_step_of(play_speed))
         speedmenu[k].flags |= D_SELECTED;
      else
         speedmenu[k].flags &= ~D_SELECTED;
   }
}
