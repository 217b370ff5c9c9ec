// How the rooms below the screen tell the user something: an alert, or the
// progress of long work and whether the user has cancelled it. Each goes
// through a hook that the screen sets at start-up (install_screen_hooks in
// screen/screen_hooks.h); no room below the screen shows anything itself.
#pragma once

#include <string>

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

// The most characters of the library's font (8 pixels each) that one line
// of a box shows whole on the 800-pixel window, its frame and margins left
// out.
enum { BOX_LINE_CHARS = 96 };

// text cut to at most max_chars characters, its start and its end kept
// around "..." in its middle (the start one character longer when they
// differ); never cut inside a UTF-8 character. A byte that is no part of a
// UTF-8 character counts as one, so the result holds at most 4 * max_chars
// bytes whatever text holds. Text that fits comes back as it is; a
// max_chars below 5 gives text's first max_chars characters, without dots.
std::string shorten_text(const std::string& text, int max_chars);

// before + name + after as one line of at most max_chars characters: name
// shortened by shorten_text to the room the other two leave it (counted in
// bytes, so never too much). For a name within a fixed text: "Cannot play
// on \"" + name + "\"".
std::string naming_line(const std::string& before, const std::string& name, const std::string& after,
                        int max_chars);
