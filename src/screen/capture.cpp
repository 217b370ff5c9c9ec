// The capture window: a live scope of the sound input, and the recording
// into the first sound buffer, and a take thrown away only when the user says so.
#include "screen/capture.h"

#include <poll.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/alsa_input_driver.h"
#include "platform/waits.h"
#include "platform/x11_background.h"
#include "screen/boxes.h"
#include "screen/devices.h"
#include "screen/dialog_records.h"
#include "screen/editor_rows.h"
#include "screen/marker_commands.h"
#include "screen/nested.h"
#include "screen/playback.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/journal.h"
#include "session/unsaved.h"
#include "sound/sound_device.h"

bool capturing = false;
unsigned short* scratch_buffer = NULL;
int scratch_buffer_size = 0;
char samples_as_seconds[SECONDS_TEXT_SIZE];
int capture_start_size = 0;
// The longest seconds line drawn since the window opened: a shorter one is
// padded to it with spaces, so that nothing of the longer one stays.
static size_t seconds_shown = 0;
char samples_as_text[20];
METERSTATE capture_meter;

// The frame reaches as far to the left of the window's objects as to their
// right, so that centring leaves them where they always stood; the meter and
// its lamp stand in the strip on the left, beside the scope.
DIALOG capture_dialog[CAP_ROWS] = {
   /* proc              x    y    w    h    fg bg key  flags                 d1 d2 dp                         dp2   dp3 */
   { d_shadow_box_proc, -80, 0,   760, 200, 0, 0, 0,   0,                    0, 0, NULL,                      NULL, NULL },
   { d_ctext_proc,      10,  10,  580, 180, 0, 0, 0,   0,                    0, 0, TEXT("Capture waveform"),  NULL, NULL },
   { d_text_proc,       20,  50,  0,   0,   0, 0, 0,   0,                    0, 0, TEXT("Seconds captured:"), NULL, NULL },
   { d_text_proc,       164, 50,  0,   0,   0, 0, 0,   0,                    0, 0, TEXT("0:00.000 new, 0:00.000 in all"), NULL, NULL },
   { d_text_proc,       20,  70,  0,   0,   0, 0, 0,   0,                    0, 0, TEXT("Size of buffer:"),   NULL, NULL },
   { d_rtext_proc,      240, 70,  0,   0,   0, 0, 0,   0,                    0, 0, TEXT("00000000000"),       NULL, NULL },
   { my_button_proc,    430, 50,  160, 20,  0, 0, 's', D_EXIT,               0, 0, TEXT("&Start"),            NULL, CMD(start) },
   { my_button_proc,    430, 80,  160, 20,  0, 0, 't', D_EXIT | D_DISABLED,  0, 0, TEXT("S&top"),             NULL, CMD(stop) },
   { my_button_proc,    430, 140, 160, 20,  0, 0, 'd', D_EXIT,               0, 0, TEXT("&Done"),             NULL, CMD(done) },
   { my_button_proc,    430, 170, 160, 20,  0, 0, 'c', D_EXIT,               0, 0, TEXT("&Cancel"),           NULL, CMD(cancel) },
   { d_capture_proc,    20,  90,  390, 90,  0, 0, 0,   0,                    0, 0, NULL,                      NULL, NULL },
   { d_journal_proc,    20,  30,  560, 8,   0, 0, 0,   0,                    0, 0, TEXT(""),                  NULL, NULL },
   { d_meter_proc,      -70, 26,  76,  164, 0, 0, 0,   0,                    0, 0, &capture_meter,            NULL, NULL },
   { d_clip_lamp_proc,  -52, 10,  40,  12,  0, 0, 0,   0,                    0, 0, &capture_meter,            NULL, NULL },
   { my_button_proc,    430, 110, 160, 20,  0, 0, 'v', D_EXIT,               0, 0, TEXT("Sound de&vices..."), NULL, CMD(capture_devices) },
   { NULL,              0,   0,   0,   0,   0, 0, 0,   0,                    0, 0, NULL,                      NULL, NULL },
};

// ---------------------------------------------------------------- texts and scope

void update_display(void)
{
   // What this capture added and the whole buffer, in 16-bit samples, as
   // the views write times.
   char added[24], whole[24];
   int start = capture_start_size < buffer_size ? capture_start_size : buffer_size;
   format_time(added, sizeof added, samples_to_ms((buffer_size - start) / 2));
   format_time(whole, sizeof whole, samples_to_ms(buffer_size / 2));
   usprintf(samples_as_seconds, "%s new, %s in all", added, whole);
   size_t length = strlen(samples_as_seconds);
   if (length < seconds_shown && seconds_shown < sizeof samples_as_seconds) {
      memset(samples_as_seconds + length, ' ', seconds_shown - length);
      samples_as_seconds[seconds_shown] = '\0';
   }
   seconds_shown = strlen(samples_as_seconds);
   usprintf(samples_as_text, "%dk", buffer_size / 1024);
   capture_dialog[CAP_SECONDS].dp = samples_as_seconds;
   capture_dialog[CAP_SIZE].dp = samples_as_text;
   capture_dialog[CAP_SECONDS].flags |= D_DIRTY;
   capture_dialog[CAP_SIZE].flags |= D_DIRTY;
}

void draw_scope_column(BITMAP* bmp, int i, unsigned short s, int fg, int bg)
{
   int h = bmp->h;
   int m = h / 2;
   int y = (int)s * h / 65535;
   if (s < 0x8000) {
      vline(bmp, i, 0, y - 1, bg);
      vline(bmp, i, y, m, fg);
      vline(bmp, i, m + 1, h, bg);
   } else {
      vline(bmp, i, 0, m - 1, bg);
      vline(bmp, i, m, y, fg);
      vline(bmp, i, y + 1, h, bg);
   }
}

// The first n columns of the scope for the samples s, as draw_scope_column
// draws each: the background at once, then each column's bar alone (a
// column drawn whole costs a call per row of it, 11 times a second).
static void draw_scope(BITMAP* bmp, const unsigned short* s, int n, int fg, int bg)
{
   if (n <= 0)
      return;
   int h = bmp->h;
   int m = h / 2;
   rectfill(bmp, 0, 0, n - 1, h - 1, bg);
   for (int i = 0; i < n; i++) {
      int y = (int)s[i] * h / 65535;
      if (s[i] < 0x8000)
         vline(bmp, i, y, m, fg);
      else
         vline(bmp, i, m, y, fg);
   }
}

// What the scope on the screen shows: each column's row (the end of its
// bar away from the centre line), for the columns drawn whole by the last
// MSG_DRAW; none before it. A block draws only the columns whose bar moved,
// at most SCOPE_DRAWS_PER_S times a second; one that comes sooner waits
// for a later pass.
enum { SCOPE_MAX_W = 1024 };
constexpr double SCOPE_DRAWS_PER_S = 20.0;
static short scope_rows[SCOPE_MAX_W];
static int scope_known = 0;             // columns whose row is known
static double scope_drawn_ms = -1e9;    // when the scope was last drawn
static bool scope_pending = false;      // a block came that is not drawn yet

static int scope_row(unsigned short s, int h)
{
   return (int)s * h / 65535;
}

// Draws the columns of the latest block whose bars differ from the screen's
// and puts only their span on the screen; returns whether anything was.
static bool draw_scope_changes(DIALOG* d)
{
   BITMAP* bmp = (BITMAP*)d->dp;
   int n = scratch_buffer_size / 2;
   if (n > scope_known)
      n = scope_known;
   int lo = n, hi = -1;
   for (int i = 0; i < n; i++) {
      int y = scope_row(scratch_buffer[i], bmp->h);
      if (y == scope_rows[i])
         continue;
      draw_scope_column(bmp, i, scratch_buffer[i], d->fg, d->bg);
      scope_rows[i] = (short)y;
      lo = i < lo ? i : lo;
      hi = i;
   }
   if (hi < lo)
      return false;
   scare_mouse_area(d->x + lo, d->y, hi - lo + 1, d->h);
   blit(bmp, screen, lo, 0, d->x + lo, d->y, hi - lo + 1, d->h);
   unscare_mouse();
   return true;
}

// The scope after a block came (block set) or on a pass without one: the
// changed columns drawn when a drawing is due.
static void update_scope(DIALOG* d, bool block)
{
   scope_pending |= block;
   if (!scope_pending || !d->dp)
      return;
   if (scope_known == 0) {
      d->flags |= D_DIRTY;   // never drawn whole yet
      scope_pending = false;
      return;
   }
   double now = monotonic_ms();
   if (now - scope_drawn_ms < 1000.0 / SCOPE_DRAWS_PER_S - 1e-6)
      return;
   scope_pending = false;
   if (draw_scope_changes(d))
      scope_drawn_ms = now;
}

// ---------------------------------------------------------------- recording

// Enables Stop and disables Start while recording, the other way round
// otherwise, and tells the meter. Neither button is marked for redrawing.
static void set_recording_buttons(bool recording)
{
   capture_dialog[CAP_METER].d1 = recording;
   capture_meter.changed = true;
   if (recording) {
      capture_dialog[CAP_START].flags |= D_DISABLED;
      capture_dialog[CAP_STOP].flags &= ~D_DISABLED;
      capture_dialog[CAP_DEVICES].flags |= D_DISABLED;
   } else {
      capture_dialog[CAP_STOP].flags |= D_DISABLED;
      capture_dialog[CAP_START].flags &= ~D_DISABLED;
      capture_dialog[CAP_DEVICES].flags &= ~D_DISABLED;
   }
   capture_dialog[CAP_DEVICES].flags |= D_DIRTY;
}

// Appends the latest input block to the first buffer. When the buffer cannot
// grow, it stays as it was, recording stops and the user is told.
static void append_block(void)
{
   char* grown = NULL;
   if (buffer_size <= INT_MAX - scratch_buffer_size)
      grown = (char*)realloc(buffer, (size_t)buffer_size + (size_t)scratch_buffer_size);
   if (!grown) {
      capturing = false;
      set_recording_buttons(false);
      capture_dialog[CAP_START].flags |= D_DIRTY;
      capture_dialog[CAP_STOP].flags |= D_DIRTY;
      nested_alert("Recording stopped", "", "The buffer cannot hold any more sound", "Ok", NULL, 0, 0);
      return;
   }
   buffer = grown;
   memcpy(buffer + buffer_size, scratch_buffer, (size_t)scratch_buffer_size);
   buffer_size += scratch_buffer_size;
   journal_append(buffer + buffer_size - scratch_buffer_size, scratch_buffer_size);
   update_display();
}

// When the last input block came (ms) and the gap expected before the next.
static double last_block_ms = 0;
static double block_gap_ms = 0;

// Waits for the input's next block. On ALSA's descriptors when the input
// gives them, which wake once the block is whole (a tick at most, should
// they not); otherwise paced by the gap between blocks. A key or a click
// ends either at once.
static void wait_for_block(void)
{
   pollfd fds[4];
   int n = alsa_input_poll_fds(fds, 4);
   if (n > 0) {
      wait_for_input_or(idle_wait_ms(TICK_MS, ms_since_input()), fds, n);
      alsa_input_polled(fds, n);
      return;
   }
   double since = monotonic_ms() - last_block_ms;
   wait_for_input(idle_wait_ms(capture_wait_ms(since, block_gap_ms), ms_since_input()));
}

int d_capture_proc(int msg, DIALOG* d, int c)
{
   switch (msg) {
      case MSG_START:
         capture_start_size = buffer_size;
         seconds_shown = 0;
         last_block_ms = monotonic_ms();
         block_gap_ms = expected_block_gap_ms(1e9);
         d->bg = makecol(255, 255, 255);
         d->fg = makecol(255, 0, 0);
         update_display();
         meter_reset(&capture_meter);
         scratch_buffer_size = start_sound_input(11025, 16, 0);
         if (scratch_buffer_size <= 0) {
            allegro_message("sound card not capable of 8khz 16bit capture");
            return D_CLOSE;
         }
         scratch_buffer = (unsigned short*)malloc((size_t)scratch_buffer_size);
         if (!scratch_buffer) {
            nested_alert("Capture", "", "Not enough memory to start the sound input", "Ok", NULL, 0, 0);
            return D_CLOSE;
         }
         // The scope shows silence until the first block arrives.
         for (int i = 0; i < scratch_buffer_size / 2; i++)
            scratch_buffer[i] = 0x8000;
         // Without a scope bitmap the window still records; it shows no scope.
         scope_known = 0;
         scope_pending = false;
         d->dp = create_bitmap(d->w, d->h);
         if (d->dp)
            clear_to_color((BITMAP*)d->dp, d->bg);
         break;
      case MSG_END:
         stop_sound_input();
         free(scratch_buffer);
         scratch_buffer = NULL;
         if (d->dp)
            destroy_bitmap((BITMAP*)d->dp);
         d->dp = NULL;
         break;
      case MSG_DRAW: {
         BITMAP* bmp = (BITMAP*)d->dp;
         if (!bmp || !scratch_buffer)
            break;
         int n = scratch_buffer_size / 2;
         if (n > d->w)
            n = d->w;
         draw_scope(bmp, scratch_buffer, n, d->fg, d->bg);
         blit(bmp, screen, 0, 0, d->x, d->y, d->w, d->h);
         if (n > SCOPE_MAX_W)
            n = SCOPE_MAX_W;
         for (int i = 0; i < n; i++)
            scope_rows[i] = (short)scope_row(scratch_buffer[i], bmp->h);
         scope_known = n;
         scope_drawn_ms = monotonic_ms();
         scope_pending = false;
         break;
      }
      case MSG_XCHAR:
         if ((c & 0xff) == 27 || (c >> 8) == KEY_ESC)
            return capture_escape();
         // M marks the recording's end while it records.
         if (capturing && ((c & 0xff) == 'm' || (c & 0xff) == 'M') && !(key_shifts & (KB_CTRL_FLAG | KB_ALT_FLAG))) {
            mark_recording_end();
            return D_USED_CHAR;
         }
         break;
      case MSG_IDLE:
         // The scope shows the latest block: the columns that changed are
         // drawn when one came (a box closed over it has the whole put
         // back). Without one the window waits for the next, paced by the
         // input: most of the gap between blocks at once, then a
         // millisecond at a time. The driver holds seconds of sound, and
         // input that keeps blocks ready is never made to wait.
         if (scratch_buffer && read_sound_input(scratch_buffer)) {
            double now = monotonic_ms();
            block_gap_ms = expected_block_gap_ms(now - last_block_ms);
            last_block_ms = now;
            update_scope(d, true);
            meter_block(&capture_meter, scratch_buffer, scratch_buffer_size / 2, capturing);
            if (capturing)
               append_block();
         } else {
            if (scratch_buffer)
               update_scope(d, false);
            wait_for_block();
         }
         break;
   }
   return D_O_K;
}

// ---------------------------------------------------------------- the journal's line

const char JOURNAL_LINE[] = "The recording is not protected: a crash would lose it";

int d_journal_proc(int msg, DIALOG* d, int c)
{
   switch (msg) {
      case MSG_START:
         d->fg = makecol(255, 0, 0);
         d->bg = makecol(255, 255, 255);
         d->dp = TEXT("");
         [[fallthrough]];
      case MSG_IDLE:
         // The journal fails on its own thread, at any time: the line tells
         // at the next pass, without a box that would stop the input.
         if (journal_failed() && !((char*)d->dp)[0]) {
            d->dp = TEXT(JOURNAL_LINE);
            d->flags |= D_DIRTY;
         }
         break;
      case MSG_DRAW:
         return d_text_proc(msg, d, c);
   }
   return D_O_K;
}

// ---------------------------------------------------------------- buttons

// The pressed button is redrawn by my_button_proc; each marks the other.
int start(void)
{
   meter_start(&capture_meter);
   set_recording_buttons(true);
   capture_dialog[CAP_STOP].flags |= D_DIRTY;
   capturing = true;
   return D_O_K;
}

int stop(void)
{
   capturing = false;
   set_recording_buttons(false);
   capture_dialog[CAP_START].flags |= D_DIRTY;
   journal_warn();
   return D_O_K;
}

int capture_devices(void)
{
   sound_devices();
   // The box may have chosen another input, or opened the whole sound anew
   // for another output: either way the input starts again here.
   stop_sound_input();
   sound_ready();
   if (start_sound_input(11025, 16, 0) != scratch_buffer_size) {
      allegro_message("sound card not capable of 8khz 16bit capture");
      return D_CLOSE;
   }
   return D_O_K;
}

// Set when the user has chosen to throw the take (what lies beyond
// capture_start_size in the first buffer) away.
static bool take_thrown_away = false;

// Whether closing would lose something: recording, or anything recorded.
static bool take_to_lose(void)
{
   return capturing || buffer_size > capture_start_size;
}

// Asks before the take goes. Yes stops the recording and marks the take to
// be thrown away when the window has closed; No changes nothing, and a
// recording goes on. Esc answers No.
static bool throw_away_asked(void)
{
   char amount[32], question[80];
   format_tenths(amount, sizeof amount, samples_to_ms((buffer_size - capture_start_size) / 2));
   snprintf(question, sizeof question, "Throw away the %s just recorded?", amount);
   if (nested_alert(question, NULL, NULL, "&Yes", "&No", 'y', 'n') != 1)
      return false;
   capturing = false;
   take_thrown_away = true;
   return true;
}

// Cancel and Esc close at once while there is nothing to lose; otherwise
// they ask first.
static int close_throwing_away(void)
{
   if (!take_to_lose())
      return D_CLOSE;
   return throw_away_asked() ? D_CLOSE : D_O_K;
}

int capture_escape(void)
{
   if (!take_to_lose())
      return D_O_K;
   return D_USED_CHAR | close_throwing_away();
}

int done(void)
{
   // Done keeps the take; while recording the user confirms.
   if (!capturing)
      return D_CLOSE;
   if (nested_alert("Paused", NULL, "Are you sure you want to stop?", "&Yes", "&No", 'y', 'n') == 1)
      return D_CLOSE;
   return D_O_K;
}

int cancel(void)
{
   return close_throwing_away();
}

// ---------------------------------------------------------------- the window

bool throw_away_take(int start_buffer_size)
{
   if (buffer_size <= start_buffer_size)
      return true;
   CURSORS c;
   editor_cursors(&c);
   if (history_splice(0, start_buffer_size, buffer_size - start_buffer_size, NULL, 0, &c, false) != 0) {
      nested_alert("The recording was kept", "", "Not enough memory to keep it for Undo", "Ok", NULL, 0, 0);
      return false;
   }
   return true;
}

bool capture_window(void)
{
   capture_start_size = buffer_size;
   take_thrown_away = false;
   capturing = false;
   scratch_buffer_size = 0;
   set_recording_buttons(false);
   centre_dialog(capture_dialog);
   init_dialog_colors(capture_dialog);
   // Whatever closed the window (Done, Cancel, Esc, an input that did not
   // start), the take stays in the buffer unless the user threw it away.
   nested_popup_dialog(capture_dialog, CAP_START);
   capturing = false;
   return take_thrown_away;
}

int capture(void)
{
   // A sound that was lost is opened again first; while it cannot be, the
   // window's input does not start and the window says so. The input needs
   // no output: one that is not installed stays so.
   if (sound_lost())
      sound_ready();
   int before = buffer_size;
   bool first_kept = !buffer_unsaved(0);
   bool thrown_away = capture_window();
   // What was recorded is one step of the history; a take thrown away is a
   // second, which Undo takes back.
   CURSORS c;
   editor_cursors(&c);
   if (history_appended(0, before, &c, false) == 0 && buffer_size > before) {
      if (thrown_away && throw_away_take(before)) {
         // The buffer is as it was: as opened, if it was so.
         if (first_kept)
            note_opened();
      } else {
         set_current_view(ED_UPPER_VIEW);   // what was recorded is the one to edit
      }
   }
   note_session();
   history_warn();
   journal_warn();
   view_buffer_changed(ED_UPPER_VIEW);
   return D_O_K;
}
