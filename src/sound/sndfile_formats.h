// What libsndfile reads and writes: WAV, FLAC and the rest read, mixed to
// mono and brought to 11025 Hz; the program's Samples written as 16-bit
// WAV or FLAC; and a WAV cut short told from a whole one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "sound/sound_read.h"

// The bytes of a WAV or FLAC file (16 bits, mono, 11025 Hz) of the n
// Samples. Gives false with `error` set when libsndfile fails or the user
// cancels; `out` is then empty.
bool wav_or_flac_bytes(save_format fmt, const unsigned short* samples, size_t n,
                       std::vector<unsigned char>& out, std::string& error);

// Reads the file at path, whose size is file_size bytes, with libsndfile:
// fills in out.kind (KIND_SNDFILE) and what --info tells, and unless
// info_only the sound, mixed to mono and brought to 11025 Hz in
// out.samples, reporting the progress (when the user cancels, the reading
// ends there). Gives false when libsndfile does not take the file, or it
// has no channel or no rate. Gives true otherwise, with out.error set when
// its rate is outside MIN_RATE to MAX_RATE (no sound is read) or resampling
// fails, and out.partial as well when a fault of the file, or what a buffer
// takes, ended the reading early.
bool read_sndfile(const char* path, long long file_size, sound& out, bool info_only);

// For a WAV file whose data chunk declares more bytes than the file holds
// after it (a file cut short): the bytes declared and those there. False
// for any other file, and for a length that writers to a pipe leave
// unknown (0 or 0xFFFFFFFF).
// It reads fp from its start and leaves it anywhere.
bool wav_cut_short(FILE* fp, long long file_size, long long& declared, long long& present);
