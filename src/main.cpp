// Start-up and main flow.
//
// Sound on Linux: Allegro's only digital driver here is ALSA, which plays but
// cannot record, and which must never be handed an input request (doing so
// after install_sound clobbers its output handle). So output goes through the
// library's ALSA driver, named explicitly, and input through the program's
// own capture driver (alsa_input_driver.cpp), registered before install_sound.
#include "main.h"

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "alsa_input_driver.h"
#include "command_line.h"
#include "editor.h"
#include "version.h"
#include "x11_window.h"

volatile int frame_counter = 0;

static bool lost = false;

// The window's scale as the command line or QUORBLET_SCALE asked for it; 0
// lets the screen choose.
static int asked_scale = 0;

void my_timer_handler(void)
{
   frame_counter = frame_counter + 1;
}
END_OF_FUNCTION(my_timer_handler)

// Shows the library's error text and ends the process with status -1.
static void fatal(void)
{
   allegro_message("%s\n", allegro_error);
   exit(-1);
}

// The sound output (the library's ALSA driver) and input (the program's
// own driver, registered by init). Returns 0, or -1 with the library's error
// text in allegro_error.
static int install_sound_services(void)
{
   if (install_sound(DIGI_ALSA, MIDI_NONE, NULL) == -1)
      return -1;
   if (install_sound_input(DIGI_QUORBLET_ALSA_INPUT, MIDI_NONE) != 0)
      return -1;
   return 0;
}

void mark_sound_lost(void)
{
   lost = true;
}

bool sound_lost(void)
{
   return lost;
}

int reopen_sound(void)
{
   remove_sound();
   lost = install_sound_services() != 0;
   return lost ? -1 : 0;
}

void init(void)
{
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
   set_window_title("Quorblet");
   x11_dress_window();
   set_close_button_callback(editor_close_button);

   register_alsa_input_driver();
   if (install_sound_services() != 0)
      fatal();

   install_timer();
   install_keyboard();
   install_mouse();
   LOCK_VARIABLE(frame_counter);
   LOCK_FUNCTION(my_timer_handler);
   install_int(my_timer_handler, 250);
   // A window that cannot be enlarged stays as it is at scale 1.
   x11_scale_window(asked_scale ? asked_scale : x11_screen_scale());
   show_mouse(screen);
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
   init();
   editor_window();
   deinit();
   return 0;
}
