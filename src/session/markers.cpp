// The markers of a sound buffer (see markers.h): one array in order of
// place, found by halving.
#include "session/markers.h"

#include <cstdlib>
#include <cstring>

// Each set stays sorted by place, so lower can find by halving where a place begins or ends, and
// adding, finding, counting, copying and splicing all work from the indexes it gives. Growth goes
// through markers_reserve, called before any marker is moved, so a failed allocation leaves the
// markers as they were. Adding, removing, renaming, splicing and freeing raise markers_changes.
MARKERS buffer_marks[2] = {{NULL, 0, 0}, {NULL, 0, 0}};
MARKERS clipboard_marks = {NULL, 0, 0};
unsigned long markers_changes = 0;

// The first index whose place is at or after at (strictly after with
// after set).
static int lower(const MARKERS* s, unsigned int at, bool after)
{
   // Markers below lo come before the answer and those from hi on do not; with places 5, 9, 9, 12
   // and at 9 this ends at 1, or at 3 with after set.
   int lo = 0, hi = s->count;
   while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (s->m[mid].at < at || (after && s->m[mid].at == at))
         lo = mid + 1;
      else
         hi = mid;
   }
   return lo;
}

void markers_free(MARKERS* s)
{
   markers_changes++;
   free(s->m);
   s->m = NULL;
   s->count = s->room = 0;
}

int markers_reserve(MARKERS* s, int more)
{
   if (more <= 0 || s->count + more <= s->room)
      return 0;
   int want = s->room ? s->room : 16;
   while (want < s->count + more)
      want *= 2;
   // The result is held apart from s->m, since a failed realloc leaves the old array still owned
   // by the set.
   MARKER* grown = (MARKER*)realloc(s->m, sizeof(MARKER) * (size_t)want);
   if (!grown)
      return -1;
   s->m = grown;
   s->room = want;
   return 0;
}

void markers_set_name(char* to, const char* name)
{
   size_t n = name ? strlen(name) : 0;
   // name[n] is the first byte left out: if a two-byte character starts at byte 62, n goes from 63
   // to 62 and the whole character is dropped.
   if (n >= MARKER_NAME) {
      n = MARKER_NAME - 1;
      // Not in the middle of a character's bytes.
      while (n > 0 && ((unsigned char)name[n] & 0xC0) == 0x80)
         n--;
   }
   if (n)
      memcpy(to, name, n);
   to[n] = '\0';
}

int markers_add(MARKERS* s, unsigned int at, const char* name)
{
   markers_changes++;
   if (markers_reserve(s, 1) != 0)
      return -1;
   int i = lower(s, at, true);
   memmove(s->m + i + 1, s->m + i, sizeof(MARKER) * (size_t)(s->count - i));
   s->m[i].at = at;
   markers_set_name(s->m[i].name, name);
   s->count++;
   return i;
}

int markers_find(const MARKERS* s, unsigned int at, const char* name)
{
   for (int i = lower(s, at, false); i < s->count && s->m[i].at == at; i++)
      if (strcmp(s->m[i].name, name ? name : "") == 0)
         return i;
   return -1;
}

void markers_remove(MARKERS* s, int i)
{
   if (i < 0 || i >= s->count)
      return;
   memmove(s->m + i, s->m + i + 1, sizeof(MARKER) * (size_t)(s->count - i - 1));
   s->count--;
   markers_changes++;
}

void markers_rename(MARKERS* s, int i, const char* name)
{
   if (i >= 0 && i < s->count)
      markers_set_name(s->m[i].name, name);
   markers_changes++;
}

int markers_within(const MARKERS* s, unsigned int at, unsigned int length)
{
   if (length == 0)
      return 0;
   // A sum that wraps is held at the highest place; otherwise end would fall before at and the
   // count could come out negative.
   unsigned int end = at + length < at ? 0xFFFFFFFFu : at + length;
   return lower(s, end, false) - lower(s, at, false);
}

int markers_copy(const MARKERS* s, unsigned int at, unsigned int length, MARKERS* out)
{
   int n = markers_within(s, at, length);
   if (markers_reserve(out, n) != 0)
      return -1;
   // The copies are appended unsorted, so out stays in order only if its own markers lie no later
   // than the first one copied.
   int first = lower(s, at, false);
   for (int k = 0; k < n; k++) {
      out->m[out->count + k] = s->m[first + k];
      out->m[out->count + k].at -= at;
   }
   out->count += n;
   return 0;
}

int markers_splice(MARKERS* s, unsigned int at, unsigned int removed, unsigned int inserted, const MARKERS* in,
                   MARKERS* out)
{
   int first = lower(s, at, false);
   int gone = markers_within(s, at, removed);
   int coming = in ? in->count : 0;
   // All the memory first, so that nothing changes when it cannot be had.
   if (coming > gone && markers_reserve(s, coming - gone) != 0)
      return -1;
   if (out && gone && markers_copy(s, at, removed, out) != 0)
      return -1;
   // With 5 markers, first 1, gone 2 and coming 3, the tail of 2 moves from index 3 to 4 before
   // the new ones fill 1 to 3.
   int tail = s->count - first - gone;
   memmove(s->m + first + coming, s->m + first + gone, sizeof(MARKER) * (size_t)tail);
   for (int k = 0; k < coming; k++) {
      s->m[first + k] = in->m[k];
      s->m[first + k].at += at;
   }
   if (inserted != removed) {
      unsigned int delta = inserted - removed;   // modulo 2^32: a move back as well
      MARKER* m = s->m + first + coming;
      for (int k = 0; k < tail; k++)
         m[k].at += delta;
   }
   s->count += coming - gone;
   markers_changes++;
   return 0;
}

int markers_before(const MARKERS* s, unsigned int at)
{
   // When no marker lies before at, lower gives 0 and this becomes -1.
   return lower(s, at, false) - 1;
}

int markers_after(const MARKERS* s, unsigned int at)
{
   int i = lower(s, at, true);
   return i < s->count ? i : -1;
}
