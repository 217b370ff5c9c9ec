// What libsndfile reads and writes: WAV, FLAC and the rest read, mixed to
// mono and brought to 11025 Hz, a file cut short told from a whole one; the
// program's Samples written as 16-bit WAV or FLAC.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sound/sound_read.h"

// The bytes of a WAV or FLAC file (16 bits, mono, 11025 Hz) of the n
// Samples, without tags. Gives false with `error` set when libsndfile fails
// or the user cancels; `out` is then empty.
bool wav_or_flac_bytes(save_format fmt, const unsigned short* samples, size_t n,
                       std::vector<unsigned char>& out, std::string& error);

// The bytes of a file of `fmt` (SAVE_WAV, SAVE_FLAC, SAVE_OPUS, SAVE_MP3 or
// SAVE_VORBIS) of the n Samples, written by libsndfile with the tags of
// `opts` (a WAV's in its LIST INFO chunk) and, for the lossy formats, its
// quality (0: the default). Opus is resampled to 16 kHz to exactly
// n * 16000 / 11025 samples, rounded, so that a reading brought back to
// 11025 Hz gives n again; MP3 holds LAME's header of its delay and padding.
// Gives false with `error` set when libsndfile fails, the quality is out of
// range or the user cancels; `out` is then empty.
bool sndfile_bytes(save_format fmt, const unsigned short* samples, size_t n, const save_options& opts,
                   std::vector<unsigned char>& out, std::string& error);

// Reads the file at path, whose size is file_size bytes, with libsndfile:
// fills in out.kind (KIND_SNDFILE) and what --info tells, and unless
// info_only the sound, mixed to mono and brought to 11025 Hz in
// out.samples, reporting the progress (when the user cancels, the reading
// ends there). Gives false when libsndfile does not take the file, or it
// has no channel or no rate. Gives true otherwise, with out.error set when
// its rate is outside MIN_RATE to MAX_RATE (no sound is read) or resampling
// fails, and out.partial as well when the file is cut short or a fault of
// it, or what a buffer takes, ended the reading early (what came before is
// kept, and told even with info_only when the container alone shows it).
// A file is cut short when it ends before the frames its header counts
// (FLAC, MP3, AIFF), when its Ogg stream's last page is missing (Vorbis,
// Opus), or when its sound chunk declares more bytes than it holds (WAV,
// AIFF, CAF). A WAV or AIFF whose sound chunk's size is a placeholder of a
// writer to a pipe (0, 0xFFFFFFFF, 0x7FFFF000, 0x7F000000, 0x7FFF0000,
// 0x80000000), or
// reaches past what the form's own size declares, is of unknown length
// instead and read to its end without a word. A CAF cut short is read as
// far as it goes. A GSM 6.10 WAV gives only the frames its fact chunk
// declares. Unless info_only or cancelled, out.identity is the file's
// (its bytes hashed as libsndfile reads them, the rest read afterwards).
bool read_sndfile(const char* path, long long file_size, sound& out, bool info_only);

// The identity of the regular file open as fd (its size, modification time
// and the hash of all its bytes, read with pread: the file's offset stays
// as it was). False, with id unknown, when it is no regular file or cannot
// be read to its end.
bool identify_file(int fd, file_identity& id);
