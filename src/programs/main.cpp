// Start-up and main flow.
#include "programs/main.h"

#include <algorithm>

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/alsa_devices.h"
#include "platform/alsa_input_driver.h"
#include "platform/version.h"
#include "platform/waits.h"
#include "platform/x11_background.h"
#include "platform/x11_window.h"
#include "programs/command_line.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "screen/loop.h"
#include "screen/screen_hooks.h"
#include "session/settings.h"
#include "sound/sound_device.h"
#include "sound/tell.h"

// The window's scale as the command line or QUORBLET_SCALE asked for it; 0
// lets the screen choose.
static int asked_scale = 0;
// The devices the command line named for this run ("" for none).
static std::string run_input_device, run_output_device;

// Shows the library's error text and ends the process with status -1.
static void fatal(void)
{
   allegro_message("%s\n", allegro_error);
   exit(-1);
}

// Whether a device can be opened for a direction; when not, a problem for
// the user that says what is used instead.
static bool usable(const std::string& name, bool capture, const std::string& instead)
{
   std::string why = probe_alsa_device(name.c_str(), capture);
   if (why.empty())
      return true;
   note_startup_problem(naming_line(capture ? "Cannot record from \"" : "Cannot play on \"", name, "\"",
                                    BOX_LINE_CHARS),
                        naming_line(why + "; using \"", instead, "\"", BOX_LINE_CHARS));
   return false;
}

// A device named on the command line is used for this run when it can be
// opened; otherwise the one kept in the settings stays.
static void take_for_run(const char* key, const std::string& name, bool capture)
{
   if (!name.empty() && usable(name, capture, setting(key)))
      set_setting_for_run(key, name);
}

// The device a setting names for a direction, or "default" when it cannot
// be opened.
static std::string usable_device(const char* key, bool capture)
{
   std::string name = setting(key);
   return name == "default" || usable(name, capture, "default") ? name : "default";
}

// The sound output and input, on the devices chosen, over the editor once
// it shows: a connection to the sound server takes longer than drawing the
// window. When they cannot be had the window goes back to the black it was
// before the editor, and the library's error text is shown as at any fatal
// start-up.
static void connect_sound(void)
{
   take_for_run(SETTING_INPUT_DEVICE, run_input_device, true);
   take_for_run(SETTING_OUTPUT_DEVICE, run_output_device, false);
   set_alsa_input_device(usable_device(SETTING_INPUT_DEVICE, true).c_str());
   set_output_device(usable_device(SETTING_OUTPUT_DEVICE, false).c_str());
   if (install_sound_services(true) == 0)
      return;
   clear_to_color(screen, makecol(0, 0, 0));
   background_frame_drawn();
   fatal();
}

void init(void)
{
   install_screen_hooks();
   // QUORBLET_OLD_WAITS=1 keeps the library's own background thread and
   // waits of a millisecond a pass, to measure the two against each other.
   const char* old = getenv("QUORBLET_OLD_WAITS");
   if (!(old && strcmp(old, "1") == 0))
      install_background_manager();
   // With no X display the library cannot initialise at all; allegro_error
   // is then empty and nothing after this point would work.
   if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
      fprintf(stderr, "quorblet: no display could be opened (is DISPLAY set?)\n");
      exit(-1);
   }

   int depth = desktop_color_depth();
   if (depth == 0)
      depth = 32;
   set_color_depth(depth);
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_W, WINDOW_H, 0, 0) != 0)
      fatal();
   x11_title_window("Quorblet");
   x11_dress_window();
   set_close_button_callback(editor_close_button);

   register_alsa_input_driver();
   // The sound is connected once the editor shows (connect_sound).
   editor_shown_hook = connect_sound;

   install_timer();
   install_keyboard();
   install_mouse();
   LOCK_VARIABLE(frame_counter);
   LOCK_FUNCTION(my_timer_handler);
   install_int(my_timer_handler, 250);
   // A window that cannot be enlarged stays as it is at scale 1.
   x11_scale_window(asked_scale ? asked_scale : x11_screen_scale());
   show_mouse(screen);
   hook_input_waits();
   set_idle_hook(release_unused_output);
}

void deinit(void)
{
   clear_keybuf();
}

int quorblet_main(int argc, char** argv)
{
   start_options options;
   std::string error;
   if (!parse_command_line(argc, argv, &options, &error)) {
      fprintf(stderr, "quorblet: %s\n%s", error.c_str(), usage_text());
      return 2;
   }
   if (options.help) {
      fputs(usage_text(), stdout);
      return 0;
   }
   if (options.version) {
      printf("quorblet %s\n", QUORBLET_VERSION);
      return 0;
   }
   asked_scale = options.scale;
   const char* env_scale = getenv("QUORBLET_SCALE");
   if (!asked_scale && env_scale && *env_scale) {
      asked_scale = parse_scale(env_scale);
      if (!asked_scale)
         fprintf(stderr, "quorblet: QUORBLET_SCALE takes a whole number from 1 to %d; the screen chooses\n",
                 MAX_SCALE);
   }
   set_start_files(options.files);
   std::string path = settings_path();
   std::string broken = load_settings(path);
   if (!broken.empty())
      note_startup_problem(naming_line("Settings not read: ", path, "", BOX_LINE_CHARS),
                           naming_line("", broken, "; the defaults are used", BOX_LINE_CHARS));
   run_input_device = options.input_device;
   run_output_device = options.output_device;
   init();
   editor_window();
   deinit();
   return 0;
}
