// Playing an area of a view: the playback objects of rows ED_UPPER_PLAYER
// and ED_LOWER_PLAYER, which feed a view's buffer to an audio stream on
// their idle passes, the Play, Pause and Stop buttons and Space; and the
// sound made ready again when it was lost.
#pragma once

#include <allegro.h>

#include "sound/speed.h"

// The playback objects of rows ED_UPPER_PLAYER and ED_LOWER_PLAYER.
int d_playback_proc(int msg, DIALOG* d, int c);

// The buttons under a view (d->d1 is the row of its playback object).
int play(DIALOG* d);
// The "Playing area" box's middle line: the area [begin, end) as times,
// "m:ss.mmm to m:ss.mmm", into out (size bytes).
void area_times(char* out, int size, unsigned int begin, unsigned int end);
int pause(DIALOG* d);
int stop(DIALOG* d);
// Space: plays the marked area of the view of row view_row (Sel a before
// Sel b with samples between), else from its Playback cursor to the end of
// the buffer, without a box; with loop set (Shift+Space) over and over
// until stopped. Stops the view when it plays. Always D_O_K.
int play_view(int view_row, bool loop);

// Whether the view of row view_row plays; then *at is the sample sounding
// now (as Pause would stop on it). Changes nothing.
bool view_sounding(int view_row, unsigned int* at);

// When the view of row view_row plays and at lies in what is left of its
// area (of its loop), goes on playing from sample at, its Playback cursor
// there, and returns true; otherwise changes nothing and returns false.
bool play_on_from(int view_row, unsigned int at);

// How long a pass of the dialog loop without work may wait for the
// streams: until the first of them will want its next buffer; TICK_MS when
// none plays. Changes nothing.
unsigned int streams_wait_ms(void);

enum { STREAMINGSIZE = 4096, STREAMINGLIMIT = 8192 };

// The most buffers of a stream whose contents are followed: a stream of
// 4096 samples on a driver whose buffer takes up to 32 of them (over eleven
// seconds at 11025 samples a second).
enum { STREAM_PARTS_MAX = 64 };

// How many buffers the library's stream st plays in turn: two halves of
// st->bufcount buffers each.
int stream_parts(const AUDIOSTREAM* st);

// The record of one playback object, held in its row's dp.
typedef struct PLAYBACKSTATE {
   int waveform_index;   // row of the view whose buffer it plays
   char** buffer;        // address of that buffer's pointer
   int* buffer_size;     // address of its size in bytes
   AUDIOSTREAM* stream;  // the running stream, or null when stopped
   int last_part;        // the buffer that holds the area's last samples handed over, or -1
   bool held;            // its voice stopped by hold_playback
   int loop_begin;       // the start of the area played in a loop, or -1
   // What the stream's buffers hold, in the order the voice plays them:
   // samples [part_start, part_start + part_count) of the area each, so that
   // the sample sounding can be told. The library keeps two buffers, or
   // more when its driver's own buffer is longer than one (parts).
   int parts;
   int part_start[STREAM_PARTS_MAX];
   int part_count[STREAM_PARTS_MAX];
   int watch_position;   // the voice's position when last seen moving
   int watch_tick;       // frame_counter then
   int watch_seen;       // frame_counter when the voice was last looked at
   // Played at another speed than 1x, or with the silences skipped: the
   // samples go out through sp, and each buffer is told by the first
   // sample of what went out that it holds (part_out), which sp maps back
   // to the sound's own samples; part_start is then not used.
   bool through_speed;
   SPEEDPLAY sp;
   long long part_out[STREAM_PARTS_MAX];
} PLAYBACKSTATE;

// The area's sample that sounds while the stream's voice is at pos of its
// pbs->parts buffers of len samples each: within what that buffer holds, or
// just after it when pos is past its samples. A position outside them all
// (or a stream of more than STREAM_PARTS_MAX buffers) gives fallback.
int sounding_sample(const PLAYBACKSTATE* pbs, int pos, int len, int fallback);

// The speed of every playback (one of SPEED_STEPS) and whether the long
// silences are skipped while listening (speed.h), kept in the settings
// file: the players that play go on at once from the sample sounding
// under the new setting. A setting that cannot be kept holds for this run
// and the user is told. Each returns D_O_K.
// The next step up (]) or down ([); at the last step nothing changes.
int speed_up(void);
int speed_down(void);
// View > Speed's items: the step that the item chosen holds in its dp (an
// index into SPEED_STEPS, read from the library's active_menu).
int choose_speed(void);
// View > Skip silences, Ctrl+K: on and off.
int toggle_skip_silences(void);
// Takes the speed and the silences setting from the settings (an unknown
// speed counts as 1x). Changes nothing else.
void take_playing_settings(void);

// Stops the voice of every playing view where it is (nothing is sounded or
// skipped) and marks it held; a view that does not play is left alone.
// Called by nested_begin (nested.h, through the hook install_screen_hooks
// sets) only.
void hold_playback(void);

// Starts again every voice that hold_playback stopped and clears the mark;
// a view stopped meanwhile has nothing to start. Called by nested_end only.
void release_playback(void);

// Makes sure the sound output and input are up. When the sound was lost
// (sound_device.h), stops the views that play at the sample they were sounding,
// opens the sound again and starts them from there. Returns whether the
// sound is up; when not, the views stay stopped and nothing is shown.
bool sound_ready(void);

// Fills one stream buffer of STREAMINGLIMIT bytes with the next samples of
// the area [*pos, *end) of data (n samples now), the rest with the byte 127.
// The end is first cut back to n, so a buffer that shrank is never read past.
// Returns the samples copied: 0 means the area is finished, and the whole
// buffer then holds 127. Advances *pos by up to STREAMINGSIZE.
int refill_stream_buffer(unsigned char* out, const unsigned short* data, int n, int* pos, int* end);
// As refill_stream_buffer for an area played in a loop: [begin, end) of
// data (both cut back to n), the buffer filled whole from *pos on, going on
// from begin at the area's end; a *pos outside the area starts at begin.
// Returns the samples copied (STREAMINGSIZE), 0 for an empty area (the
// buffer then holds 127 throughout).
int refill_loop_buffer(unsigned char* out, const unsigned short* data, int n, int* pos, int begin, int end);

