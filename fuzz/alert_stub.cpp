// The library's alert box and message box, for the fuzz target: the reader
// may show an alert for a broken file; nothing is drawn.
#include <allegro.h>

int alert(const char*, const char*, const char*, const char*, const char*, int, int)
{
   return 1;
}

void allegro_message(const char*, ...)
{
}
