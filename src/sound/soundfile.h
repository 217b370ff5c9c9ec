// Sound files of other formats: WAV, FLAC and the rest that libsndfile
// reads, and Ogg Speex; beside the program's own compressed sound file
// (frame records, see sndhelp.h), which stays what it is.
//
// Nothing here shows a box or touches the sound device: every failure comes
// back as a text for the caller to show (the editor in an alert, the
// command-line program on standard error).
#pragma once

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

// The extensions that choose a written format, as a message lists them.
extern const char WRITTEN_EXTENSIONS[];

// True when the first n bytes of a file (n being all of it when less than
// 4) can start the program's own format: an empty file, or a first record
// length (signed, little-endian) from 0 to 200. Every file the program's
// writer makes starts so.
bool starts_as_frames(const unsigned char* head, size_t n);

// The format for a file name, by its last extension in any case of letters
// (only the part after the last slash counts). Never fails.
save_format save_format_for(const char* filename);

// A file name's last extension in small letters, without its dot; "" when
// it has none.
std::string name_extension(const char* filename);

// A float sample at the scale of 16-bit sound (±32768) as a Sample: rounded
// to the nearest, clamped to -32768..32767, top bit inverted; NaN gives
// silence (0x8000).
unsigned short float_to_sample(float value);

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

// Reads the file at path. With info_only, fills in what --info tells and no
// sound (a file libsndfile reads is then not decoded at all). Gives false
// with `error` set when the file cannot be opened, is no sound file of any
// kind listed above (KIND_UNKNOWN), or breaks before any sound; gives true
// otherwise, with `error` and `partial` set when a broken record or stream
// ended it early. Never shows anything.
bool read_sound_file(const char* path, sound& out, bool info_only);

// Makes s.samples the sound as Samples at 11025 Hz when it is held as
// records: decoded as the program's reader decodes them, counting in
// s.rejected the frames the decoder rejects, then s.skip samples dropped
// and s.length kept, reporting the progress (sound/tell.h; when the user
// cancels, the rest is left silent). Leaves s.records as they are. Gives
// false (s.samples untouched) when the
// decoder cannot be had.
bool sound_samples(sound& s);

// Makes s.records the sound as frame records when it is held as samples:
// encoded as the program's writer encodes them (encode_buffer). Gives
// false (nothing changed) when the memory cannot be had.
bool sound_records(sound& s);

// The bytes of an Ogg Speex file holding the frame records of `size`
// bytes at `records` (whole records, as read_sound_file or the program's
// writer gives them), each frame's bytes one packet: a Speex header packet
// (narrowband, 11025 Hz, mono, one frame a packet, not VBR), a comment
// packet naming the program, then the frames, the last page marking the
// stream's end. The granule positions count samples of the sound the
// frames were encoded from, as speexenc counts them: the first page's
// allow for the encoder's look-ahead, so that speexdec drops the codec's
// delay, and the last is `length` (at most what the frames hold after that
// delay), so that it plays exactly that many samples. The first frame has
// a page of its own and the last two share one. The same records and
// length always give the same bytes. Never fails.
void ogg_speex_bytes(const unsigned char* records, size_t size, long long length, std::vector<unsigned char>& out);

// How many frames the Ogg Speex writer encodes for n Samples: enough that
// the decoder, after the codec's delay, gives back all n (the last frame
// padded with silence); none for none.
long long ogg_speex_frames(size_t n);

// The bytes of a file of format `fmt` (never SAVE_FRAMES) holding the `n`
// Samples: for Ogg Speex, ogg_speex_frames(n) frames encoded as the
// program's writer encodes them, whose stream plays back exactly the n
// Samples. Gives false with `error` set when libsndfile fails or the memory
// cannot be had; `out` is then empty.
bool encode_sound_file(save_format fmt, const unsigned short* samples, size_t n,
                       std::vector<unsigned char>& out, std::string& error);

// Reads the file `in` and writes its sound to `out` in the format of out's
// extension, as quorblet-convert does: the program's frames copied between
// its own format and Ogg Speex, decoded only for WAV and FLAC, encoded only
// from other sound. An `out` of "-" is standard output, written in the
// program's own format (the name tells no other). Gives true when all of it
// was done. Gives false with `where` (in, out, or "standard output") and
// `error` set, before anything is read, when out names a format that is not
// written, is the very file `in` (the same device and inode, by any path or
// link), or is standard output on a terminal or redirected to a file whose
// name asks for another format; when in is "-", cannot be read or holds no
// sound; when out cannot be written (nothing is then left under out, and a
// file that stood there is as it was unless `error` says otherwise). Gives
// false with `where` being in, and `error` saying why, when out was written
// but holds less than in should have given: in was cut short, a broken
// record, frame or stream ended the reading or became silence, or the sound
// was longer than a buffer takes.
bool convert_sound_file(const char* in, const char* out, std::string& where, std::string& error);
