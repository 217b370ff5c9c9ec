// Platform glue for the library's Unix port on X11: its background thread,
// its timer and its rest, made to sleep until there is something to do.
//
// The library's own background manager wakes every millisecond and runs
// the window's input handler (an XSync round trip) every 10 ms; its rest
// sleeps exactly what it is asked. The manager here blocks in poll() on the
// X connection and a wake pipe, and the program's waits end on the first
// key, mouse event or tick, so that an idle program hardly wakes at all.
#pragma once

// Puts this manager in place of the library's pthreads manager, and this
// timer in place of its pthreads timer. Call it before install_allegro,
// once; later calls do nothing. Without it (or when its pipes cannot be
// made) the library works as it always did.
void install_background_manager(void);

// Makes the library's rest (its timer driver's rest hook) a wait that ends
// on input, and hooks the keyboard's and mouse's callbacks so that they end
// it. Call it after install_timer, install_keyboard and install_mouse; it
// does nothing when the manager was not installed.
void hook_input_waits(void);

// The editor's loop has started: until then the background thread keeps
// its short period, so that a start-up that ends in an error still gets
// the window's title and its box out at once.
void background_loop_started(void);

// The editor's first frame is drawn: what it drew is sent to the X server
// now. Until then the library's rests on the dialog loop (the two that its
// dialog makes before its first frame) are not slept. Later calls only
// send what was drawn. Does nothing without the manager.
void background_frame_drawn(void);

// While set (the sound output is installed and its mixer must be fed) the
// background thread runs the functions that the sound registered every
// feed_ms milliseconds (at least 1); the window's handler runs then only
// when the X server or the program has something for it (or input came
// lately). feed_ms is not read when up is false.
void background_sound_output(bool up, unsigned int feed_ms);

// Between a begin (true) and an end (false), the functions that the library
// registers are the sound's (call it around install_sound).
void background_sound_functions(bool begin);

// Wakes a wait of the dialog loop at once, as a key does; safe from any
// thread and from the timer's handler. Does nothing without the manager.
void wake_dialog_loop(void);

// Waits at most ms milliseconds, less when a key, a mouse event or a tick
// (wake_dialog_loop) comes first; 0 only gives up the processor. Without the
// manager it is the old pace: rest(1) for any ms but 0, rest(0) for 0.
void wait_for_input(unsigned int ms);

struct pollfd;
// As wait_for_input, and ends as well when one of the n descriptors fds
// (the sound input's) is ready; their revents tell which. Without the
// manager it is the old pace, as wait_for_input, and fds are not looked at
// (their revents stay 0).
void wait_for_input_or(unsigned int ms, struct pollfd* fds, int n);

// Milliseconds since the last key or mouse event that the window received
// (a large number before the first).
long long ms_since_input(void);

// A function that the dialog loop's waits call before each wait once the
// editor's loop has started, on the loop's own thread, also while a box or
// a menu runs the loop: for work that must not wait for the editor's own
// idle passes. Null for none.
void set_idle_hook(void (*hook)(void));
