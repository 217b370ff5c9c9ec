// The editor window: its dialog table and menus, the waveform views, the
// playback objects, the clipboard and file commands.
#include "screen/editor.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/capture.h"
#include "screen/devices.h"
#include "screen/dialog_records.h"
#include "session/journal.h"
#include "programs/main.h"
#include "screen/nested.h"
#include "screen/progress.h"
#include "sound/sndhelp.h"
#include "sound/soundfile.h"
#include "platform/version.h"
#include "platform/waits.h"
#include "platform/x11_background.h"

char* second_buffer = NULL;
int second_buffer_size = 0;
char* clipboard_buffer = NULL;
int clipboard_buffer_size = 0;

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

static_assert(ED_UPPER_SELA - ED_UPPER_VIEW == VIEW_SELA && ED_LOWER_SELA - ED_LOWER_VIEW == VIEW_SELA);
static_assert(ED_UPPER_SELB - ED_UPPER_VIEW == VIEW_SELB && ED_LOWER_SELB - ED_LOWER_VIEW == VIEW_SELB);
static_assert(ED_UPPER_PLAYBACK - ED_UPPER_VIEW == VIEW_PLAYBACK
              && ED_LOWER_PLAYBACK - ED_LOWER_VIEW == VIEW_PLAYBACK);

DIALOG* view_slider(int view_row, int which)
{
   return &editor_dialog[view_row + which];
}

// ---------------------------------------------------------------- window

void init_dialog_colors(DIALOG* dlg)
{
   gui_fg_color = makecol(0, 0, 0);
   gui_mg_color = makecol(128, 128, 128);
   gui_bg_color = makecol(224, 224, 224);
   set_dialog_color(dlg, gui_fg_color, gui_bg_color);
   dlg[0].bg = makecol(255, 255, 255);
   for (int i = 1; dlg[i].proc; i++) {
      if (dlg[i].proc == d_text_proc || dlg[i].proc == d_ctext_proc || dlg[i].proc == d_rtext_proc)
         dlg[i].bg = dlg[0].bg;
   }
}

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

int my_button_proc(int msg, DIALOG* d, int c)
{
   int r = d_button_proc(msg, d, c);
   if (r == D_CLOSE && d->dp3) {
      d->flags ^= D_DIRTY;
      return reinterpret_cast<int (*)(void)>(d->dp3)();
   }
   return r;
}

int my_button_proc_ex(int msg, DIALOG* d, int c)
{
   int r = d_button_proc(msg, d, c);
   if (r == D_CLOSE && d->dp3) {
      d->flags ^= D_DIRTY;
      return reinterpret_cast<int (*)(DIALOG*)>(d->dp3)(d);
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

// The history's numbers for the first buffer just as it was opened and the
// second buffer as it was last saved.
static unsigned long opened_state = 0, saved_state = 0;

bool session_unsaved(void)
{
   return (buffer_size > 0 && history_state(0) != opened_state)
          || (second_buffer_size > 0 && history_state(1) != saved_state);
}

void note_session(void)
{
   journal_nothing_to_lose(!session_unsaved());
}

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
   opened_state = history_state(0);
   saved_state = history_state(1);
   journal_offer_recovery();
   note_session();
   history_listener = journal_step;
   do_dialog(editor_dialog, -1);
   history_listener = NULL;
   journal_end();
   // Every playback object has stopped its stream at MSG_END by now.
   free_sound_buffers();
}

// ---------------------------------------------------------------- arithmetic

unsigned int xtosample(unsigned int x, unsigned int limit, unsigned int width)
{
   return (unsigned int)((unsigned long long)x * limit / width);
}

void selection_area(unsigned int sela, unsigned int selb, unsigned int n, unsigned int width,
                    unsigned int* begin, unsigned int* end)
{
   unsigned int selmin = sela < selb ? sela : selb;
   unsigned int selmax = sela < selb ? selb : sela;
   *begin = xtosample(selmin, n, width);
   *end = xtosample(selmax + 1, n, width);
}

// ---------------------------------------------------------------- idle passes

// Set by a view or playback object that found work on this idle pass; the
// yield object at the end of the table reads and clears it.
static bool idle_work = false;

void note_idle_work(void)
{
   idle_work = true;
}

// How long a pass without work may wait for the streams: until the first
// of them will want its next buffer; TICK_MS when none plays.
static unsigned int streams_wait_ms(void);

int d_idle_yield_proc(int msg, DIALOG*, int)
{
   switch (msg) {
      case MSG_START:
         background_loop_started();
         break;
      case MSG_IDLE:
         wait_for_input(idle_work ? 0 : idle_wait_ms(streams_wait_ms(), ms_since_input()));
         idle_work = false;
         tell_startup_problems();
         return answer_close_button();
   }
   return D_O_K;
}

// ---------------------------------------------------------------- playback

int refill_stream_buffer(unsigned char* out, const unsigned short* data, int n, int* pos, int* end)
{
   if (*end > n)
      *end = n;
   if (*pos > *end)
      *pos = *end;
   int length = *end - *pos;
   if (length > STREAMINGSIZE)
      length = STREAMINGSIZE;
   memset(out, 127, STREAMINGLIMIT);
   if (length <= 0)
      return 0;
   memcpy(out, data + *pos, (size_t)length * 2);
   *pos += STREAMINGSIZE;
   if (*pos > *end)
      *pos = *end;
   return length;
}

int playback_slider_position(int pos, int n, int width, int max)
{
   if (n <= 0)
      return 0;
   int v = (int)xtosample((unsigned int)pos, (unsigned int)width, (unsigned int)n);
   return v > max ? max : v;
}

int stream_parts(const AUDIOSTREAM* st)
{
   return 2 * (st->bufcount > 0 ? st->bufcount : 1);
}

int sounding_sample(const PLAYBACKSTATE* pbs, int pos, int len, int fallback)
{
   if (pos < 0 || len <= 0 || pbs->parts > STREAM_PARTS_MAX || pos >= pbs->parts * len)
      return fallback;
   int part = pos / len, offset = pos % len;
   int count = pbs->part_count[part];
   return pbs->part_start[part] + (offset < count ? offset : count);
}

static const int PLAYER_ROWS[] = {ED_UPPER_PLAYER, ED_LOWER_PLAYER};

static PLAYBACKSTATE* player_state(int row)
{
   return (PLAYBACKSTATE*)editor_dialog[row].dp;
}

// Marks the voice as seen moving now.
static void watch_from_now(PLAYBACKSTATE* pbs)
{
   pbs->watch_position = voice_get_position(pbs->stream->voice);
   pbs->watch_tick = pbs->watch_seen = frame_counter;
}

// Starts a stream for the object d at its position. Its buffers count as
// holding nothing yet, so until the first refill the position sounds.
static void new_stream(DIALOG* d, PLAYBACKSTATE* pbs)
{
   pbs->stream = play_audio_stream(STREAMINGSIZE, 16, FALSE, 11025, 255, 128);
   pbs->last_part = -1;
   pbs->held = false;
   pbs->parts = pbs->stream ? stream_parts(pbs->stream) : 2;
   for (int k = 0; k < STREAM_PARTS_MAX; k++) {
      pbs->part_start[k] = d->d1;
      pbs->part_count[k] = 0;
   }
   if (pbs->stream)
      watch_from_now(pbs);
}

// The view's Playback cursor (and so its slider) on the object's position.
static void move_playback_slider(DIALOG* d, PLAYBACKSTATE* pbs)
{
   set_view_cursor(pbs->waveform_index, VIEW_PLAYBACK, (unsigned int)d->d1);
}

// Stops the stream with the position on the sample it was sounding, so that
// a resume goes on from there, and the Playback slider shows that place.
static void halt_stream(DIALOG* d, PLAYBACKSTATE* pbs)
{
   AUDIOSTREAM* st = pbs->stream;
   d->d1 = sounding_sample(pbs, voice_get_position(st->voice), st->len, d->d1);
   stop_audio_stream(st);
   pbs->stream = NULL;
   pbs->held = false;
   move_playback_slider(d, pbs);
}

// A voice that has not moved for this many ticks (1.25 to 1.5 s) while it
// was looked at all along plays on an output that no longer advances: its
// sound server has gone. After a pause in the looking (the loop was busy
// elsewhere) the voice may have come round to the same place: the watch
// begins afresh.
enum { STALL_TICKS = 6 };

static bool stalled(PLAYBACKSTATE* pbs)
{
   int pos = voice_get_position(pbs->stream->voice);
   int now = frame_counter;
   bool watched = now - pbs->watch_seen <= 1;
   pbs->watch_seen = now;
   if (pos != pbs->watch_position || !watched) {
      pbs->watch_position = pos;
      pbs->watch_tick = now;
      return false;
   }
   return now - pbs->watch_tick >= STALL_TICKS;
}

static void couldnt_begin(void)
{
   nested_alert("Playback", "", "Couldn't begin", "Ok I'll try again", NULL, 0, 0);
}

// The sound was lost: stops the views that play on it at the sample they
// were sounding, opens the sound again and lets them go on from there.
// When it cannot be opened they stay stopped (Pause resumes them once it
// can), and with tell set the user hears of it.
static bool recover_sound(bool tell)
{
   bool was_playing[2];
   for (int i = 0; i < 2; i++) {
      PLAYBACKSTATE* pbs = player_state(PLAYER_ROWS[i]);
      was_playing[i] = pbs && pbs->stream;
      if (was_playing[i])
         halt_stream(&editor_dialog[PLAYER_ROWS[i]], pbs);
   }
   if (reopen_sound() != 0) {
      if (tell && (was_playing[0] || was_playing[1]))
         couldnt_begin();
      return false;
   }
   for (int i = 0; i < 2; i++)
      if (was_playing[i])
         new_stream(&editor_dialog[PLAYER_ROWS[i]], player_state(PLAYER_ROWS[i]));
   return true;
}

bool sound_ready(void)
{
   return (!sound_lost() && sound_output_up()) || recover_sound(false);
}

// A stream for the object d at its position, on a sound that is up: none
// while the sound is lost and cannot be opened again.
static void start_stream(DIALOG* d, PLAYBACKSTATE* pbs)
{
   pbs->stream = NULL;
   if (sound_ready())
      new_stream(d, pbs);
}

// Which of the stream's buffers out is (-1 when none of those followed).
static int part_of(const PLAYBACKSTATE* pbs, const unsigned char* out)
{
   AUDIOSTREAM* st = pbs->stream;
   long offset = (long)(out - (const unsigned char*)st->samp->data) / ((long)st->len * 2);
   return offset < 0 || offset >= pbs->parts || offset >= STREAM_PARTS_MAX ? -1 : (int)offset;
}

// The library's stream asks for the buffers of one half of its sample once
// its voice has gone on into the other half. So the area's last samples
// have been heard only when the stream asks again for the buffer that holds
// them: until then every refill that finds the area finished hands over a
// buffer of 127, and that one stops the stream. A stream that was given no
// samples at all stops at once.
static void refill(DIALOG* d, PLAYBACKSTATE* pbs)
{
   unsigned char* out = (unsigned char*)get_audio_stream_buffer(pbs->stream);
   if (!out)
      return;
   idle_work = true;
   int n = *pbs->buffer_size / 2;
   int copied = refill_stream_buffer(out, (const unsigned short*)*pbs->buffer, n, &d->d1, &d->d2);
   int part = part_of(pbs, out);
   if (part >= 0) {
      pbs->part_start[part] = d->d1 - copied;
      pbs->part_count[part] = copied;
   }
   free_audio_stream_buffer(pbs->stream);
   if (copied == 0) {
      if (pbs->last_part < 0 || part == pbs->last_part) {
         stop_audio_stream(pbs->stream);
         pbs->stream = NULL;
      }
      return;
   }
   pbs->last_part = part;
   move_playback_slider(d, pbs);
}

static unsigned int streams_wait_ms(void)
{
   unsigned int ms = TICK_MS;
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      if (pbs && pbs->stream && !pbs->held) {
         AUDIOSTREAM* st = pbs->stream;
         unsigned int w = stream_wait_ms(voice_get_position(st->voice), st->len, stream_parts(st), 11025);
         if (w < ms)
            ms = w;
      }
   }
   return ms;
}

void hold_playback(void)
{
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      if (pbs && pbs->stream && !pbs->held) {
         voice_stop(pbs->stream->voice);
         pbs->held = true;
      }
   }
}

void release_playback(void)
{
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      if (pbs && pbs->stream && pbs->held) {
         voice_start(pbs->stream->voice);
         pbs->held = false;
         watch_from_now(pbs);
      }
   }
}

int d_playback_proc(int msg, DIALOG* d, int)
{
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)d->dp;
   switch (msg) {
      case MSG_START:
         pbs = (PLAYBACKSTATE*)calloc(1, sizeof(PLAYBACKSTATE));
         // Without its record the object stays inert: Play, Pause and Stop
         // then do nothing for it.
         if (pbs) {
            pbs->waveform_index = d->d1;
            pbs->buffer = (char**)d->dp2;
            pbs->buffer_size = (int*)d->dp3;
            pbs->stream = NULL;
         }
         d->dp = pbs;
         d->d1 = 0;
         d->d2 = 0;
         break;
      case MSG_END:
         if (pbs && pbs->stream)
            stop_audio_stream(pbs->stream);
         free(pbs);
         d->dp = NULL;
         break;
      case MSG_IDLE:
         if (pbs && pbs->stream && (sound_lost() || stalled(pbs))) {
            mark_sound_lost();
            recover_sound(true);
         } else if (pbs && pbs->stream) {
            refill(d, pbs);
         }
         break;
   }
   return D_O_K;
}

int play(DIALOG* d)
{
   DIALOG* obj = &editor_dialog[d->d1];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (!pbs || pbs->stream)
      return D_O_K;
   set_current_view(pbs->waveform_index);
   unsigned int begin, end;
   view_area(pbs->waveform_index, &begin, &end);
   obj->d1 = (int)begin;
   obj->d2 = (int)end;

   // An output that was removed while nothing sounded is installed before
   // the box, so that the sound server has its stream running by the time
   // the box is answered. A lost sound is tried once, after it, as before.
   if (!sound_lost() && !sound_output_up())
      sound_ready();
   char area[64], times[64];
   usprintf(area, "%d %d", (int)begin, (int)end);
   area_times(times, sizeof times, begin, end);
   nested_alert("Playing area", times, area, "Ok", NULL, 0, 0);

   start_stream(obj, pbs);
   if (!pbs->stream)
      couldnt_begin();
   return D_O_K;
}

void area_times(char* out, int size, unsigned int begin, unsigned int end)
{
   char from[32], to[32];
   format_time(from, sizeof from, samples_to_ms(begin));
   format_time(to, sizeof to, samples_to_ms(end));
   snprintf(out, (size_t)size, "%s to %s", from, to);
}

int pause(DIALOG* d)
{
   DIALOG* obj = &editor_dialog[d->d1];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (!pbs)
      return D_O_K;
   if (pbs->stream)
      halt_stream(obj, pbs);
   else
      start_stream(obj, pbs);
   return D_O_K;
}

int stop(DIALOG* d)
{
   DIALOG* obj = &editor_dialog[d->d1];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (pbs && pbs->stream)
      halt_stream(obj, pbs);
   return D_O_K;
}

int play_view(int view_row)
{
   DIALOG* obj = &editor_dialog[view_row == ED_LOWER_VIEW ? ED_LOWER_PLAYER : ED_UPPER_PLAYER];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (!pbs)
      return D_O_K;
   if (pbs->stream) {
      halt_stream(obj, pbs);
      return D_O_K;
   }
   unsigned int begin, end;
   view_area(view_row, &begin, &end);
   unsigned int from = view_cursor(view_row, VIEW_PLAYBACK);
   obj->d1 = (int)from;
   obj->d2 = (int)(from < end ? end : (unsigned int)(*pbs->buffer_size / 2));
   start_stream(obj, pbs);
   if (!pbs->stream)
      couldnt_begin();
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

void editor_cursors(CURSORS* c)
{
   memset(c, 0, sizeof *c);
   for (int v = 0; v < HISTORY_BUFFERS; v++) {
      VIEWPLACE p = view_place(VIEW_ROWS[v]);
      for (int k = 0; k < HISTORY_SLIDERS; k++)
         c->pos[v][k] = view_slider(VIEW_ROWS[v], VIEW_SELA + k)->d2;
      c->sample[v][0] = p.sela, c->sample[v][1] = p.selb, c->sample[v][2] = p.playback;
      c->shown[v][0] = p.stretch.whole ? 0 : p.stretch.start;
      c->shown[v][1] = p.stretch.whole ? 0 : p.stretch.span;
      c->length[v] = (unsigned int)(view_size(VIEW_ROWS[v]) / 2);
   }
   c->exact = 1;
}

// The sliders of c under the views whose bits are set in views (1 the
// upper, 2 the lower), each marked for redrawing.
static void put_sliders_back(const CURSORS* c, int views)
{
   for (int v = 0; v < HISTORY_BUFFERS; v++)
      if (views & (1 << v))
         for (int k = 0; k < HISTORY_SLIDERS; k++) {
            DIALOG* slider = view_slider(VIEW_ROWS[v], VIEW_SELA + k);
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
      if (!c->exact || c->length[v] != (unsigned int)(view_size(VIEW_ROWS[v]) / 2)) {
         view_buffer_changed(VIEW_ROWS[v]);
         continue;
      }
      VIEWPLACE p{c->sample[v][0], c->sample[v][1], c->sample[v][2],
                  STRETCH{c->shown[v][1] == 0, c->shown[v][0], c->shown[v][1]}};
      set_view_place(VIEW_ROWS[v], &p);
   }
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
         opened_state = history_state(0);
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
      saved_state = history_state(1);
      note_session();
   }
   return D_O_K;
}
