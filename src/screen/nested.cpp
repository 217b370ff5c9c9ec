// Nested boxes: the one way into a modal box over the editor.
#include "screen/nested.h"

#include <cstring>
#include <string>
#include <vector>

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

int nested_alert(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
                 int c1, int c2)
{
   std::string l1, l2, l3;
   s1 = box_line(s1, &l1);
   s2 = box_line(s2, &l2);
   s3 = box_line(s3, &l3);
   nested_begin();
   int r = alert(s1, s2, s3, b1, b2, c1, c2);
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
   int r = alert3(s1, s2, s3, b1, b2, b3, c1, c2, c3);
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

// The library sizes the selector's edit field from the byte count it is
// given, in characters of the widest encoding (bytes / uwidth_max - 1): a
// field given just the caller's bytes would stop taking keys long before a
// path of that many bytes, and the path typed would be cut short without a
// word. So the library gets room for `size` characters; a path that fills
// them (or holds size bytes or more) cannot be the caller's and is refused.
int nested_file_select_ex(const char* message, char* path, const char* ext, int size, int w, int h)
{
   if (size <= 0)
      return 0;
   std::vector<char> room((size_t)(size + 1) * (size_t)uwidth_max(U_CURRENT) + 1, 0);
   strncpy(room.data(), path, (size_t)size - 1);
   nested_begin();
   int r = file_select_ex(message, room.data(), ext, (int)room.size(), w, h);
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
