// quorblet-convert's work: its checks of IN and OUT before anything is
// read, then one file read, its sound made the format OUT asks for, and
// written by safe_save (or to standard output).
#include "sound/convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sound/marker_files.h"
#include "sound/effects.h"
#include "sound/ogg_speex.h"
#include "sound/safe_save.h"
#include "sound/sndfile_formats.h"
#include "sound/soundfile.h"

// ---------------------------------------------------------------- converting

static const char STANDARD_OUTPUT[] = "standard output";

const char GONE_READER[] = "the reader of standard output went away";

static bool same_file(const struct stat& a, const struct stat& b)
{
   return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `folder`, a resolved path, is this process's own folder of
// descriptors: /proc/PID/fd, or /proc/PID/task/TID/fd of its thread.
static bool own_descriptor_folder(const std::string& folder)
{
   std::string proc = "/proc/" + std::to_string(getpid());
   return folder == proc + "/fd" || folder == proc + "/task/" + std::to_string(gettid()) + "/fd";
}

bool names_standard_output(const char* out)
{
   if (!strcmp(out, "-"))
      return true;
   // The folder is resolved as the system resolves it, and each link of the
   // last name is followed by hand: descriptor 1 itself may be a pipe, which
   // no path resolves to, so the name is taken for it on the way there.
   std::string path = out;
   for (int links = 0; links < 40 && !path.empty(); links++) {
      size_t slash = path.rfind('/');
      std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
      std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
      char real[PATH_MAX];
      if (!realpath(folder.c_str(), real))
         return false;
      std::string resolved = real;
      if (base == "1" && own_descriptor_folder(resolved))
         return true;
      std::string full = (resolved == "/" ? "" : resolved) + "/" + base;
      struct stat st;
      if (base.empty() || lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
         return false;
      char target[PATH_MAX];
      ssize_t n = readlink(full.c_str(), target, sizeof target - 1);
      if (n <= 0)
         return false;
      target[n] = 0;
      path = target[0] == '/' ? std::string(target) : resolved + "/" + target;
   }
   return false;
}

// Refuses, before anything is read, what cannot be read or written as
// asked, and an OUT that is IN itself, which the conversion would destroy.
// Gives false with `where` and `error` set.
static bool conversion_allowed(const char* in, const char* out, std::string& where, std::string& error)
{
   where = in;
   if (!strcmp(in, "-")) {
      error = "standard input is not read: name the input file";
      return false;
   }
   struct stat in_st, out_st;
   bool have_in = stat(in, &in_st) == 0;  // when it is missing, its reading says so
   if (names_standard_output(out)) {
      where = STANDARD_OUTPUT;
      if (isatty(STDOUT_FILENO)) {
         error = "is a terminal: name OUT, or send standard output to a file or a pipe";
         return false;
      }
      if (fstat(STDOUT_FILENO, &out_st) != 0) {
         error = strerror(errno);
         return false;
      }
      if (have_in && same_file(in_st, out_st)) {
         error = std::string("is the input file ") + in + ": nothing was written";
         return false;
      }
      // A redirect to a file cannot choose its format by the file's name.
      char name[PATH_MAX];
      ssize_t n = S_ISREG(out_st.st_mode) ? readlink("/proc/self/fd/1", name, sizeof name - 1) : -1;
      if (n > 0) {
         name[n] = 0;
         save_format asked = save_format_for(name);
         if (asked == SAVE_UNWRITABLE) {
            error = std::string("goes to ") + name + ", whose name asks for ." + name_extension(name) +
                    ", which is not written; standard output is written in Quorblet's own format (" +
                    OWN_FORMAT_NAMES + ")";
            return false;
         }
         if (asked != SAVE_FRAMES) {
            error = std::string("goes to ") + name + ", whose name asks for ." + name_extension(name) +
                    ", but standard output is written in Quorblet's own format: name the file as OUT instead";
            return false;
         }
      }
      return true;
   }
   where = out;
   if (save_format_for(out) == SAVE_UNWRITABLE) {
      error = "." + name_extension(out) + " files cannot be written: OUT may end in " + WRITTEN_EXTENSIONS +
              ", or .qbt (or no extension) for Quorblet's own format";
      return false;
   }
   if (have_in && stat(out, &out_st) == 0 && same_file(in_st, out_st)) {
      error = std::string("is the input file ") + in + " (by another name or a link): nothing was written";
      return false;
   }
   return true;
}

// Writes all the bytes to standard output; false (errno set) when a write fails.
static bool write_standard_output(const std::vector<unsigned char>& bytes)
{
   for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return false;
      done += (size_t)n;
   }
   return true;
}

// Refuses, before anything is read, choices that OUT's format cannot take.
static bool choices_allowed(const char* out, const convert_choices& c, std::string& where, std::string& error)
{
   where = out;
   save_format fmt = names_standard_output(out) ? SAVE_FRAMES : save_format_for(out, c.vorbis);
   if (c.vorbis && fmt != SAVE_VORBIS) {
      error = "--vorbis is for an OUT that ends in .ogg or .oga";
      return false;
   }
   double lowest, highest, fallback;
   const char* unit;
   if (c.quality != 0 && !quality_range(fmt, lowest, highest, fallback, &unit)) {
      error = "--quality is for an OUT of .opus, .mp3, or .ogg with --vorbis";
      return false;
   }
   if (c.quality != 0 && !(c.quality >= lowest && c.quality <= highest)) {
      char text[120];
      snprintf(text, sizeof text, "--quality %g: this format takes %g to %g%s%s", c.quality, lowest, highest,
               *unit ? " " : "", unit);
      error = text;
      return false;
   }
   return true;
}

// The options OUT is written with: IN's tags, then the command line's.
static save_options output_options(const char* out, const sound& s, const convert_choices& c)
{
   save_options o;
   o.quality = c.quality;
   o.tags = default_tags(out);
   const sound_tags& t = s.tags;
   if (!t.title.empty())
      o.tags.title = t.title;
   o.tags.artist = t.artist;
   o.tags.comment = t.comment;
   if (!t.date.empty())
      o.tags.date = t.date;
   if (c.have_title)
      o.tags.title = c.title;
   if (c.have_artist)
      o.tags.artist = c.artist;
   if (c.have_comment)
      o.tags.comment = c.comment;
   return o;
}

static bool convert_any(const char* in, const char* out, std::string& where, std::string& error,
                        const convert_choices& choices)
{
   if (!conversion_allowed(in, out, where, error) || !choices_allowed(out, choices, where, error))
      return false;
   const char* labels = choices.labels;
   bool to_wav = !names_standard_output(out) && save_format_for(out, choices.vorbis) == SAVE_WAV;
   std::vector<sound_mark> marks;
   if (labels && to_wav && !read_labels_file(labels, marks) && access(labels, R_OK) != 0) {
      where = labels;
      error = strerror(errno);
      return false;
   }
   sound s;
   where = in;
   if (!read_sound_file(in, s, false)) {
      error = s.error;
      return false;
   }
   if (s.records.empty() && s.samples.empty()) {
      error = "holds no sound";
      return false;
   }
   bool to_standard_output = names_standard_output(out);
   // The name is looked at before any work is spent on it.
   errno = 0;
   if (!to_standard_output && safe_save_check(out) != 0) {
      where = out;
      error = errno && errno != EINVAL ? strerror(errno) : "not a regular file";
      return false;
   }

   // The cleaning flags' effects, on the sound before it is made a format.
   if (!clean_sound(s, error))
      return false;

   save_format fmt = to_standard_output ? SAVE_FRAMES : save_format_for(out, choices.vorbis);
   std::vector<unsigned char> bytes;
   if (fmt != SAVE_FRAMES && fmt != SAVE_OGG_SPEEX) {
      if (!sound_samples(s)) {
         error = strerror(ENOMEM);
         return false;
      }
      if (!sndfile_bytes(fmt, s.samples.data(), s.samples.size(), output_options(out, s, choices), bytes, error)) {
         where = out;
         return false;
      }
      // A WAV file's markers go into a WAV file (a label file's in their place).
      if (fmt == SAVE_WAV)
         wav_add_cues(bytes, labels ? marks : s.marks);
   } else if (fmt == SAVE_OGG_SPEEX && !s.has_records) {
      // Other sound is encoded as Save encodes it, to play back its length.
      if (!encode_sound_file(fmt, s.samples.data(), s.samples.size(), bytes, error))
         return false;
   } else {
      if (!sound_records(s)) {
         error = strerror(ENOMEM);
         return false;
      }
      if (fmt == SAVE_OGG_SPEEX)
         ogg_speex_bytes(s.records.data(), s.records.size(), s.length, bytes);
      else
         bytes.swap(s.records);
   }
   bool partial = s.partial;
   std::string stopped = s.error;
   marks.swap(s.marks);
   if (s.rejected > 0) {
      // libspeex's own notices of them are not shown: this says it instead.
      if (partial)
         stopped += "; ";
      stopped += std::to_string(s.rejected) + " of its " + std::to_string(s.frames) +
                 " Speex frames are broken: they became silence";
      partial = true;
   }
   s = sound{};  // the sound's memory is given back before the file is made

   if (to_standard_output) {
      if (!write_standard_output(bytes)) {
         where = STANDARD_OUTPUT;
         error = strerror(errno);
         if (errno == EPIPE) {
            where.clear();
            error = GONE_READER;
         }
         return false;
      }
   } else {
      SAFE_SAVE_RESULT saved = safe_save(out, bytes.data(), bytes.size());
      if (saved != SAFE_SAVE_DONE) {
         where = out;
         error = strerror(errno);
         if (saved == SAFE_SAVE_DAMAGED)
            error += ": writing failed part way, its old contents may be gone";
         return false;
      }
   }
   // Another format has no room for them: they go to the label file asked for.
   if (labels && !to_wav && !marks.empty()) {
      std::string text = labels_text(marks);
      if (safe_save(labels, text.data(), text.size()) != SAFE_SAVE_DONE) {
         where = labels;
         error = strerror(errno);
         return false;
      }
   }
   if (partial) {
      error = stopped;
      return false;
   }
   return true;
}

bool convert_sound_file(const char* in, const char* out, std::string& where, std::string& error,
                        const convert_choices* choices)
{
   try {
      return convert_any(in, out, where, error, choices ? *choices : convert_choices{});
   } catch (const std::bad_alloc&) {
      error = strerror(ENOMEM);
      return false;
   }
}
