// What every box of the program is made with: its colours, the push button
// that calls a command, and the room between the rows of its lists and the
// lines of its alerts.
#pragma once

#include <allegro.h>

// Colours a dialog table: black on light grey, white behind row 0 and the
// text labels; sets the library's three GUI colours.
void init_dialog_colors(DIALOG* dlg);

// A push button that calls dp3() (or dp3(d) for the _ex form) when pressed
// and returns the callback's result; otherwise the library button's result.
int my_button_proc(int msg, DIALOG* d, int c);
int my_button_proc_ex(int msg, DIALOG* d, int c);

// The pixels between two lines of a box's text and between two rows of a
// list: a row is the font's height and BOX_ROW_GAP, its text
// BOX_ROW_TEXT_TOP below the row's top.
constexpr int BOX_ROW_GAP = 4;
constexpr int BOX_ROW_TEXT_TOP = BOX_ROW_GAP / 2;

// The library's d_list_proc and d_text_list_proc with rows of the font's
// height and BOX_ROW_GAP, the selected row drawn whole, and clicks, keys
// and the scroll bar taken by the same rows. With a font that is not the
// library's plain kind (or no memory for its spaced copy) they are the
// library's own.
int d_spaced_list_proc(int msg, DIALOG* d, int c);
int d_spaced_text_list_proc(int msg, DIALOG* d, int c);
