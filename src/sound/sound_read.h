// The sound a read of any format gives, and what every format room shares:
// the buffers' rate, the rates a file may have, the save formats, and the
// records' 4-byte lengths.
#pragma once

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
   SAVE_FRAMES,     // .qbt, or no extension: the program's own format
   SAVE_WAV,        // .wav: 16-bit PCM, mono, 11025 Hz
   SAVE_FLAC,       // .flac: 16-bit FLAC, mono, 11025 Hz
   SAVE_OGG_SPEEX,  // .spx, .ogg, .oga: Ogg Speex, the program's frames unchanged
   SAVE_UNWRITABLE, // any other extension: no format Save or quorblet-convert writes (.mp3, .m4a, .opus, .raw, ...)
};

// A marker that a file holds: its sample at 11025 Hz and its name (UTF-8).
struct sound_mark {
   unsigned int at = 0;
   std::string name;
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

   // The markers the file holds (a WAV file's cue points), in order.
   std::vector<sound_mark> marks;
};

// The sample rates a file may have for its sound to be read, in Hz.
enum {
   MIN_RATE = 1000,
   MAX_RATE = 768000,
};

// The most Samples a sound buffer can hold: its size in bytes is an int.
static const size_t SAMPLE_LIMIT = INT_MAX / 2;

// The 4 bytes at p as a little-endian number: a record's length, as the
// program's records and the Ogg Speex reader's packets have it before their
// bytes. Never fails.
unsigned int get_le32(const unsigned char* p);

// Appends u to v as 4 bytes, little-endian; throws std::bad_alloc when v
// cannot grow.
void put_le32(std::vector<unsigned char>& v, unsigned int u);
