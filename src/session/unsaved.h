// Whether the session holds something unsaved, judged from the history's
// state numbers against those of the first buffer as opened and the second
// as saved, and told to the journal.
#pragma once

// Whether the session holds something that a crash would lose: the first
// buffer neither empty nor just as opened from a file, or the second buffer
// neither empty nor saved since its last change.
bool session_unsaved(void);
// The same for one buffer (0 the first, 1 the second).
bool buffer_unsaved(int which);
// The bytes of sound held by the buffers that are unsaved; 0 when none is.
long long unsaved_bytes(void);
// Tells the journal whether the session holds nothing to lose now; every
// command that changes a buffer or saves calls it.
void note_session(void);
// The first buffer is now as opened from a file (or as the session
// started); the second buffer is now as saved (or as the session started).
// Nothing else changes.
void note_opened(void);
void note_saved(void);

