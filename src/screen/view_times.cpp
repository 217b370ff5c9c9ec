// Times as the views, the players and the Select box write and read them:
// samples as milliseconds, m:ss.mmm, and a time typed by the user.
#include "screen/view_times.h"

#include <cctype>
#include <cstdio>
#include <cstring>

long long samples_to_ms(long long s)
{
   if (s <= 0)
      return 0;
   return (s * 1000 + SAMPLE_RATE / 2) / SAMPLE_RATE;
}

void format_time(char* out, int size, long long ms)
{
   if (ms < 0)
      ms = 0;
   long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
   if (h > 0)
      snprintf(out, (size_t)size, "%lld:%02lld:%02lld.%03lld", h, m, s, f);
   else
      snprintf(out, (size_t)size, "%lld:%02lld.%03lld", m, s, f);
}

void format_tenths(char* out, int size, long long ms)
{
   char full[40];
   format_time(full, sizeof full, ms < 0 ? 0 : (ms + 50) / 100 * 100);
   // The last two of the three decimals are always zero now.
   full[strlen(full) - 2] = '\0';
   snprintf(out, (size_t)size, "%s", full);
}

// Reads digits from *p into *value; false when there are none or too many.
static bool read_digits(const char** p, long long* value, int* count)
{
   *value = 0;
   *count = 0;
   while (isdigit((unsigned char)**p)) {
      if (*count >= 12)
         return false;
      *value = *value * 10 + (**p - '0');
      (*p)++;
      (*count)++;
   }
   return *count > 0;
}

bool parse_time(const char* text, long long* samples)
{
   const char* p = text;
   while (*p == ' ')
      p++;
   // Up to three fields of whole numbers separated by colons; the fields
   // after the first are below 60.
   long long fields[3];
   int nfields = 0, digits = 0;
   for (;;) {
      if (nfields == 3 || !read_digits(&p, &fields[nfields], &digits))
         return false;
      if (nfields > 0 && (digits != 2 || fields[nfields] > 59))
         return false;
      nfields++;
      if (*p != ':')
         break;
      p++;
   }
   // The decimals of the seconds: kept as a fraction num / den.
   long long num = 0, den = 1;
   if (*p == '.') {
      p++;
      int count = 0;
      while (isdigit((unsigned char)*p)) {
         if (count == 9)
            return false;
         num = num * 10 + (*p - '0');
         den *= 10;
         count++;
         p++;
      }
      if (count == 0)
         return false;
   }
   while (*p == ' ')
      p++;
   if (*p)
      return false;
   long long seconds = 0;
   for (int i = 0; i < nfields; i++)
      seconds = seconds * 60 + fields[i];
   *samples = seconds * SAMPLE_RATE + (num * SAMPLE_RATE * 2 + den) / (2 * den);
   return true;
}
