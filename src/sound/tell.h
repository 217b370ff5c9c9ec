// How the rooms below the screen tell the user something: an alert, or the
// progress of long work and whether the user has cancelled it. Each goes
// through a hook that the screen sets at start-up (install_screen_hooks in
// screen/screen_hooks.h); no room below the screen shows anything itself.
#pragma once

// An alert of three lines (the middle one may be "") with the one button
// "Ok". Null: the alert reaches nobody.
extern void (*tell_alert_hook)(const char* s1, const char* s2, const char* s3);
// done of total units of long work are done; gives 1 once the user has
// cancelled. Null: nobody watches, nobody cancels.
extern int (*tell_progress_hook)(long long done, long long total);
// Whether the user has cancelled the work under way. Null: never.
extern bool (*tell_cancelled_hook)(void);

// The hooks' calls: each does nothing (and answers 0 or false) while its
// hook is not set.
void tell_alert(const char* s1, const char* s2, const char* s3);
int tell_progress(long long done, long long total);
bool tell_cancelled(void);

// Codec frames between two reports of the sound layer's long work.
enum { PROGRESS_FRAMES = 200 };
