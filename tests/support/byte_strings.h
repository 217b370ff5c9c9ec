// Byte strings as the tests build files from them: a record length, and
// pieces joined with +.
#pragma once

#include <vector>

using bytes = std::vector<unsigned char>;

// A signed 32-bit number as 4 little-endian bytes, as a record's length.
inline bytes le32(int v)
{
   unsigned int u = (unsigned int)v;
   return {(unsigned char)u, (unsigned char)(u >> 8), (unsigned char)(u >> 16), (unsigned char)(u >> 24)};
}

inline bytes operator+(bytes a, const bytes& b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}
