// The converter at the top of the sound layer: what quorblet-convert
// refuses before anything is read, then the reading, the choice between
// copying the program's frames and decoding or encoding, and the writing.
#pragma once

#include <string>

// What the command line chooses beside IN and OUT: Vorbis for an OUT of
// .ogg or .oga, the quality of a lossy OUT (0: its default), and tags that
// take the place of IN's.
struct convert_choices {
   bool vorbis = false;
   double quality = 0;
   bool have_title = false, have_artist = false, have_comment = false;
   std::string title, artist, comment;
   const char* labels = nullptr;  // --labels FILE
};

// Reads the file `in` and writes its sound to `out` in the format of out's
// extension, as quorblet-convert does: the program's frames copied between
// its own format and Ogg Speex, decoded only for WAV and FLAC, encoded only
// from other sound. An `out` of "-" is standard output, written in the
// program's own format (the name tells no other), and so is any name of
// standard output (names_standard_output). Gives true when all of it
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
// was longer than a buffer takes. When the reader of standard output has
// gone (a write fails with EPIPE, SIGPIPE being ignored), `where` is empty
// and `error` is GONE_READER.
// With `choices`, OUT is written as they say: the tags IN carries (title,
// artist, comment, date) are copied to an OUT that holds tags, those of
// `choices` in their place, with this program as the encoder; a quality
// for an OUT without one, or out of its range, and Vorbis for an OUT that
// is not .ogg or .oga, are refused before anything is read.
//
// A WAV file's markers (its cue points) go into a WAV out. With
// choices->labels, the name of a label file: a WAV out gets that file's
// markers in their place (where being labels when it cannot be read, before
// anything is), and another out leaves in's markers in it (where labels when
// it cannot be written; a label file that stood there is as it was).
bool convert_sound_file(const char* in, const char* out, std::string& where, std::string& error,
                        const convert_choices* choices = nullptr);

// What a conversion or --info says when the reader of standard output went
// away before all was written.
extern const char GONE_READER[];

// True when out is "-", or a name that leads to this process's standard
// output (descriptor 1): /dev/stdout, /proc/self/fd/1, /dev/fd/1, or a
// link to one of them, whatever descriptor 1 is (a pipe, a file, a
// terminal). Such a name is written as "-" is. False for every other name,
// and for one that cannot be resolved. Changes nothing.
bool names_standard_output(const char* out);
