// Byte strings as the tests build files from them: a record length,
// pieces joined with +, a whole file read or written.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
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

// The whole file at p (nothing when it cannot be read).
inline bytes slurp(const std::filesystem::path& p)
{
   std::ifstream f(p, std::ios::binary);
   return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes b as the whole file at p.
inline void spit(const std::filesystem::path& p, const bytes& b)
{
   std::ofstream(p, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}
