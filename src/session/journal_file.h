// The journal's file of this program's own: its header, its records, and
// reading one back into what it held of the two buffers.
//
// The file, little-endian: a header of JOURNAL_HEADER_SIZE bytes,
//   0  8 bytes  magic "QRBJRNL\n"
//   8  u32      version: 1 or 2 (JOURNAL_VERSION, written)
//   12 u32      samples per second, 11025
//   16 u16      bits per sample, 16
//   18 u16      channels, 1
//   20 u32      encoding: 1, unsigned with 0x8000 as silence, as the buffers
//   24 i64      start of the session, seconds since 1970 (UTC)
// Version 1 (an older program's, still read) then holds the first buffer's
// samples to the end of the file (a torn last byte is ignored). Version 2
// holds records, each a head of five u32 and n bytes:
//   kind, buffer, at, removed, n, then n bytes
//   kind 1, a change: bytes [at, at + removed) of the buffer (0 the first,
//           1 the second) were replaced by the n bytes that follow (a
//           recorded block is one at the buffer's end, removing nothing)
//   kind 2, the places of the views: n is 72, eighteen u32: the positions
//           of the sliders Sel a, Sel b and Playback (0..699) under the
//           upper view, then under the lower one; the same three cursors in
//           samples, upper then lower; the first sample and the length of
//           the stretch each view shows, upper then lower (length 0: the
//           whole buffer); the samples each buffer held then, upper then
//           lower. An older program's record has n 24, the sliders alone,
//           and is still read. Buffer, at, removed 0
//   kind 3, saved: nothing would be lost if the program ended here (both
//           buffers empty, saved, or as opened); n 0
//   kind 4, a file opened: all the buffer held (at 0, removed its size)
//           was replaced by the sound of a file, which the file itself
//           holds: the record names it rather than holding its bytes. n is
//           32 and the path's bytes:
//             0  u32  the bytes the file's sound takes in the buffer (even)
//             4  u64  the file's size
//             12 i64  its modification time, seconds since 1970
//             20 u32  and nanoseconds
//             24 u64  XXH3 (64 bits) of all the file's bytes
//             32      its absolute path, n - 32 bytes, no NUL
//           Later changes after those bytes refer to the buffer as a
//           whole; one that removes them all (from 0) drops the file; no
//           program writes one that reaches into them otherwise (once the
//           sound is changed there, its bytes are journaled as a change of
//           the whole buffer).
//   kind 5, the markers of the buffer, all of them, in order: for each a
//           u32 sample, a u32 length and the name's bytes (at and removed
//           0); it stands for the markers of every earlier record
// Reading replays the records from two empty buffers and stops at the first
// that does not fit: torn by a crash (of a torn change at a buffer's end the
// whole samples that came are kept), or damaged: a change out of its
// buffer's bounds, or one whose place, removed or n is odd (it would split
// a 16-bit sample), a file record not in the place of all the buffer
// held, or one that a change reaches into. Its cost is the bytes that the buffers end with and a
// small constant per record, not the buffers' bytes at every record. A
// file whose magic, version or format fields differ from these is not read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "session/history.h"
#include "sound/sound_read.h"

enum { JOURNAL_HEADER_SIZE = 32, JOURNAL_VERSION = 2, JOURNAL_RECORD_HEAD = 20 };
enum { JOURNAL_CHANGE = 1, JOURNAL_CURSORS = 2, JOURNAL_SAVED = 3, JOURNAL_SOURCE = 4, JOURNAL_MARKERS = 5 };
enum { JOURNAL_CURSORS_SIZE = 72, JOURNAL_SLIDERS_SIZE = 24, JOURNAL_SOURCE_HEAD = 32 };

// A file whose sound the start of a buffer holds just as it was opened:
// where it was and what it was then, and the bytes its sound takes in the
// buffer (0: none).
struct journal_source {
   std::string path;
   file_identity identity;
   int bytes = 0;
};

// The end of the name of a journal whose program could not write it to the
// end: what it holds may be incomplete.
inline constexpr char JOURNAL_INCOMPLETE[] = "-incomplete.journal";

// What a journal file gave when it was read back.
struct journal_contents {
   long long start;             // the session's start, from its header
   journal_source source[2];    // the file each buffer begins with, when bytes is not 0
   std::vector<char> held[2];   // what it holds of each buffer (after its source's bytes)
   CURSORS cursors;             // as its last cursor record gave them, when has_cursors
   bool has_cursors;
   std::vector<MARKER> marks[2];   // each buffer's markers, as its last marker record gave them
   bool damaged;                // the replay stopped at a damaged record (not at a torn end)
};

// Puts the header of a journal of this program's whose session started at
// start in the JOURNAL_HEADER_SIZE bytes at h.
void journal_make_header(unsigned char* h, long long start);

// Appends to r the head of a record (kind, buffer which, at, removed, n);
// journal_add_record the n bytes at data after it too (none when n is 0);
// journal_add_cursors the record of the cursors c: the shorter one of the
// sliders alone when c is not exact. They change nothing else.
void journal_record_head(std::vector<char>& r, int kind, int which, int at, int removed, int n);
void journal_add_record(std::vector<char>& r, int kind, int which, int at, int removed, const char* data, int n);
void journal_add_cursors(std::vector<char>& r, const CURSORS& c);
// Appends to r the record of the file src opened into buffer which in the
// place of its removed bytes. Changes nothing else.
void journal_add_source(std::vector<char>& r, int which, int removed, const journal_source& src);

// Appends to r the record of the markers s of buffer which. Changes
// nothing else.
void journal_add_markers(std::vector<char>& r, int which, const MARKERS& s);

// Writes all n bytes at p to the file f at offset; false on any failure (a
// full disk included), with part of them perhaps written.
bool journal_pwrite_all(int f, const char* p, size_t n, off_t offset);

// Reads up to n bytes of the file f at offset into p; returns how many came
// (short at the end or on an error).
size_t journal_pread_all(int f, char* p, size_t n, off_t offset);

// Reads the journal open as f, of size bytes, into *j, whose held are
// empty: the start in its header and what its records give (see above; the
// sliders as the file holds them, not yet held to their range), and in
// *saved whether its last change was followed by a saved record. A header
// cut off but of this program's as far as it goes holds nothing. False for
// a file whose header is not a journal's of a version this program reads:
// *j and *saved are unchanged then. Throws std::bad_alloc when the memory
// for what it holds cannot be had (*j partly filled). The file is not
// changed.
bool journal_read(int f, long long size, journal_contents* j, bool* saved);
