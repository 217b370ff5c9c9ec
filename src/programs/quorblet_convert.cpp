// quorblet-convert: converts sound files between the program's own format,
// WAV, FLAC, Ogg Speex, Opus, MP3 and Ogg Vorbis, and tells what a sound
// file holds. It opens no
// window and no sound device, so it runs without a display or sound server.
//
//   quorblet-convert [--vorbis] [--quality Q] [--title T] [--artist A] [--comment C] IN OUT
//                                status 0, 1 (IN or OUT at fault), 2 (usage)
//   quorblet-convert --info FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "screen/progress.h"
#include "sound/convert.h"
#include "sound/effects.h"
#include "sound/soundfile.h"
#include "platform/version.h"

static const char USAGE[] =
   "Usage: quorblet-convert IN OUT\n"
   "       quorblet-convert [--vorbis] [--quality Q] [--title T] [--artist A]\n"
   "                        [--comment C] IN OUT\n"
   "       quorblet-convert --labels FILE IN OUT\n"
   "       quorblet-convert [--reduce-noise] [--trim-silence] [--shorten-pauses SECONDS]\n"
   "                        [--normalize LUFS] IN OUT\n"
   "       quorblet-convert --info FILE\n"
   "       quorblet-convert --help | --version\n";

static const char HELP[] =
   "Converts the sound file IN into OUT, or tells what FILE holds.\n"
   "\n"
   "IN may be a file of Quorblet's own format (Speex narrowband frames), Ogg\n"
   "Speex, or anything libsndfile reads (WAV, AIFF, FLAC, Ogg Vorbis, Opus,\n"
   "...): it is mixed to mono and resampled to 11025 Hz. OUT's extension\n"
   "chooses its format: .wav (16-bit PCM, mono, 11025 Hz), .flac (16-bit\n"
   "FLAC, mono, 11025 Hz), .spx, .ogg or .oga (Ogg Speex; Ogg Vorbis with\n"
   "--vorbis), .opus (Ogg Opus, 16 kHz), .mp3 (MPEG layer III, 11025 Hz),\n"
   ".qbt or no extension (Quorblet's own format); every other extension\n"
   "(.m4a, .aiff, .raw, ...) is refused. OUT \"-\" is standard output, in Quorblet's\n"
   "own format (not a terminal, nor a file named for another format), and so\n"
   "is a name of it (/dev/stdout, /proc/self/fd/1, /dev/fd/1). Between\n"
   "Quorblet's format and Ogg Speex the Speex frames are copied unchanged.\n"
   "OUT must not be IN itself, by any name or link.\n"
   "\n"
   "A WAV file's markers (its cue points and their names) are copied into a\n"
   "WAV OUT.\n"
   "\n"
   "  --vorbis      write an OUT of .ogg or .oga as Ogg Vorbis\n"
   "  --quality Q   Opus: Q kbit/s, 6 to 256 (24); MP3: Q kbit/s, 8 to 64\n"
   "                (64); Vorbis: quality 1 to 10 (3)\n"
   "  --title T, --artist A, --comment C\n"
   "                tags of OUT in place of IN's (the tags IN carries are\n"
   "                copied; the date is kept, and the encoder is Quorblet)\n"
   "  --labels FILE the markers' label file (a line \"start<TAB>end<TAB>name\",\n"
   "                in seconds, a marker): read into OUT when OUT is WAV, in\n"
   "                place of IN's; otherwise IN's markers are written to it\n"
   "The cleaning options change the sound before it is written, in this\n"
   "order whatever the order given (that of the editor's Clean up a voice):\n"
   "  --reduce-noise            suppress steady noise by 25 dB (libspeexdsp)\n"
   "  --trim-silence            remove the silence (below -45 dBFS for 0.3 s or\n"
   "                            more) at the start and the end, 0.15 s left\n"
   "  --shorten-pauses SECONDS  make every pause longer than SECONDS (0.1 to\n"
   "                            60) that long\n"
   "  --normalize LUFS          bring the loudness to LUFS (-70 to -5; -19 suits\n"
   "                            speech), the true peak at most -1 dBTP\n"
   "\n"
   "  --info FILE   print the format, duration, sample rate and channels of\n"
   "                FILE and, for Speex, its frame count and bit rate\n"
   "  --help        print this help\n"
   "  --version     print the version\n"
   "\n"
   "Exit status: 0 on success; 1 when IN cannot be read, holds no sound or\n"
   "OUT cannot be written (no OUT is left behind then), and also when IN is\n"
   "damaged (cut short, a broken record, frame or stream: what could be read\n"
   "is converted, and a message says what was wrong); 2 for a wrong command\n"
   "line.\n";

// Whether text is a whole number or decimal (a point or a comma) within
// [lo, hi]; *v gets it.
static bool number_within(const char* text, double lo, double hi, double* v)
{
   std::string t = text;
   for (char& c : t)
      if (c == ',')
         c = '.';
   char* end = NULL;
   errno = 0;
   *v = strtod(t.c_str(), &end);
   return !t.empty() && end && !*end && errno == 0 && *v >= lo && *v <= hi;
}

static void complain(const char* file, const std::string& what)
{
   if (*file)
      fprintf(stderr, "quorblet-convert: %s: %s\n", file, what.c_str());
   else
      fprintf(stderr, "quorblet-convert: %s\n", what.c_str());
}

// Standard output was closed when the program started: /dev/null stands in
// its place, and nothing meant for it can be written.
static bool standard_output_closed = false;

// Takes every closed one of the three standard descriptors with /dev/null,
// before anything else is opened: a file opened later would otherwise
// become standard output or error, and get the sound or the messages.
static void take_standard_descriptors(void)
{
   for (int fd = 0; fd <= 2; fd++) {
      if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
         continue;
      int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (got >= 0 && got != fd) {
         dup2(got, fd);
         close(got);
      }
      if (fd == STDOUT_FILENO)
         standard_output_closed = true;
   }
}

static const char CLOSED[] = "is closed: nothing was written";

// Gives 0 when what was printed reached standard output; otherwise says why
// and gives 1.
static int printed(void)
{
   if (standard_output_closed) {
      complain("standard output", CLOSED);
      return 1;
   }
   if (fflush(stdout) != 0) {
      if (errno == EPIPE)
         complain("", GONE_READER);
      else
         complain("standard output", strerror(errno));
      return 1;
   }
   return 0;
}

static int info(const char* path)
{
   if (standard_output_closed) {
      complain("standard output", CLOSED);
      return 1;
   }
   sound s;
   if (!read_sound_file(path, s, true)) {
      complain(path, s.error);
      return 1;
   }
   printf("format: %s\n", s.format.c_str());
   printf("duration: %.3f s\n", s.seconds);
   printf("sample rate: %d Hz\n", s.rate);
   printf("channels: %d\n", s.channels);
   if (s.speex) {
      printf("frames: %lld\n", s.frames);
      printf("bit rate: %.0f bit/s\n", s.bit_rate);
   }
   if (printed() != 0)
      return 1;
   if (s.partial) {
      complain(path, s.error);
      return 1;
   }
   return 0;
}

// A conversion that takes more than a second shows its progress on
// standard error when that is a terminal; the line is gone before any
// complaint. libspeex writes notices of its own on stderr about broken
// frames ("notification: ..."): they go nowhere while the conversion runs,
// and the conversion's own message tells of those frames instead.
static int convert(const char* in, const char* out, const convert_choices& choices)
{
   if (standard_output_closed && names_standard_output(out)) {
      complain("standard output", CLOSED);
      return 1;
   }
   std::string where, error;
   install_progress_hooks();
   progress_begin(PROGRESS_TERMINAL, "Converting", in);
   FILE* messages = stderr;
   FILE* nowhere = fopen("/dev/null", "w");
   if (nowhere)
      stderr = nowhere;
   bool ok = convert_sound_file(in, out, where, error, &choices);
   stderr = messages;
   if (nowhere)
      fclose(nowhere);
   progress_end();
   if (ok)
      return 0;
   complain(where.c_str(), error);
   return 1;
}

// An option of OUT's quality or tags at argv[i], with its value after it:
// gives 1 (the value taken into `c`), -1 when the value is missing or no
// quality, 0 when argv[i] is none of them.
static int output_choice(int argc, char** argv, int i, convert_choices& c)
{
   const char* a = argv[i];
   const std::pair<const char*, std::pair<bool*, std::string*>> tags[] = {
      {"--title", {&c.have_title, &c.title}},
      {"--artist", {&c.have_artist, &c.artist}},
      {"--comment", {&c.have_comment, &c.comment}},
   };
   bool quality = !strcmp(a, "--quality");
   bool tag = false;
   for (const auto& t : tags)
      tag = tag || !strcmp(a, t.first);
   if (!quality && !tag)
      return 0;
   if (i + 1 >= argc)
      return -1;
   const char* value = argv[i + 1];
   if (quality) {
      char* end = nullptr;
      errno = 0;
      double q = strtod(value, &end);
      if (end == value || *end || errno || !(q > 0))
         return -1;
      c.quality = q;
      return 1;
   }
   for (const auto& t : tags)
      if (!strcmp(a, t.first)) {
         *t.second.first = true;
         *t.second.second = value;
      }
   return 1;
}

int main(int argc, char** argv)
{
   take_standard_descriptors();
   // A reader of standard output that goes away is told as a failed write
   // (EPIPE), not by a signal that ends the program without a word.
   signal(SIGPIPE, SIG_IGN);
   std::vector<const char*> names;
   convert_choices choices;
   bool want_info = false, options_done = false;
   for (int i = 1; i < argc; i++) {
      const char* a = argv[i];
      if (options_done || a[0] != '-' || !a[1])
         names.push_back(a);
      else if (!strcmp(a, "--"))
         options_done = true;
      else if (!strcmp(a, "--help") && argc == 2) {
         fputs(USAGE, stdout);
         fputs("\n", stdout);
         fputs(HELP, stdout);
         return printed();
      } else if (!strcmp(a, "--version") && argc == 2) {
         printf("quorblet-convert %s\n", QUORBLET_VERSION);
         return printed();
      } else if (!strcmp(a, "--info") && !want_info)
         want_info = true;
      else if (!strcmp(a, "--vorbis"))
         choices.vorbis = true;
      else if (!strcmp(a, "--labels") && !choices.labels && i + 1 < argc)
         choices.labels = argv[++i];
      else if (int taken = output_choice(argc, argv, i, choices)) {
         if (taken < 0) {
            fprintf(stderr, "quorblet-convert: %s: %s\n%s", a,
                    i + 1 < argc ? "wants a number above 0" : "wants a value", USAGE);
            return 2;
         }
         i += taken;
      } else if (!strcmp(a, "--reduce-noise"))
         convert_cleaning.reduce_noise = true;
      else if (!strcmp(a, "--trim-silence"))
         convert_cleaning.trim = true;
      else if (!strcmp(a, "--shorten-pauses") || !strcmp(a, "--normalize")) {
         bool pauses = !strcmp(a, "--shorten-pauses");
         double lo = pauses ? 0.1 : -70, hi = pauses ? 60 : -5, v = 0;
         if (i + 1 >= argc || !number_within(argv[i + 1], lo, hi, &v)) {
            fprintf(stderr, "quorblet-convert: %s: %s must be a number from %g to %g\n%s", a,
                    pauses ? "SECONDS" : "LUFS", lo, hi, USAGE);
            return 2;
         }
         i++;
         if (pauses) {
            convert_cleaning.shorten = true;
            convert_cleaning.pause_seconds = v;
         } else {
            convert_cleaning.normalize = true;
            convert_cleaning.lufs = v;
         }
      } else {
         fprintf(stderr, "quorblet-convert: %s: unknown option\n%s", a, USAGE);
         return 2;
      }
   }
   if (want_info && convert_cleaning.any()) {
      fprintf(stderr, "quorblet-convert: --info changes nothing: it takes no cleaning option\n%s", USAGE);
      return 2;
   }
   try {
      if (want_info && names.size() == 1 && !choices.labels)
         return info(names[0]);
      if (!want_info && names.size() == 2)
         return convert(names[0], names[1], choices);
   } catch (const std::bad_alloc&) {
      complain(names[0], strerror(ENOMEM));
      return 1;
   }
   fputs(USAGE, stderr);
   return 2;
}
