// ALSA's sound devices as the user chooses among them (platform glue): the
// device hints ALSA gives, and whether a device can be opened.
#pragma once

#include <string>
#include <vector>

typedef struct DEVICEHINT {
   std::string name;         // what ALSA opens: "default", "hw:CARD=USB,DEV=0", ...
   std::string description;  // as ALSA gives it, its lines joined by ", "
} DEVICEHINT;

// ALSA's pcm device hints that can record (capture) or play, in ALSA's
// order. An empty list when ALSA has none or cannot tell.
std::vector<DEVICEHINT> alsa_device_hints(bool capture);

// Opens the device for recording (capture) or playing, 16-bit mono at
// 11025 Hz as the program uses it, and closes it again. Returns "" when it
// can be used, otherwise ALSA's reason ("No such file or directory", ...).
std::string probe_alsa_device(const char* name, bool capture);
