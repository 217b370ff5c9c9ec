// The choice of sound devices: the box's lists, a choice applied and kept
// or refused, and the command line's --input and --output. ALSA is the
// machine's own: "null" opens in both directions everywhere, "nosuch" nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/alsa_devices.h"
#include "platform/alsa_input_driver.h"
#include "programs/command_line.h"
#include "screen/devices.h"
#include "fake_allegro.h"
#include "programs/main.h"
#include "session/settings.h"
#include "sound/sound_device.h"
#include "sound/tell.h"

namespace {

// Checks how sound devices are listed, chosen and kept, from plain functions up to the dialog box.
// The DeviceList and CommandLine tests run tables of inputs through the list, the line layout, the
// hint filter and the option parser. The Choice tests apply choices to process-wide state (the
// devices in use, the settings, the hint source), so the fixture sets that state before each test
// and puts it back after. There run_box plays the user: its script reads each list through the
// row's own callback, lets a picker select a row or only look, and returns the row that closes the
// box.
TEST(DeviceList, DefaultFirstEachOnceAndTheOneInUse)
{
   using list = std::vector<DEVICEHINT>;
   struct list_case {
      const char* what;
      list hints;
      const char* in_use;
      std::vector<std::string> names;
   };
   const DEVICEHINT def{"default", "Playback/recording through the PulseAudio sound server"};
   const DEVICEHINT usb{"hw:CARD=USB,DEV=0", "USB Audio, USB Audio"};
   const DEVICEHINT null{"null", "Discard all samples"};
   const list_case cases[] = {
      {"as ALSA gives them", {def, null, usb}, "default", {"default", "null", "hw:CARD=USB,DEV=0"}},
      {"default moved first", {null, usb, def}, "null", {"default", "null", "hw:CARD=USB,DEV=0"}},
      {"no hint of default", {usb}, "default", {"default", "hw:CARD=USB,DEV=0"}},
      {"no hints at all", {}, "default", {"default"}},
      {"a name twice", {def, usb, usb}, "default", {"default", "hw:CARD=USB,DEV=0"}},
      {"in use but not listed", {def, null}, "plughw:1", {"default", "null", "plughw:1"}},
   };
   for (const list_case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> names;
      for (const DEVICEHINT& h : device_list(c.hints, c.in_use))
         names.push_back(h.name);
      // Comparing whole vectors checks order, count and duplicates at once: {def, usb, usb} must
      // give two names, and {def, null} with plughw:1 in use must gain that name at the end.
      EXPECT_EQ(names, c.names);
   }
   // The table compares names only. Here default is hinted second, and must bring its own
   // description along when it moves to the front.
   EXPECT_EQ(device_list({usb, def}, "default")[0].description, def.description);
   EXPECT_EQ(device_line(usb, true), "* hw:CARD=USB,DEV=0  USB Audio, USB Audio");
   EXPECT_EQ(device_line({"plughw:1", ""}, false), "  plughw:1");
   // A long name keeps its start and end, and leaves room for the
   // description's start in the list's 82 characters.
   const std::string long_name = "pulse:" + std::string(200, 'n') + ":end";
   std::string line = device_line({long_name, "A long one"}, false);
   // The name has 6 + 200 + 4 = 210 characters and is given 60. With the two-character mark before
   // it and two spaces after, 82 - 64 = 18 are left for the description, and "A long one" takes
   // 10.
   EXPECT_EQ(line, "  " + shorten_text(long_name, 60) + "  A long one");
   EXPECT_EQ(line.rfind("  pulse:nnn", 0), 0u);
   EXPECT_NE(line.find("nnn:end  A long one"), std::string::npos);
}

// Name and type decide together: "default" and "sysdefault:CARD=PCH" pass without a type,
// "quorblet_mic2" passes by its type alone, and "unknown" without a type does not.
TEST(DeviceList, OnlyDefaultCardsAndSoundServersAreListed)
{
   struct hint_case {
      const char* name;
      const char* type;
      bool listed;
   };
   const hint_case cases[] = {
      {"default", nullptr, true},
      {"hw:CARD=USB,DEV=0", "hw", true},
      {"sysdefault:CARD=PCH", nullptr, true},
      {"front:CARD=PCH,DEV=0", "hw", true},
      {"pulse", "pulse", true},
      {"pipewire", "pipewire", true},
      {"jack", "jack", true},
      {"quorblet_mic2", "pulse", true},  // a sound server's device by another name
      {"lavrate", "rate", false},
      {"samplerate", "rate", false},
      {"speexrate", "rate", false},
      {"upmix", "upmix", false},
      {"vdownmix", "vdownmix", false},
      {"speex", "speex", false},
      {"null", "null", false},
      {"oss", "oss", false},
      {"unknown", nullptr, false},
      {"unknown", "", false},
      {nullptr, "pulse", false},
   };
   for (const hint_case& c : cases) {
      // Name and type may be null in the table, and a std::string must not be built from a null
      // pointer, so the trace puts words in their place.
      SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " of type " + (c.type ? c.type : "(none)"));
      EXPECT_EQ(listed_device(c.name, c.type), c.listed);
   }
   // The machine's own hints: none of its plugins among them.
   for (bool capture : {false, true})
      for (const DEVICEHINT& h : alsa_device_hints(capture)) {
         EXPECT_NE(h.name, "null");
         EXPECT_EQ(h.name.find("rate"), std::string::npos) << h.name;
         EXPECT_EQ(h.name.find("mix"), std::string::npos) << h.name;
      }
}

TEST(CommandLine, InputAndOutputTakeADevice)
{
   struct line_case {
      std::vector<const char*> args;
      bool ok;
      const char* input;
      const char* output;
      const char* error;  // a part of the message when not ok
   };
   const line_case cases[] = {
      {{}, true, "", "", ""},
      {{"--input", "hw:1"}, true, "hw:1", "", ""},
      {{"--output=plughw:2", "--input=x"}, true, "x", "plughw:2", ""},
      {{"--output", "null", "memo.wav"}, true, "", "null", ""},
      {{"--input"}, false, "", "", "--input needs a value"},
      {{"--output="}, false, "", "", "--output= needs a device name"},
      {{"--inputs", "a"}, false, "", "", "unknown option '--inputs'"},
   };
   for (const line_case& c : cases) {
      // Unlike main's own argv, this one has no null pointer after its last entry, so the parser
      // has to stop by the count.
      std::vector<char*> argv = {const_cast<char*>("quorblet")};
      std::string shown;
      for (const char* a : c.args) {
         argv.push_back(const_cast<char*>(a));
         shown += std::string(a) + " ";
      }
      SCOPED_TRACE(shown);
      start_options o;
      std::string error;
      EXPECT_EQ(parse_command_line((int)argv.size(), argv.data(), &o, &error), c.ok);
      // The devices are looked at only after success. After a failure only a part of the message
      // is compared, so the wording around it may change.
      if (c.ok) {
         EXPECT_EQ(o.input_device, c.input);
         EXPECT_EQ(o.output_device, c.output);
      } else
         EXPECT_NE(error.find(c.error), std::string::npos) << error;
   }
}

class Choice : public ::testing::Test {
protected:
   std::string dir;

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not
      // a pointer to a literal.
      char tmpl[] = "/tmp/quorblet-devices-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      // The folder is new and has no settings file yet, so a missing file has to load without a
      // complaint.
      ASSERT_EQ(load_settings(dir + "/settings"), "");
      set_alsa_input_device("default");
      set_output_device("default");
      // The machine's hints, and "null" among them (ALSA's own leaves it
      // out, being no card): a device that opens both ways everywhere.
      device_hints = [](bool capture) {
         std::vector<DEVICEHINT> hints = alsa_device_hints(capture);
         hints.push_back({"null", "Discard all samples"});
         return hints;
      };
   }

   void TearDown() override
   {
      device_hints = alsa_device_hints;
      // Cleared before the reopening below, which would otherwise be refused as well and leave the
      // next test without sound.
      fake::refuse_sound = false;
      if (sound_lost())
         reopen_sound();
      set_alsa_input_device("default");
      set_output_device("default");
      load_settings("");
      fake::reset();
      std::string cmd = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }

   // Runs the box; choose(lines of a list) gives the row to select there
   // (-1 leaves it), and the box closes with the row close.
   void run_box(int (*input)(const std::vector<std::string>&), int (*output)(const std::vector<std::string>&),
                int close)
   {
      // The pickers and the closing row are captured by value. The script stands in for the
      // dialog's own loop, and what it returns is taken as the row that closed the box.
      fake::dialog_script = [=](DIALOG* dlg, int focus) {
         EXPECT_EQ(dlg, devices_dialog);
         EXPECT_EQ(focus, DEV_INPUT_LIST);
         for (int row : {DEV_INPUT_LIST, DEV_OUTPUT_LIST}) {
            auto item = reinterpret_cast<char* (*)(int, int*)>(dlg[row].dp);
            int n = 0;
            // By Allegro's convention for lists, index -1 asks for the number of rows, which is
            // stored in n; the loop then asks for each row's text.
            item(-1, &n);
            std::vector<std::string> lines;
            for (int i = 0; i < n; i++)
               lines.push_back(item(i, &n));
            int pick = (row == DEV_INPUT_LIST ? input : output)(lines);
            if (pick >= 0)
               dlg[row].d1 = pick;
         }
         return close;
      };
      EXPECT_EQ(sound_devices(), D_O_K);
      fake::dialog_script = nullptr;
   }
};

// The two leading spaces match only a row that is not in use, so this picker fails the test when
// "null" is already the current device.
int row_of_null(const std::vector<std::string>& lines)
{
   for (size_t i = 0; i < lines.size(); i++)
      if (lines[i].rfind("  null  ", 0) == 0)
         return (int)i;
   ADD_FAILURE() << "no null device listed";
   return -1;
}

// The one row marked in use, noted by marked_row.
int marked = -1;
// Keeps the text of the last marked row found: marked_row sets marked back to -1 on each call but
// leaves this as it was.
std::string marked_line;

// Looks without choosing: the -1 it returns makes run_box leave d1 as the box itself set it.
int marked_row(const std::vector<std::string>& lines)
{
   marked = -1;
   for (size_t i = 0; i < lines.size(); i++) {
      if (lines[i].rfind("* ", 0) == 0) {
         EXPECT_EQ(marked, -1) << "one row marked";
         marked = (int)i;
         marked_line = lines[i];
      }
   }
   return -1;
}

// Serves only while the list's device in use is "default"; at(0) throws if the list is empty.
int leave(const std::vector<std::string>& lines)
{
   EXPECT_EQ(lines.at(0).rfind("* default", 0), 0u) << "default first, marked in use";
   return -1;
}

TEST_F(Choice, InputChosenIsUsedAndKeptOrRefusedWithItsReason)
{
   EXPECT_EQ(choose_input_device("nosuch"), "No such file or directory");
   EXPECT_STREQ(alsa_input_device(), "default");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "default");
   EXPECT_EQ(choose_input_device("null"), "");
   EXPECT_STREQ(alsa_input_device(), "null");
   // Loading the file again shows that the choice was written to disk and not only held in memory.
   ASSERT_EQ(load_settings(dir + "/settings"), "");
   EXPECT_EQ(setting(SETTING_INPUT_DEVICE), "null") << "kept in the file";
   EXPECT_EQ(choose_input_device("null"), "");
   EXPECT_TRUE(fake::alerts.empty());
}

TEST_F(Choice, OutputChosenReopensTheSoundOnIt)
{
   int installs = fake::sound_installs;
   EXPECT_EQ(choose_output_device("nosuch"), "No such file or directory");
   EXPECT_EQ(fake::sound_installs, installs) << "nothing reopened";
   EXPECT_EQ(choose_output_device("null"), "");
   EXPECT_STREQ(current_output_device(), "null");
   // Allegro's ALSA driver takes its device from this configuration entry when sound is installed,
   // so the entry has to be set before the reopening.
   EXPECT_STREQ(get_config_string("sound", "alsa_device", ""), "null");
   EXPECT_EQ(fake::sound_installs, installs + 1);
   EXPECT_FALSE(sound_lost());
   EXPECT_EQ(setting(SETTING_OUTPUT_DEVICE), "null");

   // A sound that cannot be opened on the new device: the old one again.
   set_output_device("default");
   // ALSA itself can open "null", so this refusal comes a step later than that of "nosuch" and has
   // a message of its own; the old device has to be put back.
   fake::refuse_sound = true;
   EXPECT_EQ(choose_output_device("null"), "the sound output cannot be opened on it");
   EXPECT_STREQ(current_output_device(), "default");
}

TEST_F(Choice, BoxAppliesTheSelectedRowsOnOkOnly)
{
   run_box(row_of_null, row_of_null, DEV_CANCEL);
   EXPECT_STREQ(alsa_input_device(), "default");
   EXPECT_STREQ(current_output_device(), "default");
   run_box(row_of_null, leave, -1);  // Esc
   EXPECT_STREQ(alsa_input_device(), "default");
   run_box(row_of_null, leave, DEV_OK);
   EXPECT_STREQ(alsa_input_device(), "null");
   EXPECT_STREQ(current_output_device(), "default");
   EXPECT_TRUE(fake::alerts.empty());
   // Opened again, it marks the device in use, and that row is selected.
   run_box(marked_row, leave, DEV_CANCEL);
   EXPECT_EQ(marked_line.rfind("* null  ", 0), 0u);
   // d1 can be read after the box has closed because the table is static. The picker changed
   // nothing, so the value is the box's own selection.
   EXPECT_EQ(devices_dialog[DEV_INPUT_LIST].d1, marked);
}

TEST_F(Choice, LongNamesAreShortenedToTheBoxLines)
{
   // Devices in use with names far longer than a line: each line names its
   // device by its start and end, within the box.
   const std::string in_name = "in:" + std::string(10000, 'i') + ":end";
   const std::string out_name = "out:" + std::string(10000, 'o') + ":end";
   // Set directly, since choose_input_device refuses a device that cannot be opened.
   set_alsa_input_device(in_name.c_str());
   set_output_device(out_name.c_str());
   // The output list gets a picker that only declines: leave would fail here, as the output in use
   // is not "default".
   run_box(marked_row, [](const std::vector<std::string>&) { return -1; }, DEV_CANCEL);
   EXPECT_EQ(marked_line, device_line({in_name, ""}, true));
   EXPECT_LE(marked_line.size(), 82u);
   const struct {
      int row;
      const char* before;
      const std::string* name;
   } headings[] = {
      {DEV_INPUT_LABEL, "Record from, at the next Start (in use: ", &in_name},
      {DEV_OUTPUT_LABEL, "Play on, at the next Play and Test tone (in use: ", &out_name},
   };
   for (const auto& h : headings) {
      std::string text = static_cast<const char*>(devices_dialog[h.row].dp);
      EXPECT_EQ(text, naming_line(h.before, *h.name, "):", 82));
      // A shortened name fills the line to its last character, so the "):" after it still fits
      // within the 82.
      EXPECT_EQ(text.size(), 82u);
      EXPECT_NE(text.find(":end):"), std::string::npos);
   }
}

}  // namespace
