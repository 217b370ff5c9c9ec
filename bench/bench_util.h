// Small helpers shared by the benchmarks: a monotonic clock, processor time, the process's
// peak memory, a whole file's bytes, and the one result line that
// scripts/bench.sh gathers.
#pragma once

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

static inline double now_seconds(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Peak resident memory of this process in bytes (VmHWM), or 0 if unknown.
static inline long long peak_rss_bytes(void)
{
   FILE* f = fopen("/proc/self/status", "r");
   if (!f)
      return 0;
   char line[256];
   long long kb = 0;
   while (fgets(line, sizeof line, f)) {
      if (strncmp(line, "VmHWM:", 6) == 0) {
         sscanf(line + 6, "%lld", &kb);
         break;
      }
   }
   fclose(f);
   return kb * 1024;
}

// Processor time of this process in seconds (user and system, so that the
// file's system calls count). The ratios use it rather than the clock on
// the wall, which other load on the machine moves by more than the goals.
static inline double cpu_seconds(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
   return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The whole file's bytes; empty when it cannot be opened.
static inline std::vector<unsigned char> slurp(const char* path)
{
   std::vector<unsigned char> b;
   FILE* f = fopen(path, "rb");
   if (!f)
      return b;
   unsigned char chunk[65536];
   size_t n;
   while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
      b.insert(b.end(), chunk, chunk + n);
   fclose(f);
   return b;
}

// One figure against its baseline measured in the same run.
static inline void print_result(const char* figure, double value, const char* unit,
                                const char* baseline, double baseline_value, const char* goal)
{
   printf("RESULT\t%s\t%.6g\t%s\t%s\t%.6g\t%s\n", figure, value, unit, baseline, baseline_value, goal);
   fflush(stdout);
}
