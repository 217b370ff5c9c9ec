// Drives the program's sound-input driver directly, without the library's
// system: opens it as install_sound_input would, records whole blocks and
// writes them to standard output exactly as rec_read handed them over.
//
//   driver_probe [-r RATE] [-w SECONDS] BLOCKS [BLOCKS ...]
//
// Each BLOCKS argument is one recording: rec_start, BLOCKS blocks read,
// rec_stop. -w waits that long after each rec_start before the first read
// (a late reader). Progress goes to standard error, one line each, flushed:
//   init <result> <error text>
//   start <block size in bytes>
//   stop <blocks read>
// Exit status: 0 when every recording gave its blocks; 2 when rec_start
// answered 0 (after checking that rec_read then hands over nothing); 3 when
// a recording gave no block for 20 seconds; 1 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/alsa_input_driver.h"

static double now(void)
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void nap(double seconds)
{
   timespec ts;
   ts.tv_sec = (time_t)seconds;
   ts.tv_nsec = (long)((seconds - (double)ts.tv_sec) * 1e9);
   nanosleep(&ts, nullptr);
}

// Writes all n bytes; returns the count written.
static size_t write_all(const unsigned char* p, size_t n)
{
   size_t done = 0;
   while (done < n) {
      size_t w = fwrite(p + done, 1, n - done, stdout);
      if (w == 0)
         break;
      done += w;
   }
   return done;
}

static int usage(void)
{
   fprintf(stderr, "usage: driver_probe [-r RATE] [-w SECONDS] BLOCKS [BLOCKS ...]\n");
   return 1;
}

int main(int argc, char** argv)
{
   int rate = 11025;
   double wait = 0;
   std::vector<long> recordings;
   for (int i = 1; i < argc; i++) {
      if (!strcmp(argv[i], "-r") && i + 1 < argc)
         rate = atoi(argv[++i]);
      else if (!strcmp(argv[i], "-w") && i + 1 < argc)
         wait = atof(argv[++i]);
      else if (atol(argv[i]) > 0)
         recordings.push_back(atol(argv[i]));
      else
         return usage();
   }
   if (recordings.empty())
      return usage();

   DIGI_DRIVER* drv = &alsa_input_driver;
   allegro_error[0] = 0;
   int r = drv->detect(TRUE) ? drv->init(TRUE, 0) : -2;
   fprintf(stderr, "init %d %s\n", r, allegro_error);
   fflush(stderr);

   std::vector<unsigned char> block;
   for (long blocks : recordings) {
      int size = drv->rec_start(rate, 16, FALSE);
      fprintf(stderr, "start %d\n", size);
      fflush(stderr);
      if (size <= 0) {
         // Nothing may come out of a recording that did not start.
         unsigned char scratch[65536];
         int got = drv->rec_read(scratch);
         drv->rec_stop();
         fprintf(stderr, "stop %d\n", got);
         fflush(stderr);
         return got == 0 ? 2 : 4;
      }
      block.assign((size_t)size, 0);
      if (wait > 0)
         nap(wait);
      long read = 0;
      double last = now();
      while (read < blocks) {
         if (drv->rec_read(block.data())) {
            if (write_all(block.data(), block.size()) != block.size())
               return 5;
            read++;
            last = now();
         } else if (now() - last > 20) {
            drv->rec_stop();
            fprintf(stderr, "stop %ld (stalled)\n", read);
            return 3;
         } else {
            nap(0.001);
         }
      }
      fflush(stdout);
      drv->rec_stop();
      fprintf(stderr, "stop %ld\n", read);
      fflush(stderr);
   }
   drv->exit(TRUE);
   return 0;
}
