// The library's alert box and message box, and the sound device, for the
// fuzz target: the reader may tell of a broken file (through sound/tell.h,
// whose hooks nobody sets here, so nothing is shown and nobody cancels),
// and the sound output is never lost.
#include <allegro.h>

#include "sound/sound_device.h"

int alert(const char*, const char*, const char*, const char*, const char*, int, int)
{
   return 1;
}

void allegro_message(const char*, ...)
{
}

void mark_sound_lost(void)
{
}
