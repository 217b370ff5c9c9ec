// Whether the session holds something unsaved.
#include "session/unsaved.h"

#include "session/buffers.h"
#include "session/history.h"
#include "session/journal.h"

// The history's numbers for the first buffer just as it was opened and the
// second buffer as it was last saved.
static unsigned long opened_state = 0, saved_state = 0;

bool session_unsaved(void)
{
   return (buffer_size > 0 && history_state(0) != opened_state)
          || (second_buffer_size > 0 && history_state(1) != saved_state);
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
