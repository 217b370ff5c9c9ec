// The library's ALSA output as ALSA sees it: the playback pcm that its
// driver opens, watched from outside so that the background thread can
// sleep on that pcm's own descriptors and feed the driver when ALSA wants
// sound, rather than on a clock.
#pragma once

#include <poll.h>

// Between a begin (true) and an end (false) the playback pcm whose
// descriptors are asked for is taken as the library's output (call it
// around install_sound). A pcm taken stays so until it is closed.
void watch_library_output(bool begin);

// Copies the descriptors of the library's output pcm, events as ALSA gave
// them and revents cleared, into fds (at most max); returns how many (0
// while there is none, or once the output was seen failing). Safe from any
// thread; changes nothing.
int library_output_fds(pollfd* fds, int max);

// The background thread saw revents on the descriptors it was given: with
// POLLERR, POLLHUP or POLLNVAL among them the output is no longer waited
// on (library_output_fds gives 0 until another pcm is taken), so that a
// broken output is fed on a clock again rather than woken for ever.
void library_output_seen(const pollfd* fds, int n);
