// The crash journal: what the first buffer recorded since the last New or
// Open, kept in a file of this program's own so that a program that is
// killed loses at most about a second of it.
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
// The file, little-endian:
//   0  8 bytes  magic "QRBJRNL\n"
//   8  u32      version, JOURNAL_VERSION
//   12 u32      samples per second, 11025
//   16 u16      bits per sample, 16
//   18 u16      channels, 1
//   20 u32      encoding: 1, unsigned with 0x8000 as silence, as the buffer
//   24 i64      start of the recording, seconds since 1970 (UTC)
//   32 ...      the samples, to the end of the file (a torn last byte is
//               ignored)
// A file whose first 24 bytes differ from these is not read, whatever its
// version.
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

enum { JOURNAL_HEADER_SIZE = 32, JOURNAL_VERSION = 1 };

// Offers back, newest first, every journal of a program that no longer runs:
// a question with the recording's length and date, "Recover" or "Discard".
// Recover appends its samples (whole ones: a torn last sample is dropped) to
// the first buffer and makes them part of this program's journal; Discard
// deletes it; Esc leaves it as it was, to be offered at the next start. A
// journal that holds more than the first buffer has room for (up to
// journal_buffer_cap) gives what fits, keeps the rest in a journal of its
// own for the next start, and says so. A journal without samples, or one cut
// off inside a header of this program's, is deleted without a question;
// files whose header is not a journal's of this version are left alone, and
// one alert names them. When the first buffer cannot grow, says so and keeps the journal for
// the next start. A folder that is not private is not read, and its alert
// comes here. Call it at start-up, before anything else of this unit.
void journal_offer_recovery(void);

// The first buffer grew by the n bytes at data, at its end. Queues a copy;
// does nothing when the journal has failed or n is not positive.
void journal_append(const char* data, int n);

// The first buffer was cut back to size bytes: the journal forgets what lies
// beyond. Does nothing when it holds no more than that.
void journal_rollback(int size);

// The first buffer's contents were replaced (New, Open) and its size bytes
// need no journal: the journal is emptied, and the next append starts a new
// generation (a new start time).
void journal_new_generation(int size);

// When the journal has failed and the user has not been told yet: the one
// alert that the recording is not protected, and why (the disk, or what is
// wrong with the folder). Otherwise does nothing.
void journal_warn(void);

// The program ends normally: the writer stops and the journal is deleted.
// Afterwards the unit is as at start-up (no file, not failed, not warned).
void journal_end(void);

// Whether the journal has failed: the writer sets it as soon as a write, a
// sync or the folder fails; the capture window polls it. Cheap, any thread.
bool journal_failed(void);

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
