// libFuzzer target: a WAV file's cue points and their labl names read from
// any bytes, and the label file's lines. Whatever the bytes, the reader
// must neither read outside them nor give a marker past the sound it
// names; a file that begins as a WAV does reaches the chunk walk.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound/marker_files.h"

static char path[64];

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
   if (!path[0]) {
      snprintf(path, sizeof path, "/tmp/fuzz_wav_cues.%d", (int)getpid());
   }
   FILE* fp = fopen(path, "w+b");
   if (!fp)
      abort();
   if (size && fwrite(data, 1, size, fp) != size)
      abort();
   fflush(fp);
   std::vector<sound_mark> marks;
   for (int rate : {11025, 44100, 8000}) {
      rewind(fp);
      size_t n = wav_read_cues(fp, (long long)size, rate, marks);
      if (n != marks.size())
         abort();
   }
   fclose(fp);
   // The same bytes as a label file.
   if (read_labels_file(path, marks) != marks.size())
      abort();
   unlink(path);
   return 0;
}
