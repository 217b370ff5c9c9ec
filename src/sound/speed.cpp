// Listening at another speed with the pitch kept, and long silences
// shortened while listening, with the map back to the sound's own samples.
#include "sound/speed.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sonic.h>

const float SPEED_STEPS[SPEED_STEP_COUNT] = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 2.5f, 3.0f};

float play_speed = 1.0f;
bool skip_silences = false;

// The program's one rate: every buffer holds 11025 samples a second.
static const int RATE = 11025;
// The most samples given to sonic at a time.
enum { FEED = 1024 };
// How far ahead of the reading the silences are looked for at a time.
enum { LOOK_SPAN = 16384 };

int speed_step_of(float speed)
{
   int best = SPEED_NORMAL_STEP;
   for (int k = 0; k < SPEED_STEP_COUNT; k++)
      if (std::fabs(SPEED_STEPS[k] - speed) < std::fabs(SPEED_STEPS[best] - speed))
         best = k;
   return best;
}

void format_speed(char* out, int size, float speed)
{
   // Two decimals at most, without the zeros at the end: 0.75x, 1.5x, 2x.
   char digits[32];
   snprintf(digits, sizeof digits, "%.2f", speed);
   char* end = digits + strlen(digits);
   while (end > digits && end[-1] == '0')
      *--end = '\0';
   if (end > digits && end[-1] == '.')
      *--end = '\0';
   snprintf(out, (size_t)size, "%sx", digits);
}

float parse_speed(const char* text)
{
   char* end;
   float v = strtof(text, &end);
   if (end == text || *end != '\0')
      return 0;
   for (float step : SPEED_STEPS)
      if (v == step)
         return step;
   return 0;
}

bool quiet_sample(unsigned short s)
{
   int v = (int)s - 0x8000;
   return v > -SILENCE_LEVEL && v < SILENCE_LEVEL;
}

int next_silence_skip(const unsigned short* data, int from, int end, int span, int* skip_from, int* skip_to)
{
   int i = from;
   long long horizon = (long long)from + (span > 0 ? span : 1);
   while (i < end && i < horizon) {
      if (!quiet_sample(data[i])) {
         i++;
         continue;
      }
      int run = i;
      while (i < end && quiet_sample(data[i]))
         i++;
      if (i - run > SILENCE_LONGEST) {
         *skip_from = run + SILENCE_KEPT / 2;
         *skip_to = i - (SILENCE_KEPT - SILENCE_KEPT / 2);
         return *skip_to;
      }
   }
   *skip_from = *skip_to = i;
   return i;
}

long long heard_length(const unsigned short* data, int begin, int end)
{
   long long heard = 0;
   int at = begin;
   while (at < end) {
      int from, to;
      int looked = next_silence_skip(data, at, end, end - at, &from, &to);
      heard += from - at;
      at = looked;
   }
   return heard;
}

// ---------------------------------------------------------------- the map

// A new piece: from what is fed next on, the sound's samples from at on.
static void begin_piece(SPEEDPLAY* sp, int at)
{
   int k = sp->pieces % SPEED_PIECES;
   // A piece that got nothing yet is taken over.
   if (sp->pieces > 0) {
      int last = (sp->pieces - 1) % SPEED_PIECES;
      if (sp->piece_fed[last] == sp->fed) {
         sp->piece_at[last] = at;
         return;
      }
   }
   sp->piece_fed[k] = sp->fed;
   sp->piece_at[k] = at;
   sp->pieces++;
}

int speed_source_at(const SPEEDPLAY* sp, long long k, int fallback)
{
   if (sp->pieces == 0 || k < 0)
      return fallback;
   // What went out at k was fed at k times the speed: sonic keeps the time
   // of its input, only faster or slower.
   long long fed = sp->sonic ? (long long)((double)k * sp->speed) : k;
   if (fed >= sp->fed && sp->fed > 0)
      fed = sp->fed - 1;
   int oldest = sp->pieces > SPEED_PIECES ? sp->pieces - SPEED_PIECES : 0;
   for (int p = sp->pieces - 1; p >= oldest; p--) {
      int i = p % SPEED_PIECES;
      if (sp->piece_fed[i] <= fed)
         return sp->piece_at[i] + (int)(fed - sp->piece_fed[i]);
   }
   return fallback;
}

// ---------------------------------------------------------------- playing

int speed_begin(SPEEDPLAY* sp, float speed, bool skip, int at)
{
   speed_end(sp);
   memset(sp, 0, sizeof *sp);
   sp->speed = speed > 0 ? speed : 1.0f;
   sp->skip = skip;
   sp->looked_to = sp->skip_from = sp->skip_to = at;
   begin_piece(sp, at);
   if (sp->speed == 1.0f)
      return 0;
   sp->sonic = sonicCreateStream(RATE, 1);
   if (!sp->sonic) {
      sp->speed = 1.0f;
      return -1;
   }
   sonicSetSpeed(sp->sonic, sp->speed);
   return 0;
}

void speed_end(SPEEDPLAY* sp)
{
   if (sp->sonic)
      sonicDestroyStream(sp->sonic);
   sp->sonic = NULL;
}

// How many samples may be fed from *pos on before the next silence skipped
// (jumped over first when *pos has come to it), at most FEED and never past
// end; 0 when the jump came to end. Looks for silences only when skip is
// set.
static int next_run(SPEEDPLAY* sp, const unsigned short* data, int* pos, int end)
{
   if (!sp->skip)
      return end - *pos < FEED ? end - *pos : FEED;
   for (;;) {
      if (sp->skip_from < sp->skip_to && *pos >= sp->skip_from && *pos < sp->skip_to) {
         *pos = sp->skip_to;
         begin_piece(sp, *pos);
      }
      if (*pos >= end)
         return 0;
      if (*pos >= sp->looked_to && !(sp->skip_from < sp->skip_to && *pos < sp->skip_from)) {
         sp->looked_to = next_silence_skip(data, *pos, end, LOOK_SPAN, &sp->skip_from, &sp->skip_to);
         continue;
      }
      int limit = sp->skip_from < sp->skip_to && *pos < sp->skip_from ? sp->skip_from : sp->looked_to;
      if (limit > end)
         limit = end;
      int length = limit - *pos;
      return length < FEED ? length : FEED;
   }
}

int speed_fill(SPEEDPLAY* sp, unsigned short* out, int want, const unsigned short* data, int n, int* pos, int begin,
               int end, bool loop)
{
   if (end > n)
      end = n;
   if (begin > end)
      begin = end;
   if (loop && (*pos < begin || *pos >= end) && begin < end) {
      *pos = begin;
      sp->looked_to = sp->skip_from = sp->skip_to = begin;
      begin_piece(sp, begin);
   }
   if (*pos > end)
      *pos = end;
   if (data != sp->looked_in || n != sp->looked_n) {
      sp->looked_in = data;
      sp->looked_n = n;
      sp->looked_to = sp->skip_from = sp->skip_to = *pos;
   }
   int got = 0;
   short feed[FEED];
   while (got < want) {
      if (sp->sonic) {
         int r = sonicReadShortFromStream(sp->sonic, feed, want - got < FEED ? want - got : FEED);
         for (int i = 0; i < r; i++)
            out[got + i] = (unsigned short)feed[i] ^ 0x8000;
         got += r;
         sp->out += r;
         if (r > 0)
            continue;
      }
      if (*pos >= end && loop && begin < end) {
         *pos = begin;
         sp->looked_to = sp->skip_from = sp->skip_to = begin;
         begin_piece(sp, begin);
      }
      if (*pos >= end) {
         if (!sp->sonic || sp->flushed)
            break;
         sonicFlushStream(sp->sonic);
         sp->flushed = true;
         continue;
      }
      int length = next_run(sp, data, pos, end);
      if (length <= 0)
         continue;  // at the end: flushed or looped next
      if (!sp->sonic) {
         // At 1x the samples go out as they are.
         if (length > want - got)
            length = want - got;
         memcpy(out + got, data + *pos, (size_t)length * 2);
         got += length;
         sp->out += length;
      } else {
         for (int i = 0; i < length; i++)
            feed[i] = (short)(data[*pos + i] ^ 0x8000);
         if (!sonicWriteShortToStream(sp->sonic, feed, length))
            break;
      }
      *pos += length;
      sp->fed += length;
   }
   return got;
}
