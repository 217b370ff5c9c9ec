// A plain libsonic loop, independent of the program's sources: reads a
// file of signed 16-bit mono samples at 11025 Hz, runs them through a
// sonic stream at the speed given (written 1024 samples at a time, read
// out as they come, flushed at the end) as many times as asked, and prints
// the processor seconds of one pass and the samples it gave.
//   sonic_loop FILE SPEED [PASSES]
#include <sonic.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

static double cpu_seconds(void)
{
   rusage r;
   getrusage(RUSAGE_SELF, &r);
   return (double)r.ru_utime.tv_sec + (double)r.ru_utime.tv_usec * 1e-6 + (double)r.ru_stime.tv_sec +
          (double)r.ru_stime.tv_usec * 1e-6;
}

int main(int argc, char** argv)
{
   if (argc < 3) {
      fprintf(stderr, "usage: sonic_loop FILE SPEED [PASSES]\n");
      return 2;
   }
   FILE* f = fopen(argv[1], "rb");
   if (!f) {
      perror(argv[1]);
      return 1;
   }
   std::vector<short> in;
   short chunk[1024];
   size_t n;
   while ((n = fread(chunk, sizeof chunk[0], 1024, f)) > 0)
      in.insert(in.end(), chunk, chunk + n);
   fclose(f);
   float speed = (float)atof(argv[2]);
   int passes = argc > 3 ? atoi(argv[3]) : 10;
   long long out = 0;
   double t0 = cpu_seconds();
   for (int p = 0; p < passes; p++) {
      sonicStream s = sonicCreateStream(11025, 1);
      if (!s)
         return 1;
      sonicSetSpeed(s, speed);
      short got[4096];
      for (size_t at = 0; at < in.size(); at += 1024) {
         size_t len = in.size() - at < 1024 ? in.size() - at : 1024;
         if (!sonicWriteShortToStream(s, in.data() + at, (int)len))
            return 1;
         int r;
         while ((r = sonicReadShortFromStream(s, got, 4096)) > 0)
            out += r;
      }
      sonicFlushStream(s);
      int r;
      while ((r = sonicReadShortFromStream(s, got, 4096)) > 0)
         out += r;
      sonicDestroyStream(s);
   }
   printf("%.9f %lld\n", (cpu_seconds() - t0) / passes, out / passes);
   return 0;
}
