// The dialog loop's clock and its note of work: the 250 ms tick that the
// cursors blink on, and whether an object found work on this idle pass.
#pragma once

// Ticks of 250 ms since start-up; written only by the timer handler. The
// waveform views blink their cursors on its lowest bit.
extern volatile int frame_counter;

// The timer handler: adds 1 to frame_counter and ends the dialog loop's
// wait; nothing else.
void my_timer_handler(void);

// Noted by a view object or playback object that found work on this idle
// pass: the yield object then gives up only the rest of its time slice.
void note_idle_work(void);
// Whether work was noted since the last call; clears the note.
bool take_idle_work(void);
