// Nested boxes: the one way into a modal box over the editor.
#include "screen/nested.h"

#include <cstring>
#include <string>
#include <vector>

#include "screen/boxes.h"
#include "sound/soundfile.h"
#include "sound/tell.h"

void (*nested_hold_hook)(void) = NULL;
void (*nested_release_hook)(void) = NULL;

static int depth = 0;

void nested_begin(void)
{
   if (depth++ == 0 && nested_hold_hook)
      nested_hold_hook();
}

void nested_end(void)
{
   if (depth > 0 && --depth == 0 && nested_release_hook)
      nested_release_hook();
}

// A line of an alert as the box shows it: at most BOX_LINE_CHARS characters
// (the library draws the whole line, however long, and a box wider than the
// window shows neither its ends nor its buttons), with every '&' doubled,
// since the library takes a single one for the underline of the next
// letter and shows no '&'. Null stays null.
static const char* box_line(const char* s, std::string* kept)
{
   if (!s)
      return NULL;
   kept->clear();
   for (char c : shorten_text(s, BOX_LINE_CHARS)) {
      if (c == '&')
         *kept += '&';
      *kept += c;
   }
   return kept->c_str();
}

// The library lays an alert out with its three lines touching, a font's
// height apart. Its box (the first row) rearranges it as it starts, before
// anything is drawn: each line BOX_ROW_GAP below the one above, the buttons
// as much lower, the box that much taller at its foot. The library keeps
// what lay under the box as it was before it grew, and puts it back where
// the box stands as it ends: the strip it grew by is kept here and put
// back as the box ends, and the box is then given back its size.
static DIALOG_PROC library_box_proc = NULL;
static BITMAP* strip = NULL;
static int strip_x = 0, strip_y = 0, strip_w = 0;
const int GROWN = 2 * BOX_ROW_GAP;

// Gives whether the strip under the box's foot is kept (no memory: the
// box keeps the library's layout).
static bool keep_strip(const DIALOG* d)
{
   strip_x = d->x;
   strip_y = d->y + d->h + 1;
   strip_w = d->w + 1;
   strip = create_bitmap(strip_w, GROWN);
   if (!strip)
      return false;
   scare_mouse_area(strip_x, strip_y, strip_w, GROWN);
   blit(gui_get_screen(), strip, strip_x, strip_y, 0, 0, strip_w, GROWN);
   unscare_mouse();
   return true;
}

static void give_back_strip(void)
{
   scare_mouse_area(strip_x, strip_y, strip_w, GROWN);
   blit(strip, gui_get_screen(), 0, 0, strip_x, strip_y, strip_w, GROWN);
   unscare_mouse();
   destroy_bitmap(strip);
   strip = NULL;
}

// Whether d starts the library's alert as laid out: three text rows of the
// same kind right after the box, a font's height apart.
static bool library_alert(const DIALOG* d)
{
   for (int i = 1; i <= 4; i++)
      if (!d[i].proc)
         return false;
   int h = text_height(font);
   return d[1].proc == d[2].proc && d[2].proc == d[3].proc && d[4].proc != d[1].proc &&
          d[2].y - d[1].y == h && d[3].y - d[2].y == h;
}

static int spaced_alert_box_proc(int msg, DIALOG* d, int c)
{
   if (msg == MSG_START && library_alert(d) && keep_strip(d)) {
      int last_line = d[3].y;
      for (int i = 1; d[i].proc; i++) {
         if (i <= 3)
            d[i].y += (i - 1) * BOX_ROW_GAP;
         else if (d[i].y > last_line)
            d[i].y += GROWN;
      }
      d->h += GROWN;
   }
   int r = library_box_proc(msg, d, c);
   if (msg == MSG_END && strip) {
      give_back_strip();
      d->h -= GROWN;
   }
   return r;
}

// While an alert of the library is open, its box spaces its lines. A box
// opened from within one (none of the program's does) keeps the library's
// layout.
static bool space_alert_lines(void)
{
   if (library_box_proc)
      return false;
   library_box_proc = gui_shadow_box_proc ? gui_shadow_box_proc : d_shadow_box_proc;
   gui_shadow_box_proc = spaced_alert_box_proc;
   return true;
}

static void end_spaced_alert(bool spaced)
{
   if (!spaced)
      return;
   gui_shadow_box_proc = library_box_proc;
   library_box_proc = NULL;
}

int nested_alert(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
                 int c1, int c2)
{
   std::string l1, l2, l3;
   s1 = box_line(s1, &l1);
   s2 = box_line(s2, &l2);
   s3 = box_line(s3, &l3);
   nested_begin();
   bool spaced = space_alert_lines();
   int r = alert(s1, s2, s3, b1, b2, c1, c2);
   end_spaced_alert(spaced);
   nested_end();
   return r;
}

int nested_alert3(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
                  const char* b3, int c1, int c2, int c3)
{
   std::string l1, l2, l3;
   s1 = box_line(s1, &l1);
   s2 = box_line(s2, &l2);
   s3 = box_line(s3, &l3);
   nested_begin();
   bool spaced = space_alert_lines();
   int r = alert3(s1, s2, s3, b1, b2, b3, c1, c2, c3);
   end_spaced_alert(spaced);
   nested_end();
   return r;
}

int nested_popup_dialog(DIALOG* dialog, int focus_obj)
{
   nested_begin();
   int r = popup_dialog(dialog, focus_obj);
   nested_end();
   return r;
}

// The line under the selector's name field, and what Tab adds to a name
// without an extension; set only while a selector that has them is open.
static std::string (*field_line)(const char* name) = NULL;
static const char* field_completion = NULL;
static DIALOG_PROC library_edit_proc = NULL;
bool (*nested_field_key_hook)(int c, const char* name) = NULL;

// Where the line is drawn: the row under the field, which the list below
// gives up by starting that much lower (and is given back at the end).
static DIALOG* lowered_list = NULL;
static int line_room = 0;

static void draw_field_line(DIALOG* d)
{
   BITMAP* b = gui_get_screen();
   int y = d->y + d->h + 2;
   int x1 = d->x + d->w - 1;
   if (lowered_list)
      x1 = lowered_list->x + lowered_list->w - 1;
   rectfill(b, d->x, y, x1, y + text_height(font) - 1, gui_bg_color);
   std::string line = field_line((const char*)d->dp);
   set_clip_rect(b, d->x, y, x1, y + text_height(font) - 1);
   textout_ex(b, font, line.c_str(), d->x, y, gui_fg_color, -1);
   set_clip_rect(b, 0, 0, b->w - 1, b->h - 1);
}

// Tab in the field: the completion added to a name that has no extension
// (and is no folder), where the field has room. Gives whether it was added.
static bool complete_name(DIALOG* d)
{
   char* text = (char*)d->dp;
   size_t n = strlen(text);
   if (!field_completion || n == 0 || text[n - 1] == '/' || !name_extension(text).empty())
      return false;
   // A name that ends in its dot gets the rest.
   const char* rest = text[n - 1] == '.' && field_completion[0] == '.' ? field_completion + 1 : field_completion;
   if (ustrlen(text) + ustrlen(rest) > d->d1)
      return false;
   strcat(text, rest);
   d->d2 = ustrlen(text);
   object_message(d, MSG_DRAW, 0);
   return true;
}

// The selector's name field as the library makes it, with the line under
// it drawn each time the field is, and Tab completing the name.
static int line_edit_proc(int msg, DIALOG* d, int c)
{
   DIALOG_PROC edit = library_edit_proc ? library_edit_proc : d_edit_proc;
   if (msg == MSG_START) {
      // The list right under the field starts a line lower.
      DIALOG* list = d + 1;
      line_room = text_height(font) + 4;
      if (list->proc && list->y >= d->y + d->h && list->h > 4 * line_room) {
         list->y += line_room;
         list->h -= line_room;
         lowered_list = list;
      }
   }
   if (msg == MSG_CHAR && (c >> 8) == KEY_TAB && complete_name(d))
      return D_USED_CHAR;
   if (msg == MSG_CHAR && nested_field_key_hook && nested_field_key_hook(c, (const char*)d->dp))
      return D_USED_CHAR | D_REDRAW;
   if (msg == MSG_END && lowered_list) {
      lowered_list->y -= line_room;
      lowered_list->h += line_room;
      lowered_list = NULL;
   }
   int r = edit(msg, d, c);
   if (msg == MSG_DRAW)
      draw_field_line(d);
   return r;
}

// The library sizes the selector's edit field from the byte count it is
// given, in characters of the widest encoding (bytes / uwidth_max - 1): a
// field given just the caller's bytes would stop taking keys long before a
// path of that many bytes, and the path typed would be cut short without a
// word. So the library gets room for `size` characters; a path that fills
// them (or holds size bytes or more) cannot be the caller's and is refused.
static int select_file(const char* message, char* path, const char* ext, int size, int w, int h)
{
   if (size <= 0)
      return 0;
   std::vector<char> room((size_t)(size + 1) * (size_t)uwidth_max(U_CURRENT) + 1, 0);
   strncpy(room.data(), path, (size_t)size - 1);
   nested_begin();
   // The selector's list of files, with room between its rows.
   DIALOG_PROC library_list = gui_text_list_proc;
   gui_text_list_proc = d_spaced_text_list_proc;
   int r = file_select_ex(message, room.data(), ext, (int)room.size(), w, h);
   gui_text_list_proc = library_list;
   nested_end();
   if (!r)
      return 0;
   size_t n = strlen(room.data());
   if (n >= (size_t)size) {
      char most[64];
      usprintf(most, "A path may have at most %d bytes", size - 1);
      nested_alert("Name too long", "", most, "Ok", NULL, 0, 0);
      return 0;
   }
   memcpy(path, room.data(), n + 1);
   return r;
}

int nested_file_select_ex(const char* message, char* path, const char* ext, int size, int w, int h)
{
   return select_file(message, path, ext, size, w, h);
}

int nested_file_select_line(const char* message, char* path, const char* ext, int size, int w, int h,
                            std::string (*line)(const char* name), const char* completion)
{
   if (!line)
      return select_file(message, path, ext, size, w, h);
   // The library's selector takes its name field from this hook.
   library_edit_proc = gui_edit_proc;
   field_line = line;
   field_completion = completion;
   gui_edit_proc = line_edit_proc;
   int r = select_file(message, path, ext, size, w, h);
   gui_edit_proc = library_edit_proc;
   library_edit_proc = NULL;
   field_line = NULL;
   field_completion = NULL;
   return r;
}
