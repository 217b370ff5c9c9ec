// The screen's side of the lower layers' hooks.
#include "screen/screen_hooks.h"

#include <cstddef>

#include "screen/nested.h"
#include "screen/playback.h"
#include "screen/progress.h"
#include "screen/view_objects.h"
#include "sound/tell.h"

static void alert_over_editor(const char* s1, const char* s2, const char* s3)
{
   // With "Ok" as the only button there is no choice to report, so the result is dropped.
   nested_alert(s1, s2, s3, "Ok", NULL, 0, 0);
}

static void views_go_on(void)
{
   release_playback();
   redraw_views();
}

void install_screen_hooks(void)
{
   tell_alert_hook = alert_over_editor;
   install_progress_hooks();
   // This hook and the next are a pair: views_go_on ends the hold through release_playback, so
   // change them together.
   nested_hold_hook = hold_playback;
   nested_release_hook = views_go_on;
}
