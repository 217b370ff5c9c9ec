// ALSA's sound devices as the user chooses among them (platform glue): the
// device hints ALSA gives, and whether a device can be opened.
#pragma once

#include <string>
#include <vector>

typedef struct DEVICEHINT {
   std::string name;         // what ALSA opens: "default", "hw:CARD=USB,DEV=0", ...
   std::string description;  // as ALSA gives it, its lines joined by ", "
} DEVICEHINT;

// ALSA's pcm device hints that can record (capture) or play and that are
// devices to choose (listed_device), in ALSA's order. An empty list when
// ALSA has none or cannot tell.
std::vector<DEVICEHINT> alsa_device_hints(bool capture);

// Whether a hint of the name, whose pcm definition has the type (null or
// "" when ALSA cannot tell), is a device to choose: "default", a name of a
// card ("hw:CARD=USB,DEV=0", "sysdefault:CARD=PCH", ...) or a sound
// server's device (of type pulse, pipewire or jack). Rate converters, up-
// and downmixing, "null" and the like are plugins, not devices.
bool listed_device(const char* name, const char* type);

// Opens the device for recording (capture) or playing, 16-bit mono at
// 11025 Hz as the program uses it, and closes it again. Returns "" when it
// can be used, otherwise ALSA's reason ("No such file or directory", ...).
std::string probe_alsa_device(const char* name, bool capture);
