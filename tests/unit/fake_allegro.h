// A fake of the library's modal boxes, dialog runs, audio streams and sound
// input, and counting bitmap functions, for unit tests. Linking
// fake_allegro.cpp into a test puts these definitions in place of the
// library's: the units under test call them unchanged.
#pragma once

#include <allegro.h>

#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

struct alert_call {
   std::string s1, s2, s3, b1, b2;  // "(null)" stands for a null line
   int c1, c2;
};

inline bool operator==(const alert_call& a, const alert_call& b)
{
   return a.s1 == b.s1 && a.s2 == b.s2 && a.s3 == b.s3 && a.b1 == b.b1 && a.b2 == b.b2 &&
          a.c1 == b.c1 && a.c2 == b.c2;
}

inline std::ostream& operator<<(std::ostream& os, const alert_call& a)
{
   return os << "alert(\"" << a.s1 << "\", \"" << a.s2 << "\", \"" << a.s3 << "\", \"" << a.b1
             << "\", \"" << a.b2 << "\", " << a.c1 << ", " << a.c2 << ")";
}

namespace fake {

// Every alert shown, in order, and the answers to give (1 when none queued).
extern std::vector<alert_call> alerts;
extern std::deque<int> alert_answers;
// Called with every alert as it is shown, before it answers (when set).
extern std::function<void(const alert_call&)> on_alert;

// Every allegro_message text.
extern std::vector<std::string> messages;

// Answers of file_select_ex: the path to "choose" (typed into the edit
// field, which keeps as many of its characters as the library's would), or
// cancel when empty.
struct file_choice { bool confirm; std::string path; };
extern std::deque<file_choice> file_choices;
// Keys (as MSG_CHAR gives them) pressed in the selector's name field, with
// the path of the next choice in it, before that choice is taken: each goes
// to the hook of nested_file_select_line's caller, if any.
extern std::vector<int> field_keys;
// Every file_select_ex call: title and the path it was started with.
struct file_select_call { std::string title, initial; int size, w, h; bool ext_null; };
extern std::vector<file_select_call> file_selects;

// Audio streams. A fake stream is laid out as the library's: `as` is what
// the program holds (its voice, and a sample of two halves of
// stream_bufcount buffers of len samples each, as the library makes it when
// its driver's buffer takes that many); it hands out the buffers in turn,
// whenever its `wanting` is set; `buffers` records the bytes of every
// buffer handed back.
struct stream {
   AUDIOSTREAM as;
   SAMPLE samp;
   int len, bits, stereo, freq, vol, pan;
   bool wanting = true;
   bool stopped = false;
   std::vector<unsigned char> data;   // the sample's buffers
   int next = 0;                      // the buffer handed out next
   int parts = 2;                     // how many buffers the sample holds
   std::vector<std::vector<unsigned char>> buffers;
   int misuses = 0;   // calls made on the stream after it was stopped
   int voice() const { return as.voice; }
};
extern std::vector<stream*> streams;   // every stream ever created
extern int stream_bufcount;            // buffers in each half of a new stream (1)
extern bool refuse_streams;            // play_audio_stream gives null
// The streams not stopped yet.
int running_streams();
// The fake stream behind the program's pointer (null when it is none).
stream* stream_of(AUDIOSTREAM* as);

// Voices: where each one plays (voice_get_position answers the next of
// `positions`, then `position` for ever, which it then holds) and whether
// it runs (voice_stop and voice_start). Streams take voices 100 and up.
struct voice {
   int position = 0;
   std::deque<int> positions;
   bool running = true;
   int position_calls = 0;
   int stops = 0, starts = 0;
};
extern std::map<int, voice> voices;

// The sound services. remove_sound takes them down; install_sound and
// install_sound_input bring them up again unless refuse_sound is set. While
// they are down start_sound_input answers 0, as the library does.
extern bool sound_up;
extern bool refuse_sound;
extern int sound_installs, sound_removals;

// Sound input: start_sound_input's answer, and the blocks to hand over.
extern int input_block_bytes;
extern std::deque<std::vector<unsigned short>> input_blocks;
extern int input_starts, input_stops;

// Bitmaps. create_bitmap and destroy_bitmap pass through to the library and
// count; with refuse_bitmaps set, create_bitmap gives null.
extern bool refuse_bitmaps;
extern int bitmaps_created, bitmaps_destroyed;

// Every rest() asked for, in milliseconds; none is waited for.
extern std::vector<unsigned int> rests;

// Dialogs. do_dialog and popup_dialog record their calls and hand the table
// to dialog_script, whose result they return (-1, as for Esc, when unset).
struct dialog_call { DIALOG* dialog; int focus; bool popup; };
extern std::vector<dialog_call> dialog_calls;
extern std::function<int(DIALOG*, int)> dialog_script;

// Points the library's screen at an 800x600 memory bitmap for as long as it
// lives, so that objects that draw to the screen can be looked at.
struct memory_screen {
   BITMAP* saved;
   BITMAP* bmp;
   memory_screen();
   ~memory_screen();
   memory_screen(const memory_screen&) = delete;
   memory_screen& operator=(const memory_screen&) = delete;
};

// A memory screen that the library's own dialog player can run on, for as
// long as it lives: a graphics driver that only tells the 800x600 mode (the
// dialog manager clips to it) and a keyboard driver that does nothing, so
// that keys put in with simulate_keypress are read.
struct dialog_screen {
   memory_screen ms;
   GFX_DRIVER* saved_gfx;
   KEYBOARD_DRIVER* saved_keyboard;
   GFX_DRIVER mode{};
   KEYBOARD_DRIVER keyboard{};
   dialog_screen();
   ~dialog_screen();
   dialog_screen(const dialog_screen&) = delete;
   dialog_screen& operator=(const dialog_screen&) = delete;
};

// Out of memory: runs f in a child process whose address space may grow by
// headroom bytes at most, so that any larger allocation fails; returns f's
// result as the child's exit status (90 and up when the child could not be
// set up or died). Cannot run under AddressSanitizer.
int with_little_memory(size_t headroom, const std::function<int()>& f);

// The same, but under AddressSanitizer f runs as it is, without the limit:
// for checks that hold either way, which the sanitizer should see run.
int with_little_memory_if_possible(size_t headroom, const std::function<int()>& f);

// Brings the library up without a screen (memory bitmaps, 32-bit colour),
// and points XDG_STATE_HOME at a new folder of the process's own.
void init_library();
// Forgets every recorded call and queued answer.
void reset();

}  // namespace fake
