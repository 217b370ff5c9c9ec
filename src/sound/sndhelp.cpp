// The compressed sound file and the test tone.
//
// A compressed sound file is nothing but frame records, back to back: a
// 4-byte little-endian signed length, then that many bytes of one Speex
// narrowband frame (quality 8) standing for 160 samples. One codec state
// serves a whole file, so the frames depend on the ones before them.
#include "sound/sndhelp.h"

#include <chrono>
#include <thread>

#include "sound/safe_save.h"

#include <allegro.h>
#include <speex/speex.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sound/sound_device.h"
#include "sound/tell.h"

enum { QUALITY = 8 };

// The reader's limit holds whole frames, and no further frame fits in an int.
static_assert((int)READ_BUFFER_LIMIT % (int)FRAME_BYTES == 0 && (int)READ_BUFFER_LIMIT > INT_MAX - (int)FRAME_BYTES);

static void write_alert(void)
{
   tell_alert("Error", "", "Couldn't write to file or file in use by another application");
}

static void read_alert(void)
{
   tell_alert("Error", "", "Couldn't open file or file in use by another application");
}

// ---------------------------------------------------------------- conversions

float sample_to_codec(unsigned short sample)
{
   return (float)((int)sample - 32768);
}

unsigned short codec_to_sample(float value)
{
   // Only values whose truncation fits in 32 bits may be converted; the test
   // is false for NaN as well.
   if (!(value > -2147483649.0 && value < 2147483648.0))
      return 0x8000;
   unsigned int low = (unsigned int)(int)value & 0xFFFF;
   return (unsigned short)(low ^ 0x8000);
}

static void put_le32(unsigned char* p, int value)
{
   unsigned int u = (unsigned int)value;
   p[0] = (unsigned char)u;
   p[1] = (unsigned char)(u >> 8);
   p[2] = (unsigned char)(u >> 16);
   p[3] = (unsigned char)(u >> 24);
}

static int get_le32(const unsigned char* p)
{
   return (int)((unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 |
                (unsigned int)p[3] << 24);
}

// ---------------------------------------------------------------- frames

int frame_encoder_init(FRAME_ENCODER* enc)
{
   enc->state = speex_encoder_init(&speex_nb_mode);
   if (!enc->state)
      return -1;
   int tmp = QUALITY;
   speex_encoder_ctl(enc->state, SPEEX_SET_QUALITY, &tmp);
   speex_bits_init(&enc->bits);
   return 0;
}

void frame_encoder_destroy(FRAME_ENCODER* enc)
{
   speex_encoder_destroy(enc->state);
   speex_bits_destroy(&enc->bits);
}

int encode_frame(FRAME_ENCODER* enc, const void* samples, unsigned char* data)
{
   unsigned short in[FRAME_SAMPLES];
   float input[FRAME_SAMPLES];
   memcpy(in, samples, sizeof in);
   for (int i = 0; i < FRAME_SAMPLES; i++)
      input[i] = sample_to_codec(in[i]);
   speex_bits_reset(&enc->bits);
   speex_encode(enc->state, input, &enc->bits);
   return speex_bits_write(&enc->bits, (char*)data, WRITE_DATA_SIZE);
}

int frame_decoder_init(FRAME_DECODER* dec)
{
   dec->state = speex_decoder_init(&speex_nb_mode);
   if (!dec->state)
      return -1;
   int tmp = 1;
   speex_decoder_ctl(dec->state, SPEEX_SET_ENH, &tmp);
   speex_bits_init(&dec->bits);
   return 0;
}

void frame_decoder_destroy(FRAME_DECODER* dec)
{
   speex_decoder_destroy(dec->state);
   speex_bits_destroy(&dec->bits);
}

int decode_frame(FRAME_DECODER* dec, const unsigned char* data, int numbytes, void* samples)
{
   float output[FRAME_SAMPLES];
   unsigned short out[FRAME_SAMPLES];
   speex_bits_read_from(&dec->bits, (const char*)data, numbytes);
   int rejected = speex_decode(dec->state, &dec->bits, output) != 0;
   for (int i = 0; i < FRAME_SAMPLES; i++)
      out[i] = rejected ? 0x8000 : codec_to_sample(output[i]);
   memcpy(samples, out, sizeof out);
   return rejected ? -1 : 0;
}

// ---------------------------------------------------------------- writing

unsigned char* encode_frames(const char* buffer, int buffer_size, long long frames, size_t* size)
{
   *size = 0;
   long long have = buffer_size > 0 ? buffer_size / 2 : 0;  // whole Samples in the buffer
   if (frames < 0)
      frames = 0;
   // About 42 bytes a record at quality 8; the block grows by half when a
   // record of the longest kind might not fit.
   size_t capacity = (size_t)frames * 48 + 4 + WRITE_DATA_SIZE;
   unsigned char* out = (unsigned char*)malloc(capacity);
   FRAME_ENCODER enc;
   if (!out || frame_encoder_init(&enc) != 0) {
      free(out);
      return NULL;
   }
   size_t used = 0;
   for (long long f = 0; f < frames; f++) {
      if (f % PROGRESS_FRAMES == 0 && tell_progress(f, frames)) {
         free(out);
         out = NULL;
         break;
      }
      if (capacity - used < 4 + WRITE_DATA_SIZE) {
         size_t grown = capacity + capacity / 2;
         unsigned char* bigger = (unsigned char*)realloc(out, grown);
         if (!bigger) {
            free(out);
            out = NULL;
            break;
         }
         out = bigger;
         capacity = grown;
      }
      long long at = f * FRAME_SAMPLES;
      unsigned short padded[FRAME_SAMPLES];
      const void* from = padded;
      if (at + FRAME_SAMPLES <= have)
         from = buffer + (size_t)at * 2;
      else {
         // Past the buffer's end the sound goes on in silence.
         for (int i = 0; i < FRAME_SAMPLES; i++)
            padded[i] = 0x8000;
         if (at < have)
            memcpy(padded, buffer + (size_t)at * 2, (size_t)(have - at) * 2);
      }
      int numbytes = encode_frame(&enc, from, out + used + 4);
      put_le32(out + used, numbytes);
      used += 4 + (size_t)numbytes;
   }
   frame_encoder_destroy(&enc);
   if (out)
      *size = used;
   return out;
}

unsigned char* encode_buffer(const char* buffer, int buffer_size, size_t* size)
{
   // Every whole frame; a sound shorter than one frame becomes one frame
   // rather than an empty file.
   int samples = buffer_size > 0 ? buffer_size / 2 : 0;
   int frames = samples / FRAME_SAMPLES;
   if (frames == 0 && samples > 0)
      frames = 1;
   return encode_frames(buffer, buffer_size, frames, size);
}

void write_buffer_to_file(const char* filename, char* buffer, int buffer_size)
{
   // A FIFO, a device or a file we may not write is refused before an hour
   // of sound is encoded for it.
   if (safe_save_check(filename) != 0) {
      write_alert();
      return;
   }
   size_t size;
   unsigned char* file = encode_buffer(buffer, buffer_size, &size);
   if (!file) {
      if (!tell_cancelled())
         tell_alert("Error", "", "Not enough memory to encode the sound: nothing was written");
      return;
   }
   SAFE_SAVE_RESULT result = safe_save(filename, file, size);
   free(file);
   save_result_alert(result);
}

int saves_done = 0;

void save_result_alert(enum SAFE_SAVE_RESULT result)
{
   if (result == SAFE_SAVE_DONE)
      saves_done++;
   if (result == SAFE_SAVE_UNTOUCHED)
      write_alert();
   else if (result == SAFE_SAVE_DAMAGED)
      tell_alert("Error", "", "Writing the file failed part way: its old contents may be gone");
}

// ---------------------------------------------------------------- reading

int read_buffer_capacity(int size, int limit)
{
   long long want = (long long)size + FRAME_BYTES;
   if (want > limit)
      return 0;
   // Grow by a quarter, in whole frames, so that a long file costs few
   // enlargements and the trim at the end gives back little.
   long long grown = (long long)size + size / 4 / FRAME_BYTES * FRAME_BYTES;
   if (grown < want)
      grown = want;
   if (grown > limit)
      grown = limit;
   return (int)grown;
}

enum RECORD_READ read_record(FILE* fp, unsigned char* data, int* numbytes, long long* taken)
{
   unsigned char length[4];
   size_t got = fread(length, 1, 4, fp);
   *taken += (long long)got;
   if (got < 4)
      return got == 0 ? RECORD_END : RECORD_CUT_LENGTH;
   *numbytes = get_le32(length);
   if (*numbytes < 0 || *numbytes > READ_DATA_SIZE)
      return RECORD_BROKEN;
   got = fread(data, 1, (size_t)*numbytes, fp);
   *taken += (long long)got;
   memset(data + got, 0, (size_t)*numbytes - got);
   return got < (size_t)*numbytes ? RECORD_CUT : RECORD_WHOLE;
}

// How many bytes at p, of n, are zero before the first that is not.
static size_t zero_prefix(const unsigned char* p, size_t n)
{
   static const unsigned char zeros[4096] = {0};
   size_t k = 0;
   while (n - k >= sizeof zeros && memcmp(p + k, zeros, sizeof zeros) == 0)
      k += sizeof zeros;
   while (k < n && p[k] == 0)
      k++;
   return k;
}

long long skip_empty_records(FILE* fp, long long most, long long* taken)
{
   unsigned char chunk[1 << 16];
   long long skipped = 0;
   while (skipped < most) {
      off_t at = ftello(fp);
      size_t want = (size_t)std::min<long long>(sizeof chunk / 4, most - skipped) * 4;
      size_t got = fread(chunk, 1, want, fp);
      size_t records = zero_prefix(chunk, got) / 4;
      skipped += (long long)records;
      *taken += 4 * (long long)records;
      if (records * 4 < got) {
         // Something else follows: the next read starts on it.
         if (at >= 0)
            fseeko(fp, at + (off_t)(records * 4), SEEK_SET);
         break;
      }
      if (got < want)
         break;
   }
   return skipped;
}

const char* frames_stop_text(enum FRAMES_STOP stop)
{
   switch (stop) {
   case STOP_BROKEN:
      return "Broken record in file: only the part before it was read";
   case STOP_NO_MEMORY:
      return "Not enough memory: only the start of the file was read";
   case STOP_TOO_LONG:
      return "The file holds more sound than a buffer can take: only its start was read";
   default:
      return NULL;
   }
}

// The block a reading builds, and the decoder it decodes with.
struct frames_block {
   FRAME_DECODER* dec;
   READ_FRAMES* got;
   int capacity;  // bytes of got->block
   int limit;
};

// Decodes one record's frame onto the end of the block. Gives false, with
// the stop set, when the limit is reached or the block cannot grow.
static bool add_frame(frames_block* b, const unsigned char* data, int numbytes)
{
   READ_FRAMES* got = b->got;
   // got->size is at most the limit, so the difference cannot overflow.
   if (got->size > b->limit - FRAME_BYTES) {
      got->stop = STOP_TOO_LONG;
      return false;
   }
   if (got->size > b->capacity - FRAME_BYTES) {
      int grown = read_buffer_capacity(got->size, b->limit);
      char* bigger = (char*)realloc(got->block, (unsigned int)grown);
      if (!bigger) {
         got->stop = STOP_NO_MEMORY;
         return false;
      }
      got->block = bigger;
      b->capacity = grown;
   }
   decode_frame(b->dec, data, numbytes, got->block + got->size);
   got->size += FRAME_BYTES;
   return true;
}

// Reads fp's records into the block until its end, a stop or a Cancel.
static enum READ_FRAMES_RESULT read_frames(FILE* fp, long long file_size, frames_block* b)
{
   READ_FRAMES* got = b->got;
   long long consumed = 0;  // bytes of the file taken so far, for the progress
   long long report = 0;    // the record at which the progress is reported next
   for (long long record = 0;; record++) {
      if (record >= report) {
         if (tell_progress(consumed, file_size))
            return FRAMES_CANCELLED;
         report = record + PROGRESS_FRAMES;
      }
      unsigned char data[READ_DATA_SIZE];
      int numbytes = 0;
      enum RECORD_READ r = read_record(fp, data, &numbytes, &consumed);
      if (r == RECORD_END || r == RECORD_CUT_LENGTH)
         break;  // the record adds nothing
      if (r == RECORD_BROKEN) {
         if (record == 0)
            return FRAMES_OTHER;
         got->stop = STOP_BROKEN;
         break;
      }
      if (numbytes == 0) {
         // A record of length 0 holds no frame and adds no sound (nor
         // memory): a run of them, perhaps gigabytes of zeros, is counted a
         // piece at a time between progress reports. The decoder never
         // sees them.
         long long run = 1 + skip_empty_records(fp, EMPTY_RUN_PIECE, &consumed);
         got->empty += run;
         record += run - 1;
         continue;
      }
      if (r == RECORD_WHOLE)
         got->whole++;
      if (!add_frame(b, data, numbytes))
         return FRAMES_READ;
      if (r == RECORD_CUT)
         break;  // the file ended (or failed) inside this frame
   }
   return FRAMES_READ;
}

enum READ_FRAMES_RESULT read_frames_file(const char* filename, int limit, READ_FRAMES* got)
{
   *got = READ_FRAMES{NULL, 0, 0, 0, STOP_NONE, -1};
   limit = limit / FRAME_BYTES * FRAME_BYTES;
   if (limit < FRAME_BYTES)
      limit = FRAME_BYTES;
   // fopen takes a folder too, whose every read then fails.
   struct stat st;
   FILE* fp = stat(filename, &st) == 0 && S_ISREG(st.st_mode) ? fopen(filename, "rb") : NULL;
   if (!fp) {
      read_alert();
      return FRAMES_NOT_OPENED;
   }
   got->file_size = (long long)st.st_size;
   FRAME_DECODER dec;
   enum READ_FRAMES_RESULT r = FRAMES_READ;
   if (frame_decoder_init(&dec) != 0)
      got->stop = STOP_NO_MEMORY;
   else {
      frames_block b = {&dec, got, 0, limit};
      r = read_frames(fp, (long long)st.st_size, &b);
      frame_decoder_destroy(&dec);
      if (b.capacity > got->size) {
         char* trimmed = (char*)realloc(got->block, (unsigned int)got->size);
         if (trimmed)
            got->block = trimmed;
      }
   }
   fclose(fp);
   return r;
}

void read_buffer_from_file(const char* filename, char** buffer, int* buffer_size)
{
   read_buffer_limited(filename, buffer, buffer_size, READ_BUFFER_LIMIT);
}

void read_buffer_limited(const char* filename, char** buffer, int* buffer_size, int limit)
{
   READ_FRAMES got;
   enum READ_FRAMES_RESULT r = read_frames_file(filename, limit, &got);
   if (r == FRAMES_NOT_OPENED)
      return;
   // The old samples are given up from here on, whatever the file holds.
   if (got.block) {
      free(*buffer);
      *buffer = got.block;
      *buffer_size = got.size;
   } else {
      *buffer_size = 0;
      if (!*buffer)
         *buffer = (char*)malloc(4);
   }
   const char* text = frames_stop_text(r == FRAMES_OTHER ? STOP_BROKEN : got.stop);
   if (!*buffer)
      text = frames_stop_text(STOP_NO_MEMORY);
   else if (got.empty > 0 && got.size == 0 && got.stop != STOP_NO_MEMORY)
      text = "The file holds no sound";
   if (text)
      tell_alert("Error", "", text);
}

// ---------------------------------------------------------------- test tone

// The notes' phase steps in radians per sample at 44100 Hz (pi/60, pi/50,
// pi/40 and pi/30 as the nearest floats: 367.5, 441, 551.25 and 735 Hz).
static constexpr float NOTE_FACTOR[4] = {
   std::bit_cast<float>(0x3D567750u), std::bit_cast<float>(0x3D80ADFDu),
   std::bit_cast<float>(0x3DA0D97Cu), std::bit_cast<float>(0x3DD67750u),
};
static_assert(NOTE_FACTOR[0] == 0.05235988f && NOTE_FACTOR[1] == 0.06283186f &&
              NOTE_FACTOR[2] == 0.07853982f && NOTE_FACTOR[3] == 0.10471976f);
// The sample after which each note sounds (note 0 sounds from the first).
static const unsigned int NOTE_BEGIN[4] = {0, 5000, 10000, 15000};

void make_test_tone(unsigned short* out)
{
   float amp[4] = {8000.0f, 8000.0f, 8000.0f, 8000.0f};
   for (unsigned int i = 0; i < TEST_TONE_LENGTH; i++) {
      unsigned short s = 0;
      for (int k = 0; k < 4; k++) {
         if (k > 0 && i <= NOTE_BEGIN[k])
            continue;
         // Each note is truncated on its own, then added in 16 bits.
         int value = (int)(sin((double)i * NOTE_FACTOR[k]) * amp[k]);
         s = (unsigned short)(s + value);
         amp[k] = (float)(amp[k] * 0.9997);
      }
      out[i] = s ^ 0x8000;
   }
}

static long long monotonic_ms(void)
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void play_test_tone(void)
{
   SAMPLE* smp = create_sample(16, 0, TEST_TONE_RATE, TEST_TONE_LENGTH);
   if (!smp) {
      allegro_message("couldn't create sample buffer!");
      return;
   }
   make_test_tone((unsigned short*)smp->data);
   int voice = play_sample(smp, 255, 128, 1000, 0);
   if (voice < 0) {
      allegro_message("no voices available!");
   } else {
      // A voice that outlasts the tone by the margin plays on an output that
      // no longer advances (its sound server has gone): the wait ends, and
      // the sound counts as lost, to be opened again before the next sound.
      // It looks every 5 ms rather than spinning the processor for the
      // tone's two seconds.
      long long deadline = monotonic_ms() + TEST_TONE_WAIT_MS;
      while (voice_get_position(voice) >= 0) {
         if (monotonic_ms() > deadline) {
            mark_sound_lost();
            break;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
   }
   // Destroying the sample also ends a voice that still plays it.
   destroy_sample(smp);
}
