// Sound input on Linux: a small input-only Allegro digital driver over ALSA
// capture on the device chosen, at first "default" (PulseAudio, PipeWire or
// a card, as the machine's ALSA configuration says).
#pragma once

#include <allegro.h>

// The driver's id, for install_sound_input.
#define DIGI_QUORBLET_ALSA_INPUT AL_ID('Q', 'A', 'L', 'I')

// Samples in one input block that read_sound_input hands over (the capture
// scope shows the first 390 of them).
enum { ALSA_INPUT_BLOCK_SAMPLES = 1024 };

// Makes the driver known to the library. Call after install_allegro and
// before install_sound; a second call does nothing.
void register_alsa_input_driver(void);

// Whether the input has been started (start_sound_input worked) and not
// stopped since; a device lost meanwhile still counts as started.
bool alsa_input_running(void);

// The ALSA device that the next start_sound_input records from (and that
// install_sound_input checks); "default" until set. Opens nothing: a device
// that cannot record makes the next start fail.
void set_alsa_input_device(const char* name);
const char* alsa_input_device(void);

struct pollfd;
// The descriptors (at most max, into fds) that become ready once ALSA holds
// what the input's next block still lacks, ALSA told so first; 0 while the
// input does not run, or when ALSA cannot tell. After a poll of them, give
// them to alsa_input_polled, which lets ALSA take note of what it saw.
int alsa_input_poll_fds(struct pollfd* fds, int max);
void alsa_input_polled(struct pollfd* fds, int n);

// The driver record itself, for tests that drive it without the library.
extern DIGI_DRIVER alsa_input_driver;
