// The settings that are kept between runs: a small text file of
// "key = value" lines under $XDG_CONFIG_HOME/quorblet/settings
// (~/.config/quorblet/settings when that is not set), with a comment at the
// top. Every key has a default; a missing file means the defaults. The file
// is written only when a setting changes, and then atomically (a whole new
// file put in place of the old one).
#pragma once

#include <map>
#include <string>

// The keys and their defaults.
#define SETTING_INPUT_DEVICE "input_device"
#define SETTING_OUTPUT_DEVICE "output_device"
#define SETTING_PLAY_SPEED "play_speed"
#define SETTING_SKIP_SILENCES "skip_silences"
// The Effects menu's parameters as last used.
#define SETTING_AMPLIFY_DB "amplify_db"
#define SETTING_ALLOW_CLIPPING "amplify_allow_clipping"   // "yes" or "no"
#define SETTING_NORMALIZE_TO "normalize_to"               // "loudness" or "peak"
#define SETTING_NORMALIZE_PEAK "normalize_peak_dbfs"
#define SETTING_NORMALIZE_LUFS "normalize_lufs"
#define SETTING_TRUE_PEAK "normalize_true_peak_dbtp"
#define SETTING_NOISE_DB "reduce_noise_db"
#define SETTING_SILENCE_DB "silence_threshold_dbfs"
#define SETTING_PAUSE_SECONDS "shorten_pauses_seconds"

typedef std::map<std::string, std::string> settings_map;

// The defaults of every key the program knows.
settings_map default_settings(void);

// The file's place for the environment's XDG_CONFIG_HOME and HOME (either
// may be null): XDG_CONFIG_HOME when it is an absolute path, otherwise
// HOME/.config; "" when neither gives a place.
std::string settings_path_for(const char* xdg_config_home, const char* home);
// The same for the process's environment.
std::string settings_path(void);

// Reads the lines of text over the defaults in *values: blank lines and
// lines starting with '#' are skipped; every other line must be a known
// key, '=', and a value that is not empty (spaces around each are dropped).
// Returns 0, or the number of the first wrong line (from 1) with *values
// left at the defaults.
int parse_settings(const std::string& text, settings_map* values);

// The file's text for values: the comment, then one line a key.
std::string format_settings(const settings_map& values);

// Loads the file at path into the program's settings; a UTF-8 byte-order
// mark at its start is skipped. A missing file gives the defaults and
// returns "". An unreadable or broken one, and anything but a regular file
// of at most 64 KiB (a FIFO is never waited for), gives the defaults too,
// is left as it is, and returns what is wrong with it, in a line for the
// user ("line 3 is wrong: ..." with the line cut to 40 characters, "not a
// regular file", "larger than 64 KiB", or the system's error).
std::string load_settings(const std::string& path);

// A setting's value (the default for a key never set; "" for a key the
// program does not know).
std::string setting(const char* key);

// Sets a setting for this run only, without writing the file (a command
// line's choice).
void set_setting_for_run(const char* key, const std::string& value);

// Sets a setting and writes every kept setting to the file loaded from
// (its folders made when missing), through a temporary file in the same
// folder renamed over it. Returns "" on success; otherwise what went wrong,
// and the file is as it was (the setting holds for this run all the same).
// A value given for this run only by set_setting_for_run is not written
// unless it is the key being set.
std::string change_setting(const char* key, const std::string& value);
