// The compressed sound file (Speex narrowband frames, each behind its
// 4-byte little-endian length) and the test tone.
#pragma once

// Writes the buffer as a compressed sound file: one record per whole 160
// samples; a trailing partial frame is not written. On any failure (the file
// cannot be created, a write or the close fails) shows the write alert; the
// file that stood under that name before is then left as it was.
void write_buffer_to_file(const char* filename, char* buffer, int buffer_size);

// Replaces *buffer and *buffer_size by the samples decoded from the file.
// When the path is not a readable regular file, shows the read alert and
// leaves both unchanged. Otherwise *buffer is never null afterwards and holds
// exactly *buffer_size bytes; a broken record ends the reading with an alert,
// keeping the records before it.
void read_buffer_from_file(const char* filename, char** buffer, int* buffer_size);

// Plays the four-note test tone once and waits until it has ended. Reports
// a failure with allegro_message; touches no sound buffer.
void play_test_tone(void);

// Pure helpers, also used by the tests and benchmarks.

// A Sample (unsigned 16-bit, 0x8000 silence) as the encoder's float.
float sample_to_codec(unsigned short sample);

// A decoder float as a Sample: truncated toward zero, low 16 bits, top bit
// inverted, no clamping; NaN and values beyond 32 bits give 0x8000.
unsigned short codec_to_sample(float value);

// The largest buffer the reader builds: the most whole frames of 320 bytes
// that fit in an int.
enum { READ_BUFFER_LIMIT = 2147483647 / 320 * 320 };

// The size in bytes to enlarge the reader's buffer to when it holds `size`
// bytes (a multiple of 320) and must take one more frame: at least size + 320,
// at most READ_BUFFER_LIMIT. Gives 0 when size + 320 would pass that limit.
int read_buffer_capacity(int size);

// Samples in the test tone, and the synthesis into out[0..TEST_TONE_LENGTH).
enum { TEST_TONE_LENGTH = 36000, TEST_TONE_RATE = 44100 };
void make_test_tone(unsigned short* out);
