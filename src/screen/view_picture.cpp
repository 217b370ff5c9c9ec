// The picture of a buffer: its columns, drawn as the envelope under the
// RMS-level bars, the pyramid they are read from, the clipped columns.
#include "screen/view_picture.h"

#include "screen/editor_rows.h"
#include "screen/meter.h"

#include <cmath>

int envelope_colour(int fg)
{
   int r = getr(fg), g = getg(fg), b = getb(fg);
   return makecol(r + (255 - r) * 2 / 3, g + (255 - g) * 2 / 3, b + (255 - b) * 2 / 3);
}

// The sample whose row the column's bar reaches: the centre moved by the RMS
// of its samples about the centre, to the side its lowest and highest
// samples lean to. A constant signal's RMS is its offset, so its bar ends
// on its own row.
static unsigned int rms_level(const COLUMN& c)
{
   unsigned int r = (unsigned int)lround(sqrt((double)c.squares / c.count));
   if ((unsigned int)c.lo + c.hi >= 0x10000u)
      return 0x8000u + r > 0xFFFFu ? 0xFFFFu : 0x8000u + r;
   return r > 0x8000u ? 0u : 0x8000u - r;
}

void draw_columns(BITMAP* bmp, const COLUMN* cols, int fg, int tint, int bg)
{
   clear_to_color(bmp, bg);
   unsigned int h = (unsigned int)bmp->h;
   for (int i = 0; i < bmp->w; i++) {
      const COLUMN& c = cols[i];
      // A column without samples (a buffer shorter than the view) reads as
      // silence, so that a short buffer still shows one continuous line.
      unsigned int v = (0x8000u * h) >> 16;
      if (c.count > 0) {
         vline(bmp, i, (int)(((unsigned int)c.lo * h) >> 16), (int)(((unsigned int)c.hi * h) >> 16), tint);
         v = (rms_level(c) * h) >> 16;
      }
      vline(bmp, i, (int)(h / 2), (int)v, fg);
      vline(bmp, i, (int)(h / 2), (int)(h - v), fg);
      // A mark of the column's own (its samples clipped, say) goes here,
      // over its bars.
   }
}

// Adds samples [s1, s2) of data to the column c.
static void add_samples(COLUMN* c, const unsigned short* data, unsigned int s1, unsigned int s2, unsigned int h)
{
   if (s1 >= s2)
      return;
   unsigned int sum = 0;
   unsigned long long squares = 0;
   unsigned short lo = 0xFFFF, hi = 0;
   for (unsigned int k = s1; k < s2; k++) {
      unsigned short u = data[k];
      sum += ((unsigned int)u * h) >> 16;
      lo = u < lo ? u : lo;
      hi = u > hi ? u : hi;
   }
   // A loop of its own, which the compiler widens to whole vectors as it
   // does the one above (taken together, neither is).
   for (unsigned int k = s1; k < s2; k++) {
      int a = (int)data[k] - 0x8000;
      squares += (unsigned int)(a * a);
   }
   if (c->count == 0 || lo < c->lo)
      c->lo = lo;
   if (c->count == 0 || hi > c->hi)
      c->hi = hi;
   c->sum += sum;
   c->squares += squares;
   c->count += s2 - s1;
}

static void add_peaks(COLUMN* c, const PEAKS& p, unsigned int count)
{
   if (c->count == 0 || p.lo < c->lo)
      c->lo = p.lo;
   if (c->count == 0 || p.hi > c->hi)
      c->hi = p.hi;
   c->sum += p.sum;
   c->squares += p.squares;
   c->count += count;
}

void scan_columns(const unsigned short* data, unsigned int start, unsigned int span, unsigned int w,
                  unsigned int h, COLUMN* out)
{
   for (unsigned int i = 0; i < w; i++) {
      out[i] = COLUMN{0, 0, 0, 0, 0};
      add_samples(&out[i], data, start + xtosample(i, span, w), start + xtosample(i + 1, span, w), h);
   }
}

void build_pyramid(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int h, unsigned int kept)
{
   if (p->h != h || kept > p->n || p->levels.empty())
      kept = 0;
   unsigned int count = n / PYRAMID_BLOCK;
   unsigned int keep = kept / PYRAMID_BLOCK;
   size_t level = 0;
   for (; count > 0; level++) {
      if (p->levels.size() <= level)
         p->levels.emplace_back();
      std::vector<PEAKS>& out = p->levels[level];
      if (keep > out.size())
         keep = (unsigned int)out.size();
      out.resize(count);
      for (unsigned int j = keep; j < count; j++) {
         COLUMN c{0, 0, 0, 0, 0};
         if (level == 0) {
            add_samples(&c, data, j * PYRAMID_BLOCK, (j + 1) * PYRAMID_BLOCK, h);
         } else {
            const std::vector<PEAKS>& below = p->levels[level - 1];
            for (unsigned int k = 0; k < PYRAMID_FAN; k++)
               add_peaks(&c, below[j * PYRAMID_FAN + k], 1);
         }
         out[j] = PEAKS{c.lo, c.hi, c.sum, c.squares};
      }
      count /= PYRAMID_FAN;
      keep /= PYRAMID_FAN;
   }
   p->levels.resize(level);
   p->n = n;
   p->h = h;
}

size_t pyramid_bytes(const PYRAMID* p)
{
   size_t bytes = 0;
   for (const std::vector<PEAKS>& l : p->levels)
      bytes += l.capacity() * sizeof(PEAKS);
   return bytes;
}

// Adds the whole blocks [a, b) of level 0 to c, each stretch of them taken
// from the highest level that holds it whole.
static void add_blocks(const PYRAMID* p, unsigned int a, unsigned int b, COLUMN* c)
{
   unsigned int size = PYRAMID_BLOCK;
   for (size_t k = 0; a < b; k++, size *= PYRAMID_FAN) {
      const std::vector<PEAKS>& l = p->levels[k];
      if (k + 1 < p->levels.size()) {
         for (; a < b && a % PYRAMID_FAN; a++)
            add_peaks(c, l[a], size);
         for (; a < b && b % PYRAMID_FAN; b--)
            add_peaks(c, l[b - 1], size);
         a /= PYRAMID_FAN;
         b /= PYRAMID_FAN;
      } else {
         for (; a < b; a++)
            add_peaks(c, l[a], size);
      }
   }
}

void pyramid_columns(const PYRAMID* p, const unsigned short* data, unsigned int start, unsigned int span,
                     unsigned int w, COLUMN* out)
{
   for (unsigned int i = 0; i < w; i++) {
      COLUMN* c = &out[i];
      *c = COLUMN{0, 0, 0, 0, 0};
      unsigned int s1 = start + xtosample(i, span, w), s2 = start + xtosample(i + 1, span, w);
      unsigned int b1 = (s1 + PYRAMID_BLOCK - 1) / PYRAMID_BLOCK, b2 = s2 / PYRAMID_BLOCK;
      if (b1 >= b2 || p->levels.empty()) {
         add_samples(c, data, s1, s2, p->h);
         continue;
      }
      add_samples(c, data, s1, b1 * PYRAMID_BLOCK, p->h);
      add_blocks(p, b1, b2, c);
      add_samples(c, data, b2 * PYRAMID_BLOCK, s2, p->h);
   }
}

unsigned int waveform_renders = 0;

void render_waveform(BITMAP* bmp, unsigned short* data, unsigned int length, unsigned int fg, unsigned int bg)
{
   if (!bmp)
      return;
   waveform_renders++;
   if (!data) {
      clear_to_color(bmp, (int)bg);
      return;
   }
   std::vector<COLUMN> cols((size_t)bmp->w);
   scan_columns(data, 0, length >> 1, (unsigned int)bmp->w, (unsigned int)bmp->h, cols.data());
   draw_columns(bmp, cols.data(), (int)fg, envelope_colour((int)fg), (int)bg);
}

void clipped_columns(const unsigned short* data, unsigned int length, unsigned int w, unsigned char* out)
{
   unsigned int limit = length >> 1;
   unsigned int s1 = 0;
   for (unsigned int i = 0; i < w; i++) {
      unsigned int s2 = xtosample(i + 1, limit, w);
      out[i] = data && samples_clipped(data, s1, s2);
      s1 = s2;
   }
}
