// The sound a read of any format gives, and what the format rooms share:
// the buffers' rate, the records' 4-byte lengths, and the resampler that
// brings float samples of any rate to Samples at that rate (libsoxr).
#pragma once

#include <soxr.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

// The rate of the program's sound buffers.
constexpr int SOUND_RATE = 11025;

// What a file holds, by its first bytes and contents.
enum sound_kind {
   KIND_FRAMES,     // the program's own frame records (or an empty file)
   KIND_OGG_SPEEX,  // an Ogg stream that begins a Speex stream (beside a skeleton or others)
   KIND_SNDFILE,    // anything libsndfile opens
   KIND_UNKNOWN,    // none of these
};

// The format a save writes, by the name's extension.
enum save_format {
   SAVE_FRAMES,     // any other name: the program's own format
   SAVE_WAV,        // .wav: 16-bit PCM, mono, 11025 Hz
   SAVE_FLAC,       // .flac: 16-bit FLAC, mono, 11025 Hz
   SAVE_OGG_SPEEX,  // .spx, .ogg, .oga: Ogg Speex, the program's frames unchanged
   SAVE_UNWRITABLE, // a sound format neither Save nor quorblet-convert writes (.mp3, .m4a, .aac, .opus, .wma, ...)
};

// What a read gives.
struct sound {
   sound_kind kind = KIND_UNKNOWN;
   // The sound as the program's frame records, byte for byte the file the
   // program's writer would make (has_records): so for the program's own
   // format and for Ogg Speex that holds its frames unchanged (narrowband,
   // 11025 Hz, mono, one frame a packet). Otherwise the samples at 11025 Hz.
   bool has_records = false;
   std::vector<unsigned char> records;
   std::vector<unsigned short> samples;
   // For sound held as records: how many of their decoded samples to drop
   // at the start (the codec's delay, for a stream whose granule positions
   // allow for its look-ahead) and how many to keep after them (the
   // stream's true length; past the last frame's samples, silence). The
   // program's own format drops none and keeps all.
   long long skip = 0;
   long long length = 0;

   // What --info tells: a name of the format, the file's own rate and
   // channels, its length in seconds; for Speex, the number of frames and
   // the average bit rate of their bytes.
   std::string format;
   int rate = 0, channels = 0;
   double seconds = 0;
   bool speex = false;
   long long frames = 0;
   double bit_rate = 0;

   // Why the reading stopped early (empty when it did not). When `partial`,
   // the sound before the fault is kept (a file cut short, a broken record
   // or stream, more than a buffer takes); otherwise there is no sound at all.
   std::string error;
   bool partial = false;

   // Frames that the decoder rejected while sound_samples decoded the
   // records: each became 160 Samples of silence.
   long long rejected = 0;
};

// ---------------------------------------------------------------- shared by the format rooms

// The sample rates a file may have for its sound to be read, in Hz.
enum {
   MIN_RATE = 1000,
   MAX_RATE = 768000,
};

// The most Samples a sound buffer can hold: its size in bytes is an int.
static const size_t SAMPLE_LIMIT = INT_MAX / 2;

// A float sample at the scale of 16-bit sound (±32768) as a Sample: rounded
// to the nearest, clamped to -32768..32767, top bit inverted; NaN gives
// silence (0x8000).
unsigned short float_to_sample(float value);

// The 4 bytes at p as a little-endian number: a record's length, as the
// program's records and the Ogg Speex reader's packets have it before their
// bytes. Never fails.
unsigned int get_le32(const unsigned char* p);

// Appends u to v as 4 bytes, little-endian; throws std::bad_alloc when v
// cannot grow.
void put_le32(std::vector<unsigned char>& v, unsigned int u);

// Takes float samples at the scale of 16-bit sound and the source's rate,
// and appends them to `dest` as Samples at 11025 Hz: copied as they are at
// that rate, resampled with libsoxr at high quality otherwise. Stops taking
// (full) once a sound buffer could hold no more.
struct to_buffer_rate {
   std::vector<unsigned short>& dest;
   soxr_t soxr = nullptr;
   double ratio = 1;
   std::vector<float> out;
   bool full = false;
   std::string error;
   double resample_seconds = 0;

   // Resamples from `rate` (MIN_RATE to MAX_RATE) unless it is 11025 Hz;
   // when libsoxr cannot be set up, `error` says why and nothing is taken.
   to_buffer_rate(std::vector<unsigned short>& d, double rate);
   ~to_buffer_rate();
   to_buffer_rate(const to_buffer_rate&) = delete;
   to_buffer_rate& operator=(const to_buffer_rate&) = delete;

   // Appends n samples as Samples, as they are, until `dest` holds what a
   // buffer takes (then full).
   void append(const float* in, size_t n);

   // n samples of in; a null `in` ends the input and takes what the
   // resampler still holds.
   void push(const float* in, size_t n);
};
