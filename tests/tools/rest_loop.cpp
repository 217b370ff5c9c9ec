// Gives up the processor for one millisecond at a time, as the program's
// yield does on a pass without work, for the seconds given (default 5), and
// prints nothing: the benchmark reads its processor time, the least that a
// loop waking a thousand times a second costs on this machine. A second
// argument gives another number of wake-ups a second (the sleeps then as
// long as that asks for).
#include <sys/select.h>
#include <time.h>

#include <cstdlib>

int main(int argc, char** argv)
{
   double seconds = argc > 1 ? atof(argv[1]) : 5.0;
   double rate = argc > 2 ? atof(argv[2]) : 1000.0;
   long us = rate > 0 ? (long)(1e6 / rate) : 1000;
   timespec t0, now;
   clock_gettime(CLOCK_MONOTONIC, &t0);
   do {
      timeval pause = {us / 1000000, us % 1000000};
      select(0, nullptr, nullptr, nullptr, &pause);
      clock_gettime(CLOCK_MONOTONIC, &now);
   } while ((double)(now.tv_sec - t0.tv_sec) + (double)(now.tv_nsec - t0.tv_nsec) * 1e-9 < seconds);
   return 0;
}
