// Whether the session holds something unsaved.
#include "session/unsaved.h"

#include "session/buffers.h"
#include "session/history.h"
#include "session/journal.h"

// The history's numbers for the first buffer just as it was opened and the
// second buffer as it was last saved.
static unsigned long opened_state = 0, saved_state = 0;

bool buffer_unsaved(int which)
{
   if (which == 0)
      return buffer_size > 0 && history_state(0) != opened_state;
   return second_buffer_size > 0 && history_state(1) != saved_state;
}

bool session_unsaved(void)
{
   return buffer_unsaved(0) || buffer_unsaved(1);
}

long long unsaved_bytes(void)
{
   return (buffer_unsaved(0) ? (long long)buffer_size : 0) + (buffer_unsaved(1) ? (long long)second_buffer_size : 0);
}

void note_session(void)
{
   journal_nothing_to_lose(!session_unsaved());
}

void note_opened(void)
{
   opened_state = history_state(0);
}

void note_saved(void)
{
   saved_state = history_state(1);
}
