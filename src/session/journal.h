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
// What the file holds is in journal_file.h. The journals that programs no
// longer running left are offered back at start-up by the screen
// (screen/recovery.h), through the last calls below.
//
// A writer thread does all the file work, and makes it durable (fdatasync)
// about once a second while it has written something, and not at all while
// nothing changes; the calls that the capture and the editor make only queue
// a change and never wait for the disk. A journal that cannot be written
// never stops a recording: it stays failed for the rest of the run,
// journal_failed says so at once (the capture window and the editor show
// it, with journal_failure's reason), and journal_warn tells the user once.
// What a failed journal holds is never deleted: its file is renamed
// "<name>-incomplete.journal" (JOURNAL_INCOMPLETE) and left for the next
// start, which says that it may be incomplete.
#pragma once

#include <string>
#include <vector>

#include "session/history.h"
#include "session/journal_file.h"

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

// The next change of buffer which (journal_change) that puts src->bytes
// bytes in the place of all that the buffer holds is the sound of the file
// src, just as it was read from it (Open): the journal names the file
// instead of holding those bytes, as long as no change reaches into them
// (then all the buffer holds goes in as its bytes; a change after them, an
// append, goes in as it is). Any other change, or a null src, forgets it.
void journal_source_next(int which, const journal_source* src);

// The file at path (absolute, as a journal_source names it) is about to be
// written over: a buffer that the journal holds as that file goes in as its
// bytes now. Otherwise does nothing.
void journal_source_overwritten(const char* path);

// The markers of buffer which changed (the history's listener of the
// markers, and a marker put while recording): queues a record of all of
// buffer_marks[which]; does nothing when the journal has failed.
void journal_markers(int which);

// The cursors now: queued when they differ from those last queued, at most
// once a second; when only the views' Playback cursors moved (a view
// playing), not until the next change or the end.
void journal_cursors(const CURSORS* c);

// Whether the session now holds nothing that would be lost (both buffers
// empty, saved since their last change, or just as opened). The end keeps
// the journal unless the last word was true and nothing changed since.
void journal_nothing_to_lose(bool nothing);

// When the journal has failed and the user has not been told yet: the one
// alert (tell_alert) that the recording is not protected, and why (the disk, or what is
// wrong with the folder). Otherwise does nothing.
void journal_warn(void);

// The program ends: the cursors not yet written go in, the writer stops; the journal is deleted when nothing
// would be lost (journal_nothing_to_lose) and it has not failed, and
// otherwise left, synced and unlocked, for the next start to offer (a
// failed one under its "-incomplete" name). Afterwards the unit is as at
// start-up (no file, not failed, not warned).
void journal_end(void);

// Whether the journal has failed: the writer sets it as soon as a write, a
// sync or the folder fails; the capture window polls it. Cheap, any thread.
bool journal_failed(void);

// Why the journal failed, in a few lowercase words for the end of a line
// ("its folder is a symbolic link", or the system's text of the error that
// a write, a sync or the making of the folder gave); "" while it works.
std::string journal_failure(void);

// The journal is written anew, as one change for each buffer, once it holds
// more than twice the buffers' bytes and journal_compact_slack more (64 MB),
// or more than journal_compact_records records (10,000). The tests lower
// them.
extern long long journal_compact_slack;
extern long long journal_compact_records;

// For the tests and benchmarks: waits until the writer has carried out every
// queued change; the path of this program's journal ("" while it has none);
// the folder that journals live in (also for the recovery's alerts; "" when
// there is no home to put it in).
void journal_wait(void);
const char* journal_file(void);
const char* journal_folder(void);

// ---------------------------------------------------------------- for the recovery at start-up

// Opens the journals' folder, making it (0700) when it is missing, to read
// what ended programs left there: gives its descriptor, which stays the
// unit's (open until journal_end: not to be closed), or -1. A folder that
// cannot be made or opened (a file stands in its way, a file system that
// takes no folders), or that is not private, which is neither read nor
// changed, gives -1, and the journal has failed then, for that reason
// (journal_failure, journal_warn).
int journal_open_folder(void);

// Keeps records (whole records, journal_file.h) in a journal of their own
// in the folder, after the header of a session that started at start, for
// the next start to offer: locked while they are written, and left synced
// and unlocked. False when it cannot be made or written: nothing of it
// stays then. Needs the folder opened (journal_open_folder).
bool journal_keep(long long start, const std::vector<char>& records);

// A recovered journal, open as f and locked, named name in the folder, now
// part of this one (journal_change): queues its end for the writer, which
// deletes it once what was queued before is durable (not when the journal
// has failed or has no file), and closes f in any case. When the writer
// cannot start, the journal fails and f stays open.
void journal_forget(int f, const std::string& name);

