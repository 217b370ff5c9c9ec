// The capture window: the live scope, and the recording into the first
// sound buffer (session/buffers.h), and a take thrown away.
#pragma once

#include <allegro.h>

#include "screen/meter.h"
#include "session/buffers.h"

// The editor command Capture: runs the capture window, then re-renders the
// upper view from the first buffer. Always D_O_K.
int capture(void);

// Everything below is the window's inside, exported for the tests.

enum capture_row {
   CAP_FRAME, CAP_TITLE, CAP_SECONDS_LABEL, CAP_SECONDS, CAP_SIZE_LABEL,
   CAP_SIZE, CAP_START, CAP_STOP, CAP_DONE, CAP_CANCEL, CAP_SCOPE, CAP_JOURNAL,
   CAP_METER, CAP_CLIP_LAMP, CAP_DEVICES, CAP_END,
   CAP_ROWS
};
extern DIALOG capture_dialog[CAP_ROWS];
extern bool capturing;
extern unsigned short* scratch_buffer;
extern int scratch_buffer_size;
// The "Seconds captured:" line: what this capture added since the window
// opened (capture_start_size bytes then) and the whole buffer, as m:ss.mmm
// ("0:05.200 new, 0:18.300 in all").
enum { SECONDS_TEXT_SIZE = 64 };
extern char samples_as_seconds[SECONDS_TEXT_SIZE];
extern int capture_start_size;
extern char samples_as_text[20];
// The level meter and clip lamp (rows CAP_METER and CAP_CLIP_LAMP): reset
// when the window opens, fed every input block, started anew by Start.
extern METERSTATE capture_meter;

// Runs the window to its end. Gives true when the user chose to throw this
// capture's take away (the take is still in the first buffer then: see
// throw_away_take); false otherwise, whatever closed the window.
bool capture_window(void);
// The scope and recorder object (row CAP_SCOPE). An idle pass that finds a
// new input block asks for the scope to be redrawn (and records the block
// while capturing); one that finds none gives up the processor for 1 ms.
int d_capture_proc(int msg, DIALOG* d, int c);
// The line of row CAP_JOURNAL, red on white over the texts: empty while the
// crash journal works, JOURNAL_LINE from the first pass that finds it failed.
extern const char JOURNAL_LINE[];
int d_journal_proc(int msg, DIALOG* d, int c);
// Button callbacks of rows CAP_START to CAP_CANCEL. Done keeps the take
// (asking first while recording); Cancel closes at once while not
// recording with nothing recorded in this capture, and otherwise asks
// "Throw away the m:ss.t just recorded?": No (or Esc) changes nothing and a
// recording goes on; Yes stops it and closes, the take to be thrown away.
int start(void);
int stop(void);
int done(void);
int cancel(void);
// Esc in the window: as Cancel, with D_USED_CHAR, when there is something to
// lose; D_O_K otherwise, so that the dialog closes on Esc as ever.
int capture_escape(void);
// The button of row CAP_DEVICES (disabled while recording): the "Sound
// devices" box, then the input started again on the device in use, so that
// the scope and meter show it. When the input cannot start again the window
// closes as when it could not start at all.
int capture_devices(void);
// Refreshes the two texts from buffer_size.
void update_display(void);
// Draws column i of the scope for sample s into bmp: a bar of fg from the
// middle row to the sample's row, bg above and below it.
void draw_scope_column(BITMAP* bmp, int i, unsigned short s, int fg, int bg);
// Takes what the first buffer holds beyond start_buffer_size bytes out, as
// one step of the history (Undo puts it back). True when it went, or there
// was nothing beyond; false when the step's memory cannot be had: the
// buffer is then as it was, and a box says that the recording was kept.
bool throw_away_take(int start_buffer_size);
