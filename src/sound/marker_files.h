// Markers in and beside sound files: a WAV file's `cue ` chunk with the
// names of a `LIST` `adtl` chunk's `labl` entries, and the label file
// beside a sound of another format (NAME.labels.txt, a line
// "start<TAB>end<TAB>name" a marker, in seconds).
//
// Every read and write is checked; the functions that read give the
// markers they found, ignoring what is malformed (a damaged chunk or line
// never stops the sound from being read); the writers return the bytes
// they added. Places are samples at the buffers' rate, 11025 Hz.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "sound/sound_read.h"

// Appends to the bytes of a whole RIFF WAVE file a `cue ` chunk with a
// point for each of the markers and a `LIST` `adtl` chunk with their names
// (`labl`), and sets the RIFF size. Returns the bytes added: 0 when there
// are no markers, or when wav is no RIFF WAVE file whose size field counts
// its bytes (then wav is unchanged). Throws std::bad_alloc when wav cannot
// grow (wav as it was).
size_t wav_add_cues(std::vector<unsigned char>& wav, const std::vector<sound_mark>& marks);

// Reads the cue points of the RIFF WAVE file fp (file_size bytes, whose
// sound is at rate Hz) into marks, in order of place, each named by its
// `labl` entry ("" without one), places at 11025 Hz. A `cue ` chunk whose
// count does not fit its size, or one past the file's end, gives no
// markers; a `labl` entry of no cue point is left out. Returns how many it
// put in marks (which is emptied first); 0 for a file that is no WAV. The
// file's position is left anywhere.
size_t wav_read_cues(FILE* fp, long long file_size, int rate, std::vector<sound_mark>& marks);

// The name of the label file beside the sound file path: its last
// extension replaced by ".labels.txt" ("take.flac": "take.labels.txt").
std::string labels_path(const char* path);

// The label file's text for the markers: a line a marker, start and end
// (the same place) in seconds with six decimals, then its name.
std::string labels_text(const std::vector<sound_mark>& marks);

// The markers of a label file's text: each line of a start, an end and a
// name, separated by tabs (a line without a name, or with only a start,
// is taken too; one whose start is no number of seconds from 0 is left
// out). Appends to marks in order of place; returns how many it appended.
size_t labels_parse(const std::string& text, std::vector<sound_mark>& marks);

// Reads the label file at path (at most 16 MB) into marks (emptied
// first). Returns how many; 0 when there is no such file or it cannot be
// read.
size_t read_labels_file(const char* path, std::vector<sound_mark>& marks);
