// The library's alert box and message box, the program's alert over the
// editor and its progress of long work, for the fuzz target: the reader may
// show an alert for a broken file and reports its progress; nothing is
// drawn, nobody cancels, and the sound output is never lost.
#include <allegro.h>

#include "programs/main.h"
#include "screen/nested.h"
#include "screen/progress.h"

int nested_alert(const char*, const char*, const char*, const char*, const char*, int, int)
{
   return 1;
}

int alert(const char*, const char*, const char*, const char*, const char*, int, int)
{
   return 1;
}

void allegro_message(const char*, ...)
{
}

int progress_report(long long, long long)
{
   return 0;
}

bool progress_cancelled(void)
{
   return false;
}

void mark_sound_lost(void)
{
}
