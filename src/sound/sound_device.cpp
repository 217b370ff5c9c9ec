// The sound device: the library's output (its ALSA driver on the device
// chosen, or none) and the program's own input, installed again when the
// sound server went away, and the output removed while nothing sounds.
//
// Sound on Linux: Allegro's only digital driver here is ALSA, which plays but
// cannot record, and which must never be handed an input request (doing so
// after install_sound clobbers its output handle). So output goes through the
// library's ALSA driver, named explicitly, and input through the program's
// own capture driver (alsa_input_driver.cpp), registered before install_sound.
#include "sound/sound_device.h"

#include <algorithm>
#include <string>

#include <allegro.h>

#include "platform/alsa_input_driver.h"
#include "platform/waits.h"
#include "platform/x11_background.h"

static bool lost = false;
// Whether the library's ALSA output is installed (rather than none).
static bool output_up = false;
// When the output was first seen with nothing sounding (ms), or -1.
static double output_unused_since = -1;
static std::string output_device = "default";

// The output's periods and format as the user's own settings of the
// library name them (0 or less for none), read before the program's
// overrides hide them.
static int user_fragsize = -1, user_numfrags = -1, user_freq = 0, user_bits = 0;

// The settings of the library's ALSA output: its device, and the program's
// periods unless the user named a size or a count of them.
static std::string output_overrides(void)
{
   if (user_fragsize < 0) {
      user_fragsize = get_config_int("sound", "alsa_fragsize", 0);
      user_numfrags = get_config_int("sound", "alsa_numfrags", 0);
      user_freq = get_config_int("sound", "sound_freq", 0);
      user_bits = get_config_int("sound", "sound_bits", 0);
   }
   std::string device = output_device;
   device.erase(std::remove_if(device.begin(), device.end(), [](char c) { return c == '\n' || c == '\r'; }),
                device.end());
   std::string overrides = "[sound]\nalsa_device = " + device + "\n";
   // The sound goes out at the buffers' own rate, 16 bits (ALSA takes the
   // nearest rate it has): the mixer then does not convert it. It stays
   // stereo, the library's own choice: its driver overruns its memory when
   // it mixes in mono. Settings of the user's that name a rate or periods
   // (sized for the library's rate) keep the library's choices instead.
   if (user_fragsize <= 0 && user_numfrags <= 0) {
      int rate = user_freq > 0 ? user_freq : OUTPUT_RATE;
      if (user_freq <= 0)
         overrides += "sound_freq = " + std::to_string(OUTPUT_RATE) + "\n";
      if (user_bits <= 0)
         overrides += "sound_bits = 16\n";
      overrides += "alsa_fragsize = " + std::to_string(output_period_frames(rate)) + "\n";
      overrides += "alsa_numfrags = " + std::to_string(OUTPUT_PERIODS) + "\n";
   }
   return overrides;
}

// How often the installed output is fed: from the period that the driver
// took and the count that was asked for.
static unsigned int installed_feed_ms(void)
{
   int period = digi_driver && digi_driver->buffer_size ? digi_driver->buffer_size() : 0;
   int periods = user_numfrags > 0 ? user_numfrags : user_fragsize > 0 ? LIBRARY_OUTPUT_PERIODS : OUTPUT_PERIODS;
   return output_feed_ms(period, periods, get_mixer_frequency());
}

// The sound output (the library's ALSA driver, or none) and input (the
// program's own driver, registered by init). Returns 0, or -1 with the
// library's error text in allegro_error.
int install_sound_services(bool output)
{
   output_up = false;
   background_sound_output(false, 0);
   // The library's ALSA driver reads its device from the configuration
   // when it is installed. It goes in as an override held in memory: a
   // value set in the library's own configuration would be written back
   // at the end into allegro.cfg beside the program (/usr/bin).
   const std::string overrides = output_overrides();
   override_config_data(overrides.c_str(), (int)overrides.size());
   background_sound_functions(true);
   int installed = install_sound(output ? DIGI_ALSA : DIGI_NONE, MIDI_NONE, NULL);
   background_sound_functions(false);
   if (installed == -1)
      return -1;
   // The library plays each voice at half its level by default, so that a
   // few of them mixed together do not clip: a view playing alone would be
   // heard 6 dB under its file. Every voice plays at its full level instead;
   // the views' streams share it out between them when both play.
   set_volume_per_voice(0);
   output_up = output;
   background_sound_output(output, output ? installed_feed_ms() : 0);
   if (install_sound_input(DIGI_QUORBLET_ALSA_INPUT, MIDI_NONE) != 0)
      return -1;
   return 0;
}

// Whether a voice of the output is allocated: a stream (playing or held
// under a box) or a sample.
static bool voices_allocated(void)
{
   for (int v = 0; v < 256; v++)
      if (voice_check(v))
         return true;
   return false;
}

// The dialog loop's idle hook: an output that has sounded nothing for
// OUTPUT_LINGER_MS is removed (the input stays), unless the input records.
void release_unused_output(void)
{
   if (!output_up || lost || alsa_input_running() || voices_allocated()) {
      output_unused_since = -1;
      return;
   }
   double now = monotonic_ms();
   if (output_unused_since < 0)
      output_unused_since = now;
   else if (now - output_unused_since >= (double)OUTPUT_LINGER_MS) {
      output_unused_since = -1;
      open_sound(false);
   }
}

void mark_sound_lost(void)
{
   lost = true;
}

bool sound_lost(void)
{
   return lost;
}

// A freshly installed ALSA output is played by the sound server only once
// its stream has started, a few hundred milliseconds later; a voice started
// before that is mixed ahead and heard with a jump. So a silent sample
// plays until the mixer has taken OUTPUT_STARTED samples of it (the first
// fill of the driver's buffer is less), for at most OUTPUT_START_MS.
static void wait_until_output_plays(void)
{
   const int OUTPUT_STARTED = 2048, OUTPUT_START_MS = 1500;
   if (!digi_driver || digi_driver->id != DIGI_ALSA)
      return;
   SAMPLE* silence = create_sample(16, 0, 11025, 11025);
   if (!silence)
      return;
   unsigned short* data = (unsigned short*)silence->data;
   for (int i = 0; i < 11025; i++)
      data[i] = 0x8000;
   int voice = play_sample(silence, 0, 128, 1000, 1);
   double t0 = monotonic_ms();
   while (voice >= 0 && voice_get_position(voice) < OUTPUT_STARTED && monotonic_ms() - t0 < OUTPUT_START_MS)
      rest(5);
   destroy_sample(silence);
}

int open_sound(bool output)
{
   remove_sound();
   lost = install_sound_services(output) != 0;
   output_unused_since = -1;
   if (!lost && output)
      wait_until_output_plays();
   return lost ? -1 : 0;
}

int reopen_sound(void)
{
   return open_sound(true);
}

bool sound_output_up(void)
{
   return output_up && !lost;
}

void set_output_device(const char* name)
{
   output_device = name;
}

const char* current_output_device(void)
{
   return output_device.c_str();
}

