// libFuzzer target: arbitrary bytes as an Ogg Speex file, read for --info,
// then read and decoded as Open and the converter read it.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>

#include "sound/soundfile.h"

// Gives every whole page of the input its right checksum, so that the
// mutations reach the packets inside instead of ending at libogg's check.
static void set_checksums(std::vector<unsigned char>& b)
{
   for (size_t pos = 0; pos + 27 <= b.size();) {
      if (memcmp(&b[pos], "OggS", 4) != 0) {
         pos++;
         continue;
      }
      size_t segments = b[pos + 26], header = 27 + segments;
      if (pos + header > b.size())
         break;
      size_t body = 0;
      for (size_t i = 0; i < segments; i++)
         body += b[pos + 27 + i];
      if (pos + header + body > b.size())
         break;
      ogg_page page = {&b[pos], (long)header, &b[pos + header], (long)body};
      ogg_page_checksum_set(&page);
      pos += header + body;
   }
}

// The file the reader is given: a memory file, refilled for every input.
static int fd = -1;
static char path[64];

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
   // Only Ogg streams: the rest goes to libsndfile or the program's own reader,
   // which are not what this target is for.
   if (size < 4 || memcmp(data, "OggS", 4) != 0)
      return 0;
   if (fd < 0) {
      fd = memfd_create("fuzz_ogg_speex", 0);
      if (fd < 0)
         abort();
      snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
   }
   std::vector<unsigned char> file(data, data + size);
   set_checksums(file);
   if (ftruncate(fd, 0) != 0 || pwrite(fd, file.data(), size, 0) != (ssize_t)size)
      abort();

   sound info;
   read_sound_file(path, info, true);
   sound s;
   if (read_sound_file(path, s, false)) {
      if (!sound_samples(s) || s.samples.size() > (size_t)INT_MAX / 2)
         abort();
      volatile unsigned sum = 0;
      for (unsigned short v : s.samples)
         sum = sum + v;
      if (s.has_records && info.frames != s.frames)
         abort();
   }
   return 0;
}
