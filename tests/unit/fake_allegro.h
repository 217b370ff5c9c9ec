// A fake of the library's modal boxes, audio streams and sound input for
// unit tests. Linking fake_allegro.cpp into a test puts these definitions in
// place of the library's: the units under test call them unchanged.
#pragma once

#include <allegro.h>

#include <deque>
#include <string>
#include <vector>

struct alert_call {
   std::string s1, s2, s3, b1, b2;  // "(null)" stands for a null line
   int c1, c2;
};

namespace fake {

// Every alert shown, in order, and the answers to give (1 when none queued).
extern std::vector<alert_call> alerts;
extern std::deque<int> alert_answers;

// Every allegro_message text.
extern std::vector<std::string> messages;

// Answers of file_select_ex: the path to "choose", or cancel when empty.
struct file_choice { bool confirm; std::string path; };
extern std::deque<file_choice> file_choices;
// Every file_select_ex call: title and the path it was started with.
struct file_select_call { std::string title, initial; int size, w, h; bool ext_null; };
extern std::vector<file_select_call> file_selects;

// Audio streams. A fake stream wants a buffer whenever its `wanting` is set;
// `buffers` records the bytes of every buffer handed back.
struct stream {
   int len, bits, stereo, freq, vol, pan;
   bool wanting;
   bool stopped;
   std::vector<unsigned char> buf;
   std::vector<std::vector<unsigned char>> buffers;
};
extern std::vector<stream*> streams;   // every stream ever created
extern bool refuse_streams;            // play_audio_stream gives null

// Sound input: start_sound_input's answer, and the blocks to hand over.
extern int input_block_bytes;
extern std::deque<std::vector<unsigned short>> input_blocks;
extern int input_starts, input_stops;

// Brings the library up without a screen (memory bitmaps, 32-bit colour).
void init_library();
// Forgets every recorded call and queued answer.
void reset();

}  // namespace fake
