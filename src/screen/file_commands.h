// The file commands: New, Open and Save, and the files named at start.
#pragma once

#include <allegro.h>

#include <string>
#include <vector>

// Commands: menu items, buttons and keys. All return D_O_K.
int newfile(void);
int openfile(void);
int save(void);
// Save of the first buffer, through the same selector, formats, question
// and safe writing as Save; an empty first buffer is refused in a box.
// Leaves both buffers as they were.
int save_recording(void);
// Ctrl+S: Save, or with Shift held Save recording.
int save_key(void);
// What Save's box says when the lower view is empty and the upper holds
// sound.
extern const char SAVE_RECORDING_HINT[];
// The line under the Save box's name field for name: the format it will be
// saved in ("WAV, 16-bit mono, 11025 Hz"), or why it will not ("Cannot save
// .mp3 files"); "" for no name or a folder.
std::string save_format_line(const char* name);
// The question Save asks before it replaces the file filename: its base
// name, shortened in its middle to a line of 64 characters, and " exists. Replace it?".
std::string replace_question(const char* filename);
// Open without the file selector: reads filename into the first buffer
// with Open's progress and alerts. A file that cannot be read, or a
// cancelled reading, leaves the first buffer as it was.
int open_sound_file(const char* filename);
// The window's title for the base name of the file last opened or saved
// ("" for none) and whether anything is unsaved: "memo.wav * - Quorblet",
// "memo.wav - Quorblet", "* - Quorblet" or "Quorblet".
std::string window_title(const std::string& file, bool unsaved);
// Puts window_title of the file last opened or saved and of the session's
// unsaved state on the window, when it differs from what it shows; the
// editor calls it on every idle pass.
void update_window_title(void);
// The files given on the command line, for d_start_file_proc; the first is
// opened after the journal's offer. Replaces any files named before.
void set_start_files(const std::vector<std::string>& files);
// The names of files[1..] joined by ", " for the box that says they were
// not opened; when the next name would take the text past room characters
// it ends in " and N more" instead. The first is always named, shortened
// in its middle to room characters when longer.
std::string files_not_opened(const std::vector<std::string>& files, size_t room);

// The start-file object, before the yield object: on the first idle pass
// it opens the first file that set_start_files named, as Open does, and
// names the others in one box. With no files named it does nothing.
int d_start_file_proc(int msg, DIALOG* d, int c);

