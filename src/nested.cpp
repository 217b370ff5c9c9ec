// Nested boxes: the one way into a modal box over the editor.
#include "nested.h"

#include "editor.h"

// Wraps the library's modal boxes in a begin and end pair that share this count of open boxes, so
// playback is held once, by the outermost box, and released when that one closes.
static int depth = 0;

void nested_begin(void)
{
   if (depth++ == 0)
      hold_playback();
}

void nested_end(void)
{
   // An end without a begin leaves the count at 0. With two boxes open, the inner end only takes 2
   // to 1.
   if (depth > 0 && --depth == 0) {
      release_playback();
      redraw_views();
   }
}

int nested_alert(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
                 int c1, int c2)
{
   nested_begin();
   int r = alert(s1, s2, s3, b1, b2, c1, c2);
   nested_end();
   return r;
}

int nested_alert3(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
                  const char* b3, int c1, int c2, int c3)
{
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

int nested_file_select_ex(const char* message, char* path, const char* ext, int size, int w, int h)
{
   nested_begin();
   // The selector edits path in place, so it must be a writable buffer of size bytes.
   int r = file_select_ex(message, path, ext, size, w, h);
   nested_end();
   return r;
}
