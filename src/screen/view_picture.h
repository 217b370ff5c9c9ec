// The picture of a buffer: the columns of a view, drawn as the peak envelope
// under the RMS-level bars, the pyramid of per-block peaks and levels they
// are read from, and which columns hold a clipped sample.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <vector>

// What one column of a view shows, from its samples: how many (0: none),
// the sum of their levels (sample * h) >> 16, the lowest and highest
// sample, and the sum of their squares about the centre (sample - 0x8000).
typedef struct COLUMN {
   unsigned int count;
   unsigned int sum;
   unsigned short lo, hi;
   unsigned long long squares;
} COLUMN;

// The light tint of a view's colour that its envelope is drawn in: each of
// fg's channels two thirds of the way to white (pink for red).
int envelope_colour(int fg);

// Draws w columns into bmp (its width): bg everywhere, then in each column
// the envelope in tint from the lowest sample's row to the highest's, and
// over it the bars in fg of the RMS level about the centre, mirrored about
// the centre row (a constant signal's bar ends on its own row). A column
// without samples shows the centre pixel of silence.
void draw_columns(BITMAP* bmp, const COLUMN* cols, int fg, int tint, int bg);

// The columns of the stretch [start, start + span) of data shown in w
// columns h rows high, read sample by sample: column i holds samples
// start + xtosample(i, span, w) up to start + xtosample(i + 1, span, w).
void scan_columns(const unsigned short* data, unsigned int start, unsigned int span, unsigned int w,
                  unsigned int h, COLUMN* out);

// Per-block peaks, level sums and sums of squares of a buffer: level 0 sums blocks of
// PYRAMID_BLOCK samples, each level above four blocks of the one below.
// Only whole blocks are kept; the samples past the last one are read
// directly.
enum { PYRAMID_BLOCK = 256, PYRAMID_FAN = 4 };
typedef struct PEAKS {
   unsigned short lo, hi;
   unsigned int sum;
   unsigned long long squares;
} PEAKS;
typedef struct PYRAMID {
   std::vector<std::vector<PEAKS>> levels;
   unsigned int n = 0;   // samples it was made for
   unsigned int h = 0;   // the height its levels are summed for
} PYRAMID;

// Makes p for n samples of data summed for h rows, keeping what p holds for
// the first kept samples (0: everything anew), for a buffer whose first
// kept samples are those p was made for. Never reads past n.
void build_pyramid(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int h,
                   unsigned int kept);
// The bytes p holds.
size_t pyramid_bytes(const PYRAMID* p);
// scan_columns' columns, from p and the samples that lie outside its whole
// blocks. p must have been made for data, for at least start + span
// samples, and for h.
void pyramid_columns(const PYRAMID* p, const unsigned short* data, unsigned int start, unsigned int span,
                     unsigned int w, COLUMN* out);

// Counts every picture rendered (render_waveform's and each view's own), so
// that a picture rendered anew shows even when its buffer kept its address
// and size. Only the renderers add to it; the view objects compare it.
extern unsigned int waveform_renders;

// Which of w columns of a view of length bytes of data (null: none) hold a
// clipped sample (0x0000 or 0xFFFF): out[i] is 1 or 0, the columns divided
// as render_waveform divides them.
void clipped_columns(const unsigned short* data, unsigned int length, unsigned int w, unsigned char* out);

// Replaces the whole picture bmp by the waveform of length bytes of data
// (null: background only), with its envelope in the tint of fg. Does
// nothing when bmp is null.
void render_waveform(BITMAP* bmp, unsigned short* data, unsigned int length,
                     unsigned int fg, unsigned int bg);
