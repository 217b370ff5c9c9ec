// The program's command line: options and the files to open at start.
#pragma once

#include <string>
#include <vector>

// What the command line asks for. scale is 0 when neither --scale nor
// QUORBLET_SCALE set it (the window then chooses from the screen).
struct start_options {
   bool help = false;
   bool version = false;
   int scale = 0;
   std::string input_device;   // --input DEVICE: "" when not given
   std::string output_device;  // --output DEVICE
   std::vector<std::string> files;
};

// The largest --scale taken.
#define MAX_SCALE 8

// Reads argv[1..argc-1] into *out. "--" ends the options; every other
// argument that does not begin with '-' (and "-" itself) is a file.
// Returns true; on an unknown option, a missing or bad value, it returns
// false with the reason in *error, and *out holds what was read before it.
bool parse_command_line(int argc, char** argv, start_options* out, std::string* error);

// Reads a scale factor, "1" to MAX_SCALE. Returns it, or 0 for anything
// else (empty, not a whole number, out of range).
int parse_scale(const char* text);

// The text of --help, ending in a newline.
const char* usage_text(void);
