// The sound a read of any format gives, and what every format room shares:
// the buffers' rate, the rates a file may have, the save formats, and the
// records' 4-byte lengths.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdlib>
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
   SAVE_OPUS,       // .opus: Ogg Opus, resampled to 16 kHz, its original rate 11025 Hz
   SAVE_MP3,        // .mp3: MPEG layer III (LAME), mono, 11025 Hz
   SAVE_VORBIS,     // .ogg, .oga when Vorbis is asked for: Ogg Vorbis, mono, 11025 Hz
   SAVE_UNWRITABLE, // any other extension: no format Save or quorblet-convert writes (.m4a, .aiff, .raw, ...)
};

// The words a file carries beside its sound, as Vorbis comments (Ogg,
// FLAC), ID3 frames (MP3) or a WAV's LIST INFO chunk hold them. An empty
// one is not written.
struct sound_tags {
   std::string title, artist, comment, date, encoder;
};

// What a save writes beside the sound: the tags, and the quality of the
// lossy formats in the format's own measure (quality_range): 0 for the
// format's default.
struct save_options {
   sound_tags tags;
   double quality = 0;
};

// The quality a lossy format takes, in its own measure: Opus and MP3 a bit
// rate in kbit/s, Vorbis oggenc's quality scale from 1. Gives false for a format
// without one (WAV, FLAC, Speex, the program's own); otherwise true with
// the lowest, the highest and the default (for speech) and the measure's
// unit as a text ("kbit/s", "" for Vorbis). Changes nothing.
bool quality_range(save_format fmt, double& lowest, double& highest, double& fallback, const char** unit);

// Samples in one heap block of malloc's, which can be handed over whole
// (release) to become a sound buffer: what a read decodes into, so that the
// sound is never copied into a second block of its size. Reading it is as a
// std::vector's; growing past its room moves the block with realloc, which
// for a large block remaps its pages rather than copying them. reserve,
// resize and push_back throw std::bad_alloc when the memory cannot be had,
// and leave the block as it was then.
struct sample_block {
   typedef unsigned short value_type;
   typedef unsigned short* iterator;
   typedef const unsigned short* const_iterator;

   sample_block() = default;
   sample_block(const sample_block& o);
   sample_block(sample_block&& o) noexcept;
   sample_block& operator=(const sample_block& o);
   sample_block& operator=(sample_block&& o) noexcept;
   ~sample_block() { free(p); }

   size_t size() const { return n; }
   size_t capacity() const { return room; }
   bool empty() const { return n == 0; }
   unsigned short* data() { return p; }
   const unsigned short* data() const { return p; }
   unsigned short& operator[](size_t i) { return p[i]; }
   unsigned short operator[](size_t i) const { return p[i]; }
   unsigned short* begin() { return p; }
   unsigned short* end() { return p + n; }
   const unsigned short* begin() const { return p; }
   const unsigned short* end() const { return p + n; }

   // Room for at least k samples; never shrinks.
   void reserve(size_t k);
   // k samples: new ones are v.
   void resize(size_t k, unsigned short v = 0);
   void push_back(unsigned short v)
   {
      if (n == room)
         reserve(room < 16 ? 16 : room + room / 2);
      p[n++] = v;
   }
   // k samples more at the end, not yet written: where they start. Grows
   // the room by half at least when it must grow.
   unsigned short* extend(size_t k);
   // Drops the first k samples (all when k passes the size).
   void erase_front(size_t k);
   void clear() { n = 0; }
   // A copy of the samples, for a caller that wants a vector.
   std::vector<unsigned short> vector() const { return std::vector<unsigned short>(begin(), end()); }
   // Hands the block over: the samples, in a block of malloc's that the
   // caller frees, cut to their size (when realloc cannot cut it, a little
   // larger); null when there are none. The block is empty afterwards.
   unsigned short* release();

private:
   unsigned short* p = nullptr;
   size_t n = 0, room = 0;
};

// Whether both hold the same samples. Never fails.
bool operator==(const sample_block& a, const sample_block& b);
bool operator==(const sample_block& a, const std::vector<unsigned short>& b);

// A file as a read found it: enough to tell later whether the file at its
// name is still the one that was read.
struct file_identity {
   bool known = false;            // filled in by a read that reached the whole file
   long long size = 0;            // in bytes
   long long mtime_sec = 0;       // its last modification
   long long mtime_nsec = 0;
   unsigned long long hash = 0;   // XXH3 (64 bits) of all its bytes
};

// Whether both are the same file as it was read, every field alike. Never fails.
bool operator==(const file_identity& a, const file_identity& b);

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
   sample_block samples;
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

   // The tags the file carries, where its reader finds them (what
   // libsndfile reads: WAV, FLAC, Ogg Vorbis and Opus, MP3).
   sound_tags tags;

   // Why the reading stopped early (empty when it did not). When `partial`,
   // the sound before the fault is kept (a file cut short, a broken record
   // or stream, more than a buffer takes); otherwise there is no sound at all.
   std::string error;
   bool partial = false;

   // Frames that the decoder rejected while sound_samples decoded the
   // records: each became 160 Samples of silence.
   long long rejected = 0;

   // The file that was read, for a reader that takes the whole file (not
   // with info_only; not a cancelled read).
   file_identity identity;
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
