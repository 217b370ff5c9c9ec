// The hooks by which the rooms below the screen tell the user something.
#include "sound/tell.h"

#include <cstddef>

void (*tell_alert_hook)(const char* s1, const char* s2, const char* s3) = NULL;
int (*tell_progress_hook)(long long done, long long total) = NULL;
bool (*tell_cancelled_hook)(void) = NULL;

void tell_alert(const char* s1, const char* s2, const char* s3)
{
   if (tell_alert_hook)
      tell_alert_hook(s1, s2, s3);
}

int tell_progress(long long done, long long total)
{
   return tell_progress_hook ? tell_progress_hook(done, total) : 0;
}

bool tell_cancelled(void)
{
   return tell_cancelled_hook ? tell_cancelled_hook() : false;
}

// Where the character that begins at byte i of s ends: its first byte and
// the continuation bytes after it, three at most.
static size_t char_end(const std::string& s, size_t i)
{
   size_t end = i + 1;
   while (end < s.size() && end - i < 4 && ((unsigned char)s[end] & 0xC0) == 0x80)
      end++;
   return end;
}

// Byte offset of character number k of s (s's size when it has fewer).
static size_t char_offset(const std::string& s, size_t k)
{
   size_t i = 0;
   for (; i < s.size() && k > 0; k--)
      i = char_end(s, i);
   return i;
}

std::string shorten_text(const std::string& text, int max_chars)
{
   size_t max = max_chars > 0 ? (size_t)max_chars : 0;
   size_t count = 0, i = 0;
   for (; i < text.size() && count <= max; i = char_end(text, i))
      count++;
   if (count <= max)
      return text;
   if (max < 5)
      return text.substr(0, char_offset(text, max));
   for (; i < text.size(); i = char_end(text, i))
      count++;
   size_t keep = max - 3, head = (keep + 1) / 2, tail = keep - head;
   return text.substr(0, char_offset(text, head)) + "..." + text.substr(char_offset(text, count - tail));
}

std::string naming_line(const std::string& before, const std::string& name, const std::string& after,
                        int max_chars)
{
   long long room = (long long)max_chars - (long long)(before.size() + after.size());
   return before + shorten_text(name, room > 0 ? (int)room : 0) + after;
}
