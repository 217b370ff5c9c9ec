// The program's command line.
#include "programs/command_line.h"

#include <cstdlib>
#include <cstring>

int parse_scale(const char* text)
{
   if (!text || !*text)
      return 0;
   char* end = NULL;
   // strtol skips leading blanks and takes a plus sign, so " +2" reads as 2. A number too long for
   // a long comes back as the largest or smallest long and fails the range test below.
   long n = strtol(text, &end, 10);
   // With "2x" end stops at the x, so trailing text is refused. The range is tested on the long,
   // before the cast could cut it.
   if (*end != '\0' || n < 1 || n > MAX_SCALE)
      return 0;
   return (int)n;
}

const char* usage_text(void)
{
   // The 1 to 8 is written out here, so a change of MAX_SCALE needs one here too.
   return "usage: quorblet [--scale N] [--input DEVICE] [--output DEVICE] [FILE...]\n"
          "       quorblet --help | --version\n"
          "\n"
          "Records sound from the microphone, shows it as two waveform views,\n"
          "cuts areas of the first onto the second and saves them compressed.\n"
          "FILE is opened into the upper view at start, as Open does; of\n"
          "several files the first is opened and the others are named.\n"
          "\n"
          "  --scale N        draw the window N times larger (1 to 8); also the\n"
          "                   environment's QUORBLET_SCALE. By default the\n"
          "                   largest whole factor that fits the screen\n"
          "  --input DEVICE   record from this ALSA device for this run\n"
          "  --output DEVICE  play on this ALSA device for this run\n"
          "  --help           print this help\n"
          "  --version        print the version\n";
}

// An option that takes a value, written "--name VALUE" or "--name=VALUE".
// Returns the value (advancing *i past it), or NULL when arg is not this
// option; *missing is set when it is, but has no value.
static const char* option_value(const char* name, int argc, char** argv, int* i, bool* missing)
{
   const char* arg = argv[*i];
   size_t n = strlen(name);
   if (strncmp(arg, name, n) != 0)
      return NULL;
   // "--scale=" gives an empty string, not NULL: the option counts as found, and the caller
   // refuses the value.
   if (arg[n] == '=')
      return arg + n + 1;
   // A longer name such as "--scaled" passes the prefix test above and is turned away here.
   if (arg[n] != '\0')
      return NULL;
   if (*i + 1 >= argc) {
      *missing = true;
      return NULL;
   }
   *i += 1;
   // The value is taken whatever it looks like: "--input --help" names a device "--help".
   return argv[*i];
}

// --help and --version only set flags and reading goes on, so "--help --bogus" still fails.
bool parse_command_line(int argc, char** argv, start_options* out, std::string* error)
{
   bool options_end = false;
   for (int i = 1; i < argc; i++) {
      const char* arg = argv[i];
      if (options_end || arg[0] != '-' || strcmp(arg, "-") == 0) {
         out->files.push_back(arg);
         continue;
      }
      // When "--scale" comes last, the later option_value calls do not match and leave this set,
      // so the final branch reports a missing value, not an unknown option.
      bool missing = false;
      const char* value = NULL;
      if (strcmp(arg, "--") == 0)
         options_end = true;
      else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)
         out->help = true;
      else if (strcmp(arg, "--version") == 0)
         out->version = true;
      else if ((value = option_value("--scale", argc, argv, &i, &missing)) != NULL) {
         out->scale = parse_scale(value);
         if (!out->scale) {
            *error = std::string("--scale takes a whole number from 1 to ") + std::to_string(MAX_SCALE) +
                     ", not '" + value + "'";
            return false;
         }
      } else if ((value = option_value("--input", argc, argv, &i, &missing)) != NULL
                 || (value = option_value("--output", argc, argv, &i, &missing)) != NULL) {
         // arg still points at the option here, even when i has moved on to its value.
         if (!*value) {
            *error = std::string(arg) + " needs a device name";
            return false;
         }
         (strncmp(arg, "--input", 7) == 0 ? out->input_device : out->output_device) = value;
      } else {
         *error = missing ? std::string(arg) + " needs a value" : std::string("unknown option '") + arg + "'";
         return false;
      }
   }
   return true;
}
