// What every box of the program is made with: its colours and the push
// button that calls a command.
#pragma once

#include <allegro.h>

// Colours a dialog table: black on light grey, white behind row 0 and the
// text labels; sets the library's three GUI colours.
void init_dialog_colors(DIALOG* dlg);

// A push button that calls dp3() (or dp3(d) for the _ex form) when pressed
// and returns the callback's result; otherwise the library button's result.
int my_button_proc(int msg, DIALOG* d, int c);
int my_button_proc_ex(int msg, DIALOG* d, int c);
