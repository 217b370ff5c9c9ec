// Where a FLAC file's frames begin, to cut a file at one.
#pragma once

#include <cstddef>
#include <vector>

namespace flac {

// The CRC-8 (polynomial 0x07) of a frame header's bytes.
inline unsigned char crc8(const unsigned char* p, size_t n)
{
   unsigned char c = 0;
   for (size_t i = 0; i < n; i++) {
      c ^= p[i];
      for (int k = 0; k < 8; k++)
         c = (unsigned char)(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
   }
   return c;
}

// The first byte at or after `from` where a frame begins: its sync code and
// a header whose CRC-8 holds (bytes of a frame's body may look like a sync
// code). b.size() when there is none.
inline size_t frame_at(const std::vector<unsigned char>& b, size_t from)
{
   for (size_t at = from; at + 16 < b.size(); at++) {
      if (b[at] != 0xFF || (b[at + 1] & 0xFE) != 0xF8)
         continue;
      unsigned char first = b[at + 4];
      if ((first & 0xC0) == 0x80 || first == 0xFF)
         continue;
      size_t n = at + 4 + 1;  // the frame's number, UTF-8 coded
      for (unsigned char m = 0x40; first & 0x80 && first & m; m >>= 1)
         n++;
      int size_code = b[at + 2] >> 4, rate_code = b[at + 2] & 15;
      n += size_code == 6 ? 1 : size_code == 7 ? 2 : 0;
      n += rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0;
      if (crc8(&b[at], n - at) == b[n])
         return at;
   }
   return b.size();
}

}  // namespace flac
