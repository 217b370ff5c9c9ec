// Progress of long work: the box over the editor, the line on a terminal,
// and the arithmetic both share.
#include "screen/progress.h"

#include <allegro.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "screen/boxes.h"
#include "screen/dialog_records.h"
#include "screen/nested.h"

static double monotonic_seconds(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

double (*progress_clock)(void) = monotonic_seconds;

// ---------------------------------------------------------------- arithmetic

double progress_time_left(double elapsed, long long done, long long total)
{
   if (done <= 0 || total <= 0)
      return -1.0;
   if (done >= total)
      return 0.0;
   return elapsed * (double)(total - done) / (double)done;
}

bool progress_should_show(double elapsed, double left, double after)
{
   return elapsed >= after && (left < 0 || left >= PROGRESS_SHOW_LEFT);
}

int progress_bar_fill(long long done, long long total, int width)
{
   if (total <= 0 || done <= 0 || width <= 0)
      return 0;
   if (done >= total)
      return width;
   return (int)((double)done / (double)total * width);
}

void progress_format_time(long long seconds, char* out, size_t size)
{
   if (seconds < 0)
      seconds = 0;
   long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
   if (h > 0)
      snprintf(out, size, "%lld:%02lld:%02lld", h, m, s);
   else
      snprintf(out, size, "%lld:%02lld", m, s);
}

void progress_time_text(double elapsed, double left, char* out, size_t size)
{
   char done_text[32], left_text[32];
   progress_format_time((long long)elapsed, done_text, sizeof done_text);
   if (left < 0) {
      snprintf(out, size, "%s done", done_text);
      return;
   }
   progress_format_time((long long)std::ceil(left), left_text, sizeof left_text);
   snprintf(out, size, "%s done, %s left", done_text, left_text);
}

// Appends s to out (used bytes in *n), doubling every '&'.
static void append_escaped(const std::string& s, char* out, size_t size, size_t* n)
{
   for (size_t i = 0; i < s.size() && *n + 2 < size; i++) {
      if (s[i] == '&')
         out[(*n)++] = '&';
      out[(*n)++] = s[i];
   }
   out[*n] = '\0';
}

void progress_file_name(const char* path, int max_chars, char* out, size_t size)
{
   if (size == 0)
      return;
   const char* slash = strrchr(path, '/');
   size_t n = 0;
   out[0] = '\0';
   append_escaped(shorten_text(slash ? slash + 1 : path, max_chars), out, size, &n);
}

void progress_terminal_line(const char* title, const char* name, long long done, long long total,
                            double elapsed, double left, int bar_width, char* out, size_t size)
{
   char bar[256];
   if (bar_width > (int)sizeof bar - 1)
      bar_width = (int)sizeof bar - 1;
   int fill = progress_bar_fill(done, total, bar_width);
   memset(bar, '#', (size_t)fill);
   memset(bar + fill, '.', (size_t)(bar_width - fill));
   bar[bar_width] = '\0';
   char times[64];
   progress_time_text(elapsed, left, times, sizeof times);
   snprintf(out, size, "%s %s [%s]  %s", title, name, bar, times);
}

// ---------------------------------------------------------------- the box

enum { BOX_W = 360, BOX_H = 116, NAME_CHARS = 40, BAR_W = 320, TERMINAL_BAR = 30 };

// The bar: a frame in fg, the done part filled with fg, the rest bg.
// d1 is the filled width inside the frame.
static int d_progress_bar_proc(int msg, DIALOG* d, int)
{
   switch (msg) {
      case MSG_DRAW:
         rect(screen, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->fg);
         rectfill(screen, d->x + 1, d->y + 1, d->x + d->w - 2, d->y + d->h - 2, d->bg);
         if (d->d1 > 0)
            rectfill(screen, d->x + 1, d->y + 1, d->x + d->d1, d->y + d->h - 2, d->fg);
         break;
   }
   return D_O_K;
}

static char box_title[64];
static char box_name[4 * NAME_CHARS + 8];
static char box_times[64];

enum progress_row { PR_FRAME, PR_TITLE, PR_NAME, PR_BAR, PR_TIMES, PR_CANCEL, PR_END, PR_ROWS };

static DIALOG progress_dialog[PR_ROWS] = {
   /* proc                x    y   w      h    fg bg key flags   d1 d2 dp              dp2   dp3 */
   { d_shadow_box_proc,   0,   0,  BOX_W, BOX_H, 0, 0, 0, 0,     0, 0, NULL,           NULL, NULL },
   { d_ctext_proc,        10,  10, 340,   8,   0, 0, 0,  0,      0, 0, box_title,      NULL, NULL },
   { d_ctext_proc,        10,  28, 340,   8,   0, 0, 0,  0,      0, 0, box_name,       NULL, NULL },
   { d_progress_bar_proc, 20,  44, BAR_W + 2, 14, 0, 0, 0, 0,    0, 0, NULL,           NULL, NULL },
   { d_ctext_proc,        10,  66, 340,   8,   0, 0, 0,  0,      0, 0, box_times,      NULL, NULL },
   { d_button_proc,       140, 86, 80,    20,  0, 0, 0,  D_EXIT, 0, 0, TEXT("Cancel"), NULL, NULL },
   { NULL,                0,   0,  0,     0,   0, 0, 0,  0,      0, 0, NULL,           NULL, NULL },
};

// The piece of work under way.
static int depth = 0;
static progress_where where = PROGRESS_BOX;
static std::string path_copy;  // whole: its name is at its end
static double started = 0, last_draw = 0;
// The stage under way: its total, and when it began (at the begin, or at
// the last report of the stage before it).
static long long stage_total = 0;
static double stage_started = 0, last_report = 0;
static bool silent = false;  // a terminal variant whose standard error is no terminal
static bool showing = false;
static bool cancelled = false;
static DIALOG_PLAYER* player = NULL;
static BITMAP* under = NULL;  // the screen beneath the box

static void update_box(long long done, long long total, double elapsed, double left)
{
   progress_dialog[PR_BAR].d1 = progress_bar_fill(done, total, BAR_W);
   progress_time_text(elapsed, left, box_times, sizeof box_times);
   progress_dialog[PR_BAR].flags |= D_DIRTY;
   progress_dialog[PR_TIMES].flags |= D_DIRTY;
}

static void show_box(long long done, long long total, double elapsed, double left)
{
   progress_file_name(path_copy.c_str(), NAME_CHARS, box_name, sizeof box_name);
   init_dialog_colors(progress_dialog);
   // Centred on the screen bitmap itself (as centre_dialog does, but that
   // asks the graphics driver for the size).
   position_dialog(progress_dialog, (screen->w - BOX_W) / 2, (screen->h - BOX_H) / 2);
   update_box(done, total, elapsed, left);
   // The box puts back what it covered, as the library's own boxes do.
   DIALOG* f = &progress_dialog[PR_FRAME];
   under = create_bitmap(f->w + 1, f->h + 1);
   if (under) {
      scare_mouse_area(f->x, f->y, f->w + 1, f->h + 1);
      blit(screen, under, f->x, f->y, 0, 0, f->w + 1, f->h + 1);
      unscare_mouse();
   }
   player = init_dialog(progress_dialog, -1);
}

static void hide_box(void)
{
   if (player)
      shutdown_dialog(player);
   player = NULL;
   if (under) {
      DIALOG* f = &progress_dialog[PR_FRAME];
      scare_mouse_area(f->x, f->y, f->w + 1, f->h + 1);
      blit(under, screen, 0, 0, f->x, f->y, f->w + 1, f->h + 1);
      unscare_mouse();
      destroy_bitmap(under);
   }
   under = NULL;
}

// Redraws the box and polls the keyboard and mouse once; a press of Cancel
// or Esc closes the player.
static void run_box(void)
{
   if (player && !update_dialog(player)) {
      cancelled = true;
      hide_box();
   }
}

// The terminal's stream: standard error as it was at progress_begin, so
// that a caller may point stderr elsewhere while the work runs.
static FILE* terminal = NULL;

static void draw_line(long long done, long long total, double elapsed, double left)
{
   char name[4 * NAME_CHARS + 8], line[512];
   progress_file_name(path_copy.c_str(), NAME_CHARS, name, sizeof name);
   progress_terminal_line(box_title, name, done, total, elapsed, left, TERMINAL_BAR, line, sizeof line);
   fprintf(terminal, "\r%s\033[K", line);
   fflush(terminal);
}

void progress_begin(progress_where w, const char* title, const char* path)
{
   if (depth++ > 0)
      return;
   where = w;
   snprintf(box_title, sizeof box_title, "%s", title);
   path_copy = path ? path : "";
   started = progress_clock();
   last_draw = started;
   stage_total = -1;
   stage_started = last_report = started;
   showing = false;
   cancelled = false;
   terminal = stderr;
   silent = where == PROGRESS_TERMINAL && !isatty(fileno(terminal));
   if (where == PROGRESS_BOX)
      nested_begin();
}

int progress_report(long long done, long long total)
{
   if (depth == 0)
      return 0;
   if (cancelled)
      return 1;
   double now = progress_clock();
   if (total != stage_total) {
      if (stage_total >= 0)
         stage_started = last_report;
      stage_total = total;
   }
   last_report = now;
   double elapsed = now - started;
   double left = progress_time_left(now - stage_started, done, total);
   if (!showing) {
      double after = where == PROGRESS_BOX ? PROGRESS_SHOW_AFTER : PROGRESS_TERMINAL_AFTER;
      if (silent || !progress_should_show(elapsed, left, after))
         return 0;
      showing = true;
      if (where == PROGRESS_BOX)
         show_box(done, total, elapsed, left);
   } else if (now - last_draw < 1.0 / (int)PROGRESS_REDRAWS_PER_SECOND) {
      return 0;
   } else if (where == PROGRESS_BOX) {
      update_box(done, total, elapsed, left);
   }
   last_draw = now;
   if (where == PROGRESS_BOX)
      run_box();
   else
      draw_line(done, total, elapsed, left);
   return cancelled;
}

bool progress_cancelled(void)
{
   return depth > 0 && cancelled;
}

bool progress_showing(void)
{
   return depth > 0 && showing && (where != PROGRESS_BOX || player);
}

void progress_end(void)
{
   if (depth == 0 || --depth > 0)
      return;
   if (where == PROGRESS_BOX) {
      hide_box();
      nested_end();
   } else if (showing) {
      fputs("\r\033[K", terminal);
      fflush(terminal);
   }
   showing = false;
}

void install_progress_hooks(void)
{
   tell_progress_hook = progress_report;
   tell_cancelled_hook = progress_cancelled;
}
