// Putting a block of bytes under a file name without losing the file that
// stood there to a failure that can be foreseen (POSIX glue).
//
// The bytes replace the file by a rename when nobody can tell the
// difference: the name does not exist yet, or it is a regular file with one
// link, owned by the saver, without extended attributes (ACLs among them), in
// a folder the saver can write. The new file then gets the old one's
// permission bits (& 0777) and group, and the folder is synced after the
// rename. Otherwise the file is written in place: opened for writing, all
// bytes written, truncated to their length, synced and closed. A symbolic
// link is followed to its target; a dangling one has its target created and
// stays a link. No temporary file is ever left behind.
#pragma once

#include <stddef.h>

// How safe_save ended; a failure sets errno to its cause.
enum SAFE_SAVE_RESULT {
   SAFE_SAVE_DONE = 0,       // every byte is under the name, synced
   SAFE_SAVE_UNTOUCHED = 1,  // failed; whatever stood under the name is as it was
   SAFE_SAVE_DAMAGED = 2,    // failed while writing in place: the old contents may be gone
};

// Whether a save to filename may go ahead: 0 when the name (a symbolic link
// followed) is a regular file the saver may write, or does not exist yet;
// -1 when it is empty, a folder, a FIFO, a device or another special file,
// or a file the saver may not write. Touches nothing. Callers ask before
// they spend time preparing the bytes; safe_save asks again itself.
int safe_save_check(const char* filename);

// Puts the size bytes at data under filename (see above). Gives
// SAFE_SAVE_DONE, or on a failure SAFE_SAVE_UNTOUCHED when nothing on disk
// was changed (safe_save_check refuses the name, the folder is missing, the
// temporary file cannot be written in full, the disk or the file size limit
// is known not to take the bytes), SAFE_SAVE_DAMAGED when a write in place
// failed after it had begun. Shows nothing: the caller words the alert.
enum SAFE_SAVE_RESULT safe_save(const char* filename, const void* data, size_t size);
