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
#include "editor.h"

volatile int frame_counter = 0;

static bool lost = false;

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
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 800, 600, 0, 0) != 0)
      fatal();
   set_window_title("Quorblet");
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
   show_mouse(screen);
}

void deinit(void)
{
   clear_keybuf();
}

int quorblet_main(void)
{
   init();
   editor_window();
   deinit();
   return 0;
}
