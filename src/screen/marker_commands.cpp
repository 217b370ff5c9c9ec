// The markers' commands (see marker_commands.h): each change a step of the
// history, which tells the journal.
#include "screen/marker_commands.h"

#include <allegro.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "screen/dialog_records.h"
#include "screen/editor_rows.h"
#include "screen/nested.h"
#include "screen/playback.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/journal.h"
#include "session/markers.h"

static void no_memory(const char* title)
{
   nested_alert(title, "", "Not enough memory for that operation", "Ok", NULL, 0, 0);
}

// Picks the marker set and history buffer for a view: the lower view gives 1, and a row with
// another value falls back to 0.
static int buffer_of(int view_row)
{
   return view_row == ED_LOWER_VIEW ? 1 : 0;
}

// A new marker's name: "Marker N", N the count of the set with it.
static void new_name(char* out, size_t size, const MARKERS& s)
{
   snprintf(out, size, "Marker %d", s.count + 1);
}

// The sounding sample wins over Sel a. The marker goes in through history_mark with no outgoing
// marker, which makes it an addition; a nonzero result is reported in a box.
int put_marker(int view_row)
{
   unsigned int n = samples_of(view_row), at;
   if (n == 0)
      return D_O_K;
   if (!view_sounding(view_row, &at))
      at = view_cursor(view_row, VIEW_SELA);
   MARKER m;
   // A marker may stand at n itself, one past the last sample, but not beyond it: with n = 1000, a
   // position of 1200 becomes 1000.
   m.at = at < n ? at : n;
   // The count is read before the marker is added, so a set of two gives "Marker 3". Names can
   // repeat: after "Marker 1" of three is deleted, the next is "Marker 3" again.
   new_name(m.name, sizeof m.name, buffer_marks[buffer_of(view_row)]);
   CURSORS c;
   editor_cursors(&c);
   if (history_mark(buffer_of(view_row), NULL, &m, &c) != 0)
      no_memory("Cannot put a marker");
   return D_O_K;
}

// Adds straight to the first buffer's set instead of through history_mark, so the journal has to
// be told here, and is told only when the marker went in.
void mark_recording_end(void)
{
   char name[MARKER_NAME];
   new_name(name, sizeof name, buffer_marks[0]);
   // buffer_size counts bytes and a sample takes two, so 22050 bytes put the marker at 11025.
   if (markers_add(&buffer_marks[0], (unsigned int)buffer_size / 2, name) >= 0)
      journal_markers(0);
}

// The search starts from the sounding sample if the view plays, otherwise from the Playback
// cursor; a negative index means there is no marker that way.
int jump_to_marker(int view_row, bool next)
{
   const MARKERS& s = buffer_marks[buffer_of(view_row)];
   unsigned int from;
   bool playing = view_sounding(view_row, &from);
   if (!playing)
      from = view_cursor(view_row, VIEW_PLAYBACK);
   int i = next ? markers_after(&s, from) : markers_before(&s, from);
   if (i < 0)
      return D_O_K;
   unsigned int at = s.m[i].at;
   // play_on_from is tried only for a view that was playing. If it declines, the cursor is moved
   // instead, so the jump still takes effect.
   if (!playing || !play_on_from(view_row, at))
      set_view_cursor(view_row, VIEW_PLAYBACK, at);
   return D_O_K;
}

// ---------------------------------------------------------------- the list

enum { LIST_LINE = 96 };

// The view whose markers the box lists, and its lines.
static int listed_view = ED_UPPER_VIEW;
// Owns the texts that marker_item hands to the list as bare pointers, so it must not be refilled
// while the box is drawing from it.
static std::vector<std::string> list_lines;

// The list's callback: a negative index asks for the number of lines, another for that line's
// text. The cast is there because the callback's type returns a non-const pointer.
static char* marker_item(int index, int* list_size)
{
   if (index < 0) {
      *list_size = (int)list_lines.size();
      return NULL;
   }
   return const_cast<char*>(list_lines[(size_t)index].c_str());
}

// Line i is marker i of the set, in the same order; markers_box relies on this when it uses the
// selected line as a marker index. The number shown is one higher.
static void fill_lines(void)
{
   const MARKERS& s = buffer_marks[buffer_of(listed_view)];
   list_lines.clear();
   for (int i = 0; i < s.count; i++) {
      char time[32], line[(int)LIST_LINE + (int)MARKER_NAME];
      format_time(time, sizeof time, samples_to_ms(s.m[i].at));
      snprintf(line, sizeof line, "%4d  %12s  %s", i + 1, time, s.m[i].name);
      list_lines.push_back(line);
   }
}

// What the list was closed for.
enum list_action { LIST_NONE, LIST_RENAME, LIST_DELETE, LIST_JUMP };
static list_action chosen = LIST_NONE;

// The library's list, which closes the box on Enter (rename), Del
// (delete) and a double click (jump), noting which.
static int d_marker_list_proc(int msg, DIALOG* d, int c)
{
   if (msg == MSG_CHAR) {
      int scan = c >> 8;
      // These keys are caught before the library's list sees them. D_USED_CHAR keeps the dialog
      // manager from handling the key further.
      if (scan == KEY_ENTER || scan == KEY_ENTER_PAD || scan == KEY_DEL) {
         chosen = scan == KEY_DEL ? LIST_DELETE : LIST_RENAME;
         return D_CLOSE | D_USED_CHAR;
      }
   }
   if (msg == MSG_DCLICK) {
      int r = d_list_proc(msg, d, c);
      // The list has no D_EXIT flag, so the close is added to its answer here.
      chosen = LIST_JUMP;
      return r | D_CLOSE;
   }
   return d_list_proc(msg, d, c);
}

// Indexes into markers_dialog: the order here must match the table's rows.
enum { MK_FRAME, MK_TITLE, MK_LIST, MK_HINT, MK_CLOSE, MK_END };

static DIALOG markers_dialog[] = {
   /* proc               x    y    w    h    fg bg key flags   d1 d2 dp                                                  dp2   dp3 */
   { d_shadow_box_proc,  0,   0,   480, 300, 0, 0, 0,  0,      0, 0, NULL,                                                NULL, NULL },
   { d_ctext_proc,       240, 8,   0,   0,   0, 0, 0,  0,      0, 0, TEXT("Markers"),                                     NULL, NULL },
   { d_marker_list_proc, 10,  24,  460, 216, 0, 0, 0,  0,      0, 0, FUNC(marker_item),                                   NULL, NULL },
   { d_text_proc,        10,  248, 0,   0,   0, 0, 0,  0,      0, 0, TEXT("Enter renames, Del deletes, a double click jumps"), NULL, NULL },
   { d_button_proc,      190, 270, 100, 20,  0, 0, 0,  D_EXIT, 0, 0, TEXT("Close"),                                       NULL, NULL },
   { NULL,               0,   0,   0,   0,   0, 0, 0,  0,      0, 0, NULL,                                                NULL, NULL },
};

// The edit field's limit of MARKER_NAME - 1 counts characters, not bytes, so there is room for
// four bytes to each and for the terminator.
static char rename_text[4 * MARKER_NAME];

enum { RN_FRAME, RN_TITLE, RN_FIELD, RN_OK, RN_CANCEL, RN_END };

static DIALOG rename_dialog[] = {
   /* proc              x    y    w    h    fg bg key flags   d1               d2 dp                   dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   400, 84,  0, 0, 0,  0,      0,               0, NULL,                NULL, NULL },
   { d_ctext_proc,      200, 8,   0,   0,   0, 0, 0,  0,      0,               0, TEXT("Rename marker"), NULL, NULL },
   { d_edit_proc,       16,  28,  368, 12,  0, 0, 0,  D_EXIT, MARKER_NAME - 1, 0, rename_text,         NULL, NULL },
   { d_button_proc,     90,  54,  90,  20,  0, 0, 0,  D_EXIT, 0,               0, TEXT("OK"),          NULL, NULL },
   { d_button_proc,     220, 54,  90,  20,  0, 0, 0,  D_EXIT, 0,               0, TEXT("Cancel"),      NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0,               0, NULL,                NULL, NULL },
};

// One change of marker i of the listed view: out goes, in (null: none)
// comes in its place.
static void change_marker(int i, const MARKER* in)
{
   const MARKERS& s = buffer_marks[buffer_of(listed_view)];
   // A copy, because s refers to the live set, which the change itself alters. The index must
   // already be within the set.
   MARKER out = s.m[i];
   CURSORS c;
   editor_cursors(&c);
   if (history_mark(buffer_of(listed_view), &out, in, &c) != 0)
      no_memory("Cannot change the marker");
}

static void rename_marker(int i)
{
   const MARKERS& s = buffer_marks[buffer_of(listed_view)];
   snprintf(rename_text, sizeof rename_text, "%s", s.m[i].name);
   // Puts the edit cursor after the last character; d2 counts characters, hence ustrlen.
   rename_dialog[RN_FIELD].d2 = ustrlen(rename_text);
   set_dialog_color(rename_dialog, gui_fg_color, gui_bg_color);
   centre_dialog(rename_dialog);
   int r = nested_popup_dialog(rename_dialog, RN_FIELD);
   // Enter in the field closes the box with RN_FIELD, since the field has D_EXIT, and counts as
   // OK. Another result leaves the marker alone.
   if (r != RN_FIELD && r != RN_OK)
      return;
   MARKER in = s.m[i];
   markers_set_name(in.name, rename_text);
   // Compares the name as markers_set_name stored it, not as typed, so that an unchanged name adds
   // no step to the history.
   if (strcmp(in.name, s.m[i].name) != 0)
      change_marker(i, &in);
}

// Shows the box again after each rename or delete, with lines rebuilt from the set, until a jump
// or a plain close. The view is fixed at the start, and the selection is kept between rounds.
int markers_box(void)
{
   listed_view = current_view();
   markers_dialog[MK_LIST].d1 = 0;
   markers_dialog[MK_LIST].d2 = 0;
   for (;;) {
      fill_lines();
      const MARKERS& s = buffer_marks[buffer_of(listed_view)];
      if (markers_dialog[MK_LIST].d1 >= s.count)
         markers_dialog[MK_LIST].d1 = s.count > 0 ? s.count - 1 : 0;
      set_dialog_color(markers_dialog, gui_fg_color, gui_bg_color);
      centre_dialog(markers_dialog);
      // Cleared before each showing, or the previous round's action would be taken for this one's.
      chosen = LIST_NONE;
      int r = nested_popup_dialog(markers_dialog, MK_LIST);
      int i = markers_dialog[MK_LIST].d1;
      // The range check also covers an empty list, where the selection is 0 but there is no marker
      // to act on.
      if (r != MK_LIST || chosen == LIST_NONE || i < 0 || i >= s.count)
         return D_O_K;
      if (chosen == LIST_JUMP) {
         unsigned int at = s.m[i].at;
         if (!play_on_from(listed_view, at))
            set_view_cursor(listed_view, VIEW_PLAYBACK, at);
         return D_O_K;
      }
      if (chosen == LIST_DELETE)
         change_marker(i, NULL);
      else
         rename_marker(i);
   }
}
