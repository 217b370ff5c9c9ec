// Nested boxes: everything that holds the editor's dialog loop away from it
// goes through here. While the loop is away no stream is refilled, and the
// library would loop a stream's last two buffers; so a playing view holds
// still instead, silent, at the sample it was sounding, and goes on from the
// next sample once the loop is back.
//
// Every alert, popup dialog and file selector the program opens over the
// editor is one of the three calls below. Anything else that keeps the loop
// away (a progress box over a long command, a sound that is waited for) goes
// between nested_begin() and nested_end().
#pragma once

#include <allegro.h>

#include <string>

// What the outermost box does to the screen beneath it as it opens (the
// playing views held still) and as it closes (they go on, and the views are
// drawn anew). Set by install_screen_hooks; null does nothing.
extern void (*nested_hold_hook)(void);
extern void (*nested_release_hook)(void);

// Holds every playing view still. Pairs nest: only the outermost pair holds
// and lets go, so a box opened from inside a box is no different.
void nested_begin(void);

// Lets the views held by the matching nested_begin() go on. A view stopped
// meanwhile stays stopped; a stream started meanwhile was never held.
void nested_end(void);

// The library's alert, popup_dialog and file_select_ex, unchanged in what
// they show and answer (but for the selector's room for a path, below, and
// an alert's lines, each cut to BOX_LINE_CHARS characters by shorten_text
// and shown as they are: an '&' in them is no underline), with the playing
// views held while they are open.
int nested_alert(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
                 int c1, int c2);
// The three-button form: gives 3 when Esc dismissed a box of two buttons
// (b3 null), so that a question can tell "not now" from its second button.
int nested_alert3(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
                  const char* b3, int c1, int c2, int c3);
int nested_popup_dialog(DIALOG* dialog, int focus_obj);
// The file selector, for a path buffer of size bytes (its NUL among them):
// its edit field takes a path of up to size - 1 bytes whole, whatever
// characters it holds. A path chosen that does not fit (size bytes or more)
// is refused with the box "Name too long", and the answer is then 0, as for
// Cancel; path is changed only when the answer is not 0.
int nested_file_select_ex(const char* message, char* path, const char* ext, int size, int w, int h);
// The file selector of nested_file_select_ex with a line of text under its
// name field: line(name) for the name as it stands, drawn anew each time
// the field is (so as it is typed), the list below starting a line lower.
// Tab in the field adds completion to a name that has no extension and is
// no folder, when the field has room; otherwise Tab moves on as ever. A
// null line is nested_file_select_ex itself. Nothing of the library's is
// left changed once it returns.
int nested_file_select_line(const char* message, char* path, const char* ext, int size, int w, int h,
                            std::string (*line)(const char* name), const char* completion);
// A key (as MSG_CHAR gives it) in the name field of that selector, with the
// name as it stands, before the field takes it: gives true when it took the
// key (a box of its own, say), and the selector is then drawn anew. Set by
// the caller around nested_file_select_line; null takes no key.
extern bool (*nested_field_key_hook)(int c, const char* name);
