// libFuzzer target: arbitrary bytes as a compressed sound file, read once
// into a null buffer and once more into the block the first read left, that
// time with a buffer limit of eight frames, so that short inputs reach the
// reader's stop at its limit as a file of millions of records does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sound/sndhelp.h"

// The file the reader is given: a memory file, refilled for every input.
static int fd = -1;
static char path[64];
enum { SMALL_LIMIT = 8 * 320 };

// Every byte the reader claims to hold must be there, and its size must be
// whole frames.
static void check(const char* buffer, int buffer_size)
{
   if (!buffer || buffer_size < 0 || buffer_size % 320 != 0)
      abort();
   volatile unsigned char sum = 0;
   for (int i = 0; i < buffer_size; i++)
      sum = sum + (unsigned char)buffer[i];
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
   if (fd < 0) {
      fd = memfd_create("fuzz_reader", 0);
      if (fd < 0)
         abort();
      snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
   }
   if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
      abort();

   char* buffer = NULL;
   int buffer_size = 0;
   read_buffer_from_file(path, &buffer, &buffer_size);
   check(buffer, buffer_size);
   read_buffer_limited(path, &buffer, &buffer_size, SMALL_LIMIT);
   check(buffer, buffer_size);
   if (buffer_size > SMALL_LIMIT)
      abort();
   free(buffer);
   return 0;
}
