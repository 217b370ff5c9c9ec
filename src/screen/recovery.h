// The recovery question at start-up: the journals that programs no longer
// running left (session/journal.h) offered back, one box each.
#pragma once

#include <ctime>

// Offers back, newest first, every journal of a program that no longer runs:
// a question with the length of what it holds and its date, "Recover" or
// "Discard", and above them a word when it may lack something: "Damaged,
// read up to its first bad record: <name>" for one whose replay stopped at a
// damaged record, or "It may be incomplete: its journal could not be written
// to the end" for one that its program could not write (JOURNAL_INCOMPLETE). Recover appends what it held of each buffer to that buffer (as
// one step of the history; the cursors too when both buffers were empty),
// makes it part of this program's journal and deletes the old file once
// that is written; Discard deletes it; Esc leaves it as it was, to be
// offered at the next start. A journal that holds more than a buffer has
// room for (up to journal_buffer_cap) gives what fits, keeps the rest in a
// journal of its own for the next start, and says so. A journal that holds
// nothing, one whose last record says that nothing was unsaved, and one cut
// off inside a header of this program's, are deleted without a question;
// files whose header is not a journal's of a version this program reads, and
// journals damaged before anything they hold, are left alone, and one alert
// names them. When the first buffer cannot grow, says so and keeps the journal for
// the next start. A folder that is not private is not read, and its alert
// comes here. Call it at start-up, before anything else of the journal.
void journal_offer_recovery(void);

// The most bytes that Recover fills the first buffer up to: INT_MAX, rounded
// down to whole samples. The tests lower it.
extern long long journal_buffer_cap;

// The question's third line: the recording's length as minutes and seconds
// (bytes of 16-bit mono at 11025 Hz) and the local date and time it started,
// "MM:SS long, recorded YYYY-MM-DD HH:MM". Writes at most size bytes.
void journal_describe(char* out, int size, long long bytes, time_t start);
