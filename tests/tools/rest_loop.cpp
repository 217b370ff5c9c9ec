// Gives up the processor for one millisecond at a time, as the program's
// yield does on a pass without work, for the seconds given (default 5), and
// prints nothing: the benchmark reads its processor time, the least that a
// loop waking a thousand times a second costs on this machine.
#include <sys/select.h>
#include <time.h>

#include <cstdlib>

int main(int argc, char** argv)
{
   double seconds = argc > 1 ? atof(argv[1]) : 5.0;
   timespec t0, now;
   clock_gettime(CLOCK_MONOTONIC, &t0);
   do {
      timeval ms = {0, 1000};
      select(0, nullptr, nullptr, nullptr, &ms);
      clock_gettime(CLOCK_MONOTONIC, &now);
   } while ((double)(now.tv_sec - t0.tv_sec) + (double)(now.tv_nsec - t0.tv_nsec) * 1e-9 < seconds);
   return 0;
}
