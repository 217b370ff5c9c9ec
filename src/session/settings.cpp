// The settings kept between runs, in a small text file of its own.
#include "session/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sound/safe_save.h"
#include "sound/tell.h"

namespace {

// The values read from the file or changed since (written back), and those
// given for this run only (never written).
settings_map kept = default_settings();
settings_map for_run;
std::string loaded_from;

const char* const HEADER =
   "# Quorblet's settings, one \"key = value\" a line. The program writes this\n"
   "# file when a setting is changed; a key left out takes its default.\n";

// The largest settings file read: a few short lines are all it ever holds,
// and a file much larger is not one the program wrote.
const size_t SETTINGS_CAP = 64 * 1024;
const char SETTINGS_CAP_TEXT[] = "larger than 64 KiB";

// The UTF-8 byte-order mark that some editors put at the start of a file.
const char BOM[] = "\xEF\xBB\xBF";

std::string trim(const std::string& s)
{
   size_t a = s.find_first_not_of(" \t\r");
   if (a == std::string::npos)
      return "";
   size_t b = s.find_last_not_of(" \t\r");
   return s.substr(a, b - a + 1);
}

// Makes every folder of path's parent that is missing (private to the user).
int make_parent_folders(const std::string& path)
{
   for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      std::string folder = path.substr(0, at);
      if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
         return -1;
   }
   return 0;
}

// Puts text in place of the file at path, its folders made first: the
// whole new file renamed over the old one (safe_save). Returns "" or what
// went wrong.
std::string replace_file(const std::string& path, const std::string& text)
{
   if (make_parent_folders(path) != 0)
      return strerror(errno);
   if (safe_save(path.c_str(), text.data(), text.size()) != SAFE_SAVE_DONE)
      return strerror(errno);
   return "";
}

// Reads the settings file at path into *text (empty before). Returns "" when
// it was read or does not exist (*text then stays empty), or why it is not
// taken: only a regular file of at most SETTINGS_CAP bytes is. The open
// does not wait: a FIFO in the file's place would otherwise hold the start
// up until something writes to it.
std::string read_settings_file(const std::string& path, std::string* text)
{
   int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd < 0)
      return errno == ENOENT ? "" : strerror(errno);
   std::string why;
   struct stat st;
   if (fstat(fd, &st) != 0)
      why = strerror(errno);
   else if (S_ISDIR(st.st_mode))
      why = strerror(EISDIR);
   else if (!S_ISREG(st.st_mode))
      why = "not a regular file";
   else if ((unsigned long long)st.st_size > SETTINGS_CAP)
      why = SETTINGS_CAP_TEXT;
   // Read to its end all the same: a file that grew past the cap since
   // fstat is refused too.
   char chunk[4096];
   while (why.empty()) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         why = strerror(errno);
      else if (n == 0)
         break;
      else if (text->size() + (size_t)n > SETTINGS_CAP)
         why = SETTINGS_CAP_TEXT;
      else
         text->append(chunk, (size_t)n);
   }
   close(fd);
   if (!why.empty())
      text->clear();
   return why;
}

}  // namespace

settings_map default_settings(void)
{
   return {{SETTING_INPUT_DEVICE, "default"},  {SETTING_OUTPUT_DEVICE, "default"},
           {SETTING_PLAY_SPEED, "1"},          {SETTING_SKIP_SILENCES, "off"},
           {SETTING_AMPLIFY_DB, "3.0"},         {SETTING_ALLOW_CLIPPING, "no"},
           {SETTING_NORMALIZE_TO, "loudness"},  {SETTING_NORMALIZE_PEAK, "-1.0"},
           {SETTING_NORMALIZE_LUFS, "-19"},     {SETTING_TRUE_PEAK, "-1.0"},
           {SETTING_NOISE_DB, "-25"},           {SETTING_SILENCE_DB, "-45"},
           {SETTING_PAUSE_SECONDS, "1.0"}};
}

std::string settings_path_for(const char* xdg_config_home, const char* home)
{
   if (xdg_config_home && xdg_config_home[0] == '/')
      return std::string(xdg_config_home) + "/quorblet/settings";
   if (home && home[0] == '/')
      return std::string(home) + "/.config/quorblet/settings";
   return "";
}

std::string settings_path(void)
{
   return settings_path_for(getenv("XDG_CONFIG_HOME"), getenv("HOME"));
}

int parse_settings(const std::string& text, settings_map* values)
{
   settings_map read = default_settings();
   int number = 0;
   size_t at = 0;
   while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos)
         end = text.size();
      std::string line = trim(text.substr(at, end - at));
      at = end + 1;
      number++;
      if (line.empty() || line[0] == '#')
         continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos)
         return number;
      std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
      if (!read.count(key) || value.empty())
         return number;
      read[key] = value;
   }
   *values = read;
   return 0;
}

std::string format_settings(const settings_map& values)
{
   std::string text = HEADER;
   for (const auto& [key, value] : values)
      text += key + " = " + value + "\n";
   return text;
}

std::string load_settings(const std::string& path)
{
   kept = default_settings();
   for_run.clear();
   loaded_from = path;
   if (path.empty())
      return "";
   std::string text;
   std::string refused = read_settings_file(path, &text);
   if (!refused.empty())
      return refused;
   if (text.compare(0, sizeof BOM - 1, BOM) == 0)
      text.erase(0, sizeof BOM - 1);
   int wrong = parse_settings(text, &kept);
   if (wrong == 0)
      return "";
   // The wrong line itself, shortened to what a box can show.
   size_t at = 0;
   for (int i = 1; i < wrong; i++)
      at = text.find('\n', at) + 1;
   std::string line = shorten_text(trim(text.substr(at, text.find('\n', at) - at)), 40);
   return "line " + std::to_string(wrong) + " is wrong: " + line;
}

std::string setting(const char* key)
{
   auto run = for_run.find(key);
   if (run != for_run.end())
      return run->second;
   auto k = kept.find(key);
   return k == kept.end() ? "" : k->second;
}

void set_setting_for_run(const char* key, const std::string& value)
{
   for_run[key] = value;
}

std::string change_setting(const char* key, const std::string& value)
{
   kept[key] = value;
   for_run.erase(key);
   if (loaded_from.empty())
      return "there is no folder for the settings (HOME is not set)";
   return replace_file(loaded_from, format_settings(kept));
}
