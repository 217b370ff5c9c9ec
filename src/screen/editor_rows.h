// The editor's table by its rows: the names by which the views, the players
// and the commands find one another in editor_dialog (a view's d1 holds its
// own row, its three sliders are the rows after it), the views' width and
// the arithmetic between the sliders' columns and the samples they mark.
// The table itself is the editor's (editor.cpp).
#pragma once

#include <allegro.h>

// Rows of editor_dialog; other units and the tests address them by name.
enum editor_row {
   ED_CLEAR, ED_MENU,
   ED_UPPER_VIEW, ED_UPPER_SELA, ED_UPPER_SELB, ED_UPPER_PLAYBACK,
   ED_UPPER_HEADING, ED_UPPER_SELA_LABEL, ED_UPPER_SELB_LABEL, ED_UPPER_PLAYBACK_LABEL,
   ED_LOWER_VIEW, ED_LOWER_SELA, ED_LOWER_SELB, ED_LOWER_PLAYBACK,
   ED_LOWER_HEADING, ED_LOWER_SELA_LABEL, ED_LOWER_SELB_LABEL, ED_LOWER_PLAYBACK_LABEL,
   ED_OPEN, ED_CAPTURE, ED_COPY, ED_SAVE, ED_PASTE, ED_QUIT,
   ED_UPPER_PLAY, ED_UPPER_PAUSE, ED_UPPER_STOP, ED_UPPER_PLAYER,
   ED_LOWER_PLAY, ED_LOWER_PAUSE, ED_LOWER_STOP, ED_LOWER_PLAYER,
   ED_KEY_F1, ED_KEY_CTRL_N, ED_KEY_CTRL_O, ED_KEY_CTRL_A, ED_KEY_CTRL_S,
   ED_KEY_CTRL_P, ED_KEY_CTRL_Z, ED_KEY_CTRL_Y, ED_KEY_CTRL_X, ED_KEY_CTRL_C, ED_KEY_CTRL_V, ED_KEY_DEL,
   ED_UPPER_RULER, ED_UPPER_SCROLLBAR, ED_UPPER_READOUT,
   ED_LOWER_RULER, ED_LOWER_SCROLLBAR, ED_LOWER_READOUT,
   ED_VIEW_KEYS, ED_KEY_CTRL_E, ED_JOURNAL_LINE,
   ED_START_FILE, ED_YIELD, ED_END,
   ED_ROWS
};
extern DIALOG editor_dialog[ED_ROWS];

// A view is VIEW_WIDTH columns wide; the sliders under it run from 0 to
// SLIDER_MAX, one position a column.
enum { VIEW_WIDTH = 700, SLIDER_MAX = VIEW_WIDTH - 1 };

// The three sliders under a view, by their distance from the view's row.
enum view_slider_kind { VIEW_SELA = 1, VIEW_SELB = 2, VIEW_PLAYBACK = 3 };
// The slider which (a view_slider_kind) under the view of row view_row
// (ED_UPPER_VIEW or ED_LOWER_VIEW).
DIALOG* view_slider(int view_row, int which);

// The key code that the dialog manager passes for Ctrl with a letter, as a
// d_keyboard_proc row's key field takes it: ctrl_key('a') is 1.
constexpr int ctrl_key(char letter) { return letter - 'a' + 1; }

// x * limit / width, product and quotient in unsigned 64 bits, truncated to
// 32 bits. Maps a view column to a sample index and back. width must not be 0.
unsigned int xtosample(unsigned int x, unsigned int limit, unsigned int width);

// The area that the sliders sela and selb mark on a buffer of n samples shown
// in width columns: [*begin, *end), both columns included, in either order.
void selection_area(unsigned int sela, unsigned int selb, unsigned int n, unsigned int width,
                    unsigned int* begin, unsigned int* end);

// The Playback slider's position for sample pos of n, held within 0..max.
int playback_slider_position(int pos, int n, int width, int max);
