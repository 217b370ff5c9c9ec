// Sound files of other formats: WAV, FLAC and the rest that libsndfile
// reads, and Ogg Speex; beside the program's own compressed sound file
// (frame records, see sndhelp.h), which stays what it is.
//
// Nothing here shows a box or touches the sound device: every failure comes
// back as a text for the caller to show (the editor in an alert, the
// command-line program on standard error).
//
// This is the front door: a file's first bytes choose its reader (the
// program's records, Ogg Speex, or libsndfile), a name's extension the
// format a save writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sound/sound_read.h"

// The extensions that choose a written format other than the program's
// own, as a message lists them.
extern const char WRITTEN_EXTENSIONS[];

// The names of the program's own format, as a message says them.
extern const char OWN_FORMAT_NAMES[];

// True when the first n bytes of a file (n being all of it when less than
// 4) can start the program's own format: an empty file, or a first record
// length (signed, little-endian) from 0 to 200. Every file the program's
// writer makes starts so.
bool starts_as_frames(const unsigned char* head, size_t n);

// The format for a file name, by its last extension in any case of letters
// (only the part after the last slash counts): .wav, .flac, .spx, .ogg,
// .oga, .opus, .mp3, and the program's own for .qbt or no extension;
// SAVE_UNWRITABLE for every other extension. .ogg and .oga are Ogg Speex,
// or Ogg Vorbis when `vorbis`. Never fails.
save_format save_format_for(const char* filename, bool vorbis = false);

// The tags a save writes when the user gives no others: the title (the
// file's name without folder and extension), today's date (YYYY-MM-DD) and
// "Quorblet VERSION" as the encoder. Never fails.
sound_tags default_tags(const char* filename);

// A file name's last extension in small letters, without its dot; "" when
// it has none (a dot that begins the name, as a hidden file's, starts none).
std::string name_extension(const char* filename);

// Reads the file at path. With info_only, fills in what --info tells and no
// sound (a file libsndfile reads is then not decoded at all). Gives false
// with `error` set when the file cannot be opened, is no sound file of any
// kind that sound_kind names (KIND_UNKNOWN), or breaks before any sound;
// gives true otherwise, with `error` and `partial` set when a broken record
// or stream ended it early. Never shows anything. Unless info_only, a read
// that was not cancelled gives the file's identity in out.identity.
bool read_sound_file(const char* path, sound& out, bool info_only);

// The identity of the file at path (sound_read.h: its size, time and a
// hash of all its bytes), as a read gives it; false, with id unknown, when
// it is no regular file or cannot be read to its end. Changes nothing.
bool identify_sound_file(const char* path, file_identity& id);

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

// The bytes of a file of format `fmt` (never SAVE_FRAMES) holding the `n`
// Samples: for Ogg Speex, ogg_speex_frames(n) frames encoded as the
// program's writer encodes them, whose stream plays back exactly the n
// Samples; the others through libsndfile, with the tags and quality of
// `opts` (none and the defaults when null; Ogg Speex takes neither), and for
// WAV, with marks, their cue chunks after the sound. Gives false with
// `error` set when libsndfile fails, the quality is out of the format's
// range or the memory cannot be had; `out` is then empty.
bool encode_sound_file(save_format fmt, const unsigned short* samples, size_t n,
                       std::vector<unsigned char>& out, std::string& error,
                       const save_options* opts = nullptr, const std::vector<sound_mark>* marks = nullptr);
