// The settings file: where it is, reading it (defaults for what is missing,
// the first wrong line named), writing it when a setting changes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session/settings.h"

namespace {

// Every key at its default but one.
settings_map defaults_with(const char* key, const std::string& value)
{
   settings_map m = default_settings();
   // operator[] adds a key the defaults lack, so a misspelt key gives a map with one entry too
   // many and the comparison with the file's text fails.
   m[key] = value;
   return m;
}

// A file that cannot be opened reads as the empty string, so a test that must tell a missing file
// from an empty one needs exists() as well.
std::string read_file(const std::string& path)
{
   std::ifstream f(path, std::ios::binary);
   std::stringstream s;
   s << f.rdbuf();
   return s.str();
}

// The unnamed stream is closed at the end of its statement, so the text is in the file before the
// caller's next line runs. An old file is cut to nothing first; missing folders are not made.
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
   // path lies two folders below dir, and neither of them exists after SetUp: a test can see
   // whether loading or changing a setting makes them.
   std::string dir, path;

   void SetUp() override
   {
      char tmpl[] = "/tmp/quorblet-settings-XXXXXX";
      // mkdtemp writes the folder's real name over the X's, so tmpl must be a writable array and
      // is copied to dir only afterwards.
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      path = dir + "/config/quorblet/settings";
   }

   void TearDown() override
   {
      // The settings outlive the fixture object. Loading from no place makes them forget a path in
      // the folder that is deleted next, so the following test does not start with it.
      load_settings("");
      std::string cmd = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
};

TEST(SettingsPath, FromTheEnvironment)
{
   struct path_case { const char* xdg; const char* home; const char* path; };
   // An absolute first value wins. Unset, empty or relative, it gives way to .config under the
   // home folder, and without a home folder either, the path is empty, which load_settings takes
   // as no place at all.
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
      // The number of the first wrong line, counted from 1 with blank and comment lines included,
      // or 0 when the text is good: "input_device = a\n\nvolume = 3\n" gives 3.
      int wrong;
      // The two expected devices are compared when wrong is 0; in the other rows they are mere
      // fillers.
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
      // The map starts with a key that no text sets, so a parse that clears or fills it before
      // finding the wrong line is noticed.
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
   // The value has '=' in it twice, so it reads back whole only if the line is split at its first
   // '='.
   v[SETTING_INPUT_DEVICE] = "hw:CARD=USB,DEV=0";
   std::string text = format_settings(v);
   EXPECT_EQ(text.rfind("# ", 0), 0u) << "a comment at the top";
   EXPECT_NE(text.find("input_device = hw:CARD=USB,DEV=0\n"), std::string::npos);
   settings_map back;
   EXPECT_EQ(parse_settings(text, &back), 0);
   // Comparing whole maps also catches a key that is lost or added on the way, not just a changed
   // value.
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
   // The file holds every key, those left at their defaults too, not just the changed one.
   EXPECT_EQ(text, format_settings(defaults_with(SETTING_INPUT_DEVICE, "mic2")));
   EXPECT_FALSE(exists(path + ".new")) << "no temporary file left";
   struct stat st;
   ASSERT_EQ(stat((dir + "/config/quorblet").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0700u);

   // Loading the same path again stands for the next run: the value must now come from the file,
   // not from memory.
   ASSERT_EQ(load_settings(path), "");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "mic2");
}

TEST_F(SettingsFile, ChoiceForOneRunIsNotKept)
{
   write_file(dir + "/s", "input_device = mic2\n");
   ASSERT_EQ(load_settings(dir + "/s"), "");
   set_setting_for_run(SETTING_INPUT_DEVICE, "mic1");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "mic1");
   // Changing another key writes the file while "mic1" is in force for this run; the reload below
   // shows that "mic2" was written for the input device.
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
   // The wrong line of 57 characters is quoted in 40: its first 19, three dots and its last 18.
   EXPECT_EQ(load_settings(dir + "/s"), "line 3 is wrong: output_device: sink...il to be cut short");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "default") << "nothing of it is used";
   EXPECT_EQ(read_file(dir + "/s"), broken);
   EXPECT_EQ(change_setting(SETTING_OUTPUT_DEVICE, "sink2"), "");
   EXPECT_EQ(read_file(dir + "/s"),
             format_settings(defaults_with(SETTING_OUTPUT_DEVICE, "sink2")));
}

// What load_settings(path) returns and the input device it leaves, from a
// child process that gets 10 seconds and 512 MiB of address space: a load
// that waits for ever or reads without end gives "(hung)" or "(died)"
// instead of holding up or swamping the test run.
std::string load_in_child(const std::string& path)
{
   int fds[2];
   if (pipe(fds) != 0)
      return "(no pipe)";
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
      // AddressSanitizer reserves far more address space than this for itself, so the limit is
      // left out under it.
      struct rlimit lim = {512u << 20, 512u << 20};
      setrlimit(RLIMIT_AS, &lim);
#endif
      // Never back into the test: a load that runs out of memory ends here.
      try {
         std::string out = load_settings(path);
         out += "|" + setting(SETTING_INPUT_DEVICE);
         ssize_t n = write(fds[1], out.data(), out.size());
         // _exit leaves without running exit handlers or flushing stdio buffers copied from the
         // parent, which would print the test output twice.
         _exit(n == (ssize_t)out.size() ? 0 : 1);
      } catch (...) {
         _exit(2);
      }
   }
   // The parent's own copy of the write end must go, or read would never report the end after the
   // child exits.
   close(fds[1]);
   std::string got;
   struct pollfd p = {fds[0], POLLIN, 0};
   bool hung = false;
   for (;;) {
      // The 10 seconds count anew for each wait, but the child writes just once, after its load. A
      // child that dies without writing closes the pipe, which wakes poll, and read then gives 0.
      if (poll(&p, 1, 10000) <= 0) {
         hung = true;
         break;
      }
      char chunk[4096];
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0)
         break;
      got.append(chunk, (size_t)n);
   }
   close(fds[0]);
   if (hung)
      kill(pid, SIGKILL);
   int status = 0;
   // This comes after the kill, since waiting for a child that still hangs would block the test
   // run; it also leaves no zombie behind.
   waitpid(pid, &status, 0);
   if (hung)
      return "(hung)";
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "(died)";
   // A huge value read whole would not be printed in full.
   if (got.size() > 200)
      got = got.substr(0, 100) + "... (" + std::to_string(got.size()) + " bytes)";
   return got;
}

TEST_F(SettingsFile, OnlyARegularFileOfAtMost64KiBIsRead)
{
   const std::string cap_text = "larger than 64 KiB";
   const std::string line = "input_device = mic2\n";
   const std::string comment = "#" + std::string(99, 'c') + "\n";
   std::string at_cap = line;
   while (at_cap.size() + comment.size() <= 64 * 1024)
      at_cap += comment;
   // Fills up to exactly 65536 bytes: the 20-byte setting and 648 comments of 101 bytes make
   // 65468, so 67 '#' and a newline are added. The rest is a comment too, so the text stays valid.
   at_cap += std::string(64 * 1024 - at_cap.size() - 1, '#') + "\n";
   ASSERT_EQ(at_cap.size(), 64u * 1024);
   struct file_case {
      const char* what;
      std::function<void(const std::string&)> make;
      std::string want;  // what load_settings returns, "|", the input device
   } cases[] = {
      {"a FIFO, never waited for", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file|default"},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file|default"},
      {"a link to /dev/urandom", [](const std::string& p) { ASSERT_EQ(symlink("/dev/urandom", p.c_str()), 0); },
       "not a regular file|default"},
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "Is a directory|default"},
      {"a file at the cap", [&](const std::string& p) { write_file(p, at_cap); }, "|mic2"},
      {"one byte over", [&](const std::string& p) { write_file(p, at_cap + "\n"); }, cap_text + "|default"},
      {"a 10 MiB value", [&](const std::string& p) { write_file(p, "input_device = " + std::string(10 << 20, 'x')); },
       cap_text + "|default"},
   };
   int i = 0;
   for (const file_case& c : cases) {
      SCOPED_TRACE(c.what);
      // A fresh name for each case, s0, s1 and so on, as mkfifo, symlink and mkdir fail on a name
      // already taken.
      std::string p = dir + "/s" + std::to_string(i++);
      c.make(p);
      EXPECT_EQ(load_in_child(p), c.want);
   }
}

TEST_F(SettingsFile, ByteOrderMarkAtTheStartIsSkipped)
{
   const std::string bom = "\xEF\xBB\xBF";
   write_file(dir + "/s", bom + "input_device = mic2\n");
   EXPECT_EQ(load_settings(dir + "/s"), "");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "mic2");
   // Lines are counted as before; only the first line's mark is skipped.
   write_file(dir + "/s", bom + "# mine\n" + bom + "input_device = mic2\n");
   EXPECT_EQ(load_settings(dir + "/s"), "line 2 is wrong: " + bom + "input_device = mic2");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "default");
}

TEST_F(SettingsFile, UnreadableOrUnwritableFileIsToldAndLeftAlone)
{
   // A folder where the file should be cannot be read.
   ASSERT_EQ(mkdir((dir + "/s").c_str(), 0700), 0);
   EXPECT_EQ(load_settings(dir + "/s"), "Is a directory");
   EXPECT_EQ(setting(SETTING_OUTPUT_DEVICE), "default");
   // A file where a folder should be: the change holds for this run only.
   write_file(dir + "/f", "x");
   // Unlike a file that is merely missing, which loads silently as the defaults, a path that leads
   // through a plain file is reported.
   ASSERT_EQ(load_settings(dir + "/f/quorblet/settings"), "Not a directory");
   EXPECT_EQ(change_setting(SETTING_OUTPUT_DEVICE, "sink2"), "Not a directory");
   EXPECT_EQ(setting(SETTING_OUTPUT_DEVICE), "sink2");
   EXPECT_EQ(read_file(dir + "/f"), "x");
   // No place at all.
   ASSERT_EQ(load_settings(""), "");
   // With no place to write to, a change must return some message; its wording is left open here.
   EXPECT_NE(change_setting(SETTING_OUTPUT_DEVICE, "sink2"), "");
}

}  // namespace
