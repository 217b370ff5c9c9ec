// A generated hour of sound input for the benchmarks that run the capture
// object: read_sound_input, start_sound_input and stop_sound_input defined
// here, in place of the library's, hand out the blocks of `source` (which
// the program fills) as fast as they are asked for. Include it in one file
// of a program only.
#pragma once

#include <allegro.h>

#include <cstring>

#include "platform/alsa_input_driver.h"

static const int BLOCK = ALSA_INPUT_BLOCK_SAMPLES;
static const long long BLOCKS = 39690000LL / BLOCK;  // one hour at 11025 Hz
static long long handed = 0;
static unsigned short* source;

int read_sound_input(void* out)
{
   if (handed >= BLOCKS)
      return 0;
   memcpy(out, source + handed * BLOCK, BLOCK * 2);
   handed++;
   return 1;
}

int start_sound_input(int, int, int)
{
   return BLOCK * 2;
}

void stop_sound_input(void) {}
