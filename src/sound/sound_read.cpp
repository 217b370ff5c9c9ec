// The records' 4-byte lengths, as every format room reads and writes them,
// and the measure of quality of each lossy format written.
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
