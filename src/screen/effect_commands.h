// The Effects menu's commands: Amplify, Normalize, Loudness, Reduce noise,
// Fade in, Fade out, Silence, Trim silence, Shorten pauses and Clean up a
// voice. Each works on the marked area of the current view, or on its
// whole buffer when nothing is marked (Sel a on Sel b), and says which in
// its box. A change is one step of the history (Undo gives the bytes back
// exactly; the journal hears it as any edit), refused with an alert and
// changing nothing when its memory cannot be had; long work shows its
// progress, and Cancel leaves the buffer as it was. The parameters last
// used are kept in the settings file.
#pragma once

#include <string>

#include "sound/effects.h"

// Commands: menu items and keys. All return D_O_K. An empty buffer is
// refused with an alert, as Copy refuses it.
int amplify(void);
int normalize(void);
int loudness(void);
int reduce_noise_command(void);
int fade_in(void);
int fade_out(void);
int silence_area(void);
int trim_silence(void);
int shorten_pauses(void);
int clean_up_voice(void);

// Ctrl+C: Copy, or with Shift held Clean up a voice: both come with the
// same key code. D_O_K.
int copy_key(void);

// The lines of the Loudness box for l: "Integrated loudness: -19.0 LUFS",
// "Loudness range: 4.2 LU", "True peak: -1.0 dBTP", "Sample peak: -1.3
// dBFS", a figure that cannot be told as "too quiet to measure" (the
// loudness) or "silence" (the peaks). Changes nothing.
std::string loudness_line(const LOUDNESS& l, int line);
