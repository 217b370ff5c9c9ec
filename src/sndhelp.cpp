// The compressed sound file and the test tone (not written yet).
#include "sndhelp.h"

void write_buffer_to_file(const char*, char*, int) {}
void read_buffer_from_file(const char*, char**, int*) {}
void play_test_tone(void) {}
float sample_to_codec(unsigned short sample) { return (float)((int)sample - 32768); }
unsigned short codec_to_sample(float) { return 0x8000; }
void make_test_tone(unsigned short*) {}
