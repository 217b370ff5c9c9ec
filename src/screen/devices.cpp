// The "Sound devices" box.
#include "screen/devices.h"

#include "platform/alsa_input_driver.h"
#include "screen/boxes.h"
#include "screen/dialog_records.h"
#include "screen/nested.h"
#include "screen/playback.h"
#include "session/settings.h"
#include "sound/sound_device.h"
#include "sound/tell.h"

// The characters of a line that the box's 680-pixel lists and headings show
// whole (8 pixels a character, the list's margins and scroll bar left out),
// and the most of them a device's name takes in a list's line, so that the
// start of its description still shows.
enum { DEVICE_BOX_CHARS = 82, DEVICE_NAME_CHARS = 60 };

// What each list shows while the box is open, and the heading over it
// (rows DEV_INPUT_LABEL and DEV_OUTPUT_LABEL), which names the device in use.
static std::vector<DEVICEHINT> inputs, outputs;
static std::vector<std::string> input_lines, output_lines;
static std::string input_heading, output_heading;

static char* list_item(std::vector<std::string>& lines, int index, int* list_size)
{
   if (index < 0) {
      *list_size = (int)lines.size();
      return NULL;
   }
   return const_cast<char*>(lines[(size_t)index].c_str());
}

static char* input_item(int index, int* list_size)
{
   return list_item(input_lines, index, list_size);
}

static char* output_item(int index, int* list_size)
{
   return list_item(output_lines, index, list_size);
}

DIALOG devices_dialog[DEV_ROWS] = {
   /* proc              x    y    w    h    fg bg key flags   d1 d2 dp                    dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   700, 380, 0, 0, 0,  0,      0, 0, NULL,                 NULL, NULL },
   { d_ctext_proc,      10,  10,  680, 10,  0, 0, 0,  0,      0, 0, TEXT("Sound devices"), NULL, NULL },
   { d_text_proc,       10,  30,  680, 10,  0, 0, 0,  0,      0, 0, NULL,                 NULL, NULL },
   { d_spaced_list_proc, 10, 42,  680, 140, 0, 0, 0,  0,      0, 0, FUNC(input_item),     NULL, NULL },
   { d_text_proc,       10,  192, 680, 10,  0, 0, 0,  0,      0, 0, NULL,                 NULL, NULL },
   { d_spaced_list_proc, 10, 204, 680, 140, 0, 0, 0,  0,      0, 0, FUNC(output_item),    NULL, NULL },
   { d_button_proc,     220, 352, 100, 20,  0, 0, 0,  D_EXIT, 0, 0, TEXT("OK"),           NULL, NULL },
   { d_button_proc,     380, 352, 100, 20,  0, 0, 0,  D_EXIT, 0, 0, TEXT("Cancel"),       NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0, 0, NULL,                 NULL, NULL },
};

std::vector<DEVICEHINT> (*device_hints)(bool capture) = alsa_device_hints;

std::vector<DEVICEHINT> device_list(const std::vector<DEVICEHINT>& hints, const std::string& in_use)
{
   std::vector<DEVICEHINT> out;
   auto listed = [&out](const std::string& name) {
      for (const DEVICEHINT& h : out)
         if (h.name == name)
            return true;
      return false;
   };
   for (const DEVICEHINT& h : hints)
      if (h.name == "default" && !listed(h.name))
         out.push_back(h);
   if (out.empty())
      out.push_back({"default", "ALSA's default device"});
   for (const DEVICEHINT& h : hints)
      if (!listed(h.name))
         out.push_back(h);
   if (!listed(in_use))
      out.push_back({in_use, ""});
   return out;
}

std::string device_line(const DEVICEHINT& h, bool in_use)
{
   std::string line = (in_use ? "* " : "  ") + shorten_text(h.name, DEVICE_NAME_CHARS);
   if (!h.description.empty())
      line += "  " + h.description;
   return line;
}

// Fills a list from ALSA's hints, its row's selection on the device in use.
static void fill_list(DIALOG* row, bool capture, const char* in_use, std::vector<DEVICEHINT>* devices,
                      std::vector<std::string>* lines)
{
   *devices = device_list(device_hints(capture), in_use);
   lines->clear();
   row->d1 = row->d2 = 0;
   for (size_t i = 0; i < devices->size(); i++) {
      bool used = (*devices)[i].name == in_use;
      lines->push_back(device_line((*devices)[i], used));
      if (used)
         row->d1 = (int)i;
   }
   // The device in use in sight.
   int visible = (row->h - 4) / text_height(font);
   if (row->d1 >= visible)
      row->d2 = row->d1 - visible + 1;
}

// Keeps a choice in the settings; tells the user when it cannot be kept.
static void keep(const char* key, const std::string& name)
{
   std::string why = change_setting(key, name);
   if (!why.empty())
      nested_alert("The choice is not kept for the next run", "", why.c_str(), "Ok", NULL, 0, 0);
}

std::string choose_input_device(const std::string& name)
{
   if (name == alsa_input_device())
      return "";
   std::string why = probe_alsa_device(name.c_str(), true);
   if (!why.empty())
      return why;
   set_alsa_input_device(name.c_str());
   keep(SETTING_INPUT_DEVICE, name);
   return "";
}

std::string choose_output_device(const std::string& name)
{
   std::string old = current_output_device();
   if (name == old)
      return "";
   std::string why = probe_alsa_device(name.c_str(), false);
   if (!why.empty())
      return why;
   // Opened anew as a lost sound is: the views that play go on, there.
   set_output_device(name.c_str());
   mark_sound_lost();
   if (!sound_ready()) {
      set_output_device(old.c_str());
      sound_ready();
      return "the sound output cannot be opened on it";
   }
   keep(SETTING_OUTPUT_DEVICE, name);
   return "";
}

// Applies one list's choice; a device that cannot be had is told of.
static void apply_choice(const std::vector<DEVICEHINT>& devices, int index, bool capture)
{
   if (index < 0 || index >= (int)devices.size())
      return;
   const std::string& name = devices[(size_t)index].name;
   std::string why = capture ? choose_input_device(name) : choose_output_device(name);
   if (why.empty())
      return;
   std::string heading =
      naming_line(capture ? "Cannot record from \"" : "Cannot play on \"", name, "\"", BOX_LINE_CHARS);
   std::string still =
      naming_line(why + (capture ? "; still recording from \"" : "; still playing on \""),
                  capture ? alsa_input_device() : current_output_device(), "\"", BOX_LINE_CHARS);
   nested_alert(heading.c_str(), "", still.c_str(), "Ok", NULL, 0, 0);
}

int sound_devices(void)
{
   input_heading =
      naming_line("Record from, at the next Start (in use: ", alsa_input_device(), "):", DEVICE_BOX_CHARS);
   output_heading = naming_line("Play on, at the next Play and Test tone (in use: ", current_output_device(), "):",
                                 DEVICE_BOX_CHARS);
   devices_dialog[DEV_INPUT_LABEL].dp = const_cast<char*>(input_heading.c_str());
   devices_dialog[DEV_OUTPUT_LABEL].dp = const_cast<char*>(output_heading.c_str());
   fill_list(&devices_dialog[DEV_INPUT_LIST], true, alsa_input_device(), &inputs, &input_lines);
   fill_list(&devices_dialog[DEV_OUTPUT_LIST], false, current_output_device(), &outputs, &output_lines);
   centre_dialog(devices_dialog);
   init_dialog_colors(devices_dialog);
   int ret = nested_popup_dialog(devices_dialog, DEV_INPUT_LIST);
   if (ret == DEV_OK) {
      apply_choice(inputs, devices_dialog[DEV_INPUT_LIST].d1, true);
      apply_choice(outputs, devices_dialog[DEV_OUTPUT_LIST].d1, false);
   }
   return D_O_K;
}
