// The compressed sound file (Speex narrowband frames, each behind its
// 4-byte little-endian length) and the test tone.
#pragma once

#include <speex/speex_bits.h>

#include "sound/safe_save.h"

#include <stddef.h>
#include <stdio.h>

// Writes the buffer as a compressed sound file: one record per whole 160
// samples (4-byte little-endian length, then the Speex frame); a trailing
// partial frame is not written, except that a sound shorter than one frame
// becomes one frame, padded with silence (only a buffer of no whole Sample
// gives an empty file).
// When the name is not a regular file the saver may write (or the name of
// one yet to be made), shows the write alert before encoding anything. The
// whole file is encoded into memory first, then put under the name by
// safe_save (a new file renamed over the old one where nobody can tell the
// difference, the old file written in place otherwise; a symbolic link is
// followed). On a failure that left the old file as it was (no memory for
// the encoding, the file cannot be made or written in full) shows the write
// alert; on a failure after a write in place had begun shows an alert that
// says the old contents may be gone. The encoding reports its progress
// (sound/tell.h); when the user cancels it, nothing is written and no alert is
// shown. The buffer is not changed.
void write_buffer_to_file(const char* filename, char* buffer, int buffer_size);

// The alert of a save as write_buffer_to_file shows it, for writers of other
// formats: none after SAFE_SAVE_DONE, the write alert after
// SAFE_SAVE_UNTOUCHED (also for a name that safe_save_check refuses, or
// bytes that could not be made), the part-way alert after SAFE_SAVE_DAMAGED.
void save_result_alert(enum SAFE_SAVE_RESULT result);

// How many saves have put every byte under their name (SAFE_SAVE_DONE, as
// save_result_alert was told) since the program started.
extern int saves_done;

// Replaces *buffer and *buffer_size by the samples decoded from the file.
// When the path is not a readable regular file, shows the read alert and
// leaves both unchanged. Otherwise *buffer_size is 320 bytes for each record
// with frame bytes read, and *buffer holds exactly that many bytes: a new
// block that takes the place of the caller's (freed), or, when no record
// gave samples, the caller's block left as it was (a new block of 4 bytes
// when it was null). A record of length 0 holds no frame: it adds no
// samples and is not given to the decoder. The end of the file or a read
// error ends the reading quietly; a record cut short by it is decoded with
// zeros for its missing bytes, and a frame the decoder rejects gives 160
// Samples of silence. A file whose records are all of length 0 holds no
// sound: it gives no samples, with the alert "The file holds no sound". A
// record longer than 200 bytes or negative, a buffer that cannot grow for
// want of memory, or a file holding more frames than READ_BUFFER_LIMIT
// bytes take ends the reading with an alert, keeping the frames before
// it. Only when not even the 4 bytes can be had does *buffer stay null
// (with *buffer_size 0). The reading reports its progress in bytes of the
// file (sound/tell.h); when the user cancels it, it ends quietly there, as
// at the end of the file.
void read_buffer_from_file(const char* filename, char** buffer, int* buffer_size);

// Plays the four-note test tone once (full volume, centre, its own speed)
// and waits until it has ended, at most TEST_TONE_WAIT_MS: a tone still
// playing then marks the sound lost (sound_device.h) and is stopped. When the sample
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

// read_buffer_from_file with the largest buffer it builds as a parameter:
// `limit` bytes, rounded down to whole frames (at least one frame). A file
// with more frames than fit ends the reading there with the alert "The
// file holds more sound than a buffer can take: only its start was read".
void read_buffer_limited(const char* filename, char** buffer, int* buffer_size, int limit);

// The size in bytes to enlarge the reader's buffer to when it holds `size`
// bytes (a multiple of 320) and must take one more frame: at least size + 320,
// at most `limit` (a multiple of 320). Gives 0 when size + 320 would pass it.
int read_buffer_capacity(int size, int limit);

// How read_frames_file ended.
enum READ_FRAMES_RESULT {
   FRAMES_READ,       // the file was read to its end, or to a stop (READ_FRAMES.stop)
   FRAMES_CANCELLED,  // the user cancelled; what was read before is in the block
   FRAMES_NOT_OPENED, // not a readable regular file: the read alert was shown
   FRAMES_OTHER,      // the first 4 bytes are no record's length (0 to 200): another format, or none
};

// Why the reading of a file of records stopped before its end.
enum FRAMES_STOP {
   STOP_NONE,
   STOP_BROKEN,     // a length below 0 or above 200
   STOP_NO_MEMORY,  // the decoder or a larger block could not be had
   STOP_TOO_LONG,   // the limit was reached with records still to come
};

// What read_frames_file read.
typedef struct READ_FRAMES {
   char* block;           // the samples in a new heap block, null when none
   int size;              // their bytes: 320 for each record decoded
   long long whole;       // whole records with frame bytes read
   long long empty;       // records of length 0 read: no frame, no sound
   enum FRAMES_STOP stop; // why it ended early, STOP_NONE when it did not
   long long file_size;   // the file's size in bytes when it was opened, -1 when it was not
} READ_FRAMES;

// The alert text of a stop ("Broken record in file: only the part before
// it was read" and so on); null for STOP_NONE.
const char* frames_stop_text(enum FRAMES_STOP stop);

// Reads the file as the program's own format into a new block of at most
// `limit` bytes (as read_buffer_limited rounds it), streaming it once from
// its first byte, with the progress in bytes of the file. Decodes records
// as read_buffer_from_file does: records of length 0 are only counted, so
// a file that holds nothing but them gives no block at all, whatever its
// size, and memory is never taken for more than the frames with bytes.
// Shows the read alert for FRAMES_NOT_OPENED and nothing else: the caller
// says what a stop means. The caller frees got->block. Never touches the
// first buffer.
enum READ_FRAMES_RESULT read_frames_file(const char* filename, int limit, READ_FRAMES* got);

// ---------------------------------------------------------------- records

// How read_record found the next record of a file.
enum RECORD_READ {
   RECORD_WHOLE,       // a length from 0 to READ_DATA_SIZE and all of its frame bytes
   RECORD_CUT,         // a good length, but the file ended (or failed) inside the frame: the missing bytes are zeros
   RECORD_END,         // the file ended (or failed) where a record begins
   RECORD_CUT_LENGTH,  // the file ended (or failed) inside a length, after 1 to 3 of its bytes
   RECORD_BROKEN,      // a length below 0 or above READ_DATA_SIZE; no frame byte is read
};

// Reads the next record from fp, in two reads (the length, then the frame):
// its length into *numbytes and its frame bytes into data, which has room
// for READ_DATA_SIZE. Adds the bytes taken from the file to *taken.
enum RECORD_READ read_record(FILE* fp, unsigned char* data, int* numbytes, long long* taken);

// Passes over the records of length 0 that come next in fp, a regular
// file, at most `most` of them, reading ahead in large pieces; gives their
// number and adds their bytes to *taken. fp is left on the first byte after
// them. The end of the file, or a read error, ends them. Readers pass over
// EMPTY_RUN_PIECE at a time between two progress reports.
enum { EMPTY_RUN_PIECE = 1 << 14 };
long long skip_empty_records(FILE* fp, long long most, long long* taken);

// ---------------------------------------------------------------- frames

// One frame: 160 Samples, 320 bytes of a sound buffer. The writer lets a
// frame take at most 256 bytes; the reader takes records of 0 to 200.
enum { FRAME_SAMPLES = 160, FRAME_BYTES = 2 * FRAME_SAMPLES, WRITE_DATA_SIZE = 256, READ_DATA_SIZE = 200 };

// The codec of one file, in the order of its frames: each frame depends on
// the ones before it, so one state serves a whole file. The caller keeps it.
typedef struct FRAME_ENCODER {
   void* state;
   SpeexBits bits;
} FRAME_ENCODER;
typedef struct FRAME_DECODER {
   void* state;
   SpeexBits bits;
} FRAME_DECODER;

// Makes a narrowband encoder at quality 8, nothing else set. Gives 0, or
// -1 (with nothing to destroy) when libspeex has no memory for it.
int frame_encoder_init(FRAME_ENCODER* enc);
void frame_encoder_destroy(FRAME_ENCODER* enc);

// Encodes the 160 Samples at samples (any alignment) into data, which has
// room for WRITE_DATA_SIZE bytes, and gives their number: the bytes of the
// frame's record behind its length.
int encode_frame(FRAME_ENCODER* enc, const void* samples, unsigned char* data);

// Makes a narrowband decoder with perceptual enhancement on. Gives 0, or -1
// (with nothing to destroy) when libspeex has no memory for it.
int frame_decoder_init(FRAME_DECODER* dec);
void frame_decoder_destroy(FRAME_DECODER* dec);

// Decodes the numbytes (0 to READ_DATA_SIZE) bytes of one frame into 160
// Samples at samples (any alignment). Gives 0, or -1 when the decoder
// rejects the frame, which then gives 160 Samples of silence.
int decode_frame(FRAME_DECODER* dec, const unsigned char* data, int numbytes, void* samples);

// Encodes every whole frame of the buffer into a new heap block holding
// exactly the bytes of its compressed sound file, and sets *size to their
// number, reporting its progress in frames (sound/tell.h). Gives null (with
// *size 0) when the memory cannot be had or the user cancelled. A buffer of
// at least one Sample but less than one frame gives one frame, padded with
// silence; a buffer of no whole Sample gives a block of no bytes (not null).
unsigned char* encode_buffer(const char* buffer, int buffer_size, size_t* size);

// encode_buffer for exactly `frames` frames (none when negative): the
// Samples of the buffer, and silence (0x8000) past its end. Fails as
// encode_buffer does.
unsigned char* encode_frames(const char* buffer, int buffer_size, long long frames, size_t* size);

// Samples in the test tone, and its synthesis into out[0..TEST_TONE_LENGTH):
// four decaying sine notes entering one after another, as Samples.
enum { TEST_TONE_LENGTH = 36000, TEST_TONE_RATE = 44100 };
// The longest wait for the tone's end: its length and a second more.
enum { TEST_TONE_WAIT_MS = TEST_TONE_LENGTH * 1000 / TEST_TONE_RATE + 1000 };
void make_test_tone(unsigned short* out);
