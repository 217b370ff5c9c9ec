// The crash journal: what the first buffer recorded since the last New or
// Open, kept in a file of this program's own so that a program that is
// killed loses at most about a second of it.
//
// The file lives in $XDG_STATE_HOME/quorblet/ (~/.local/state/quorblet/ when
// the variable is unset or not an absolute path), is named after the
// program's process id, and holds a header of JOURNAL_HEADER_SIZE bytes and
// then the samples as the first buffer holds them. The running program keeps
// an exclusive lock on it: a journal that nobody locks was left by a program
// that no longer runs. Folder 0700, file 0600.
//
// A writer thread does all the file work, and makes it durable about once a
// second; the calls that the capture and the editor make only queue a change
// and never wait for the disk. A journal that cannot be written never stops
// a recording: it stays failed for the rest of the run, and journal_warn
// tells the user once.
#pragma once

#include <ctime>

enum { JOURNAL_HEADER_SIZE = 32, JOURNAL_VERSION = 1 };

// Offers back, newest first, every journal of a program that no longer runs:
// a question with the recording's length and date, "Recover" or "Discard".
// Recover appends its samples (whole ones: a torn last sample is dropped) to
// the first buffer and makes them part of this program's journal; Discard
// deletes it; Esc leaves it as it was, to be offered at the next start. A journal shorter than its header or without samples is deleted
// without a question; a file whose header is not a journal's of this version
// is left alone. When the first buffer cannot grow, says so and keeps the
// journal for the next start. Call it at start-up, before anything else of
// this unit.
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
// alert that the recording is not protected. Otherwise does nothing.
void journal_warn(void);

// The program ends normally: the writer stops and the journal is deleted.
// Afterwards the unit is as at start-up (no file, not failed, not warned).
void journal_end(void);

// For the tests and benchmarks: waits until the writer has carried out every
// queued change; whether the journal has failed; the path of this program's
// journal ("" while it has none); the folder that journals live in.
void journal_wait(void);
bool journal_failed(void);
const char* journal_file(void);
const char* journal_folder(void);

// The question's third line: the recording's length as minutes and seconds
// (bytes of 16-bit mono at 11025 Hz) and the local date and time it started,
// "MM:SS long, recorded YYYY-MM-DD HH:MM". Writes at most size bytes.
void journal_describe(char* out, int size, long long bytes, time_t start);
