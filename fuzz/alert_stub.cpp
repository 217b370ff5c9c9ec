// The library's alert box and message box, and the program's alert over the
// editor, for the fuzz target: the reader may show an alert for a broken
// file; nothing is drawn.
#include <allegro.h>

#include "nested.h"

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
