// The history of the changes to the two sound buffers (see history.h).
//
// The steps lie oldest first in one array; the first `ndone` of them are
// done, the rest undone, so that Undo takes steps[ndone - 1] back and Redo
// does steps[ndone] again. Every change, whether a new step, an undo or a
// redo, is one exchange: some bytes at an offset of a buffer go out into a
// block of their own, other bytes come in.
#include "session/history.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "session/buffers.h"
#include "sound/tell.h"

void (*history_listener)(int which, int at, int removed, const char* data, int n) = NULL;

namespace {

typedef struct STEP {
   int which;           // the buffer
   int at;              // byte offset of the change
   int removed;         // bytes the step took out there
   int inserted;        // bytes it put in their place
   bool done;
   bool linked;         // one command with the step before it
   char* kept;          // removed bytes while done, inserted ones while undone
   CURSORS cursors;     // as the step found them
   unsigned long state;   // the buffer's state once the step is done
   unsigned long before;  // and before it
} STEP;

char** const DATA[HISTORY_BUFFERS] = {&buffer, &second_buffer};
int* const SIZE[HISTORY_BUFFERS] = {&buffer_size, &second_buffer_size};

STEP* steps = NULL;
int count = 0;       // steps held
int room = 0;        // steps the array has room for
int ndone = 0;       // of them done
size_t kept_bytes = 0;
size_t limit = 0;    // 0: not worked out yet
unsigned long states[HISTORY_BUFFERS] = {0, 0};
unsigned long next_state = 1;
bool dropped = false, warned = false;

size_t step_cost(const STEP& s)
{
   return sizeof(STEP) + (size_t)(s.done ? s.removed : s.inserted);
}

size_t default_limit(void)
{
   size_t bound = (size_t)1 << 30;
   long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
   if (pages > 0 && page > 0 && (size_t)pages / 4 <= bound / (size_t)page)
      bound = (size_t)pages / 4 * (size_t)page;
   return bound;
}

// Replaces out_len bytes at at of buffer which by in_len bytes from in. With
// owned set, in is a heap block that the buffer takes (or frees) once the
// exchange is made. The bytes that went out are put into a new block in
// *out (the buffer's own block when the whole buffer went; null when
// out_len is 0). Returns 0; -1 without memory, and nothing has changed.
int exchange(int which, int at, int out_len, char* in, int in_len, bool owned, char** out)
{
   char*& data = *DATA[which];
   int& size = *SIZE[which];
   if (at == 0 && out_len == size && (owned || in_len == 0)) {
      *out = out_len ? data : NULL;
      if (!out_len)
         free(data);
      // A block handed over is taken as it is, an empty one too (Open of a
      // file without a frame).
      data = owned ? in : NULL;
      size = in_len;
      return 0;
   }
   if (in_len == 0 && out_len == 0) {
      *out = NULL;
      return 0;
   }
   if (in_len > out_len && size > INT_MAX - (in_len - out_len))
      return -1;
   char* o = NULL;
   if (out_len > 0 && !(o = (char*)malloc((size_t)out_len)))
      return -1;
   size_t new_size = (size_t)size - (size_t)out_len + (size_t)in_len;
   if (in_len > out_len) {
      char* grown = (char*)realloc(data, new_size);
      if (!grown) {
         free(o);
         return -1;
      }
      data = grown;
   }
   if (o)
      memcpy(o, data + at, (size_t)out_len);
   if (size - at - out_len > 0)
      memmove(data + at + in_len, data + at + out_len, (size_t)(size - at - out_len));
   if (in_len)
      memcpy(data + at, in, (size_t)in_len);
   if (owned)
      free(in);
   if (new_size == 0) {
      free(data);
      data = NULL;
   } else if (in_len < out_len) {
      // A block that cannot shrink stays as it is, a little too large.
      char* shrunk = (char*)realloc(data, new_size);
      if (shrunk)
         data = shrunk;
   }
   size = (int)new_size;
   *out = o;
   return 0;
}

void tell(int which, int at, int removed, int n)
{
   if (history_listener)
      history_listener(which, at, removed, *DATA[which] + at, n);
}

// Drops steps [first, first + n) and closes the gap.
void drop(int first, int n)
{
   if (n == 0)
      return;
   for (int i = first; i < first + n; i++) {
      kept_bytes -= step_cost(steps[i]);
      free(steps[i].kept);
   }
   memmove(steps + first, steps + first + n, sizeof(STEP) * (size_t)(count - first - n));
   count -= n;
   if (ndone > first)
      ndone = ndone >= first + n ? ndone - n : first;
}

// The steps of the command that begins at step i.
int group_length(int i)
{
   int n = 1;
   while (i + n < count && steps[i + n].linked)
      n++;
   return n;
}

// Drops the oldest done commands, then the last undone ones, until the
// steps keep no more than the bound.
void trim(void)
{
   if (limit == 0)
      limit = default_limit();
   while (count > 0 && kept_bytes > limit) {
      if (ndone > 0) {
         drop(0, group_length(0));
      } else {
         int first = count - 1;
         while (first > 0 && steps[first].linked)
            first--;
         drop(first, count - first);
      }
      dropped = true;
   }
}

// Room for one more step, asked before a change is made, so that a step
// that could not be recorded never changes a buffer.
bool reserve_step(void)
{
   if (count < room)
      return true;
   int more = room ? room * 2 : 64;
   STEP* grown = (STEP*)realloc(steps, sizeof(STEP) * (size_t)more);
   if (!grown)
      return false;
   steps = grown;
   room = more;
   return true;
}

// Appends a done step, for which reserve_step made room; the undone steps
// go first.
void push_step(const STEP& s)
{
   if (ndone < count)
      drop(ndone, count - ndone);
   steps[count++] = s;
   ndone = count;
   kept_bytes += step_cost(s);
   states[s.which] = s.state;
   trim();
}

STEP new_step(int which, int at, int removed, int inserted, const CURSORS* c, bool linked)
{
   STEP s;
   s.which = which;
   s.at = at;
   s.removed = removed;
   s.inserted = inserted;
   s.done = true;
   s.linked = linked && ndone > 0;
   s.kept = NULL;
   s.cursors = *c;
   s.before = states[which];
   s.state = next_state++;
   return s;
}

// Undoes (to_done false) or redoes step s: the bytes it keeps go back in,
// and what stands in their place now goes into its keeping.
bool turn(STEP& s, bool to_done)
{
   int out_len = to_done ? s.removed : s.inserted;
   int in_len = to_done ? s.inserted : s.removed;
   char* out = NULL;
   if (exchange(s.which, s.at, out_len, s.kept, in_len, true, &out) != 0)
      return false;
   kept_bytes += (size_t)out_len - (size_t)in_len;
   s.kept = out;
   s.done = to_done;
   states[s.which] = to_done ? s.state : s.before;
   tell(s.which, s.at, out_len, in_len);
   return true;
}

}  // namespace

int history_splice(int which, int at, int removed, const char* data, int n, const CURSORS* c, bool linked)
{
   if (!reserve_step())
      return -1;
   STEP s = new_step(which, at, removed, n, c, linked);
   if (exchange(which, at, removed, const_cast<char*>(data), n, false, &s.kept) != 0)
      return -1;
   push_step(s);
   tell(which, at, removed, n);
   return 0;
}

int history_replace(int which, char* block, int size, const CURSORS* c, bool linked)
{
   if (!reserve_step())
      return -1;
   STEP s = new_step(which, 0, *SIZE[which], size, c, linked);
   char* out = NULL;
   // The whole buffer goes and the block is taken: this cannot fail.
   exchange(which, 0, *SIZE[which], block, size, true, &out);
   s.kept = out;
   push_step(s);
   tell(which, 0, s.removed, size);
   return 0;
}

int history_appended(int which, int old_size, const CURSORS* c, bool linked)
{
   if (*SIZE[which] <= old_size)
      return 0;
   if (!reserve_step())
      return -1;
   push_step(new_step(which, old_size, 0, *SIZE[which] - old_size, c, linked));
   return 0;
}

int history_undo(CURSORS* c)
{
   int changed = 0;
   while (ndone > 0) {
      STEP& s = steps[ndone - 1];
      if (!turn(s, false))
         return changed ? changed : -1;
      changed |= 1 << s.which;
      *c = s.cursors;
      ndone--;
      if (!s.linked)
         break;
   }
   trim();
   return changed;
}

int history_redo(CURSORS* c)
{
   int changed = 0;
   while (ndone < count) {
      STEP& s = steps[ndone];
      if (!turn(s, true))
         return changed ? changed : -1;
      changed |= 1 << s.which;
      *c = s.cursors;
      ndone++;
      if (ndone == count || !steps[ndone].linked)
         break;
   }
   trim();
   return changed;
}

bool history_can_undo(void)
{
   return ndone > 0;
}

bool history_can_redo(void)
{
   return ndone < count;
}

unsigned long history_state(int which)
{
   return states[which];
}

void history_clear(void)
{
   drop(0, count);
   free(steps);
   steps = NULL;
   room = 0;
   dropped = warned = false;
}

size_t history_limit(void)
{
   if (limit == 0)
      limit = default_limit();
   return limit;
}

void history_set_limit(size_t bytes)
{
   limit = bytes;
   trim();
}

size_t history_bytes(void)
{
   return kept_bytes;
}

int history_steps(void)
{
   return count;
}

void history_warn(void)
{
   if (!dropped || warned)
      return;
   warned = true;
   tell_alert("Undo history full", "", "The oldest step could not be kept");
}
