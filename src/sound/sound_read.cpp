// The records' 4-byte lengths, as every format room reads and writes them.
#include "sound/sound_read.h"

unsigned int get_le32(const unsigned char* p)
{
   return (unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 | (unsigned int)p[3] << 24;
}

void put_le32(std::vector<unsigned char>& v, unsigned int u)
{
   unsigned char b[4] = {(unsigned char)u, (unsigned char)(u >> 8), (unsigned char)(u >> 16), (unsigned char)(u >> 24)};
   v.insert(v.end(), b, b + 4);
}
