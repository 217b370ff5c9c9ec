// The sound device: the library's sound output (its ALSA driver, or none)
// and the program's own input, as init installs them, installed again when
// they were lost, and the output removed while nothing sounds.
#pragma once

// Installs the sound output (the library's ALSA driver on the output device
// when output is set, none otherwise) and the input (the program's own
// driver, which init registers first), over nothing installed. Returns 0,
// or -1 with the library's error text in allegro_error.
int install_sound_services(bool output);

// The dialog loop's idle hook (set_idle_hook): an output that has sounded
// nothing for OUTPUT_LINGER_MS is removed (the input stays), unless the
// input records.
void release_unused_output(void);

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
// (sound_ready in screen/playback.h).
bool sound_output_up(void);
constexpr int OUTPUT_LINGER_MS = 3000;
// The ALSA device that the library's sound output opens at its next
// installation (init, reopen_sound); "default" until set. Opens nothing.
void set_output_device(const char* name);
const char* current_output_device(void);

