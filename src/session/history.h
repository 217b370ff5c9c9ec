// The history of the changes to the two sound buffers: every change is a
// step that Undo takes back and Redo does again.
//
// A step keeps only what is not in its buffer at the moment: while done,
// the bytes it removed or replaced; while undone, the bytes it had put in.
// An insert or an append keeps nothing while done. The steps together keep
// at most history_limit() bytes (each step counted with its own record);
// beyond that the oldest steps are dropped, and history_warn tells the user
// once. A step whose memory cannot be had is refused and changes nothing.
//
// Buffer 0 is the first buffer (buffer, buffer_size), buffer 1 the second
// (second_buffer, second_buffer_size). A buffer that the history empties is
// freed and left null with size 0.
#pragma once

#include <cstddef>

#include "session/markers.h"

enum { HISTORY_BUFFERS = 2, HISTORY_SLIDERS = 3 };

// The places of the two views as a step found them; undo and redo give them
// back. For each view: the positions of its three sliders (Sel a, Sel b,
// Playback), its three cursors in samples and the stretch it shows. The
// history only keeps them.
typedef struct CURSORS {
   int pos[HISTORY_BUFFERS][HISTORY_SLIDERS];               // the sliders, 0..SLIDER_MAX
   unsigned int sample[HISTORY_BUFFERS][HISTORY_SLIDERS];   // the cursors, in samples
   unsigned int shown[HISTORY_BUFFERS][2];                  // first sample and length of the
                                                            // stretch shown; length 0: the whole
   unsigned int length[HISTORY_BUFFERS];                    // the buffers' samples then
   int exact;   // 0 when only pos holds (an older program's journal gave them)
} CURSORS;

// Told of every change the history makes to a buffer, as it is made (a new
// step, an undo, a redo): removed bytes at byte offset at of buffer which
// were replaced by the n bytes at data, which the buffer now holds. Null
// tells nobody. The session journal listens here.
extern void (*history_listener)(int which, int at, int removed, const char* data, int n);

// Replaces removed bytes at byte offset at of buffer which by a copy of the
// n bytes at data, and records that as a new step with the cursors c; with
// linked set, the step is one command with the step before it (undone and
// redone together). The steps that were undone are dropped. Returns 0; -1
// when the buffer cannot grow, would pass 2 GB, or the step's memory cannot
// be had: then the buffer and the history are as they were. at and removed
// must lie within the buffer.
//
// The buffer's markers (buffer_marks[which]) move with the samples: those
// in the removed area go, kept by the step until it is undone, those after
// it move with the samples after it; a change that keeps the length leaves
// them where they are.
int history_splice(int which, int at, int removed, const char* data, int n, const CURSORS* c, bool linked);

// As history_splice, with copies of the markers of in (places from at, in
// samples) put in with the bytes; with in null a change of the same length
// moves nothing. The markers in the removed area go in either case.
int history_splice_marked(int which, int at, int removed, const char* data, int n, const MARKERS* in,
                          const CURSORS* c, bool linked);

// Puts the heap block of size bytes in the place of buffer which's contents
// (Open), as a new step; the step keeps the old block itself, nothing is
// copied. The block is taken as it is, also with size 0. Returns 0; -1 when the step's record cannot be had: then block is
// not taken and nothing has changed. The listener is told.
// A block of the buffer's own size leaves the markers where they are;
// another size takes them all out (kept by the step).
int history_replace(int which, char* block, int size, const CURSORS* c, bool linked);

// As history_replace, and the buffer's markers are copies of in (null:
// none) in place of its own (Open of a file that holds markers).
int history_replace_marked(int which, char* block, int size, const MARKERS* in, const CURSORS* c, bool linked);

// Buffer which has grown at its end from old_size bytes to its present size
// (a recording kept, a journal recovered) without the history: records that
// as a new step, which keeps nothing. The listener is not told (the growth
// was journaled as it came). Returns 0; -1 when the step's record cannot be
// had: the growth then stays, and only cannot be undone.
// The markers after the old end (of an empty buffer: from its start), to
// the new end itself, belong to the step.
int history_appended(int which, int old_size, const CURSORS* c, bool linked);

// A step of the markers of buffer which alone: the marker out (one of the
// buffer's; null for none) is taken out and a copy of in (null: none) put
// in: a marker put, renamed or deleted. Returns 0; -1 when out is not one of
// the buffer's, both are null, or without memory: nothing changed. The
// listener of the markers is told.
int history_mark(int which, const MARKER* out, const MARKER* in, const CURSORS* c);

// Told after each change of a buffer's markers that the history makes (a
// splice that moved any, an undo, a redo, a step of markers), as
// history_listener is of the bytes, after it. Null tells nobody.
extern void (*history_marks_listener)(int which);

// Takes back the last done step (with the steps linked to it) and gives the
// cursors as they were before it in *c. Returns a bit for each buffer that
// changed (1 the first, 2 the second); 0 when there is nothing to undo; -1
// when the memory to keep what it takes out cannot be had: nothing changed.
int history_undo(CURSORS* c);

// Does the first undone step (with its linked steps) again, and gives its
// cursors in *c. Returns as history_undo.
int history_redo(CURSORS* c);

bool history_can_undo(void);
bool history_can_redo(void);

// A number for the contents of buffer which as the history has made them:
// the same number again means the same bytes (an undo back to a state gives
// its number back). Changes made without the history are not seen.
unsigned long history_state(int which);

// Forgets every step and frees what they keep; the buffers stay as they are.
void history_clear(void);

// The memory bound: by default 1 GB or a quarter of the machine's memory,
// whichever is less. Setting it drops the oldest steps beyond the new bound.
size_t history_limit(void);
void history_set_limit(size_t bytes);

// What the steps keep, in bytes, with their records; the number of steps.
size_t history_bytes(void);
int history_steps(void);

// When a step was dropped for the memory bound and the user has not been
// told yet: the one alert that the oldest step could not be kept.
// Otherwise does nothing.
void history_warn(void);
