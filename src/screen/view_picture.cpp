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

// ---------------------------------------------------------------- the pyramid
//
// Blocks and nodes are numbered places in the pyramid's two pools; a place
// let go goes on its free list and is the first taken again. Every walk
// goes down from the root, counting the samples under each child on the
// way, so nothing has to be moved or renumbered when an edit changes how
// many samples lie before a block.

static const unsigned int NONE = 0xFFFFFFFFu;
enum { HALF_BLOCK = PYRAMID_BLOCK / 2, MIN_KIDS = PYRAMID_FAN / 2 };

static void add_summary(SUMMARY* to, const SUMMARY& s)
{
   if (to->count == 0 || s.peaks.lo < to->peaks.lo)
      to->peaks.lo = s.peaks.lo;
   if (to->count == 0 || s.peaks.hi > to->peaks.hi)
      to->peaks.hi = s.peaks.hi;
   to->peaks.sum += s.peaks.sum;
   to->peaks.squares += s.peaks.squares;
   to->count += s.count;
}

// The summary of child id of a node of height ht.
static const SUMMARY& child(const PYRAMID* p, unsigned int ht, unsigned int id)
{
   return ht == 1 ? p->blocks[id] : p->nodes[id].s;
}

// Node x's summary made again from its children.
static void sum_kids(PYRAMID* p, unsigned int x, unsigned int ht)
{
   SUMMARY s{{0, 0, 0, 0}, 0};
   const PYRAMID_NODE& nd = p->nodes[x];
   for (unsigned int k = 0; k < nd.kids; k++)
      add_summary(&s, child(p, ht, nd.kid[k]));
   p->nodes[x].s = s;
}

// A place of pool, a free one if there is one.
template <typename T> static unsigned int take_place(PYRAMID_POOL<T>* pool)
{
   if (!pool->free.empty()) {
      unsigned int id = pool->free.back();
      pool->free.pop_back();
      return id;
   }
   if (pool->used % PYRAMID_CHUNK == 0)
      pool->chunks.emplace_back(new T[PYRAMID_CHUNK]);
   return pool->used++;
}

static unsigned int new_block(PYRAMID* p, const SUMMARY& s)
{
   unsigned int id = take_place(&p->blocks);
   p->blocks[id] = s;
   return id;
}

static unsigned int new_node(PYRAMID* p)
{
   unsigned int id = take_place(&p->nodes);
   p->nodes[id].s = SUMMARY{{0, 0, 0, 0}, 0};
   p->nodes[id].kids = 0;
   return id;
}

// Lets go of child id of height ht - 1 and of everything under it.
static void free_part(PYRAMID* p, unsigned int ht, unsigned int id)
{
   if (ht == 1) {
      p->blocks.free.push_back(id);
      return;
   }
   for (unsigned int k = 0; k < p->nodes[id].kids; k++)
      free_part(p, ht - 1, p->nodes[id].kid[k]);
   p->nodes.free.push_back(id);
}

// The summary of samples [s1, s2) of data, as one block.
static SUMMARY block_of(PYRAMID* p, const unsigned short* data, unsigned int s1, unsigned int s2)
{
   COLUMN c{0, 0, 0, 0, 0};
   add_samples(&c, data, s1, s2, p->h);
   p->blocks_made++;
   return SUMMARY{{c.lo, c.hi, c.sum, c.squares}, c.count};
}

// Piece j of the k equal pieces of a stretch len long starts here.
static unsigned int piece_start(unsigned long long len, unsigned long long j, unsigned long long k)
{
   return (unsigned int)(len * j / k);
}

// How many blocks a stretch of len samples is cut into: as few as hold it,
// of equal lengths (piece_start), so that none is shorter than half a
// block when the stretch is not.
static unsigned int pieces_of(unsigned int len)
{
   return (unsigned int)(((unsigned long long)len + PYRAMID_BLOCK - 1) / PYRAMID_BLOCK);
}

// Makes p anew: the blocks of the whole buffer, then the nodes over them,
// each height's parts shared out evenly among as few nodes as can hold
// them.
static void make_anew(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int h)
{
   unsigned long long made = p->blocks_made;
   unsigned int count = pieces_of(n);
   *p = PYRAMID{};
   p->blocks_made = made;
   p->n = n;
   p->h = h;
   if (count == 0)
      return;
   std::vector<unsigned int> parts(count), above;
   for (unsigned int j = 0; j < count; j++)
      parts[j] = new_block(p, block_of(p, data, piece_start(n, j, count), piece_start(n, j + 1, count)));
   for (unsigned int ht = 1;; ht++) {
      unsigned int m = (unsigned int)parts.size();
      unsigned int groups = (m + PYRAMID_FAN - 1) / PYRAMID_FAN;
      above.clear();
      for (unsigned int g = 0; g < groups; g++) {
         unsigned int x = new_node(p);
         for (unsigned int k = piece_start(m, g, groups); k < piece_start(m, g + 1, groups); k++)
            p->nodes[x].kid[p->nodes[x].kids++] = parts[k];
         sum_kids(p, x, ht);
         above.push_back(x);
      }
      parts.swap(above);
      if (parts.size() == 1) {
         p->root = parts[0];
         p->height = ht;
         return;
      }
   }
}

// The block that holds sample s (s < p->n): its start in *start and its
// length in *count.
static void block_at(const PYRAMID* p, unsigned int s, unsigned int* start, unsigned int* count)
{
   unsigned int x = p->root, base = 0;
   for (unsigned int ht = p->height;; ht--) {
      const PYRAMID_NODE& nd = p->nodes[x];
      unsigned int k = 0;
      for (; k + 1 < nd.kids && s >= base + child(p, ht, nd.kid[k]).count; k++)
         base += child(p, ht, nd.kid[k]).count;
      if (ht == 1) {
         *start = base;
         *count = p->blocks[nd.kid[k]].count;
         return;
      }
      x = nd.kid[k];
   }
}

// The second half of node x's children into a new node, each half's
// summary made again. Returns the new node.
static unsigned int split_node(PYRAMID* p, unsigned int x, unsigned int ht)
{
   unsigned int y = new_node(p);
   PYRAMID_NODE& a = p->nodes[x];
   PYRAMID_NODE& b = p->nodes[y];
   unsigned int keep = a.kids / 2;
   for (unsigned int k = keep; k < a.kids; k++)
      b.kid[b.kids++] = a.kid[k];
   a.kids = keep;
   sum_kids(p, x, ht);
   sum_kids(p, y, ht);
   return y;
}

static void put_kid(PYRAMID_NODE* nd, unsigned int k, unsigned int id)
{
   for (unsigned int j = nd->kids; j > k; j--)
      nd->kid[j] = nd->kid[j - 1];
   nd->kid[k] = id;
   nd->kids++;
}

// Puts block b under node x of height ht, at sample at of those under x (a
// place between two blocks, or x's end). Returns the node that now follows
// x when x had to split, else NONE.
static unsigned int insert_block(PYRAMID* p, unsigned int x, unsigned int ht, unsigned int at, unsigned int b)
{
   unsigned int k = 0, base = 0;
   if (ht == 1) {
      PYRAMID_NODE* nd = &p->nodes[x];
      for (; k < nd->kids && base < at; k++)
         base += p->blocks[nd->kid[k]].count;
      put_kid(nd, k, b);
   } else {
      const PYRAMID_NODE* nd = &p->nodes[x];
      for (; k + 1 < nd->kids && at > base + p->nodes[nd->kid[k]].s.count; k++)
         base += p->nodes[nd->kid[k]].s.count;
      unsigned int kid = nd->kid[k];
      unsigned int added = insert_block(p, kid, ht - 1, at - base, b);
      if (added != NONE)
         put_kid(&p->nodes[x], k + 1, added);
   }
   add_summary(&p->nodes[x].s, p->blocks[b]);
   return p->nodes[x].kids > PYRAMID_FAN ? split_node(p, x, ht) : NONE;
}

static void insert_at(PYRAMID* p, unsigned int at, unsigned int b)
{
   if (p->height == 0) {
      p->root = new_node(p);
      p->height = 1;
   }
   unsigned int added = insert_block(p, p->root, p->height, at, b);
   if (added == NONE)
      return;
   unsigned int r = new_node(p);
   p->nodes[r].kid[0] = p->root;
   p->nodes[r].kid[1] = added;
   p->nodes[r].kids = 2;
   p->height++;
   sum_kids(p, r, p->height);
   p->root = r;
}

static void fix_kids(PYRAMID* p, unsigned int x, unsigned int ht);

// Children k and k + 1 of node x (of height ht) together: one node when
// they fit in one, else their children shared out evenly between them.
// Where they meet, two short children of their own may now stand side by
// side: those are joined in turn.
static void join_kids(PYRAMID* p, unsigned int x, unsigned int ht, unsigned int k)
{
   PYRAMID_NODE& nd = p->nodes[x];
   unsigned int ia = nd.kid[k], ib = nd.kid[k + 1];
   PYRAMID_NODE& a = p->nodes[ia];
   PYRAMID_NODE& b = p->nodes[ib];
   unsigned int all[2 * PYRAMID_FAN + 2], total = 0;
   for (unsigned int j = 0; j < a.kids; j++)
      all[total++] = a.kid[j];
   for (unsigned int j = 0; j < b.kids; j++)
      all[total++] = b.kid[j];
   if (total <= PYRAMID_FAN) {
      for (unsigned int j = a.kids; j < total; j++)
         a.kid[j] = all[j];
      a.kids = total;
      p->nodes.free.push_back(ib);
      for (unsigned int j = k + 1; j + 1 < nd.kids; j++)
         nd.kid[j] = nd.kid[j + 1];
      nd.kids--;
      fix_kids(p, ia, ht - 1);
      sum_kids(p, ia, ht - 1);
      return;
   }
   a.kids = total / 2;
   b.kids = total - a.kids;
   for (unsigned int j = 0; j < a.kids; j++)
      a.kid[j] = all[j];
   for (unsigned int j = 0; j < b.kids; j++)
      b.kid[j] = all[a.kids + j];
   fix_kids(p, ia, ht - 1);
   fix_kids(p, ib, ht - 1);
   sum_kids(p, ia, ht - 1);
   sum_kids(p, ib, ht - 1);
}

// Joins each child of node x (of height ht) left with fewer than half of
// PYRAMID_FAN children of its own to a neighbour, while x has two.
static void fix_kids(PYRAMID* p, unsigned int x, unsigned int ht)
{
   if (ht < 2)
      return;
   for (unsigned int k = 0; k < p->nodes[x].kids && p->nodes[x].kids > 1;) {
      if (p->nodes[p->nodes[x].kid[k]].kids >= MIN_KIDS) {
         k++;
         continue;
      }
      join_kids(p, x, ht, k + 1 < p->nodes[x].kids ? k : k - 1);
      if (k > 0)
         k--;
   }
}

// Takes the blocks of samples [from, to) of those under node x of height ht
// out of it (from and to lie between blocks), and makes x's summary again.
// A child left with too few children of its own is joined with a
// neighbour.
static void erase_blocks(PYRAMID* p, unsigned int x, unsigned int ht, unsigned int from, unsigned int to)
{
   unsigned int kept[PYRAMID_FAN + 1], n = 0, base = 0;
   unsigned int kids = p->nodes[x].kids;
   for (unsigned int k = 0; k < kids; k++) {
      unsigned int id = p->nodes[x].kid[k];
      unsigned int c = child(p, ht, id).count;
      unsigned int lo = base, hi = base + c;
      base = hi;
      if (hi <= from || lo >= to) {
         kept[n++] = id;
      } else if (from <= lo && hi <= to) {
         free_part(p, ht, id);
      } else {
         // Only a node can lie partly inside: a block is taken whole.
         erase_blocks(p, id, ht - 1, from > lo ? from - lo : 0, (to < hi ? to : hi) - lo);
         if (p->nodes[id].kids == 0)
            p->nodes.free.push_back(id);
         else
            kept[n++] = id;
      }
   }
   PYRAMID_NODE& nd = p->nodes[x];
   for (unsigned int k = 0; k < n; k++)
      nd.kid[k] = kept[k];
   nd.kids = n;
   fix_kids(p, x, ht);
   sum_kids(p, x, ht);
}

static void erase_at(PYRAMID* p, unsigned int from, unsigned int to)
{
   if (p->height == 0 || from >= to)
      return;
   erase_blocks(p, p->root, p->height, from, to);
   while (p->height > 1 && p->nodes[p->root].kids == 1) {
      unsigned int r = p->nodes[p->root].kid[0];
      p->nodes.free.push_back(p->root);
      p->root = r;
      p->height--;
   }
   if (p->nodes[p->root].kids == 0) {
      p->nodes.free.push_back(p->root);
      p->height = 0;
   }
}

void splice_pyramid(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int at, unsigned int removed,
                    unsigned int inserted)
{
   unsigned int old_n = p->n;
   if ((old_n > 0) != (p->height > 0) || at > old_n || removed > old_n - at
       || (unsigned long long)old_n - removed + inserted != n) {
      make_anew(p, data, n, p->h);
      return;
   }
   if (removed == 0 && inserted == 0)
      return;
   // The blocks the edit touches, [s0, e0) of the buffer as it was: those
   // holding a removed sample, and the one an insert falls inside.
   unsigned int s0 = at, e0 = at, start, count;
   if (at < old_n) {
      block_at(p, at, &s0, &count);
      e0 = s0 == at && removed == 0 ? s0 : s0 + count;
   }
   while (e0 < at + removed) {
      block_at(p, e0, &start, &count);
      e0 += count;
   }
   // What stands there after the edit, made into blocks. A short buffer's
   // one block, shorter than half a block, is taken in beside it; less than
   // half a block takes in the block after it, or the one before at the end.
   unsigned int len = e0 - s0 - removed + inserted;
   if (s0 > 0) {
      block_at(p, s0 - 1, &start, &count);
      if (count < HALF_BLOCK) {
         s0 = start;
         len += count;
      }
   }
   if (e0 < old_n) {
      block_at(p, e0, &start, &count);
      if (count < HALF_BLOCK) {
         e0 += count;
         len += count;
      }
   }
   if (len > 0 && len < HALF_BLOCK) {
      if (e0 < old_n) {
         block_at(p, e0, &start, &count);
         e0 += count;
         len += count;
      } else if (s0 > 0) {
         block_at(p, s0 - 1, &start, &count);
         s0 = start;
         len += count;
      }
   }
   if (s0 == 0 && e0 == old_n) {
      make_anew(p, data, n, p->h);
      return;
   }
   erase_at(p, s0, e0);
   unsigned int k = pieces_of(len);
   for (unsigned int j = 0; j < k; j++) {
      unsigned int a = s0 + piece_start(len, j, k), b = s0 + piece_start(len, j + 1, k);
      insert_at(p, a, new_block(p, block_of(p, data, a, b)));
   }
   p->n = n;
}

void build_pyramid(PYRAMID* p, const unsigned short* data, unsigned int n, unsigned int h, unsigned int kept)
{
   if (p->h != h || kept == 0 || kept > p->n || kept > n) {
      make_anew(p, data, n, h);
      return;
   }
   splice_pyramid(p, data, n, kept, p->n - kept, n - kept);
}

template <typename T> static size_t pool_bytes(const PYRAMID_POOL<T>& pool)
{
   return pool.chunks.size() * PYRAMID_CHUNK * sizeof(T) + pool.chunks.capacity() * sizeof(pool.chunks[0])
          + pool.free.capacity() * sizeof(unsigned int);
}

size_t pyramid_bytes(const PYRAMID* p)
{
   return pool_bytes(p->blocks) + pool_bytes(p->nodes);
}

// The columns of a view being filled in order, in one walk of the pyramid:
// column i, samples [from, to), is the one the walk stands in.
typedef struct COLUMN_WALK {
   const PYRAMID* p;
   const unsigned short* data;
   unsigned int start, span, w;
   unsigned int i, from, to;
   COLUMN* out;
} COLUMN_WALK;

// On to the next column that holds a sample (those without stay empty).
static void next_column(COLUMN_WALK* cw)
{
   do {
      cw->i++;
      cw->from = cw->to;
      if (cw->i < cw->w)
         cw->to = cw->start + xtosample(cw->i + 1, cw->span, cw->w);
   } while (cw->i < cw->w && cw->to == cw->from);
}

// Adds the children of node x of height ht, whose first sample is base, to
// the columns they lie in: a child inside one column by its summary, a
// block that two or more columns share by its samples, a node they share
// by its own children.
static void walk_columns(COLUMN_WALK* cw, unsigned int x, unsigned int ht, unsigned int base)
{
   const PYRAMID_NODE& nd = cw->p->nodes[x];
   for (unsigned int k = 0; k < nd.kids && cw->i < cw->w; k++) {
      const SUMMARY& s = child(cw->p, ht, nd.kid[k]);
      unsigned int lo = base, hi = base + s.count;
      base = hi;
      if (hi <= cw->from)
         continue;
      if (lo >= cw->from && hi <= cw->to) {
         add_peaks(&cw->out[cw->i], s.peaks, s.count);
         if (hi == cw->to)
            next_column(cw);
      } else if (ht == 1) {
         for (unsigned int a = lo > cw->from ? lo : cw->from; a < hi && cw->i < cw->w;) {
            unsigned int b = hi < cw->to ? hi : cw->to;
            add_samples(&cw->out[cw->i], cw->data, a, b, cw->p->h);
            a = b;
            if (b == cw->to)
               next_column(cw);
         }
      } else {
         walk_columns(cw, nd.kid[k], ht - 1, lo);
      }
   }
}

void pyramid_columns(const PYRAMID* p, const unsigned short* data, unsigned int start, unsigned int span,
                     unsigned int w, COLUMN* out)
{
   for (unsigned int i = 0; i < w; i++)
      out[i] = COLUMN{0, 0, 0, 0, 0};
   if (w == 0)
      return;
   COLUMN_WALK cw{p, data, start, span, w, 0, start + xtosample(0, span, w), start + xtosample(1, span, w), out};
   if (cw.to == cw.from)
      next_column(&cw);
   if (p->height > 0)
      walk_columns(&cw, p->root, p->height, 0);
   // What lies past the samples p was made for is read directly.
   for (; cw.i < w; next_column(&cw))
      add_samples(&out[cw.i], data, cw.from > p->n ? cw.from : p->n, cw.to, p->h);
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
