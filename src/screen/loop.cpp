// The dialog loop's clock and its note of work.
#include "screen/loop.h"

#include <allegro.h>

#include "platform/x11_background.h"

volatile int frame_counter = 0;

// The tick also ends a wait of the dialog loop, so that the cursors blink
// on time however long the loop sleeps.
void my_timer_handler(void)
{
   frame_counter = frame_counter + 1;
   wake_dialog_loop();
}
END_OF_FUNCTION(my_timer_handler)

// Set by a view or playback object that found work on this idle pass; the
// yield object at the end of the table reads and clears it.
static bool idle_work = false;

void note_idle_work(void)
{
   idle_work = true;
}

bool take_idle_work(void)
{
   bool work = idle_work;
   idle_work = false;
   return work;
}
