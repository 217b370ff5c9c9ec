// The compressed sound file and the test tone.
//
// A compressed sound file is nothing but frame records, back to back: a
// 4-byte little-endian signed length, then that many bytes of one Speex
// narrowband frame (quality 8) standing for 160 samples. One codec state
// serves a whole file, so the frames depend on the ones before them.
#include "sndhelp.h"

#include <allegro.h>
#include <speex/speex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "main.h"
#include "nested.h"

enum {
   FRAME_SAMPLES = 160,
   FRAME_BYTES = 2 * FRAME_SAMPLES,  // one frame's samples in a sound buffer
   WRITE_DATA_SIZE = 256,            // the most the writer lets a frame take
   READ_DATA_SIZE = 200,             // the longest frame the reader takes
   QUALITY = 8,
};

// The reader's limit holds whole frames, and no further frame fits in an int.
static_assert(READ_BUFFER_LIMIT % 320 == 0 && READ_BUFFER_LIMIT > INT_MAX - 320);

static void write_alert(void)
{
   nested_alert("Error", "", "Couldn't write to file or file in use by another application", "Ok", NULL, 0, 0);
}

static void read_alert(void)
{
   nested_alert("Error", "", "Couldn't open file or file in use by another application", "Ok", NULL, 0, 0);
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

// ---------------------------------------------------------------- writing

// Creates a new, empty file beside `target` (same folder, a hidden name with
// a unique suffix) with the permission bits `mode`, and opens it for
// writing. Gives the stream and the file's name in tmp, or null with nothing
// created.
static FILE* create_beside(const char* target, mode_t mode, char* tmp, size_t tmp_size)
{
   const char* slash = strrchr(target, '/');
   int folder = slash ? (int)(slash - target) + 1 : 0;
   int n = snprintf(tmp, tmp_size, "%.*s.%s.XXXXXX", folder, target, target + folder);
   if (n < 0 || (size_t)n >= tmp_size)
      return NULL;
   int fd = mkstemp(tmp);
   if (fd < 0)
      return NULL;
   FILE* fp = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : NULL;
   if (!fp) {
      close(fd);
      unlink(tmp);
   }
   return fp;
}

// Encodes every whole frame of the buffer onto fp. Gives false as soon as a
// write fails.
static bool encode_frames(FILE* fp, const char* buffer, int buffer_size)
{
   SpeexBits bits;
   void* enc_state = speex_encoder_init(&speex_nb_mode);
   int tmp = QUALITY;
   speex_encoder_ctl(enc_state, SPEEX_SET_QUALITY, &tmp);
   speex_bits_init(&bits);

   int short_buffer_size = buffer_size / 2;
   bool ok = true;
   for (int pos = 0; ok && short_buffer_size - pos >= FRAME_SAMPLES; pos += FRAME_SAMPLES) {
      unsigned short samples[FRAME_SAMPLES];
      float input[FRAME_SAMPLES];
      unsigned char record[4 + WRITE_DATA_SIZE];
      memcpy(samples, buffer + 2 * (size_t)pos, sizeof samples);
      for (int i = 0; i < FRAME_SAMPLES; i++)
         input[i] = sample_to_codec(samples[i]);
      speex_bits_reset(&bits);
      speex_encode(enc_state, input, &bits);
      int numbytes = speex_bits_write(&bits, (char*)record + 4, WRITE_DATA_SIZE);
      put_le32(record, numbytes);
      size_t want = 4 + (size_t)numbytes;
      ok = fwrite(record, 1, want, fp) == want;
   }

   speex_encoder_destroy(enc_state);
   speex_bits_destroy(&bits);
   return ok;
}

void write_buffer_to_file(const char* filename, char* buffer, int buffer_size)
{
   // A save through a symbolic link replaces the file it points at. An
   // existing file must be a regular one we may write; it keeps its
   // permission bits, and a new file gets what fopen would give it.
   char real[PATH_MAX];
   const char* target = realpath(filename, real) ? real : filename;
   struct stat st;
   mode_t mode;
   if (stat(target, &st) == 0) {
      if (!S_ISREG(st.st_mode) || access(target, W_OK) != 0) {
         write_alert();
         return;
      }
      mode = st.st_mode & 07777;
   } else {
      // The umask can only be read by setting it; it is set back at once
      // (no other thread of the program creates files).
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
   }

   // Everything goes to a new file first, which takes the old one's place
   // only once it was written and closed in full.
   char tmp[PATH_MAX + 16];
   FILE* fp = *filename ? create_beside(target, mode, tmp, sizeof tmp) : NULL;
   if (!fp) {
      write_alert();
      return;
   }
   bool ok = encode_frames(fp, buffer, buffer_size);
   ok = ok && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
   ok = fclose(fp) == 0 && ok;
   ok = ok && rename(tmp, target) == 0;
   if (!ok) {
      unlink(tmp);
      write_alert();
   }
}

// ---------------------------------------------------------------- reading

int read_buffer_capacity(int size)
{
   long long want = (long long)size + FRAME_BYTES;
   if (want > READ_BUFFER_LIMIT)
      return 0;
   // Grow by a quarter, in whole frames, so that a long file costs few
   // enlargements and the trim at the end gives back little.
   long long grown = (long long)size + size / 4 / FRAME_BYTES * FRAME_BYTES;
   if (grown < want)
      grown = want;
   if (grown > READ_BUFFER_LIMIT)
      grown = READ_BUFFER_LIMIT;
   return (int)grown;
}

void read_buffer_from_file(const char* filename, char** buffer, int* buffer_size)
{
   // fopen takes a folder too, whose every read then fails.
   struct stat st;
   FILE* fp = stat(filename, &st) == 0 && S_ISREG(st.st_mode) ? fopen(filename, "rb") : NULL;
   if (!fp) {
      read_alert();
      return;
   }
   *buffer_size = 0;

   SpeexBits bits;
   void* dec_state = speex_decoder_init(&speex_nb_mode);
   int tmp = 1;
   speex_decoder_ctl(dec_state, SPEEX_SET_ENH, &tmp);
   speex_bits_init(&bits);
   if (!*buffer)
      *buffer = (char*)malloc(4);

   const char* stopped = *buffer ? NULL : "Not enough memory: only the start of the file was read";
   int capacity = 0;  // bytes of *buffer known to be ours; the caller's block counts as none
   while (!stopped) {
      unsigned char length[4];
      if (fread(length, 1, 4, fp) != 4)
         break;  // the end of the file, or a read error: the record adds nothing
      int numbytes = get_le32(length);
      if (numbytes < 0 || numbytes > READ_DATA_SIZE) {
         stopped = "Broken record in file: only the part before it was read";
         break;
      }
      char data[READ_DATA_SIZE];
      size_t got = fread(data, 1, (size_t)numbytes, fp);
      memset(data + got, 0, (size_t)numbytes - got);

      if (*buffer_size + FRAME_BYTES > capacity) {
         int grown = read_buffer_capacity(*buffer_size);
         char* bigger = grown ? (char*)realloc(*buffer, (size_t)grown) : NULL;
         if (!bigger) {
            stopped = "Not enough memory: only the start of the file was read";
            break;
         }
         *buffer = bigger;
         capacity = grown;
      }

      float output[FRAME_SAMPLES];
      unsigned short samples[FRAME_SAMPLES];
      speex_bits_read_from(&bits, data, numbytes);
      if (speex_decode(dec_state, &bits, output) == 0) {
         for (int i = 0; i < FRAME_SAMPLES; i++)
            samples[i] = codec_to_sample(output[i]);
      } else {
         for (int i = 0; i < FRAME_SAMPLES; i++)
            samples[i] = 0x8000;  // a frame the decoder rejects is silence
      }
      memcpy(*buffer + *buffer_size, samples, FRAME_BYTES);
      *buffer_size += FRAME_BYTES;

      if (got < (size_t)numbytes)
         break;  // the file ended (or failed) inside this frame
   }

   if (capacity > *buffer_size) {
      char* trimmed = (char*)realloc(*buffer, (size_t)*buffer_size);
      if (trimmed)
         *buffer = trimmed;
   }
   speex_decoder_destroy(dec_state);
   speex_bits_destroy(&bits);
   fclose(fp);
   if (stopped)
      nested_alert("Error", "", stopped, "Ok", NULL, 0, 0);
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
      long long deadline = monotonic_ms() + TEST_TONE_WAIT_MS;
      while (voice_get_position(voice) >= 0) {
         if (monotonic_ms() > deadline) {
            mark_sound_lost();
            break;
         }
      }
   }
   // Destroying the sample also ends a voice that still plays it.
   destroy_sample(smp);
}
