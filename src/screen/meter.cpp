// The level meter and the clip lamp of the capture window.
#include "screen/meter.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>

// ---------------------------------------------------------------- arithmetic

BLOCKLEVEL block_level(const unsigned short* s, int n)
{
   BLOCKLEVEL b = {0, 0.0, 0};
   if (n <= 0)
      return b;
   // Integers all the way: a block's squares fit 64 bits many times over.
   unsigned long long squares = 0;
   int peak = 0, clipped = 0;
   for (int i = 0; i < n; i++) {
      int v = (int)s[i] - 0x8000;
      int a = v < 0 ? -v : v;
      peak = a > peak ? a : peak;
      squares += (unsigned long long)((long long)v * v);
      clipped += (s[i] == 0x0000) | (s[i] == 0xFFFF);
   }
   b.peak = peak;
   b.mean_square = (double)squares / ((double)n * 32768.0 * 32768.0);
   b.clipped = clipped;
   return b;
}

bool samples_clipped(const unsigned short* data, unsigned int s1, unsigned int s2)
{
   for (unsigned int k = s1; k < s2; k++)
      if (data[k] == 0x0000 || data[k] == 0xFFFF)
         return true;
   return false;
}

double dbfs(double amplitude)
{
   if (amplitude <= 0.0)
      return METER_SILENCE_DB;
   double db = 20.0 * std::log10(amplitude);
   return db < METER_SILENCE_DB ? METER_SILENCE_DB : db;
}

double peak_ballistics(double shown_db, double block_db, double dt)
{
   double fallen = shown_db - METER_FALL_DB_PER_S * dt;
   return block_db > fallen ? block_db : fallen;
}

double rms_ballistics(double mean_square, double block_ms, double dt)
{
   double k = 1.0 - std::exp(-dt / METER_RMS_S);
   return mean_square + (block_ms - mean_square) * k;
}

void peak_hold(double* hold_db, double* age, double peak_db, double dt)
{
   if (peak_db >= *hold_db) {
      *hold_db = peak_db;
      *age = 0.0;
      return;
   }
   *age += dt;
   if (*age > METER_HOLD_S) {
      double fallen = *hold_db - METER_FALL_DB_PER_S * dt;
      *hold_db = fallen > peak_db ? fallen : peak_db;
   }
}

double quiet_time(double quiet_s, double block_db, double dt)
{
   return block_db < QUIET_DB ? quiet_s + dt : 0.0;
}

int meter_row(double db, int top, int height)
{
   if (db > 0.0)
      db = 0.0;
   if (db < METER_FLOOR_DB)
      db = METER_FLOOR_DB;
   return top + (int)std::lround(db / METER_FLOOR_DB * height);
}

void format_level(char* out, size_t size, double db)
{
   if (db <= METER_SILENCE_DB)
      snprintf(out, size, "-inf dB");
   else
      snprintf(out, size, "%.1f dB", db);
}

bool meter_redraw_due(double now, double last)
{
   return now - last >= 1.0 / METER_REDRAWS_PER_S - 1e-9;
}

double meter_clock(void)
{
   timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// ---------------------------------------------------------------- state

void meter_reset(METERSTATE* m)
{
   m->peak_db = m->hold_db = m->highest_db = METER_SILENCE_DB;
   m->hold_age = 0.0;
   m->mean_square = 0.0;
   m->quiet_s = 0.0;
   m->clipped = false;
   m->changed = true;
   m->drawn_at = -1.0;
}

void meter_start(METERSTATE* m)
{
   m->highest_db = METER_SILENCE_DB;
   m->quiet_s = 0.0;
   m->clipped = false;
   m->changed = true;
}

void meter_block(METERSTATE* m, const unsigned short* s, int n, bool recording)
{
   double dt = n / 11025.0;
   BLOCKLEVEL b = block_level(s, n);
   double db = dbfs(b.peak / 32768.0);
   m->peak_db = peak_ballistics(m->peak_db, db, dt);
   peak_hold(&m->hold_db, &m->hold_age, m->peak_db, dt);
   m->mean_square = rms_ballistics(m->mean_square, b.mean_square, dt);
   if (db > m->highest_db)
      m->highest_db = db;
   if (b.clipped)
      m->clipped = true;
   m->quiet_s = recording ? quiet_time(m->quiet_s, db, dt) : 0.0;
   m->changed = true;
}

bool meter_too_quiet(const METERSTATE* m, bool recording)
{
   return recording && m->quiet_s >= QUIET_S;
}

// ---------------------------------------------------------------- the meter

// The meter's picture, in its own columns and rows. The scale's labels stand
// on both sides of the two bars, every other one on each side, so that the
// close marks near 0 dBFS keep apart.
enum {
   SCALE_TOP = 4,       // the row of 0 dBFS
   SCALE_HEIGHT = 120,  // rows from 0 dBFS down to the floor: 2 a dB
   PEAK_X = 28,         // the peak bar's first column
   RMS_X = 40,          // the RMS bar's first column
   BAR_W = 9,
   LABEL_Y = SCALE_TOP + SCALE_HEIGHT + 6,  // "Peak" and "RMS" under the bars, clear of "-60"
   QUIET_Y = LABEL_Y + 12,                  // "Too quiet", under the bars' names
   NUMBER_Y = QUIET_Y + 14,                 // the highest peak, last
};

typedef struct SCALEMARK {
   int db;
   const char* label;
   bool left;
} SCALEMARK;

static const SCALEMARK MARKS[] = {
   {0, "0", true},    {-3, "-3", false},  {-6, "-6", true},    {-12, "-12", false},
   {-20, "-20", true}, {-40, "-40", false}, {-60, "-60", true},
};

// A vertical bar from level db down to the floor, dark above it.
static void draw_bar(BITMAP* bmp, int x, double db, int lit, int dark)
{
   int top = meter_row(db, SCALE_TOP, SCALE_HEIGHT);
   int foot = SCALE_TOP + SCALE_HEIGHT;
   rectfill(bmp, x, SCALE_TOP, x + BAR_W - 1, foot, dark);
   if (db > METER_FLOOR_DB)
      rectfill(bmp, x, top, x + BAR_W - 1, foot, lit);
}

METERPICTURE meter_picture(const METERSTATE* m, bool recording)
{
   METERPICTURE p{};
   double rms_db = dbfs(std::sqrt(m->mean_square));
   p.peak_row = m->peak_db > METER_FLOOR_DB ? meter_row(m->peak_db, SCALE_TOP, SCALE_HEIGHT) : -1;
   p.rms_row = rms_db > METER_FLOOR_DB ? meter_row(rms_db, SCALE_TOP, SCALE_HEIGHT) : -1;
   p.hold_row = m->hold_db > METER_FLOOR_DB ? meter_row(m->hold_db, SCALE_TOP, SCALE_HEIGHT) : -1;
   p.quiet = meter_too_quiet(m, recording);
   format_level(p.number, sizeof p.number, m->highest_db);
   return p;
}

static bool same_picture(const METERPICTURE& a, const METERPICTURE& b)
{
   return a.peak_row == b.peak_row && a.rms_row == b.rms_row && a.hold_row == b.hold_row && a.quiet == b.quiet &&
          strcmp(a.number, b.number) == 0;
}

static void draw_meter(BITMAP* bmp, const METERSTATE* m, bool recording, int fg, int bg)
{
   clear_to_color(bmp, bg);
   int dark = makecol(0, 0, 0);
   int right = RMS_X + BAR_W;
   for (const SCALEMARK& k : MARKS) {
      int y = meter_row(k.db, SCALE_TOP, SCALE_HEIGHT);
      hline(bmp, PEAK_X - 3, y, right + 1, fg);
      if (k.left)
         textout_right_ex(bmp, font, k.label, PEAK_X - 4, y - 3, fg, -1);
      else
         textout_ex(bmp, font, k.label, right + 3, y - 3, fg, -1);
   }
   draw_bar(bmp, PEAK_X, m->peak_db, makecol(0, 200, 0), dark);
   draw_bar(bmp, RMS_X, dbfs(std::sqrt(m->mean_square)), makecol(0, 140, 0), dark);
   if (m->hold_db > METER_FLOOR_DB) {
      int y = meter_row(m->hold_db, SCALE_TOP, SCALE_HEIGHT);
      hline(bmp, PEAK_X, y, PEAK_X + BAR_W - 1, makecol(255, 255, 0));
   }
   // Each bar's name stands under it, the two ending and beginning at the
   // gap between the bars.
   textout_right_ex(bmp, font, "Peak", PEAK_X + BAR_W, LABEL_Y, fg, -1);
   textout_ex(bmp, font, "RMS", RMS_X, LABEL_Y, fg, -1);
   char number[32];
   format_level(number, sizeof number, m->highest_db);
   textout_centre_ex(bmp, font, number, bmp->w / 2, NUMBER_Y, fg, -1);
   if (meter_too_quiet(m, recording))
      textout_centre_ex(bmp, font, "Too quiet", bmp->w / 2, QUIET_Y, makecol(255, 0, 0), -1);
}

int d_meter_proc(int msg, DIALOG* d, int)
{
   METERSTATE* m = (METERSTATE*)d->dp;
   switch (msg) {
      case MSG_START:
         // White as the window's inside, as the scope is.
         d->bg = makecol(255, 255, 255);
         d->dp2 = create_bitmap(d->w, d->h);
         m->changed = true;
         m->drawn_at = -1.0;
         break;
      case MSG_END:
         if (d->dp2)
            destroy_bitmap((BITMAP*)d->dp2);
         d->dp2 = NULL;
         break;
      case MSG_DRAW:
         // Without a picture (no memory for it) the meter stays blank.
         if (d->dp2) {
            draw_meter((BITMAP*)d->dp2, m, d->d1 != 0, d->fg, d->bg);
            blit((BITMAP*)d->dp2, screen, 0, 0, d->x, d->y, d->w, d->h);
         }
         m->changed = false;
         m->drawn_at = meter_clock();
         m->drawn = meter_picture(m, d->d1 != 0);
         break;
      case MSG_IDLE:
         // A block that moves nothing on the screen (silence, a steady
         // level) draws nothing.
         if (m->changed && meter_redraw_due(meter_clock(), m->drawn_at)) {
            if (m->drawn_at < 0 || !same_picture(meter_picture(m, d->d1 != 0), m->drawn))
               d->flags |= D_DIRTY;
            else
               m->changed = false;
         }
         break;
   }
   return D_O_K;
}

// ---------------------------------------------------------------- the clip lamp

int d_clip_lamp_proc(int msg, DIALOG* d, int)
{
   METERSTATE* m = (METERSTATE*)d->dp;
   switch (msg) {
      case MSG_DRAW: {
         int lit = m->clipped;
         int fill = lit ? makecol(255, 0, 0) : d->bg;
         int text = lit ? makecol(255, 255, 255) : gui_mg_color;
         rectfill(screen, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, fill);
         rect(screen, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->fg);
         textout_centre_ex(screen, font, "CLIP", d->x + d->w / 2, d->y + (d->h - 8) / 2, text, -1);
         d->d1 = lit;
         break;
      }
      case MSG_CLICK:
         m->clipped = false;
         d->flags |= D_DIRTY;
         break;
      case MSG_IDLE:
         if (d->d1 != (int)m->clipped)
            d->flags |= D_DIRTY;
         break;
   }
   return D_O_K;
}
