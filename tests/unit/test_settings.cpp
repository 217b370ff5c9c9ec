// The settings file: where it is, reading it (defaults for what is missing,
// the first wrong line named), writing it when a setting changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "session/settings.h"

namespace {

std::string read_file(const std::string& path)
{
   std::ifstream f(path, std::ios::binary);
   std::stringstream s;
   s << f.rdbuf();
   return s.str();
}

void write_file(const std::string& path, const std::string& text)
{
   std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}

class SettingsFile : public ::testing::Test {
protected:
   std::string dir, path;

   void SetUp() override
   {
      char tmpl[] = "/tmp/quorblet-settings-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      path = dir + "/config/quorblet/settings";
   }

   void TearDown() override
   {
      load_settings("");
      std::string cmd = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
};

TEST(SettingsPath, FromTheEnvironment)
{
   struct path_case { const char* xdg; const char* home; const char* path; };
   const path_case cases[] = {
      {"/x/conf", "/home/u", "/x/conf/quorblet/settings"},
      {nullptr, "/home/u", "/home/u/.config/quorblet/settings"},
      {"", "/home/u", "/home/u/.config/quorblet/settings"},
      {"relative/conf", "/home/u", "/home/u/.config/quorblet/settings"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
   };
   for (const path_case& c : cases)
      EXPECT_EQ(settings_path_for(c.xdg, c.home), c.path)
         << (c.xdg ? c.xdg : "(unset)") << ", " << (c.home ? c.home : "(unset)");
}

TEST(SettingsText, LinesReadOverTheDefaults)
{
   struct text_case {
      const char* what;
      const char* text;
      int wrong;
      const char* input;
      const char* output;
   };
   const text_case cases[] = {
      {"empty", "", 0, "default", "default"},
      {"one key", "input_device = hw:1,0\n", 0, "hw:1,0", "default"},
      {"comments, blanks, spaces, CRLF, no last newline",
       "# mine\n\n  output_device=plughw:2  \r\n\t# more\ninput_device =  usb mic", 0, "usb mic", "plughw:2"},
      {"a value may hold '='", "input_device = pulse:a=b\n", 0, "pulse:a=b", "default"},
      {"the later line wins", "input_device = a\ninput_device = b\n", 0, "b", "default"},
      {"unknown key", "input_device = a\n\nvolume = 3\n", 3, "default", "default"},
      {"no '='", "# ok\ninput_device hw:1\n", 2, "default", "default"},
      {"empty value", "output_device =\n", 1, "default", "default"},
      {"empty key", " = x\n", 1, "default", "default"},
   };
   for (const text_case& c : cases) {
      SCOPED_TRACE(c.what);
      settings_map v = {{"left", "alone"}};
      EXPECT_EQ(parse_settings(c.text, &v), c.wrong);
      if (c.wrong) {
         EXPECT_EQ(v.count("left"), 1u) << "untouched when wrong";
      } else {
         EXPECT_EQ(v[SETTING_INPUT_DEVICE], c.input);
         EXPECT_EQ(v[SETTING_OUTPUT_DEVICE], c.output);
      }
   }
}

TEST(SettingsText, WrittenTextReadsBack)
{
   settings_map v = default_settings();
   v[SETTING_INPUT_DEVICE] = "hw:CARD=USB,DEV=0";
   std::string text = format_settings(v);
   EXPECT_EQ(text.rfind("# ", 0), 0u) << "a comment at the top";
   EXPECT_NE(text.find("input_device = hw:CARD=USB,DEV=0\n"), std::string::npos);
   settings_map back;
   EXPECT_EQ(parse_settings(text, &back), 0);
   EXPECT_EQ(back, v);
}

TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndWritesNothing)
{
   EXPECT_EQ(load_settings(path), "");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "default");
   EXPECT_EQ(setting(SETTING_OUTPUT_DEVICE), "default");
   EXPECT_EQ(setting("no such key"), "");
   EXPECT_FALSE(exists(dir + "/config"));
}

TEST_F(SettingsFile, ChangeWritesTheFileWhichTheNextRunReads)
{
   ASSERT_EQ(load_settings(path), "");
   EXPECT_EQ(change_setting(SETTING_INPUT_DEVICE, "mic2"), "");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "mic2");
   std::string text = read_file(path);
   EXPECT_EQ(text, format_settings({{SETTING_INPUT_DEVICE, "mic2"}, {SETTING_OUTPUT_DEVICE, "default"}}));
   EXPECT_FALSE(exists(path + ".new")) << "no temporary file left";
   struct stat st;
   ASSERT_EQ(stat((dir + "/config/quorblet").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0700u);

   ASSERT_EQ(load_settings(path), "");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "mic2");
}

TEST_F(SettingsFile, ChoiceForOneRunIsNotKept)
{
   write_file(dir + "/s", "input_device = mic2\n");
   ASSERT_EQ(load_settings(dir + "/s"), "");
   set_setting_for_run(SETTING_INPUT_DEVICE, "mic1");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "mic1");
   EXPECT_EQ(change_setting(SETTING_OUTPUT_DEVICE, "sink2"), "");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "mic1");
   ASSERT_EQ(load_settings(dir + "/s"), "");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "mic2") << "the file keeps its own";
   EXPECT_EQ(setting(SETTING_OUTPUT_DEVICE), "sink2");
}

TEST_F(SettingsFile, BrokenFileGivesTheDefaultsAndStaysUntilAChange)
{
   const std::string broken = "# mine\ninput_device = mic2\noutput_device: sink2 and a very long tail to be cut short\n";
   write_file(dir + "/s", broken);
   EXPECT_EQ(load_settings(dir + "/s"), "line 3 is wrong: output_device: sink2 and a very long ...");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "default") << "nothing of it is used";
   EXPECT_EQ(read_file(dir + "/s"), broken);
   EXPECT_EQ(change_setting(SETTING_OUTPUT_DEVICE, "sink2"), "");
   EXPECT_EQ(read_file(dir + "/s"),
             format_settings({{SETTING_INPUT_DEVICE, "default"}, {SETTING_OUTPUT_DEVICE, "sink2"}}));
}

TEST_F(SettingsFile, UnreadableOrUnwritableFileIsToldAndLeftAlone)
{
   // A folder where the file should be cannot be read.
   ASSERT_EQ(mkdir((dir + "/s").c_str(), 0700), 0);
   EXPECT_EQ(load_settings(dir + "/s"), "Is a directory");
   EXPECT_EQ(setting(SETTING_OUTPUT_DEVICE), "default");
   // A file where a folder should be: the change holds for this run only.
   write_file(dir + "/f", "x");
   ASSERT_EQ(load_settings(dir + "/f/quorblet/settings"), "Not a directory");
   EXPECT_EQ(change_setting(SETTING_OUTPUT_DEVICE, "sink2"), "Not a directory");
   EXPECT_EQ(setting(SETTING_OUTPUT_DEVICE), "sink2");
   EXPECT_EQ(read_file(dir + "/f"), "x");
   // No place at all.
   ASSERT_EQ(load_settings(""), "");
   EXPECT_NE(change_setting(SETTING_OUTPUT_DEVICE, "sink2"), "");
}

}  // namespace
