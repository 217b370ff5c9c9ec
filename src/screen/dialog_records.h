// Writing the library's dialog and menu records: they hold texts and
// callbacks as untyped pointers, which these macros make of a string literal
// or a function.
#pragma once

#include <allegro.h>

// A text of a record (dp, or a menu item's text); the library never writes it.
#define TEXT(s) const_cast<char*>(s)
// A function as a record's untyped pointer.
#define FUNC(f) reinterpret_cast<void*>(f)
// A command (int f(void)) as dp or dp3 of a record.
#define CMD(f) FUNC(static_cast<int (*)(void)>(f))
// A button's callback (int f(DIALOG*)) as dp3 of a record.
#define BUTTON_CMD(f) FUNC(static_cast<int (*)(DIALOG*)>(f))
