// The markers of a sound buffer: places in samples, each with a name, kept
// in order of place (markers at one place in the order they came), and
// moved as the buffer's samples are spliced.
//
// A set is a heap array and its count (null and 0 when empty); the
// functions here are pure: they change only the sets they are given, and
// one that cannot have its memory changes nothing and returns -1.
#pragma once

enum { MARKER_NAME = 64 };   // bytes of a name with its ending zero

typedef struct MARKER {
   unsigned int at;          // the sample it marks
   char name[MARKER_NAME];   // UTF-8, cut at a character's start to fit
} MARKER;

typedef struct MARKERS {
   MARKER* m;
   int count;
   int room;   // markers m has room for
} MARKERS;

// The markers of the first and the second buffer (buffer_marks[0] and
// [1]), and those that the last Copy took with its area (places from the
// area's start).
extern MARKERS buffer_marks[2];
extern MARKERS clipboard_marks;

// A number that every change of a set here makes anew (the views draw
// their markers again when it differs from the one they drew).
extern unsigned long markers_changes;

// Frees the set's array and leaves it empty.
void markers_free(MARKERS* s);

// Makes room for more markers beyond the count, so that the next adds and
// puts of that many cannot fail. Returns 0; -1 without memory (unchanged).
int markers_reserve(MARKERS* s, int more);

// Puts a marker at sample at named name (cut to fit; null is ""), after
// any already at that place. Returns its index; -1 without memory
// (unchanged).
int markers_add(MARKERS* s, unsigned int at, const char* name);

// The index of a marker at at named name, -1 when there is none.
int markers_find(const MARKERS* s, unsigned int at, const char* name);

// Takes out the marker at index i (nothing for an index out of the set).
void markers_remove(MARKERS* s, int i);

// Names the marker at index i anew (cut to fit). Nothing for an index out
// of the set.
void markers_rename(MARKERS* s, int i, const char* name);

// The number of markers at places [at, at + length).
int markers_within(const MARKERS* s, unsigned int at, unsigned int length);

// Appends to *out copies of the markers at places [at, at + length), their
// places counted from at. Returns 0; -1 without memory (*out unchanged).
// s is unchanged.
int markers_copy(const MARKERS* s, unsigned int at, unsigned int length, MARKERS* out);

// The splice of the samples: removed samples at at were replaced by
// inserted ones. The markers within [at, at + removed) go (moved to *out,
// places from at, when out is not null; *out empty before), those at or
// after at + removed move by inserted - removed, and copies of the markers
// of in (places from at; null for none) come in at at. Returns 0; -1
// without memory: then nothing has changed.
int markers_splice(MARKERS* s, unsigned int at, unsigned int removed, unsigned int inserted, const MARKERS* in,
                   MARKERS* out);

// The index of the last marker before sample at, or of the first after it;
// -1 when there is none.
int markers_before(const MARKERS* s, unsigned int at);
int markers_after(const MARKERS* s, unsigned int at);

// Writes name into the MARKER_NAME bytes at to, cut at a character's start
// to fit.
void markers_set_name(char* to, const char* name);
