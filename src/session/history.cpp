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
#include "session/markers.h"
#include "sound/tell.h"

void (*history_listener)(int which, int at, int removed, const char* data, int n) = NULL;
void (*history_marks_listener)(int which) = NULL;

namespace {

typedef struct STEP {
   int which;           // the buffer
   int at;              // byte offset of the change
   int removed;         // bytes the step took out there
   int inserted;        // bytes it put in their place
   bool done;
   bool linked;         // one command with the step before it
   char* kept;          // removed bytes while done, inserted ones while undone
   bool marks;          // the step moves the buffer's markers (a splice of
                        // its length does not, nor one that only marks)
   bool marks_only;     // the step changes only markers: out_marks go, in_marks come
   bool end_marks;      // its areas reach the buffer's end, and take a marker there
                        // too (one after the last sample): a delete of the end,
                        // a replace of the whole buffer, a recording
   unsigned int mark_skip;   // samples at the area's start whose markers are not the
                             // step's: 1 for a recording, whose start keeps a marker
                             // put at the buffer's end before it
   MARKERS out_marks;   // the markers it took out (from at, in samples, for a splice)
   MARKERS in_marks;    // and those it put in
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
   return sizeof(STEP) + (size_t)(s.done ? s.removed : s.inserted) +
          sizeof(MARKER) * (size_t)(s.out_marks.room + s.in_marks.room);
}

void free_step(STEP& s)
{
   free(s.kept);
   markers_free(&s.out_marks);
   markers_free(&s.in_marks);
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
      free_step(steps[i]);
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
   s.marks = s.marks_only = false;
   s.end_marks = removed > 0 && at + removed == *SIZE[which];
   s.mark_skip = 0;
   s.out_marks = s.in_marks = MARKERS{NULL, 0, 0};
   s.cursors = *c;
   s.before = states[which];
   s.state = next_state++;
   return s;
}

// Whether a change of the markers of buffer which at [at, at + removed)
// moves or takes out any: a marker at or after at.
bool marks_at_or_after(int which, int at)
{
   const MARKERS& b = buffer_marks[which];
   return b.count > 0 && b.m[b.count - 1].at >= (unsigned int)at / 2;
}

void tell_marks(int which)
{
   if (history_marks_listener)
      history_marks_listener(which);
}

// Makes the room in its buffer's markers for what step s brings back as it
// is done (to_done) or undone, so that the change of the markers that
// follows the bytes cannot fail. False without memory.
bool marks_ready(const STEP& s, bool to_done)
{
   return !s.marks || markers_reserve(&buffer_marks[s.which], (to_done ? s.in_marks : s.out_marks).count) == 0;
}

// The markers of step s as it is done (to_done) or undone: a splice moves
// them as its bytes; a step of markers alone takes its markers out and puts
// the others in. marks_ready made the room.
void turn_marks(STEP& s, bool to_done)
{
   if (!s.marks)
      return;
   MARKERS* b = &buffer_marks[s.which];
   const MARKERS& going = to_done ? s.out_marks : s.in_marks;
   const MARKERS& coming = to_done ? s.in_marks : s.out_marks;
   if (s.marks_only) {
      for (int k = 0; k < going.count; k++)
         markers_remove(b, markers_find(b, going.m[k].at, going.m[k].name));
      for (int k = 0; k < coming.count; k++)
         markers_add(b, coming.m[k].at, coming.m[k].name);
   } else {
      int out_len = to_done ? s.removed : s.inserted, in_len = to_done ? s.inserted : s.removed;
      if (!marks_at_or_after(s.which, s.at) && coming.count == 0)
         return;
      unsigned int end = s.end_marks ? 1 : 0, skip = s.mark_skip;
      markers_splice(b, (unsigned int)s.at / 2 + skip, (unsigned int)out_len / 2 + end - skip,
                     (unsigned int)in_len / 2 + end - skip, &coming, NULL);
   }
   tell_marks(s.which);
}

// Undoes (to_done false) or redoes step s: the bytes it keeps go back in,
// and what stands in their place now goes into its keeping.
bool turn(STEP& s, bool to_done)
{
   int out_len = to_done ? s.removed : s.inserted;
   int in_len = to_done ? s.inserted : s.removed;
   char* out = NULL;
   if (!marks_ready(s, to_done) || exchange(s.which, s.at, out_len, s.kept, in_len, true, &out) != 0)
      return false;
   kept_bytes += (size_t)out_len - (size_t)in_len;
   s.kept = out;
   s.done = to_done;
   states[s.which] = to_done ? s.state : s.before;
   if (out_len || in_len)
      tell(s.which, s.at, out_len, in_len);
   turn_marks(s, to_done);
   return true;
}

// Fills the markers of a new splice step s of buffer which: those of the
// area it removes, and copies of in (null: none). False without memory
// (what was had is freed).
bool take_marks(STEP& s, const MARKERS* in)
{
   MARKERS* b = &buffer_marks[s.which];
   unsigned int going = (unsigned int)s.removed / 2 + (s.end_marks ? 1 : 0);
   if ((in && markers_copy(in, 0, 0xFFFFFFFFu, &s.in_marks) != 0) ||
       markers_copy(b, (unsigned int)s.at / 2, going, &s.out_marks) != 0 ||
       markers_reserve(b, s.in_marks.count) != 0) {
      markers_free(&s.out_marks);
      markers_free(&s.in_marks);
      return false;
   }
   return true;
}

// The markers of its buffer as a new step s is made: moved by the splice
// (take_marks made the room). True when any moved.
bool splice_marks(const STEP& s)
{
   if (!s.marks || (!marks_at_or_after(s.which, s.at) && s.in_marks.count == 0))
      return false;
   unsigned int end = s.end_marks ? 1 : 0;
   unsigned int removed = (unsigned int)s.removed / 2 + end, inserted = (unsigned int)s.inserted / 2 + end;
   markers_splice(&buffer_marks[s.which], (unsigned int)s.at / 2, removed, inserted, &s.in_marks, NULL);
   return true;
}

}  // namespace

int history_splice_marked(int which, int at, int removed, const char* data, int n, const MARKERS* in,
                          const CURSORS* c, bool linked)
{
   if (!reserve_step())
      return -1;
   STEP s = new_step(which, at, removed, n, c, linked);
   // A change that keeps the length (an effect over an area) leaves the
   // markers where they are.
   s.marks = in != NULL || removed != n;
   if (s.marks && !take_marks(s, in))
      return -1;
   if (exchange(which, at, removed, const_cast<char*>(data), n, false, &s.kept) != 0) {
      free_step(s);
      return -1;
   }
   bool moved = splice_marks(s);
   push_step(s);
   tell(which, at, removed, n);
   if (moved)
      tell_marks(which);
   return 0;
}

int history_splice(int which, int at, int removed, const char* data, int n, const CURSORS* c, bool linked)
{
   return history_splice_marked(which, at, removed, data, n, NULL, c, linked);
}

int history_replace_marked(int which, char* block, int size, const MARKERS* in, const CURSORS* c, bool linked)
{
   if (!reserve_step())
      return -1;
   STEP s = new_step(which, 0, *SIZE[which], size, c, linked);
   s.end_marks = true;   // from an empty buffer too: the whole buffer both ways
   s.marks = in != NULL || size != *SIZE[which];
   if (s.marks && !take_marks(s, in))
      return -1;
   char* out = NULL;
   // The whole buffer goes and the block is taken: this cannot fail.
   exchange(which, 0, *SIZE[which], block, size, true, &out);
   s.kept = out;
   bool moved = splice_marks(s);
   int removed = s.removed;
   push_step(s);
   tell(which, 0, removed, size);
   if (moved)
      tell_marks(which);
   return 0;
}

int history_replace(int which, char* block, int size, const CURSORS* c, bool linked)
{
   return history_replace_marked(which, block, size, NULL, c, linked);
}

int history_appended(int which, int old_size, const CURSORS* c, bool linked)
{
   if (*SIZE[which] <= old_size)
      return 0;
   if (!reserve_step())
      return -1;
   STEP s = new_step(which, old_size, 0, *SIZE[which] - old_size, c, linked);
   // The markers put in the grown part as it grew (while recording), one
   // at its new end too, go and come with it; one at the old end before it
   // stays.
   s.marks = s.end_marks = true;
   s.mark_skip = old_size > 0 ? 1 : 0;
   if (markers_copy(&buffer_marks[which], (unsigned int)old_size / 2 + s.mark_skip,
                    (unsigned int)s.inserted / 2 + 1 - s.mark_skip, &s.in_marks) != 0)
      return -1;
   push_step(s);
   return 0;
}

int history_mark(int which, const MARKER* out, const MARKER* in, const CURSORS* c)
{
   MARKERS* b = &buffer_marks[which];
   if ((!out && !in) || (out && markers_find(b, out->at, out->name) < 0) || !reserve_step())
      return -1;
   STEP s = new_step(which, 0, 0, 0, c, false);
   s.marks = s.marks_only = true;
   if ((out && markers_add(&s.out_marks, out->at, out->name) < 0) ||
       (in && markers_add(&s.in_marks, in->at, in->name) < 0) || markers_reserve(b, 1) != 0) {
      free_step(s);
      return -1;
   }
   turn_marks(s, true);
   push_step(s);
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
