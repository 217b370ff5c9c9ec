// The picture of a buffer: the columns of a view, drawn as the peak envelope
// under the RMS-level bars, the pyramid of per-block peaks and levels they
// are read from, and which columns hold a clipped sample.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <memory>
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

// Per-block peaks, level sums and sums of squares of a buffer, kept as a
// tree. Its blocks hold the buffer's samples in order, each block from
// PYRAMID_BLOCK / 2 to PYRAMID_BLOCK of them (a buffer shorter than that:
// one block); each node holds from PYRAMID_FAN / 2 to PYRAMID_FAN blocks or
// nodes of the height below (the root from one) and what they hold
// together. Nothing in it knows where a block starts, only how many samples
// lie under each part, so an edit makes anew only the blocks it touched and
// the nodes over them, and the blocks after it keep their summaries.
enum { PYRAMID_BLOCK = 512, PYRAMID_FAN = 16 };
typedef struct PEAKS {
   unsigned short lo, hi;
   unsigned int sum;
   unsigned long long squares;
} PEAKS;
// A block's or a node's summary: of count samples.
typedef struct SUMMARY {
   PEAKS peaks;
   unsigned int count;
} SUMMARY;
// A node: its summary and its children, blocks at height 1, else nodes of
// the height below (one more than PYRAMID_FAN only while it splits).
typedef struct PYRAMID_NODE {
   SUMMARY s;
   unsigned int kids;
   unsigned int kid[PYRAMID_FAN + 1];
} PYRAMID_NODE;
// Numbered places for a pyramid's blocks or its nodes, in chunks of
// PYRAMID_CHUNK that never move once taken, so that the pyramid grows
// without copying what it holds; places let go are listed in free, and
// taken again first.
enum { PYRAMID_CHUNK = 256 };
template <typename T> struct PYRAMID_POOL {
   std::vector<std::unique_ptr<T[]>> chunks;
   unsigned int used = 0;   // places handed out (those in free among them)
   std::vector<unsigned int> free;
   T& operator[](unsigned int id) { return chunks[id / PYRAMID_CHUNK][id % PYRAMID_CHUNK]; }
   const T& operator[](unsigned int id) const { return chunks[id / PYRAMID_CHUNK][id % PYRAMID_CHUNK]; }
};
typedef struct PYRAMID {
   PYRAMID_POOL<SUMMARY> blocks;
   PYRAMID_POOL<PYRAMID_NODE> nodes;
   unsigned int root = 0;                  // a node, when height > 0
   unsigned int height = 0;                // 0: no samples
   unsigned int n = 0;   // samples it was made for
   unsigned int h = 0;   // the height its levels are summed for
   unsigned long long blocks_made = 0;     // blocks summed from their samples, ever
} PYRAMID;

// Makes p for n samples of data summed for h rows, keeping what p holds for
// the first kept samples (0: everything anew), for a buffer whose first
// kept samples are those p was made for. Never reads past n.
void build_pyramid(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int h,
                   unsigned int kept);
// Makes p follow an edit of the buffer it was made for: removed samples at
// sample at replaced by inserted ones, data now holding the n samples after
// the edit. Only the blocks that held the samples removed, or the place of
// those inserted, are made anew (with a neighbour, where the edit left less
// than half a block), and the nodes over them. A p not made for the buffer
// so edited (its n is not n + removed - inserted, or at and removed do not
// lie within it) is made anew for data. Sums for the h p was made for.
void splice_pyramid(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int at,
                    unsigned int removed, unsigned int inserted);
// The bytes p holds.
size_t pyramid_bytes(const PYRAMID* p);
// scan_columns' columns, from p and the samples of the blocks that a column
// takes only a part of. p must have been made for data and for h; samples
// past the n it was made for are read directly.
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
