// The editor window's tables, colours, button procedures, Quit and About,
// and the arithmetic that maps view columns to samples.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "screen/capture.h"
#include "screen/dialog_records.h"
#include "screen/devices.h"
#include "screen/edit_commands.h"
#include "screen/editor.h"
#include "screen/effect_commands.h"
#include "screen/marker_commands.h"
#include "screen/file_commands.h"
#include "fake_allegro.h"
#include "session/history.h"
#include "session/unsaved.h"
#include "platform/version.h"
#include "screen/boxes.h"
#include "screen/playback.h"
#include "screen/view_keys.h"
#include "screen/view_objects.h"

namespace {

// Every test starts from the tables as the program starts with them.
class Editor : public ::testing::Test {
protected:
   // Tests and the windows they run write to these global tables and colours, so each test keeps a
   // copy. The copy holds the rows' pointers, not what they point to.
   DIALOG saved_editor[ED_ROWS];
   DIALOG saved_capture[CAP_ROWS];
   int saved_fg = 0, saved_mg = 0, saved_bg = 0;

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      memcpy(saved_editor, editor_dialog, sizeof saved_editor);
      memcpy(saved_capture, capture_dialog, sizeof saved_capture);
      saved_fg = gui_fg_color;
      saved_mg = gui_mg_color;
      saved_bg = gui_bg_color;
   }

   void TearDown() override
   {
      memcpy(editor_dialog, saved_editor, sizeof saved_editor);
      memcpy(capture_dialog, saved_capture, sizeof saved_capture);
      gui_fg_color = saved_fg;
      gui_mg_color = saved_mg;
      gui_bg_color = saved_bg;
      fake::reset();
   }
};

// ---------------------------------------------------------------- xtosample

struct xtosample_case {
   // The expected value is x * limit / width. The same function serves both directions: from a
   // column to a sample, and from a sample back to a slider position with limit and width
   // exchanged.
   unsigned int x, limit, width, expected;
   const char* what;
};

// 1 * 11025 / 700 is 15.75 and gives 15; 699 * 11025 / 700 is 11009.25 and gives 11009. Back from
// a sample, 4096 * 700 / 10000 is 286.72 and gives 286. The product must not wrap at 32 bits
// before the division, while a quotient too large for 32 bits keeps only its low half.
TEST(XToSample, ProductIn64BitsQuotientTruncatedTo32)
{
   const xtosample_case cases[] = {
      {0, 11025, 700, 0, "column 0 is sample 0"},
      {1, 11025, 700, 15, "one slider step of 11025 samples"},
      {699, 11025, 700, 11009, "quotient truncated, not rounded"},
      {700, 11025, 700, 11025, "the last column ends at the buffer's end"},
      {700, 4000000000u, 700, 4000000000u, "product 2.8e12 needs 64 bits"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, "largest operands"},
      {1, 0xFFFFFFFFu, 2, 0x7FFFFFFFu, "unsigned division of a large limit"},
      {0x80000000u, 1, 1, 0x80000000u, "no sign: 2^31 stays positive"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, "quotient 0xFFFFFFFE00000001 truncated to 32 bits"},
      {0x10000u, 0x10000u, 1, 0, "quotient 2^32 truncated to 0"},
      {3, 0x80000000u, 1, 0x80000000u, "quotient 0x180000000 truncated"},
      {4096, 700, 10000, 286, "sample position back to a slider position"},
      {10000, 700, 10000, 700, "the end of the buffer maps one past the last column"},
   };
   for (const xtosample_case& c : cases)
      EXPECT_EQ(xtosample(c.x, c.limit, c.width), c.expected) << c.what;
}

// ---------------------------------------------------------------- the tables

struct row {
   // One expected record of the table. It has no colours, because fg and bg are 0 in each row
   // until init_dialog_colors fills them in.
   int (*proc)(int, DIALOG*, int);
   int x, y, w, h, key, flags, d1, d2;
   const char* text;  // dp as a text, or null to compare dp with ptr
   void* ptr;
   void* dp2;
   void* dp3;
};

// Pins the whole table by position. A row added or moved has to be changed here too, together with
// the count of 56 and the row numbers checked at the end, since other units reach rows by index.
TEST_F(Editor, DialogTableHasEveryRowOfTheWindow)
{
   const row rows[] = {
      {d_clear_proc, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {d_menu_bar_proc, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, the_menu, nullptr, nullptr},
      {d_waveform_proc, 90, 30, 700, 200, 0, 0, ED_UPPER_VIEW, 0, nullptr, nullptr, &buffer, &buffer_size},
      {d_slider_proc, 87, 235, 706, 10, 0, 0, SLIDER_MAX, 0, nullptr, nullptr, nullptr, nullptr},
      {d_slider_proc, 87, 250, 706, 10, 0, 0, SLIDER_MAX, SLIDER_MAX, nullptr, nullptr, nullptr, nullptr},
      {d_slider_proc, 87, 265, 706, 10, 0, 0, SLIDER_MAX, 0, nullptr, nullptr, nullptr, nullptr},
      {d_rtext_proc, 78, 220, 0, 0, 0, 0, 0, 0, "CURSORS", nullptr, nullptr, nullptr},
      {d_rtext_proc, 78, 235, 0, 0, 0, 0, 0, 0, "Sel a", nullptr, nullptr, nullptr},
      {d_rtext_proc, 78, 250, 0, 0, 0, 0, 0, 0, "Sel b", nullptr, nullptr, nullptr},
      {d_rtext_proc, 78, 265, 0, 0, 0, 0, 0, 0, "Playback", nullptr, nullptr, nullptr},
      {d_waveform_proc, 90, 300, 700, 200, 0, 0, ED_LOWER_VIEW, 0, nullptr, nullptr, &second_buffer,
       &second_buffer_size},
      {d_slider_proc, 87, 505, 706, 10, 0, 0, SLIDER_MAX, 0, nullptr, nullptr, nullptr, nullptr},
      {d_slider_proc, 87, 520, 706, 10, 0, 0, SLIDER_MAX, SLIDER_MAX, nullptr, nullptr, nullptr, nullptr},
      {d_slider_proc, 87, 535, 706, 10, 0, 0, SLIDER_MAX, 0, nullptr, nullptr, nullptr, nullptr},
      {d_rtext_proc, 78, 490, 0, 0, 0, 0, 0, 0, "CURSORS", nullptr, nullptr, nullptr},
      {d_rtext_proc, 78, 505, 0, 0, 0, 0, 0, 0, "Sel a", nullptr, nullptr, nullptr},
      {d_rtext_proc, 78, 520, 0, 0, 0, 0, 0, 0, "Sel b", nullptr, nullptr, nullptr},
      {d_rtext_proc, 78, 535, 0, 0, 0, 0, 0, 0, "Playback", nullptr, nullptr, nullptr},
      {my_button_proc, 10, 30, 70, 20, 'o', D_EXIT, 0, 0, "&Open", nullptr, nullptr, CMD(openfile)},
      {my_button_proc, 10, 55, 70, 20, 'a', D_EXIT, 0, 0, "C&apture", nullptr, nullptr, CMD(capture)},
      {my_button_proc, 10, 190, 70, 20, 'c', D_EXIT, 0, 0, "&Copy", nullptr, nullptr, CMD(copy)},
      {my_button_proc, 10, 300, 70, 20, 's', D_EXIT, 0, 0, "&Save", nullptr, nullptr, CMD(save)},
      {my_button_proc, 10, 460, 70, 20, 'p', D_EXIT, 0, 0, "&Paste", nullptr, nullptr, CMD(paste)},
      {my_button_proc, 630, 570, 160, 20, 'q', D_EXIT, 0, 0, "&Quit", nullptr, nullptr, CMD(quit)},
      {my_button_proc_ex, 10, 280, 10, 10, 0, D_EXIT, ED_UPPER_PLAYER, 0, ">", nullptr, nullptr, BUTTON_CMD(play)},
      {my_button_proc_ex, 25, 280, 10, 10, 0, D_EXIT, ED_UPPER_PLAYER, 0, "\"", nullptr, nullptr, BUTTON_CMD(pause)},
      {my_button_proc_ex, 40, 280, 10, 10, 0, D_EXIT, ED_UPPER_PLAYER, 0, "O", nullptr, nullptr, BUTTON_CMD(stop)},
      {d_playback_proc, 0, 0, 0, 0, 0, 0, ED_UPPER_VIEW, 0, nullptr, nullptr, &buffer, &buffer_size},
      {my_button_proc_ex, 10, 550, 10, 10, 0, D_EXIT, ED_LOWER_PLAYER, 0, ">", nullptr, nullptr, BUTTON_CMD(play)},
      {my_button_proc_ex, 25, 550, 10, 10, 0, D_EXIT, ED_LOWER_PLAYER, 0, "\"", nullptr, nullptr, BUTTON_CMD(pause)},
      {my_button_proc_ex, 40, 550, 10, 10, 0, D_EXIT, ED_LOWER_PLAYER, 0, "O", nullptr, nullptr, BUTTON_CMD(stop)},
      {d_playback_proc, 0, 0, 0, 0, 0, 0, ED_LOWER_VIEW, 0, nullptr, nullptr, &second_buffer, &second_buffer_size},
      {d_keyboard_proc, 0, 0, 0, 0, 0, 0, KEY_F1, 0, nullptr, CMD(about), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('n'), 0, 0, 0, nullptr, CMD(newfile), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('o'), 0, 0, 0, nullptr, CMD(openfile), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('a'), 0, 0, 0, nullptr, CMD(capture_key), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('s'), 0, 0, 0, nullptr, CMD(save_key), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('p'), 0, 0, 0, nullptr, CMD(capture), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('z'), 0, 0, 0, nullptr, CMD(undo_key), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('y'), 0, 0, 0, nullptr, CMD(redo), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('x'), 0, 0, 0, nullptr, CMD(cut), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('c'), 0, 0, 0, nullptr, CMD(copy_key), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('v'), 0, 0, 0, nullptr, CMD(paste_at_sela), nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, 0, 0, KEY_DEL, 0, nullptr, CMD(delete_area), nullptr, nullptr},
      // The views' rows beside the design's: ruler, scroll bar and readout of
      // each view, the views' keys, and Ctrl+E for Select....
      {d_ruler_proc, 90, 17, 700, 11, 0, 0, ED_UPPER_VIEW, 0, nullptr, nullptr, nullptr, nullptr},
      {d_scrollbar_proc, 90, 230, 700, 3, 0, 0, ED_UPPER_VIEW, 0, nullptr, nullptr, nullptr, nullptr},
      {d_readout_proc, 55, 276, 740, 8, 0, 0, ED_UPPER_VIEW, 0, nullptr, nullptr, nullptr, nullptr},
      {d_ruler_proc, 90, 287, 700, 11, 0, 0, ED_LOWER_VIEW, 0, nullptr, nullptr, nullptr, nullptr},
      {d_scrollbar_proc, 90, 500, 700, 3, 0, 0, ED_LOWER_VIEW, 0, nullptr, nullptr, nullptr, nullptr},
      {d_readout_proc, 55, 546, 740, 8, 0, 0, ED_LOWER_VIEW, 0, nullptr, nullptr, nullptr, nullptr},
      {d_view_keys_proc, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {d_keyboard_proc, 0, 0, 0, 0, ctrl_key('e'), 0, 0, 0, nullptr, CMD(select_area), nullptr, nullptr},
      // The journal's line, right of the menus.
      {d_journal_line_proc, 200, 2, 596, 8, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {d_start_file_proc, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {d_idle_yield_proc, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
   };
   // Both counts are checked before the loop: the expected table's when compiling, the real one's
   // at run time. The loop's fixed bound of 56 would otherwise read past the end of a shorter
   // table.
   static_assert(sizeof rows / sizeof rows[0] == 56);
   ASSERT_EQ(ED_ROWS, 56);
   for (int i = 0; i < 56; i++) {
      SCOPED_TRACE("row " + std::to_string(i));
      const DIALOG& d = editor_dialog[i];
      const row& r = rows[i];
      EXPECT_TRUE(d.proc == r.proc);
      EXPECT_EQ(d.x, r.x);
      EXPECT_EQ(d.y, r.y);
      EXPECT_EQ(d.w, r.w);
      EXPECT_EQ(d.h, r.h);
      // Holds only because the fixture puts the uncoloured table back after the tests that colour
      // it.
      EXPECT_EQ(d.fg, 0);
      EXPECT_EQ(d.bg, 0);
      EXPECT_EQ(d.key, r.key);
      EXPECT_EQ(d.flags, r.flags);
      EXPECT_EQ(d.d1, r.d1);
      EXPECT_EQ(d.d2, r.d2);
      // Texts are compared by content, since equal literals may lie at different addresses. Menus,
      // commands and null are compared by address.
      if (r.text) {
         ASSERT_NE(d.dp, nullptr);
         EXPECT_STREQ(static_cast<const char*>(d.dp), r.text);
      } else {
         EXPECT_EQ(d.dp, r.ptr);
      }
      EXPECT_EQ(d.dp2, r.dp2);
      EXPECT_EQ(d.dp3, r.dp3);
   }
   // The rows other units address by name are where the table has them.
   EXPECT_EQ(ED_UPPER_VIEW, 2);
   EXPECT_EQ(ED_UPPER_SELA, 3);
   EXPECT_EQ(ED_UPPER_SELB, 4);
   EXPECT_EQ(ED_LOWER_VIEW, 10);
   EXPECT_EQ(ED_UPPER_PLAYER, 27);
   EXPECT_EQ(ED_LOWER_PLAYER, 31);
   // The names of the table stand for the design's numbers.
   EXPECT_EQ(SLIDER_MAX, 699);
   EXPECT_EQ(KEY_F1, 47);
   // A Ctrl key's code is the letter's place in the alphabet: 'a' is 1, 'n' is 14 and 'z' is 26.
   EXPECT_EQ(ctrl_key('n'), 14);
   EXPECT_EQ(ctrl_key('o'), 15);
   EXPECT_EQ(ctrl_key('a'), 1);
   EXPECT_EQ(ctrl_key('s'), 19);
   EXPECT_EQ(ctrl_key('p'), 16);
   EXPECT_EQ(ctrl_key('z'), 26);
   // view_slider finds a slider from its view's row, so the sliders must keep the same places
   // after each view: Sel a of the upper view is row 3, Playback of the lower one is row 13.
   EXPECT_EQ(view_slider(ED_UPPER_VIEW, VIEW_SELA), &editor_dialog[ED_UPPER_SELA]);
   EXPECT_EQ(view_slider(ED_LOWER_VIEW, VIEW_PLAYBACK), &editor_dialog[ED_LOWER_PLAYBACK]);
}

TEST_F(Editor, LowerGroupIsTheUpperGroup270PixelsLower)
{
   const int upper[] = {ED_UPPER_VIEW, ED_UPPER_SELA, ED_UPPER_SELB, ED_UPPER_PLAYBACK,
                        ED_UPPER_HEADING, ED_UPPER_SELA_LABEL, ED_UPPER_SELB_LABEL, ED_UPPER_PLAYBACK_LABEL,
                        ED_UPPER_PLAY, ED_UPPER_PAUSE, ED_UPPER_STOP};
   for (int u : upper) {
      // The two groups do not lie at one fixed distance in the table. View, sliders and labels are
      // 8 rows apart (2 and 10), but the player buttons only 4 (24 and 28), because the command
      // buttons stand between the groups.
      int l = u < ED_UPPER_PLAY ? u + (ED_LOWER_VIEW - ED_UPPER_VIEW) : u + (ED_LOWER_PLAY - ED_UPPER_PLAY);
      SCOPED_TRACE("rows " + std::to_string(u) + " and " + std::to_string(l));
      EXPECT_TRUE(editor_dialog[u].proc == editor_dialog[l].proc);
      EXPECT_EQ(editor_dialog[l].x, editor_dialog[u].x);
      // The views lie at y 30 and 300, the play buttons at 280 and 550: the same 270 pixels for
      // both.
      EXPECT_EQ(editor_dialog[l].y, editor_dialog[u].y + 270);
      EXPECT_EQ(editor_dialog[l].w, editor_dialog[u].w);
      EXPECT_EQ(editor_dialog[l].h, editor_dialog[u].h);
   }
}

// An item written as {} has null text, procedure and child. Allegro ends a menu at an item with
// null text, so {} is how the tables expect that end.
struct menu_item {
   const char* text;
   int (*proc)(void);
   MENU* child;
};

void expect_menu(const MENU* menu, const menu_item* items, int n)
{
   for (int i = 0; i < n; i++) {
      SCOPED_TRACE("item " + std::to_string(i));
      if (items[i].text) {
         // An ASSERT in a helper returns from the helper only: the rest of this menu is skipped,
         // but the calling test goes on to the next one.
         ASSERT_NE(menu[i].text, nullptr);
         EXPECT_STREQ(menu[i].text, items[i].text);
      } else {
         EXPECT_EQ(menu[i].text, nullptr);
      }
      EXPECT_TRUE(menu[i].proc == items[i].proc);
      EXPECT_EQ(menu[i].child, items[i].child);
      EXPECT_EQ(menu[i].flags & ~D_DISABLED, 0);  // the Edit menu greys what cannot act
      EXPECT_EQ(menu[i].dp, nullptr);
   }
}

TEST_F(Editor, MenusHoldTheirItemsAndHints)
{
   const menu_item bar[] = {{"&File", nullptr, menu1},       {"&Edit", nullptr, editmenu},
                            {"Effe&cts", nullptr, effectsmenu}, {"&View", nullptr, viewmenu},
                            {"&Help", nullptr, helpmenu},       {}};
   const menu_item file[] = {
      {"&New \tCtrl+N", newfile, nullptr},
      {"&Open \tCtrl+O", openfile, nullptr},
      {"Ca&pture \tCtrl+p", capture, nullptr},  // Ctrl+A and Ctrl+P
      {"&Save \tCtrl+S", save, nullptr},
      {"Save &recording... \tCtrl+Shift+S", save_recording, nullptr},
      {"Sound &devices...", sound_devices, nullptr},
      {"&Quit \tq/Esc", quit, nullptr},
      {},
   };
   const menu_item edit[] = {
      {"&Undo \tCtrl+Z", undo, nullptr},
      {"&Redo \tCtrl+Y", redo, nullptr},
      {"Cu&t \tCtrl+X", cut, nullptr},
      {"&Copy \tCtrl+C", copy, nullptr},
      {"&Paste \tp", paste, nullptr},
      {"Paste at Sel &a \tCtrl+V", paste_at_sela, nullptr},
      {"&Delete \tDel", delete_area, nullptr},
      {"C&lear", clear_buffer, nullptr},
      {"Select &all \tCtrl+Shift+A", select_all, nullptr},
      {},
   };
   const menu_item help[] = {{"&About \tF1", about, nullptr}, {"&Test tone", testtone, nullptr}, {}};
   const menu_item effects[] = {
      {"&Amplify...", amplify, nullptr},
      {"&Normalize...", normalize, nullptr},
      {"&Loudness...", loudness, nullptr},
      {"&Reduce noise...", reduce_noise_command, nullptr},
      {"Fade &in", fade_in, nullptr},
      {"Fade &out", fade_out, nullptr},
      {"&Silence", silence_area, nullptr},
      {"&Trim silence", trim_silence, nullptr},
      {"Shorten &pauses...", shorten_pauses, nullptr},
      {"&Clean up a voice \tCtrl+Shift+C", clean_up_voice, nullptr},
      {},
   };
   {
      // Each menu is checked in a block of its own so that its trace ends with it; otherwise a
      // failure in a later menu would carry the names of the earlier ones too.
      SCOPED_TRACE("effectsmenu");
      expect_menu(effectsmenu, effects, 11);
   }
   {
      SCOPED_TRACE("the_menu");
      expect_menu(the_menu, bar, 6);
   }
   {
      SCOPED_TRACE("menu1");
      expect_menu(menu1, file, 7);
   }
   {
      SCOPED_TRACE("editmenu");
      // Ten entries are nine commands and the end mark, so an item appended to the Edit menu fails
      // here until the table has it too.
      expect_menu(editmenu, edit, 10);
   }
   {
      SCOPED_TRACE("helpmenu");
      expect_menu(helpmenu, help, 3);
   }
   const menu_item view[] = {
      {"&Select... \tCtrl+E", select_area, nullptr},
      {"Zoom &in \t+", zoom_in, nullptr},
      {"Zoom &out \t-", zoom_out, nullptr},
      {"&Zoom to area \tz", zoom_to_area, nullptr},
      {"&Whole buffer \t0", zoom_whole, nullptr},
      {"Sa&mples", toggle_readout_samples, nullptr},
      {"Spee&d", nullptr, speedmenu},
      {"S&kip silences \tCtrl+K", toggle_skip_silences, nullptr},
      {"Ma&rkers...", markers_box, nullptr},
      {},
   };
   {
      SCOPED_TRACE("viewmenu");
      expect_menu(viewmenu, view, 9);
   }
   // View > Speed: each item chooses the step it holds.
   const char* speeds[] = {"0.5x", "0.75x", "1x", "1.25x", "1.5x", "2x", "2.5x", "3x"};
   for (int k = 0; k < SPEED_STEP_COUNT; k++) {
      SCOPED_TRACE(speeds[k]);
      EXPECT_STREQ(speedmenu[k].text, speeds[k]);
      // The speeds are checked by hand because expect_menu wants a null dp. Here one procedure
      // serves all the steps and tells them apart by dp.
      EXPECT_EQ(speedmenu[k].proc, choose_speed);
      // dp holds the step's index itself, stored as a pointer value, and points to nothing. Index
      // 2, for example, is the item "1x".
      EXPECT_EQ((intptr_t)speedmenu[k].dp, k);
   }
   EXPECT_EQ(speedmenu[SPEED_STEP_COUNT].text, nullptr);
}

// ---------------------------------------------------------------- colours

TEST_F(Editor, ColoursGiveWhiteBehindFrameAndLabelsGreyElsewhere)
{
   init_dialog_colors(editor_dialog);
   // makecol's values depend on the colour depth in use, so they are asked for here and not
   // written as constants.
   const int black = makecol(0, 0, 0), white = makecol(255, 255, 255);
   const int grey = makecol(224, 224, 224), mid = makecol(128, 128, 128);
   EXPECT_EQ(gui_fg_color, black);
   EXPECT_EQ(gui_mg_color, mid);
   EXPECT_EQ(gui_bg_color, grey);
   for (int i = 0; i < ED_END; i++) {
      SCOPED_TRACE("row " + std::to_string(i));
      // Rows 6 to 9 and 14 to 17 are the headings and slider labels. They take the white of row 0
      // behind them; grey would show as boxes around their texts.
      bool label = (i >= 6 && i <= 9) || (i >= 14 && i <= 17);
      EXPECT_EQ(editor_dialog[i].fg, black);
      EXPECT_EQ(editor_dialog[i].bg, i == 0 || label ? white : grey);
   }
}

TEST_F(Editor, ColoursOfTheCaptureWindowAndTheEndOfATable)
{
   init_dialog_colors(capture_dialog);
   const int white = makecol(255, 255, 255), grey = makecol(224, 224, 224);
   for (int i = 0; i < CAP_END; i++) {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(capture_dialog[i].fg, makecol(0, 0, 0));
      EXPECT_EQ(capture_dialog[i].bg, i <= CAP_SIZE ? white : grey);  // frame, title, four texts
   }

   // Nothing past the terminating record is touched; a text row takes
   // row 0's background, whatever that is.
   DIALOG table[] = {
      {d_box_proc, 0, 0, 10, 10, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
      {d_ctext_proc, 0, 0, 10, 10, 0, 0, 0, 0, 0, 0, const_cast<char*>("t"), nullptr, nullptr},
      {d_button_proc, 0, 0, 10, 10, 0, 0, 0, 0, 0, 0, const_cast<char*>("b"), nullptr, nullptr},
      {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
      {d_text_proc, 0, 0, 10, 10, 7, 7, 0, 0, 0, 0, const_cast<char*>("x"), nullptr, nullptr},
   };
   // Colouring stops at the first row with a null procedure. The text row after it keeps its 7s,
   // which shows that the loop goes by that mark and does not run beyond it.
   init_dialog_colors(table);
   EXPECT_EQ(table[0].bg, white);
   EXPECT_EQ(table[1].bg, white);
   EXPECT_EQ(table[2].bg, grey);
   EXPECT_EQ(table[4].fg, 7);
   EXPECT_EQ(table[4].bg, 7);
}

// ---------------------------------------------------------------- buttons

// What a callback saw of its button when it was called.
int calls = 0;
// The button callbacks are plain function pointers and cannot capture anything, so what they see
// is left in globals. Each test sets calls to 0 before a press, since nothing else does.
int flags_seen = -1;
DIALOG* row_seen = nullptr;
int answer = D_O_K;

int plain_callback(void)
{
   calls++;
   return answer;
}

// The form for my_button_proc_ex, which hands the callback its button. This is how one play, pause
// or stop command can serve both views.
int row_callback(DIALOG* d)
{
   calls++;
   row_seen = d;
   flags_seen = d->flags;
   return answer;
}

// A plain callback is not given its button, so the test leaves the address here before the press.
DIALOG* button_row = nullptr;
int flag_reading_callback(void)
{
   calls++;
   flags_seen = button_row->flags;
   button_row->flags |= D_SELECTED;  // whatever the callback does stands
   return answer;
}

TEST_F(Editor, ButtonPressedHandsTheCallbacksResultOn)
{
   // A key on a D_EXIT button is what makes the library's button answer D_CLOSE.
   const int results[] = {D_O_K, D_CLOSE, D_REDRAW, 12345};
   // Both starting states are needed to tell inverting from setting: D_DIRTY has to appear where
   // it was clear and go where it was set.
   for (int initial : {0, D_DIRTY}) {
      for (int r : results) {
         SCOPED_TRACE("result " + std::to_string(r) + ", flags " + std::to_string(initial));
         DIALOG d = {my_button_proc, 0, 0, 70, 20, 0, 0, 'x', D_EXIT | initial, 0, 0,
                     const_cast<char*>("&X"), nullptr, CMD(flag_reading_callback)};
         button_row = &d;
         calls = 0;
         answer = r;
         // 12345 is none of the dialog codes, so its return shows that the callback's result is
         // passed on unchanged and not translated, and that it replaces the D_CLOSE of the
         // library's button.
         EXPECT_EQ(my_button_proc(MSG_KEY, &d, 0), r);
         EXPECT_EQ(calls, 1);
         // D_DIRTY was inverted before the callback ran; the rest left alone.
         EXPECT_EQ(flags_seen, D_EXIT | (initial ^ D_DIRTY));
         // D_SELECTED was set within the callback and is still there, so the button must not write
         // back flags it read before the call.
         EXPECT_EQ(d.flags, D_EXIT | (initial ^ D_DIRTY) | D_SELECTED);

         DIALOG e = {my_button_proc_ex, 0, 0, 10, 10, 0, 0, 0, D_EXIT | initial, 27, 0,
                     const_cast<char*>(">"), nullptr, BUTTON_CMD(row_callback)};
         calls = 0;
         row_seen = nullptr;
         EXPECT_EQ(my_button_proc_ex(MSG_KEY, &e, 0), r);
         EXPECT_EQ(calls, 1);
         EXPECT_EQ(row_seen, &e);
         EXPECT_EQ(flags_seen, D_EXIT | (initial ^ D_DIRTY));
      }
   }
}

TEST_F(Editor, ButtonNotPressedReturnsTheLibrarysResult)
{
   fake::memory_screen scr;  // a button without D_EXIT redraws itself on a key
   struct message_case {
      int msg, flags;
      bool callback;
   };
   const message_case cases[] = {
      {MSG_WANTFOCUS, D_EXIT, true},
      {MSG_IDLE, D_EXIT, true},
      {MSG_START, D_EXIT, true},
      {MSG_KEY, 0, true},       // no D_EXIT: the library only toggles it
      {MSG_KEY, D_EXIT, false}, // pressed, but no callback
   };
   for (const message_case& c : cases) {
      SCOPED_TRACE("message " + std::to_string(c.msg) + ", flags " + std::to_string(c.flags));
      for (bool ex : {false, true}) {
         DIALOG d = {ex ? my_button_proc_ex : my_button_proc, 0, 0, 70, 20, 0, 0, 'x', c.flags, 0, 0,
                     const_cast<char*>("&X"), nullptr,
                     c.callback ? (ex ? BUTTON_CMD(row_callback) : CMD(plain_callback)) : nullptr};
         // The copy goes to Allegro's own button procedure and serves as the reference for both
         // the result and the flags. It has to be taken before either call, as a button may change
         // its flags on a message.
         DIALOG lib = d;
         lib.proc = d_button_proc;
         int expected = d_button_proc(c.msg, &lib, 0);
         calls = 0;
         EXPECT_EQ(d.proc(c.msg, &d, 0), expected);
         EXPECT_EQ(calls, 0);
         EXPECT_EQ(d.flags, lib.flags);  // no D_DIRTY inverted
      }
   }
}

TEST_F(Editor, CommandRowsReachTheirCommands)
{
   // Each command shows itself by its first question or box; with every
   // buffer empty and the selector cancelled, none of them changes anything.
   struct binding {
      int row, msg, c;
      const char* seen;
   };
   const binding bindings[] = {
      {ED_OPEN, MSG_KEY, 0, "selector Open file"},
      {ED_CAPTURE, MSG_KEY, 0, "capture window"},
      {ED_COPY, MSG_KEY, 0, "Cannot copy empty buffer"},
      {ED_SAVE, MSG_KEY, 0, "Cannot save empty buffer"},
      {ED_PASTE, MSG_KEY, 0, "Cannot paste empty buffer"},
      {ED_QUIT, MSG_KEY, 0, "Really Quit?"},
      {ED_KEY_F1, MSG_XCHAR, KEY_F1 << 8, "* Quorblet *"},
      {ED_KEY_CTRL_O, MSG_KEY, 0, "selector Open file"},
      {ED_KEY_CTRL_A, MSG_KEY, 0, "capture window"},
      {ED_KEY_CTRL_S, MSG_KEY, 0, "Cannot save empty buffer"},
   };
   for (const binding& b : bindings) {
      SCOPED_TRACE("row " + std::to_string(b.row));
      fake::reset();
      // Only the Quit row uses this answer; without the No it could report D_CLOSE and fail the
      // check of the result.
      fake::alert_answers = {2};  // No to Quit
      DIALOG saved_capture_rows[CAP_ROWS];
      // The capture window may change its rows while it runs. The fixture restores them only after
      // the whole test, but two of these bindings open that window, so each pass restores them
      // itself.
      memcpy(saved_capture_rows, capture_dialog, sizeof saved_capture_rows);
      int r = editor_dialog[b.row].proc(b.msg, &editor_dialog[b.row], b.c);
      memcpy(capture_dialog, saved_capture_rows, sizeof saved_capture_rows);
      // Allegro's keyboard object adds D_USED_CHAR when it has taken a key and a button does not,
      // so the bit is masked off to compare both kinds of row alike.
      EXPECT_EQ(r & ~D_USED_CHAR, D_O_K);
      std::string seen;
      // The first kind of box found names the command: a file selector before the capture window,
      // and that before an alert. An empty text means that the command showed nothing.
      if (!fake::file_selects.empty())
         seen = "selector " + fake::file_selects[0].title;
      else if (!fake::dialog_calls.empty() && fake::dialog_calls[0].dialog == capture_dialog)
         seen = "capture window";
      else if (!fake::alerts.empty())
         seen = fake::alerts[0].s1;
      EXPECT_EQ(seen, b.seen);
   }
}

// ---------------------------------------------------------------- quit, about

TEST_F(Editor, QuitAsksAndClosesOnlyOnYes)
{
   // "(null)" is how the recorded call shows a line or button that was passed as a null pointer.
   const alert_call question = {"Really Quit?", "(null)", "(null)", "&Yes", "&No", 'y', 'n'};
   // The answers are used in order, one for each alert: 1 is the first button, Yes, and 2 the
   // second, No.
   fake::alert_answers = {1, 2};
   EXPECT_EQ(quit(), D_CLOSE);
   EXPECT_EQ(quit(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[0], question);
   EXPECT_EQ(fake::alerts[1], question);
}

// With unsaved sound the question says how much, and that the next start
// offers it; what is as opened or saved counts for nothing.
TEST_F(Editor, QuitSaysHowMuchIsUnsaved)
{
   struct quit_case {
      const char* name;
      // Sound is 16-bit mono at 11025 Hz, so 22050 bytes are one second.
      int first, second;          // bytes in each buffer
      bool first_kept, second_kept;   // as opened / as saved
      const char* s2;
   };
   // 22050 * 51 + 4410 bytes are 51 s and 0.2 s, shown as 0:51.2. With both unsaved the lengths
   // are added: 22050 + 11025 bytes give 0:01.5. In the last case the first buffer's 3 s do not
   // count, and 2 * 1103 bytes, 1103 samples, are just over 0.1 s.
   const quit_case cases[] = {
      {"nothing", 0, 0, false, false, "(null)"},
      {"both as opened and saved", 22050, 4410, true, true, "(null)"},
      {"the first unsaved", 22050 * 51 + 4410, 0, false, false, "0:51.2 of sound is not saved:"},
      {"both unsaved", 22050, 2 * 11025 / 2, false, false, "0:01.5 of sound is not saved:"},
      {"the second unsaved, the first as opened", 22050 * 3, 2 * 1103, true, false, "0:00.1 of sound is not saved:"},
   };
   for (const quit_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      // The buffers outlive a pass of the loop, so each case starts by emptying them; a length
      // left from the case before would be counted in.
      free_sound_buffers();
      CURSORS cur{};
      std::vector<char> a((size_t)c.first, 1), b((size_t)c.second, 2);
      if (c.first) {
         // The first argument picks the buffer, 0 for the first and 1 for the second. An empty
         // buffer is left out, so that "nothing" is tested without any edit made.
         ASSERT_EQ(history_splice(0, 0, 0, a.data(), c.first, &cur, false), 0);
      }
      if (c.second) {
         ASSERT_EQ(history_splice(1, 0, 0, b.data(), c.second, &cur, false), 0);
      }
      // The two notes come after the sound has been put in, because they mark what the buffers
      // hold at that moment.
      if (c.first_kept)
         note_opened();
      if (c.second_kept)
         note_saved();
      fake::alert_answers = {2};
      EXPECT_EQ(quit(), D_O_K);
      ASSERT_EQ(fake::alerts.size(), 1u);
      EXPECT_EQ(fake::alerts[0].s1, "Really Quit?");
      EXPECT_EQ(fake::alerts[0].s2, c.s2);
      // The offer at the next start is shown only together with a length; without unsaved sound
      // both lines are null.
      EXPECT_EQ(fake::alerts[0].s3,
                std::string(c.s2) == "(null)" ? "(null)" : "it will be offered at the next start");
   }
   // Empties the buffers first and then notes that state, so that the tests after this one find
   // nothing unsaved and get the plain question.
   free_sound_buffers();
   note_opened();
   note_saved();
}

TEST_F(Editor, CloseButtonAsksTheQuitQuestionAtTheEndOfThePass)
{
   const alert_call question = {"Really Quit?", "(null)", "(null)", "&Yes", "&No", 'y', 'n'};
   DIALOG& yield = editor_dialog[ED_YIELD];
   // One idle message to the yield row, the editor's last before the end mark, stands for the end
   // of one pass of the dialog.
   auto pass = [&] { return yield.proc(MSG_IDLE, &yield, 0); };
   EXPECT_EQ(pass(), D_O_K);
   EXPECT_TRUE(fake::alerts.empty()) << "no request, no question";

   // No keeps the editor, and the request is answered: the next pass asks
   // nothing. A second press while the question is open is answered by it.
   editor_close_button();
   fake::alert_answers = {2};
   // Presses the close button again while the question is open. The request therefore has to be
   // dropped after the answer has come; dropped before the question, it would be set anew and the
   // next pass would ask twice.
   fake::on_alert = [](const alert_call&) { editor_close_button(); };
   EXPECT_EQ(pass(), D_O_K);
   fake::on_alert = nullptr;
   EXPECT_EQ(pass(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0], question);

   // Yes closes the editor.
   editor_close_button();
   fake::alert_answers = {1};
   EXPECT_EQ(pass(), D_CLOSE);
   EXPECT_EQ(fake::alerts.size(), 2u);
   // Other messages to the yield object do not answer it.
   editor_close_button();
   // A draw message has to leave the request standing. If it asked the question, closing could
   // come up in the middle of a redraw.
   EXPECT_EQ(yield.proc(MSG_DRAW, &yield, 0), D_O_K);
   EXPECT_EQ(fake::alerts.size(), 2u);
   fake::alert_answers = {2};
   // The request from above is still waiting. This pass answers it with No, so that it does not
   // reach the next test's first idle message.
   pass();
}

TEST_F(Editor, CloseButtonDuringARecordingWaitsForTheCaptureWindow)
{
   // Pressed while the capture window records: the window goes on until
   // Done, and keeps what it recorded; the question comes at the editor's
   // next pass after it.
   fake::dialog_script = [](DIALOG* dlg, int) {
      // The script takes the place of the window's loop and sends the scope its messages in the
      // order a real run has: start, idle passes while recording, and end after stop.
      DIALOG& scope = dlg[CAP_SCOPE];
      d_capture_proc(MSG_START, &scope, 0);
      start();
      editor_close_button();
      for (int i = 0; i < 3; i++) {
         // One block is queued for each idle pass, 1024 samples of 0x9000, a level above the
         // middle of unsigned 16-bit sound at 0x8000.
         fake::input_blocks.push_back(std::vector<unsigned short>(1024, 0x9000));
         d_capture_proc(MSG_IDLE, &scope, 0);
      }
      stop();
      d_capture_proc(MSG_END, &scope, 0);
      return (int)CAP_DONE;
   };
   EXPECT_EQ(capture(), D_O_K);
   EXPECT_TRUE(fake::alerts.empty());
   // Three blocks of 1024 samples at 2 bytes each are 6144 bytes: the blocks that came after the
   // press were kept as well.
   EXPECT_EQ(buffer_size, 3 * 2048);
   fake::alert_answers = {1};
   // The request outlasted the capture window and is answered only here, at the editor's own idle
   // message.
   EXPECT_EQ(editor_dialog[ED_YIELD].proc(MSG_IDLE, &editor_dialog[ED_YIELD], 0), D_CLOSE);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s1, "Really Quit?");
   free_sound_buffers();
}

TEST_F(Editor, AboutShowsItsBox)
{
   EXPECT_EQ(about(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 1u);
   // The version is joined to the text by the compiler, so QUORBLET_VERSION has to be a string
   // literal. The box has one button: the second is null and both keys are 0.
   EXPECT_EQ(fake::alerts[0], (alert_call{"* Quorblet *", "Version " QUORBLET_VERSION,
                                          "A program to compress audio from file and microphone",
                                          "Ok", "(null)", 0, 0}));
}

// ---------------------------------------------------------------- editor_window

TEST_F(Editor, WindowRunsColouredWithoutFocusThenFreesTheBuffers)
{
   // editor_window frees the buffers it finds, so they have to come from malloc and not from
   // arrays of the test.
   buffer = static_cast<char*>(malloc(100));
   buffer_size = 100;
   second_buffer = static_cast<char*>(malloc(200));
   second_buffer_size = 200;
   clipboard_buffer = static_cast<char*>(malloc(300));
   clipboard_buffer_size = 300;
   const int white = makecol(255, 255, 255), grey = makecol(224, 224, 224);
   bool buffers_held = false;
   // Capturing by reference works here because the script runs within editor_window, while the
   // locals above are still alive.
   fake::dialog_script = [&](DIALOG* dlg, int) {
      EXPECT_EQ(dlg[0].bg, white);
      EXPECT_EQ(dlg[ED_UPPER_SELA_LABEL].bg, white);
      EXPECT_EQ(dlg[ED_QUIT].bg, grey);
      // Noted while the dialog runs: the buffers may be freed only after it returns, since the
      // views' rows point at them.
      buffers_held = buffer && second_buffer && clipboard_buffer;
      return -1;
   };
   editor_window();
   ASSERT_EQ(fake::dialog_calls.size(), 1u);
   EXPECT_EQ(fake::dialog_calls[0].dialog, editor_dialog);
   // A focus of -1 leaves every object without the focus at the start, so no button is marked
   // until the user picks one.
   EXPECT_EQ(fake::dialog_calls[0].focus, -1);
   EXPECT_FALSE(fake::dialog_calls[0].popup);
   EXPECT_TRUE(buffers_held);
   // Freed (LeakSanitizer sees any that is not), and nothing left dangling.
   EXPECT_EQ(buffer, nullptr);
   EXPECT_EQ(second_buffer, nullptr);
   EXPECT_EQ(clipboard_buffer, nullptr);
   EXPECT_EQ(buffer_size + second_buffer_size + clipboard_buffer_size, 0);

   // With all three empty there is nothing to free.
   editor_window();
   EXPECT_EQ(buffer, nullptr);
}

}  // namespace
