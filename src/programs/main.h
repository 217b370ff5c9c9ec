// Start-up and main flow: brings up the library's services, runs the editor
// window, shuts down.
#pragma once


// Ticks of 250 ms since start-up; written only by the timer handler. The
// waveform views blink their cursors on its lowest bit.
extern volatile int frame_counter;

// The timer handler: adds 1 to frame_counter and does nothing else.
void my_timer_handler(void);

// Brings up the library, the 800x600 window (enlarged on a large screen), sound output and input, timer,
// keyboard, mouse and the tick. On a failure it shows the library's error
// text and ends the process with status -1; it never returns half done.
void init(void);

// The sound output and input. An output whose voices no longer advance (its
// sound server has gone) is lost: mark_sound_lost() says so, and sound_lost()
// answers true from then on until reopen_sound() has succeeded.
void mark_sound_lost(void);
bool sound_lost(void);

// Removes the library's sound output and input and installs them again:
// the library's ALSA output when output is set, no output otherwise (its
// mixer then costs nothing), and the input either way, so that a sound
// server that has come back, or another device, is used. Every voice and
// stream of the old output goes with it: nothing may play meanwhile.
// A new ALSA output is waited for until the sound server plays it (at most
// 1.5 s), so that the first sound starts cleanly.
// Returns 0 when all asked for is up; -1 when any of it cannot be had,
// which leaves the sound lost (the next call tries again), allegro_error
// set and nothing shown.
int open_sound(bool output);

// open_sound(true): the output and input as init installs them.
int reopen_sound(void);

// Whether the ALSA output is installed and not lost. init installs it; the
// dialog loop's waits remove it again (open_sound(false)) once no voice has
// been allocated for OUTPUT_LINGER_MS and the input does not record, also
// while a box is open. Play, Pause and the test tone install it first
// (sound_ready in editor.h).
bool sound_output_up(void);
constexpr int OUTPUT_LINGER_MS = 3000;
// The ALSA device that the library's sound output opens at its next
// installation (init, reopen_sound); "default" until set. Opens nothing.
void set_output_device(const char* name);
const char* current_output_device(void);

// Shows, one alert each, what went wrong at start-up (a settings file that
// could not be read, a chosen device that could not be opened and was
// replaced by "default"), then forgets it. Nothing shown when all went well.
void tell_startup_problems(void);

// Empties the keyboard buffer; the library's own shut-down runs at exit.
void deinit(void);

// The main routine: reads the command line (--help and --version print and
// return 0 before anything is opened; a wrong command line prints the usage
// on standard error and returns 2) and the settings (the devices of
// --input and --output taken for this run when they can be opened), then
// init, the editor window with the files named, deinit. Returns 0.
int quorblet_main(int argc, char** argv);
