// The keys and the mouse wheel of the views, the View menu's zoom commands
// and the Select box, for the current view.
#include "screen/view_keys.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>

#include "screen/dialog_records.h"
#include "screen/editor_rows.h"
#include "screen/loop.h"
#include "screen/nested.h"
#include "screen/marker_commands.h"
#include "screen/playback.h"
#include "screen/view_objects.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"

// ---------------------------------------------------------------- keys and wheel

// Moves cursor k of a view by one column (or by one sample when fine) to
// the left or right, scrolling a zoomed view to keep it in sight.
static void step_cursor(int row, int k, bool right, bool fine)
{
   VIEWSTATE* v = state_of(row);
   STRETCH s = shown_stretch(row);
   unsigned int n = samples_of(row);
   unsigned int x = v->cursor[k];
   unsigned int step = s.span / VIEW_WIDTH ? s.span / VIEW_WIDTH : 1;
   long long to;
   if (fine) {
      to = (long long)x + (right ? 1 : -1);
   } else if (on_stretch(s, x) && x < s.start + s.span) {
      unsigned int c = column_of(s, x, VIEW_WIDTH);
      unsigned int cs = column_start(s, c, VIEW_WIDTH);
      if (right)
         to = column_start(s, c + 1, VIEW_WIDTH);
      else
         to = cs < x ? cs : c > 0 ? column_start(s, c - 1, VIEW_WIDTH) : (long long)x - step;
   } else {
      to = (long long)x + (right ? step : -(long long)step);
   }
   to = to < 0 ? 0 : to > n ? n : to;
   if (!s.whole && (to < s.start || to > s.start + s.span))
      show_stretch(row, scroll_stretch(s, n, to < s.start ? to - (long long)s.start
                                                          : to - (long long)(s.start + s.span)));
   set_view_cursor(row, k, (unsigned int)to);
   v->last_placed = k;
}

// Zooms the current view about the sample anchor.
static void zoom_about(int row, bool in, unsigned int anchor)
{
   unsigned int n = samples_of(row);
   show_stretch(row, zoom_stretch(shown_stretch(row), n, in, anchor, VIEW_WIDTH));
}

static int zoom_current(bool in)
{
   int row = current_view();
   sync_view(row);
   VIEWSTATE* v = state_of(row);
   zoom_about(row, in, v->cursor[v->last_placed]);
   return D_O_K;
}

int zoom_in(void)
{
   return zoom_current(true);
}

int zoom_out(void)
{
   return zoom_current(false);
}

int zoom_to_area(void)
{
   int row = current_view();
   unsigned int begin, end;
   view_area(row, &begin, &end);
   if (end > begin)
      show_stretch(row, STRETCH{false, begin, end - begin < VIEW_WIDTH ? (unsigned int)VIEW_WIDTH : end - begin});
   return D_O_K;
}

int zoom_whole(void)
{
   sync_view(current_view());
   show_stretch(current_view(), STRETCH{true, 0, 0});
   return D_O_K;
}

static int last_wheel = 0;

// The mouse wheel over a view scrolls it by an eighth of its stretch a
// notch; with Ctrl it zooms about the pointer.
static bool follow_wheel(void)
{
   int z = mouse_z;
   int notches = z - last_wheel;
   last_wheel = z;
   if (notches == 0)
      return false;
   int row = view_at(mouse_x, mouse_y);
   if (row < 0)
      return false;
   sync_view(row);
   choose_view(row);
   STRETCH s = shown_stretch(row);
   unsigned int n = samples_of(row);
   if (key_shifts & KB_CTRL_FLAG) {
      unsigned int anchor = column_start(s, clamp_column(mouse_x - editor_dialog[row].x), VIEW_WIDTH);
      for (int i = 0; i < (notches > 0 ? notches : -notches); i++)
         zoom_about(row, notches > 0, anchor);
   } else {
      show_stretch(row, scroll_stretch(s, n, -(long long)notches * (s.span / 8 ? s.span / 8 : 1)));
   }
   return true;
}

// A key for the views: + and - zoom the current view about its last placed
// cursor, z shows the area, 0 the whole buffer; Left and Right move the
// last placed cursor a column (with Shift a sample), Home and End to the
// buffer's ends; Space plays the marked area (else from the Playback
// cursor), Shift+Space in a loop, and either stops what plays; [ and ]
// step the speed of playing down and up, Ctrl+K skips the silences or not.
// M puts a marker, Alt+Left and Alt+Right move the Playback cursor to the
// markers.
static bool view_key(int c)
{
   int ascii = c & 0xFF, scan = c >> 8;
   int row = current_view();
   sync_view(row);
   VIEWSTATE* v = state_of(row);
   bool shift = key_shifts & KB_SHIFT_FLAG;
   switch (ascii) {
      case '+': zoom_in(); return true;
      case '-': zoom_out(); return true;
      case 'z': case 'Z': zoom_to_area(); return true;
      case '0': zoom_whole(); return true;
      case ' ': play_view(row, shift); return true;
      case '[': speed_down(); return true;
      case ']': speed_up(); return true;
      case ctrl_key('k'): toggle_skip_silences(); return true;
      case 'm': case 'M':
         if (!(key_shifts & (KB_CTRL_FLAG | KB_ALT_FLAG))) {
            put_marker(row);
            return true;
         }
         break;
   }
   if (ascii != 0)
      return false;
   if ((key_shifts & KB_ALT_FLAG) && (scan == KEY_LEFT || scan == KEY_RIGHT)) {
      jump_to_marker(row, scan == KEY_RIGHT);
      return true;
   }
   switch (scan) {
      case KEY_LEFT: step_cursor(row, v->last_placed, false, shift); return true;
      case KEY_RIGHT: step_cursor(row, v->last_placed, true, shift); return true;
      case KEY_HOME:
      case KEY_END: {
         unsigned int to = scan == KEY_HOME ? 0 : samples_of(row);
         STRETCH s = shown_stretch(row);
         if (!s.whole)
            show_stretch(row, scroll_stretch(s, samples_of(row), scan == KEY_HOME ? -(long long)to - s.start
                                                                                   : (long long)to));
         set_view_cursor(row, v->last_placed, to);
         return true;
      }
   }
   return false;
}

int d_view_keys_proc(int msg, DIALOG*, int c)
{
   switch (msg) {
      case MSG_START:
         last_wheel = mouse_z;
         break;
      case MSG_XCHAR:
         if (view_key(c))
            return D_USED_CHAR;
         break;
      case MSG_IDLE:
         if (follow_wheel())
            note_idle_work();
         break;
   }
   return D_O_K;
}

// ---------------------------------------------------------------- Select...

static char select_start[32], select_end[32];

// The field whose whole text is selected: it has just got the focus, and
// the first character typed replaces the text (Backspace or Delete empties
// it); an arrow, Home or End keeps it. Null: none.
static DIALOG* selected_field = NULL;

// A field of the Select box: d_edit_proc, with its text selected (drawn
// inverted) when it gets the focus.
static int d_select_edit_proc(int msg, DIALOG* d, int c)
{
   switch (msg) {
      case MSG_GOTFOCUS:
         selected_field = d;
         d->flags |= D_DIRTY;
         break;
      case MSG_LOSTFOCUS:
         if (selected_field == d)
            selected_field = NULL;
         d->flags |= D_DIRTY;
         break;
      case MSG_CHAR:
      case MSG_UCHAR:
         if (selected_field == d) {
            int ascii = msg == MSG_UCHAR ? c : c & 0xFF, scan = msg == MSG_CHAR ? c >> 8 : 0;
            bool printable = ascii >= ' ' && ascii != 127;
            if (printable || scan == KEY_BACKSPACE || scan == KEY_DEL || ascii == 8 || ascii == 127) {
               ((char*)d->dp)[0] = '\0';
               d->d2 = 0;
               selected_field = NULL;
               d->flags |= D_DIRTY;
               if (!printable)
                  return D_USED_CHAR;
            } else if (scan == KEY_LEFT || scan == KEY_RIGHT || scan == KEY_HOME || scan == KEY_END) {
               selected_field = NULL;
               d->flags |= D_DIRTY;
            }
         }
         break;
      case MSG_DRAW:
         if (selected_field == d) {
            std::swap(d->fg, d->bg);
            int r = d_edit_proc(msg, d, c);
            std::swap(d->fg, d->bg);
            return r;
         }
         break;
   }
   return d_edit_proc(msg, d, c);
}

enum select_row { SEL_FRAME, SEL_TITLE, SEL_START_LABEL, SEL_START, SEL_END_LABEL, SEL_END, SEL_OK, SEL_CANCEL,
                  SEL_HINT, SEL_TABLE_END };

static DIALOG select_dialog[] = {
   /* proc              x    y    w    h    fg bg key flags   d1  d2 dp                                   dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   320, 112, 0, 0, 0,  0,      0,  0, NULL,                                NULL, NULL },
   { d_ctext_proc,      160, 8,   0,   0,   0, 0, 0,  0,      0,  0, TEXT("Select"),                      NULL, NULL },
   { d_text_proc,       16,  30,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("Start"),                       NULL, NULL },
   { d_select_edit_proc, 80, 28,  224, 12,  0, 0, 0,  D_EXIT, 30, 0, select_start,                        NULL, NULL },
   { d_text_proc,       16,  48,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("End"),                         NULL, NULL },
   { d_select_edit_proc, 80, 46,  224, 12,  0, 0, 0,  D_EXIT, 30, 0, select_end,                          NULL, NULL },
   { d_button_proc,     60,  84,  90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("OK"),                          NULL, NULL },
   { d_button_proc,     170, 84,  90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("Cancel"),                      NULL, NULL },
   { d_text_proc,       16,  66,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("m:ss.mmm, h:mm:ss.mmm or seconds"), NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0,  0, NULL,                                NULL, NULL },
};

// A typed time read with a decimal comma as well as a point (41,5).
static bool read_typed_time(const char* text, long long* samples)
{
   char copy[64];
   snprintf(copy, sizeof copy, "%s", text);
   for (char* c = copy; *c; c++)
      if (*c == ',')
         *c = '.';
   return parse_time(copy, samples);
}

// Whether an End field names the end of the sound: empty, or "end".
static bool names_the_end(const char* text)
{
   while (*text == ' ')
      text++;
   size_t len = strlen(text);
   while (len > 0 && text[len - 1] == ' ')
      len--;
   return len == 0 || (len == 3 && strncasecmp(text, "end", 3) == 0);
}

const char* check_select_times(const char* start_text, const char* end_text, unsigned int n, long long* start,
                               long long* end)
{
   if (!read_typed_time(start_text, start))
      return "The start is no time";
   if (names_the_end(end_text))
      *end = n;
   else if (!read_typed_time(end_text, end))
      return "The end is no time";
   if (*start > n)
      return "The start is past the end of the sound";
   if (*end > n)
      return "The end is past the end of the sound";
   if (*end < *start)
      return "The end is before the start";
   return NULL;
}

int select_area(void)
{
   int row = current_view();
   unsigned int begin, end;
   view_area(row, &begin, &end);
   format_time(select_start, sizeof select_start, samples_to_ms(begin));
   format_time(select_end, sizeof select_end, samples_to_ms(end));
   // Black on light grey, as the library's own boxes.
   set_dialog_color(select_dialog, gui_fg_color, gui_bg_color);
   centre_dialog(select_dialog);
   for (;;) {
      select_dialog[SEL_START].d2 = (int)strlen(select_start);
      // The field with the focus as the box opens has its text selected.
      selected_field = &select_dialog[SEL_START];
      select_dialog[SEL_END].d2 = (int)strlen(select_end);
      int r = nested_popup_dialog(select_dialog, SEL_START);
      if (r != SEL_START && r != SEL_END && r != SEL_OK)
         return D_O_K;
      long long a, b;
      const char* wrong = check_select_times(select_start, select_end, samples_of(row), &a, &b);
      if (!wrong) {
         VIEWPLACE p = view_place(row);
         p.sela = (unsigned int)a;
         p.selb = (unsigned int)b;
         set_view_place(row, &p);
         state_of(row)->last_placed = VIEW_SELB;
         return D_O_K;
      }
      nested_alert("Select", "", wrong, "Ok", NULL, 0, 0);
   }
}

// ---------------------------------------------------------------- Select all

int select_all(void)
{
   int row = current_view();
   VIEWPLACE p = view_place(row);
   p.sela = 0;
   p.selb = samples_of(row);
   set_view_place(row, &p);
   state_of(row)->last_placed = VIEW_SELB;
   return D_O_K;
}
