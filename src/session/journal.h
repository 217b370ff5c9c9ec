// The session journal: every change to the two sound buffers since the
// program started (what the capture records, and each step of the history:
// pastes, deletes, New, Open, undo, redo) and the cursors, kept in a file
// of this program's own, so that whichever way the program ends (a crash, a
// kill, a power cut, Esc, Quit) the next start can offer both buffers and
// their cursors back, losing at most about a second.
//
// The file lives in $XDG_STATE_HOME/quorblet/ (~/.local/state/quorblet/ when
// the variable is unset or not an absolute path) and is named
// "<process id>-<seconds since 1970>.journal" (with "-<n>" before the
// extension for a second one of the same second). The running program keeps
// an exclusive lock on it: a journal that nobody locks was left by a program
// that no longer runs.
//
// The folder is private to the user: it is made 0700, and one that is a
// symbolic link, belongs to another user or is open to others (any of the
// 077 bits) is neither written nor read, nor changed (it may be someone
// else's): the journal has failed then. Journals are opened without
// following links and made 0600.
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
// Reading replays the records from two empty buffers and stops at the first
// that does not fit (torn by a crash, or out of its buffer's bounds); of a
// torn change at a buffer's end the whole samples that came are kept. A
// file whose magic, version or format fields differ from these is not read.
//
// A writer thread does all the file work, and makes it durable (fdatasync)
// about once a second while it has written something, and not at all while
// nothing changes; the calls that the capture and the editor make only queue
// a change and never wait for the disk. A journal that cannot be written
// never stops a recording: it stays failed for the rest of the run,
// journal_failed says so at once (the capture window shows it), and
// journal_warn tells the user once, with the reason.
#pragma once

#include <ctime>

#include "session/history.h"

enum { JOURNAL_HEADER_SIZE = 32, JOURNAL_VERSION = 2, JOURNAL_RECORD_HEAD = 20 };
enum { JOURNAL_CHANGE = 1, JOURNAL_CURSORS = 2, JOURNAL_SAVED = 3 };
enum { JOURNAL_CURSORS_SIZE = 72, JOURNAL_SLIDERS_SIZE = 24 };

// Offers back, newest first, every journal of a program that no longer runs:
// a question with the length of what it holds and its date, "Recover" or
// "Discard". Recover appends what it held of each buffer to that buffer (as
// one step of the history; the cursors too when both buffers were empty),
// makes it part of this program's journal and deletes the old file once
// that is written; Discard deletes it; Esc leaves it as it was, to be
// offered at the next start. A journal that holds more than a buffer has
// room for (up to journal_buffer_cap) gives what fits, keeps the rest in a
// journal of its own for the next start, and says so. A journal that holds
// nothing, one whose last record says that nothing was unsaved, and one cut
// off inside a header of this program's, are deleted without a question;
// files whose header is not a journal's of a version this program reads are
// left alone, and one alert names them. When the first buffer cannot grow, says so and keeps the journal for
// the next start. A folder that is not private is not read, and its alert
// comes here. Call it at start-up, before anything else of this unit.
void journal_offer_recovery(void);

// The first buffer grew by the n bytes at data, at its end. Queues a copy;
// does nothing when the journal has failed or n is not positive.
void journal_append(const char* data, int n);

// The first buffer was cut back to size bytes: the journal forgets what lies
// beyond. Does nothing when it holds no more than that.
void journal_rollback(int size);

// Buffer which (0 the first, 1 the second) had removed bytes at byte offset
// at replaced by the n bytes at data (the history's listener). Queues a copy
// of the n bytes; does nothing when the journal has failed.
void journal_change(int which, int at, int removed, const char* data, int n);

// The cursors now: queued when they differ from those last queued.
void journal_cursors(const CURSORS* c);

// Whether the session now holds nothing that would be lost (both buffers
// empty, saved since their last change, or just as opened). The end keeps
// the journal unless the last word was true and nothing changed since.
void journal_nothing_to_lose(bool nothing);

// When the journal has failed and the user has not been told yet: the one
// alert that the recording is not protected, and why (the disk, or what is
// wrong with the folder). Otherwise does nothing.
void journal_warn(void);

// The program ends: the writer stops; the journal is deleted when nothing
// would be lost (journal_nothing_to_lose) or it has failed, and otherwise
// left, synced and unlocked, for the next start to offer. Afterwards the
// unit is as at start-up (no file, not failed, not warned).
void journal_end(void);

// Whether the journal has failed: the writer sets it as soon as a write, a
// sync or the folder fails; the capture window polls it. Cheap, any thread.
bool journal_failed(void);

// The journal is written anew, as one change for each buffer, once it holds
// more than twice the buffers' bytes and this many more (64 MB). The tests
// lower it.
extern long long journal_compact_slack;

// The most bytes that Recover fills the first buffer up to: INT_MAX, rounded
// down to whole samples. The tests lower it.
extern long long journal_buffer_cap;

// For the tests and benchmarks: waits until the writer has carried out every
// queued change; the path of this program's journal ("" while it has none);
// the folder that journals live in.
void journal_wait(void);
const char* journal_file(void);
const char* journal_folder(void);

// The question's third line: the recording's length as minutes and seconds
// (bytes of 16-bit mono at 11025 Hz) and the local date and time it started,
// "MM:SS long, recorded YYYY-MM-DD HH:MM". Writes at most size bytes.
void journal_describe(char* out, int size, long long bytes, time_t start);
