// The hooks by which the rooms below the screen tell the user something.
#include "sound/tell.h"

#include <cstddef>

void (*tell_alert_hook)(const char* s1, const char* s2, const char* s3) = NULL;
int (*tell_progress_hook)(long long done, long long total) = NULL;
bool (*tell_cancelled_hook)(void) = NULL;

void tell_alert(const char* s1, const char* s2, const char* s3)
{
   if (tell_alert_hook)
      tell_alert_hook(s1, s2, s3);
}

int tell_progress(long long done, long long total)
{
   return tell_progress_hook ? tell_progress_hook(done, total) : 0;
}

bool tell_cancelled(void)
{
   return tell_cancelled_hook ? tell_cancelled_hook() : false;
}
