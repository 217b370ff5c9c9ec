// Progress of long work (saving, opening, converting): a small box over the
// editor with a bar, the time done and left and a Cancel button, or a bar on
// standard error for the command-line program.
//
// The work stays on the one thread. Whoever starts it calls progress_begin(),
// the work's loop calls progress_report() every few hundred frames, and
// progress_end() closes what was shown. Nothing shows for work that is over
// within about a quarter of a second; after that the box (or the line) is
// redrawn at most PROGRESS_REDRAWS_PER_SECOND times a second, and only then
// are the keyboard and mouse polled for Cancel.
#pragma once

#include <cstddef>

#include "sound/tell.h"

enum progress_where {
   PROGRESS_BOX,       // a box over the editor: Cancel button and Esc
   PROGRESS_TERMINAL,  // a line on standard error (stderr as progress_begin finds it), when that is a terminal
};

enum { PROGRESS_REDRAWS_PER_SECOND = 20 };

// Nothing shows before this many seconds of work (the box's, and the
// terminal's, which a command-line user waits for anyway), nor when the
// work is expected to end within PROGRESS_SHOW_LEFT seconds of that moment.
#define PROGRESS_SHOW_AFTER 0.25
#define PROGRESS_TERMINAL_AFTER 1.0
#define PROGRESS_SHOW_LEFT 0.2

// Starts a piece of work: title ("Saving", "Opening") and the path of the
// file it works on (only its last part is shown). A box holds every playing
// view still from here to progress_end(), shown or not, since the editor's
// loop is away either way. A begin inside a begun piece of work is counted
// and otherwise ignored: the outer one goes on showing. Never fails.
void progress_begin(progress_where where, const char* title, const char* path);

// Reports that done of total units of the work are done (total > 0; done
// may run from 0 to total). Work in stages (reading, then encoding) reports
// each stage with its own total: a report with another total than the one
// before starts a stage, whose bar starts empty and whose time left is
// told from its own pace. Returns 1 once the user has cancelled (and from
// then on until progress_end), else 0. Costs a clock reading when nothing is
// due; without a begun piece of work it does nothing and returns 0.
int progress_report(long long done, long long total);

// Whether the user has cancelled the work under way; false when none is
// under way (ask before progress_end). Leaves everything as it is.
bool progress_cancelled(void);

// Whether the box or line is showing now. Leaves everything as it is.
bool progress_showing(void);

// Ends the piece of work begun by the matching progress_begin(): takes the
// box away (the screen under it is put back) or clears the line, and lets
// the held views go on. An end without a begin does nothing.
void progress_end(void);

// Points the sound layer's reports of long work (sound/tell.h) at
// progress_report and progress_cancelled. Changes nothing else.
void install_progress_hooks(void);

// The clock the unit reads, in seconds; a test may point it elsewhere.
extern double (*progress_clock)(void);

// ---------------------------------------------------------------- arithmetic

// Seconds still to go when done of total took elapsed seconds, at the same
// pace; negative when it cannot be told yet (nothing done, or no total).
double progress_time_left(double elapsed, long long done, long long total);

// Whether the progress should appear now: after elapsed seconds of work,
// at least `after` (PROGRESS_SHOW_AFTER or PROGRESS_TERMINAL_AFTER), with
// left seconds to go (negative: not known).
bool progress_should_show(double elapsed, double left, double after);

// Filled width of a bar width wide: done / total of it, held to 0..width.
int progress_bar_fill(long long done, long long total, int width);

// Whole seconds as "m:ss", or "h:mm:ss" from an hour on; negative as 0.
// Writes at most size bytes, NUL included.
void progress_format_time(long long seconds, char* out, size_t size);

// "0:03 done, 0:09 left" (the time left rounded up), or "0:03 done" when
// left is negative.
void progress_time_text(double elapsed, double left, char* out, size_t size);

// The last part of path, cut to at most max_chars characters (UTF-8) with
// "..." in its middle when longer (shorten_text), and with every '&'
// doubled so that the dialog's texts show it as it is.
void progress_file_name(const char* path, int max_chars, char* out, size_t size);

// The terminal's line: "Saving name [#####.....]  0:03 done, 0:09 left",
// the bar bar_width characters wide, the times as progress_time_text tells
// them.
void progress_terminal_line(const char* title, const char* name, long long done, long long total,
                            double elapsed, double left, int bar_width, char* out, size_t size);
