// The records' 4-byte lengths, as every format room reads and writes them,
// and the measure of quality of each lossy format written.
#include "sound/sound_read.h"

#include <cstring>
#include <new>

unsigned int get_le32(const unsigned char* p)
{
   // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
   // shift into an int's sign bit. The bytes 2C 01 00 00 give 0x2C + 0x100 = 300.
   return (unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 | (unsigned int)p[3] << 24;
}

void put_le32(std::vector<unsigned char>& v, unsigned int u)
{
   unsigned char b[4] = {(unsigned char)u, (unsigned char)(u >> 8), (unsigned char)(u >> 16), (unsigned char)(u >> 24)};
   v.insert(v.end(), b, b + 4);
}

// All outputs are set on every path, so they hold zeros and an empty unit when the answer is
// false.
bool quality_range(save_format fmt, double& lowest, double& highest, double& fallback, const char** unit)
{
   *unit = "kbit/s";
   switch (fmt) {
   case SAVE_OPUS:  // speech is clear from about 16 kbit/s in Opus's wideband
      lowest = 6, highest = 256, fallback = 24;
      return true;
   case SAVE_MP3:  // at 11025 Hz MPEG layer III goes up to 64 kbit/s
      lowest = 8, highest = 64, fallback = 64;
      return true;
   case SAVE_VORBIS:
      *unit = "";
      lowest = 1, highest = 10, fallback = 3;
      return true;
   default:
      *unit = "";
      lowest = highest = fallback = 0;
      return false;
   }
}

// ---------------------------------------------------------------- the block of samples

sample_block::sample_block(const sample_block& o)
{
   *this = o;
}

sample_block::sample_block(sample_block&& o) noexcept : p(o.p), n(o.n), room(o.room)
{
   // The source must forget the block, or both destructors would free it.
   o.p = nullptr;
   o.n = o.room = 0;
}

sample_block& sample_block::operator=(const sample_block& o)
{
   if (this == &o)
      return *this;
   // Only the size is reset: the old room is kept and used again when it suffices.
   clear();
   reserve(o.n);
   if (o.n)
      memcpy(p, o.p, o.n * sizeof *p);
   n = o.n;
   return *this;
}

sample_block& sample_block::operator=(sample_block&& o) noexcept
{
   if (this != &o) {
      free(p);
      p = o.p, n = o.n, room = o.room;
      o.p = nullptr;
      o.n = o.room = 0;
   }
   return *this;
}

void sample_block::reserve(size_t k)
{
   if (k <= room)
      return;
   // Keeps the byte count below from wrapping round to a small allocation.
   if (k > SIZE_MAX / sizeof *p)
      throw std::bad_alloc();
   // A failed realloc leaves the old block valid, so p changes only after the check.
   unsigned short* q = (unsigned short*)realloc(p, k * sizeof *p);
   if (!q)
      throw std::bad_alloc();
   p = q;
   room = k;
}

void sample_block::resize(size_t k, unsigned short v)
{
   reserve(k);
   for (size_t i = n; i < k; i++)
      p[i] = v;
   n = k;
}

unsigned short* sample_block::extend(size_t k)
{
   // With 90 samples in a room of 100, 20 more need 110 and get 150; 100 more need 190 and get
   // just that.
   if (n + k > room)
      reserve(n + k > room + room / 2 ? n + k : room + room / 2);
   n += k;
   // The old end, valid only until the block next moves.
   return p + n - k;
}

void sample_block::erase_front(size_t k)
{
   // Without this bound, n - k would wrap below zero.
   k = k < n ? k : n;
   if (k && n > k)
      memmove(p, p + k, (n - k) * sizeof *p);
   n -= k;
}

unsigned short* sample_block::release()
{
   unsigned short* q = p;
   // An empty block may still have room; it is freed here because the caller receives only null.
   if (q && n == 0) {
      free(q);
      q = nullptr;
   } else if (q && n < room) {
      unsigned short* cut = (unsigned short*)realloc(q, n * sizeof *q);
      if (cut)
         q = cut;
   }
   p = nullptr;
   n = room = 0;
   return q;
}

bool operator==(const sample_block& a, const sample_block& b)
{
   return a.size() == b.size() && (a.size() == 0 || memcmp(a.data(), b.data(), a.size() * 2) == 0);
}

bool operator==(const sample_block& a, const std::vector<unsigned short>& b)
{
   return a.size() == b.size() && (a.size() == 0 || memcmp(a.data(), b.data(), a.size() * 2) == 0);
}

bool operator==(const file_identity& a, const file_identity& b)
{
   // Two identities never filled in compare equal, so a caller must look at known as well.
   return a.known == b.known && a.size == b.size && a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec &&
          a.hash == b.hash;
}
