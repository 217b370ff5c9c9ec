// The compressed sound file (Speex narrowband frames, each behind its
// 4-byte little-endian length) and the test tone.
#pragma once

// Writes the buffer as a compressed sound file: one record per whole 160
// samples (4-byte little-endian length, then the Speex frame); a trailing
// partial frame is not written, so less than 320 bytes give an empty file.
// The records go to a new file in the same folder, which replaces the named
// one (through a symbolic link: the file it points at) only once all of it
// was written, synced and closed; an existing file keeps its permission
// bits. On any failure (the name is not a writable regular file or cannot be
// created, a write, the sync, the close or the rename fails) shows the write
// alert and removes the new file: the file that stood under that name before
// is left as it was. The buffer is not changed.
void write_buffer_to_file(const char* filename, char* buffer, int buffer_size);

// Replaces *buffer and *buffer_size by the samples decoded from the file.
// When the path is not a readable regular file, shows the read alert and
// leaves both unchanged. Otherwise *buffer_size is 320 bytes for each record
// read, and *buffer holds exactly that many bytes: the caller's block,
// resized (left as it was when no record was read), or a new block of 4
// bytes when it was null. The end of the file or a read error ends the
// reading quietly; a record cut short by it is decoded with zeros for its
// missing bytes, and a frame the decoder rejects gives 160 Samples of
// silence. A record longer than 200 bytes or negative, or a buffer that
// cannot grow (no memory, or READ_BUFFER_LIMIT reached), ends the reading
// with an alert, keeping the records before it. Only when not even the 4
// bytes can be had does *buffer stay null (with *buffer_size 0).
void read_buffer_from_file(const char* filename, char** buffer, int* buffer_size);

// Plays the four-note test tone once (full volume, centre, its own speed)
// and waits until it has ended, at most TEST_TONE_WAIT_MS: a tone still
// playing then marks the sound lost (main.h) and is stopped. When the sample
// cannot be made or no voice is free, says so with allegro_message and
// returns; touches no sound buffer.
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

// Samples in the test tone, and its synthesis into out[0..TEST_TONE_LENGTH):
// four decaying sine notes entering one after another, as Samples.
enum { TEST_TONE_LENGTH = 36000, TEST_TONE_RATE = 44100 };
// The longest wait for the tone's end: its length and a second more.
enum { TEST_TONE_WAIT_MS = TEST_TONE_LENGTH * 1000 / TEST_TONE_RATE + 1000 };
void make_test_tone(unsigned short* out);
