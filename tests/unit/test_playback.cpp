// Playback: the area that Play reads from the sliders, the refills of the
// audio stream at every idle pass, Pause and Stop, and buffers that change
// while they play.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "screen/capture.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "fake_allegro.h"
#include "programs/main.h"
#include "screen/nested.h"
#include "screen/boxes.h"
#include "screen/loop.h"
#include "screen/playback.h"
#include "screen/view_objects.h"
#include "session/settings.h"
#include "sound/sound_device.h"

namespace {

using samples = std::vector<unsigned short>;

samples ramp(size_t n)
{
   samples s(n);
   for (size_t i = 0; i < n; i++)
      s[i] = (unsigned short)(i * 13 + 0x1234);
   return s;
}

void set(char*& data, int& size, const samples& s)
{
   free(data);
   data = s.empty() ? nullptr : static_cast<char*>(malloc(s.size() * 2));
   if (!s.empty())
      memcpy(data, s.data(), s.size() * 2);
   size = (int)(s.size() * 2);
}

// A stream buffer of 8192 bytes holding these samples, then 127 in both bytes.
std::vector<unsigned char> stream_buffer(const samples& s, size_t from, size_t count)
{
   std::vector<unsigned char> b(STREAMINGLIMIT, 127);
   memcpy(b.data(), s.data() + from, count * 2);
   return b;
}

class Playback : public ::testing::Test {
protected:
   DIALOG saved[ED_ROWS];

   void SetUp() override
   {
      fake::init_library();
      ASSERT_EQ(open_sound(true), 0);  // the output up, as init leaves it
      fake::reset();
      memcpy(saved, editor_dialog, sizeof saved);
      for (int row : {ED_UPPER_PLAYER, ED_LOWER_PLAYER})
         ASSERT_EQ(d_playback_proc(MSG_START, &editor_dialog[row], 0), D_O_K);
   }

   void TearDown() override
   {
      for (int row : {ED_UPPER_PLAYER, ED_LOWER_PLAYER})
         d_playback_proc(MSG_END, &editor_dialog[row], 0);
      for (fake::stream* s : fake::streams)
         EXPECT_EQ(s->misuses, 0) << "a stream was used after it was stopped";
      fake::refuse_sound = false;
      if (sound_lost())
         reopen_sound();
      memcpy(editor_dialog, saved, sizeof saved);
      free_sound_buffers();
      fake::reset();
   }

   // A button pressed, as the dialog manager hands a click on it on.
   int press(int row) { return editor_dialog[row].proc(MSG_KEY, &editor_dialog[row], 0); }
   int idle(int row = ED_UPPER_PLAYER) { return d_playback_proc(MSG_IDLE, &editor_dialog[row], 0); }
   DIALOG& upper() { return editor_dialog[ED_UPPER_PLAYER]; }
   DIALOG& lower() { return editor_dialog[ED_LOWER_PLAYER]; }
   PLAYBACKSTATE* state(int row = ED_UPPER_PLAYER)
   {
      return static_cast<PLAYBACKSTATE*>(editor_dialog[row].dp);
   }
   int& slider(int row) { return editor_dialog[row].d2; }
   fake::stream* last_stream() { return fake::streams.empty() ? nullptr : fake::streams.back(); }
   bool playing(int row = ED_UPPER_PLAYER) { return state(row)->stream != nullptr; }
};

TEST_F(Playback, StartTakesItsRowsValuesIntoItsRecord)
{
   for (int row : {ED_UPPER_PLAYER, ED_LOWER_PLAYER}) {
      SCOPED_TRACE("row " + std::to_string(row));
      PLAYBACKSTATE* pbs = state(row);
      ASSERT_NE(pbs, nullptr);
      bool up = row == ED_UPPER_PLAYER;
      EXPECT_EQ(pbs->waveform_index, up ? ED_UPPER_VIEW : ED_LOWER_VIEW);
      EXPECT_EQ(pbs->buffer, up ? &buffer : &second_buffer);
      EXPECT_EQ(pbs->buffer_size, up ? &buffer_size : &second_buffer_size);
      EXPECT_EQ(pbs->stream, nullptr);
      EXPECT_EQ(editor_dialog[row].d1, 0);
      EXPECT_EQ(editor_dialog[row].d2, 0);
      // Idle passes of a stopped object do nothing.
      EXPECT_EQ(idle(row), D_O_K);
   }
   EXPECT_TRUE(fake::streams.empty());
}

// ---------------------------------------------------------------- the yield

TEST_F(Playback, PassWithoutWorkYieldsAMillisecondOthersOnlyTheirSlice)
{
   // Passes over the whole table as the dialog manager makes them: MSG_IDLE
   // to every row in order (the program's own objects here), then MSG_DRAW
   // to the rows that asked. Each gives the rests its yield object asked for.
   fake::memory_screen scr;
   set(buffer, buffer_size, ramp(100000));
   init_dialog_colors(editor_dialog);
   for (int row : {ED_UPPER_VIEW, ED_LOWER_VIEW})
      d_waveform_proc(MSG_START, &editor_dialog[row], 0);
   auto pass = [] {
      fake::rests.clear();
      for (DIALOG* d = editor_dialog; d->proc; d++) {
         if (d->proc == d_waveform_proc || d->proc == d_playback_proc || d->proc == d_idle_yield_proc)
            d->proc(MSG_IDLE, d, 0);
      }
      for (DIALOG* d = editor_dialog; d->proc; d++) {
         if (d->proc == d_waveform_proc && (d->flags & D_DIRTY)) {
            d->flags &= ~D_DIRTY;
            d->proc(MSG_DRAW, d, 0);
         }
      }
      return fake::rests;
   };
   using rests = std::vector<unsigned int>;
   frame_counter = 1;
   EXPECT_EQ(pass(), rests{0}) << "the first drawing of the views";
   EXPECT_EQ(pass(), rests{1});
   EXPECT_EQ(pass(), rests{1});
   frame_counter = 2;
   EXPECT_EQ(pass(), rests{1}) << "the cursors went dark, drawn within the pass";
   EXPECT_EQ(pass(), rests{1});

   press(ED_UPPER_PLAY);
   fake::stream* st = last_stream();
   ASSERT_NE(st, nullptr);
   EXPECT_EQ(pass(), rests{0}) << "a refill, and the views drawn again after the box";
   st->wanting = false;
   EXPECT_EQ(pass(), rests{1}) << "a stream that wants nothing yet";
   st->wanting = true;
   EXPECT_EQ(pass(), rests{0}) << "a refill, after the views' turn";
   st->wanting = false;
   EXPECT_EQ(pass(), rests{0}) << "the Playback cursor moved";
   EXPECT_EQ(pass(), rests{1});
   EXPECT_EQ(st->buffers.size(), 2u);

   for (int row : {ED_UPPER_VIEW, ED_LOWER_VIEW})
      d_waveform_proc(MSG_END, &editor_dialog[row], 0);
   frame_counter = 0;
}

// ---------------------------------------------------------------- the refills

TEST_F(Playback, AreaOfTenThousandSamplesIsHandedOverInThreeBuffersThenPlayedOut)
{
   const samples s = ramp(10000);
   set(buffer, buffer_size, s);
   slider(ED_UPPER_PLAYBACK) = 0;
   press(ED_UPPER_PLAY);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0], (alert_call{"Playing area", "0:00.000 to 0:00.907", "0 10000", "Ok", "(null)", 0, 0}));
   ASSERT_EQ(fake::streams.size(), 1u);
   fake::stream* st = last_stream();
   EXPECT_EQ(st->len, 4096);
   EXPECT_EQ(st->bits, 16);
   EXPECT_EQ(st->stereo, 0);
   EXPECT_EQ(st->freq, 11025);
   EXPECT_EQ(st->vol, 255);
   EXPECT_EQ(st->pan, 128);

   // A stream that wants nothing yet gets nothing.
   st->wanting = false;
   idle();
   EXPECT_TRUE(st->buffers.empty());
   EXPECT_EQ(upper().d1, 0);
   st->wanting = true;

   struct refill {
      size_t from, count;
      int position, slider;
   };
   const refill refills[] = {
      {0, 4096, 4096, 286},
      {4096, 4096, 8192, 573},
      {8192, 1808, 10000, 699},  // 700 is held at the slider's maximum
   };
   for (size_t i = 0; i < 3; i++) {
      SCOPED_TRACE("refill " + std::to_string(i + 1));
      editor_dialog[ED_UPPER_PLAYBACK].flags = 0;
      EXPECT_EQ(idle(), D_O_K);
      ASSERT_EQ(st->buffers.size(), i + 1);  // one buffer per idle pass
      EXPECT_EQ(st->buffers[i], stream_buffer(s, refills[i].from, refills[i].count));
      EXPECT_EQ(upper().d1, refills[i].position);
      EXPECT_EQ(upper().d2, 10000);
      EXPECT_EQ(slider(ED_UPPER_PLAYBACK), refills[i].slider);
      EXPECT_EQ(editor_dialog[ED_UPPER_PLAYBACK].flags, 0);  // not marked for redrawing
      EXPECT_FALSE(st->stopped);
   }

   // The fourth refill hands back a whole buffer of 127 while the stream
   // plays the last samples out; the fifth finds them heard and stops it.
   idle();
   ASSERT_EQ(st->buffers.size(), 4u);
   EXPECT_EQ(st->buffers[3], std::vector<unsigned char>(STREAMINGLIMIT, 127));
   EXPECT_FALSE(st->stopped);
   idle();
   ASSERT_EQ(st->buffers.size(), 5u);
   EXPECT_EQ(st->buffers[4], std::vector<unsigned char>(STREAMINGLIMIT, 127));
   EXPECT_TRUE(st->stopped);
   EXPECT_FALSE(playing());
   EXPECT_EQ(upper().d1, 10000);
   EXPECT_EQ(upper().d2, 10000);
   EXPECT_EQ(slider(ED_UPPER_PLAYBACK), 699);

   idle();
   EXPECT_EQ(st->buffers.size(), 5u);
   EXPECT_EQ(fake::streams.size(), 1u);
}

TEST_F(Playback, AreaOfWholeStreamBuffersEndsWithASilentThenAStoppingRefill)
{
   const samples s = ramp(8192);
   set(buffer, buffer_size, s);
   press(ED_UPPER_PLAY);
   fake::stream* st = last_stream();
   idle();
   idle();
   EXPECT_EQ(st->buffers[1], stream_buffer(s, 4096, 4096));
   EXPECT_FALSE(st->stopped);
   idle();
   EXPECT_FALSE(st->stopped);
   idle();
   EXPECT_TRUE(st->stopped);
   EXPECT_EQ(st->buffers.size(), 4u);
}

TEST_F(Playback, FourBufferStreamPlaysTheAreaOutBeforeItStops)
{
   // A driver whose buffer takes two stream buffers: the library's stream
   // keeps two halves of two. The area's last samples are in the third
   // buffer; the stream stops only when it asks for that buffer again, its
   // voice past it, after three buffers of 127.
   fake::stream_bufcount = 2;
   const samples s = ramp(10000);
   set(buffer, buffer_size, s);
   press(ED_UPPER_PLAY);
   fake::stream* st = last_stream();
   ASSERT_EQ(st->parts, 4);
   for (int i = 0; i < 6; i++) {
      idle();
      EXPECT_FALSE(st->stopped) << "after refill " << i + 1;
   }
   idle();
   EXPECT_TRUE(st->stopped);
   ASSERT_EQ(st->buffers.size(), 7u);
   EXPECT_EQ(st->buffers[2], stream_buffer(s, 8192, 1808));
   for (size_t i = 3; i < 7; i++)
      EXPECT_EQ(st->buffers[i], std::vector<unsigned char>(STREAMINGLIMIT, 127)) << "buffer " << i;
}

TEST_F(Playback, EmptyBufferStopsAtTheFirstRefillAndLeavesTheSlider)
{
   slider(ED_UPPER_PLAYBACK) = 123;
   press(ED_UPPER_PLAY);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s3, "0 0");
   fake::stream* st = last_stream();
   ASSERT_NE(st, nullptr);
   idle();
   EXPECT_TRUE(st->stopped);
   EXPECT_EQ(st->buffers.size(), 1u);
   EXPECT_EQ(slider(ED_UPPER_PLAYBACK), 123);
   EXPECT_EQ(upper().d1, 0);
   EXPECT_EQ(upper().d2, 0);
}

TEST_F(Playback, SliderFollowsThePositionWithinItsRange)
{
   struct position_case {
      int pos, n, expected;
   };
   const position_case cases[] = {
      {0, 10000, 0}, {4096, 10000, 286}, {9999, 10000, 699}, {10000, 10000, 699},
      {11025, 11025, 699}, {15, 11025, 0}, {16, 11025, 1}, {5, 0, 0}, {0, 0, 0},
      {2000000000, 2000000000, 699},
   };
   for (const position_case& c : cases)
      EXPECT_EQ(playback_slider_position(c.pos, c.n, 700, 699), c.expected)
         << "position " << c.pos << " of " << c.n;
}

// ---------------------------------------------------------------- changing buffers

TEST_F(Playback, BufferThatShrinksCutsTheAreaBack)
{
   // Run under AddressSanitizer: the buffer is reallocated to exactly its
   // new size, so any read past it is caught.
   const samples s = ramp(10000);
   set(buffer, buffer_size, s);
   press(ED_UPPER_PLAY);
   fake::stream* st = last_stream();
   idle();
   EXPECT_EQ(upper().d1, 4096);

   const samples shorter(s.begin(), s.begin() + 5000);
   set(buffer, buffer_size, shorter);
   idle();
   ASSERT_EQ(st->buffers.size(), 2u);
   EXPECT_EQ(st->buffers[1], stream_buffer(s, 4096, 904));
   EXPECT_EQ(upper().d1, 5000);
   EXPECT_EQ(upper().d2, 5000);
   EXPECT_EQ(slider(ED_UPPER_PLAYBACK), 699);
   idle();
   idle();
   EXPECT_TRUE(st->stopped);
}

TEST_F(Playback, BufferShorterThanThePositionOrFreedEndsTheArea)
{
   struct change {
      const char* what;
      size_t samples_left;
   };
   for (change c : {change{"shrunk below the position", 3000}, change{"freed by New", 0}}) {
      SCOPED_TRACE(c.what);
      const samples s = ramp(10000);
      set(buffer, buffer_size, s);
      press(ED_UPPER_PLAY);
      fake::stream* st = last_stream();
      idle();
      if (c.samples_left) {
         set(buffer, buffer_size, samples(s.begin(), s.begin() + (long)c.samples_left));
      } else {
         EXPECT_EQ(newfile(), D_O_K);
         ASSERT_EQ(buffer, nullptr);
      }
      // The first buffer is played out, then the stream stops.
      idle();
      idle();
      EXPECT_TRUE(st->stopped);
      EXPECT_EQ(st->buffers.size(), 3u);
      EXPECT_LE(upper().d1, (int)c.samples_left);
      EXPECT_LE(upper().d2, (int)c.samples_left);
      EXPECT_GE(slider(ED_UPPER_PLAYBACK), 0);
      EXPECT_LE(slider(ED_UPPER_PLAYBACK), 699);

      // A Pause then resumes nothing: the first refill stops again.
      press(ED_UPPER_PAUSE);
      idle();
      EXPECT_FALSE(playing());
   }
}

TEST_F(Playback, BufferThatGrowsPlaysOnUnchanged)
{
   const samples s = ramp(6000);
   set(second_buffer, second_buffer_size, s);
   press(ED_LOWER_PLAY);
   EXPECT_EQ(fake::alerts[0].s3, "0 6000");
   fake::stream* st = last_stream();
   idle(ED_LOWER_PLAYER);
   // Paste makes the buffer twice as long, moving it.
   samples longer = s;
   longer.insert(longer.end(), s.begin(), s.end());
   set(second_buffer, second_buffer_size, longer);
   idle(ED_LOWER_PLAYER);
   EXPECT_EQ(st->buffers[1], stream_buffer(s, 4096, 1904));
   EXPECT_EQ(lower().d1, 6000);
   EXPECT_EQ(lower().d2, 6000);
   EXPECT_EQ(slider(ED_LOWER_PLAYBACK), 350);  // 6000 of 12000 samples now
   idle(ED_LOWER_PLAYER);
   idle(ED_LOWER_PLAYER);
   EXPECT_TRUE(st->stopped);
}

// ---------------------------------------------------------------- Play's area

TEST_F(Playback, PlayReadsTheAreaFromItsViewsSliders)
{
   struct area_case {
      int player_button;
      int sela, selb;
      size_t n;
      const char* box;
   };
   const area_case cases[] = {
      {ED_UPPER_PLAY, 0, 699, 10000, "0 10000"},
      {ED_UPPER_PLAY, 699, 0, 10000, "0 10000"},
      {ED_UPPER_PLAY, 0, 0, 11025, "0 15"},
      {ED_UPPER_PLAY, 350, 350, 11025, "5512 5528"},
      {ED_UPPER_PLAY, 699, 699, 11025, "11009 11025"},
      {ED_UPPER_PLAY, 400, 100, 11025, "1575 6315"},
      {ED_UPPER_PLAY, 0, 0, 350, "0 0"},
      {ED_LOWER_PLAY, 0, 699, 10000, "0 10000"},
      {ED_LOWER_PLAY, 699, 0, 11025, "0 11025"},
      {ED_LOWER_PLAY, 0, 0, 11025, "0 15"},
      {ED_LOWER_PLAY, 100, 400, 11025, "1575 6315"},
   };
   for (const area_case& c : cases) {
      bool up = c.player_button == ED_UPPER_PLAY;
      SCOPED_TRACE(std::string(up ? "upper" : "lower") + " sliders " + std::to_string(c.sela) + " " +
                   std::to_string(c.selb) + ", " + std::to_string(c.n) + " samples");
      fake::reset();
      int player = up ? ED_UPPER_PLAYER : ED_LOWER_PLAYER;
      int view = up ? ED_UPPER_VIEW : ED_LOWER_VIEW;
      set(buffer, buffer_size, ramp(up ? c.n : 77));
      set(second_buffer, second_buffer_size, ramp(up ? 77 : c.n));
      // The other view's sliders stand elsewhere and are not read.
      int other = up ? ED_LOWER_VIEW : ED_UPPER_VIEW;
      slider(other + 1) = 3;
      slider(other + 2) = 5;
      slider(view + 1) = c.sela;
      slider(view + 2) = c.selb;
      EXPECT_EQ(press(c.player_button), D_O_K);
      ASSERT_EQ(fake::alerts.size(), 1u);
      unsigned int begin = 0, end = 0;
      sscanf(c.box, "%u %u", &begin, &end);
      char times[64];
      area_times(times, sizeof times, begin, end);
      EXPECT_EQ(fake::alerts[0], (alert_call{"Playing area", times, c.box, "Ok", "(null)", 0, 0}));
      EXPECT_EQ(std::to_string(editor_dialog[player].d1) + " " + std::to_string(editor_dialog[player].d2),
                c.box);
      EXPECT_TRUE(playing(player));
      EXPECT_EQ(slider(view + 1), c.sela);  // Play moves no slider
      EXPECT_EQ(slider(view + 2), c.selb);
      press(c.player_button + 2);  // Stop
   }
}

TEST_F(Playback, StreamIsCreatedOnlyAfterTheBoxClosed)
{
   set(buffer, buffer_size, ramp(1000));
   size_t streams_at_box = 99;
   fake::on_alert = [&](const alert_call&) { streams_at_box = fake::streams.size(); };
   press(ED_UPPER_PLAY);
   EXPECT_EQ(streams_at_box, 0u);
   EXPECT_EQ(fake::streams.size(), 1u);
}

TEST_F(Playback, SlidersMovedDuringPlaybackCountAtTheNextPlay)
{
   const samples s = ramp(20000);
   set(buffer, buffer_size, s);
   press(ED_UPPER_PLAY);
   fake::stream* st = last_stream();
   idle();
   slider(ED_UPPER_SELA) = 350;
   slider(ED_UPPER_SELB) = 360;
   slider(ED_UPPER_PLAYBACK) = 10;  // dragged by the user
   // Play while playing does nothing at all.
   press(ED_UPPER_PLAY);
   EXPECT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::streams.size(), 1u);
   EXPECT_EQ(upper().d1, 4096);
   EXPECT_EQ(upper().d2, 20000);
   idle();
   EXPECT_EQ(st->buffers[1], stream_buffer(s, 4096, 4096));
   EXPECT_EQ(slider(ED_UPPER_PLAYBACK), 286);  // set back to the playing position
   for (int i = 0; i < 5; i++)
      idle();
   EXPECT_TRUE(st->stopped);
   EXPECT_EQ(upper().d1, 20000);

   press(ED_UPPER_PLAY);
   EXPECT_EQ(fake::alerts.back().s3, "10000 10314");
   idle();
   EXPECT_EQ(last_stream()->buffers[0], stream_buffer(s, 10000, 314));
}

TEST_F(Playback, StreamThatCannotBeginIsReported)
{
   set(buffer, buffer_size, ramp(1000));
   fake::refuse_streams = true;
   press(ED_UPPER_PLAY);
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[0].s1, "Playing area");
   EXPECT_EQ(fake::alerts[1], (alert_call{"Playback", "", "Couldn't begin", "Ok I'll try again", "(null)", 0, 0}));
   EXPECT_FALSE(playing());
   EXPECT_EQ(upper().d1, 0);
   EXPECT_EQ(upper().d2, 1000);
   idle();

   // A resume by Pause that cannot have a stream says nothing.
   press(ED_UPPER_PAUSE);
   EXPECT_EQ(fake::alerts.size(), 2u);
   EXPECT_FALSE(playing());

   // Once streams can be had, Pause plays the area from its beginning.
   fake::refuse_streams = false;
   press(ED_UPPER_PAUSE);
   EXPECT_EQ(fake::alerts.size(), 2u);
   ASSERT_TRUE(playing());
   idle();
   EXPECT_EQ(last_stream()->buffers[0], stream_buffer(ramp(1000), 0, 1000));
}

// ---------------------------------------------------------------- Pause and Stop

TEST_F(Playback, SoundingSampleIsFoundFromTheVoicesPlace)
{
   PLAYBACKSTATE pbs = {};
   pbs.parts = 2;
   pbs.part_start[0] = 8192;   // the buffer sounding: the area's samples 8192..12287
   pbs.part_count[0] = 4096;
   pbs.part_start[1] = 12288;  // the one queued behind it: the last 100 samples
   pbs.part_count[1] = 100;
   struct { int pos, want; } cases[] = {
      {0, 8192}, {1000, 9192}, {4095, 12287},  // within the first buffer
      {4096, 12288}, {4195, 12387},            // the queued one's samples
      {4196, 12388}, {8191, 12388},            // its filling after the area's end
      {-1, 777}, {8192, 777},                  // no place in the two buffers
   };
   for (auto c : cases)
      EXPECT_EQ(sounding_sample(&pbs, c.pos, 4096, 777), c.want) << "voice at " << c.pos;

   // A stream of four buffers (the driver's buffer longer than one): the
   // voice's place in the third and fourth tells their samples too.
   pbs.parts = 4;
   pbs.part_count[1] = 4096;
   pbs.part_start[2] = 16384;
   pbs.part_count[2] = 4096;
   pbs.part_start[3] = 20480;
   pbs.part_count[3] = 4096;
   struct { int pos, want; } four[] = {
      {4196, 12388}, {8192, 16384}, {12287, 20479}, {12288, 20480}, {16383, 24575},
      {16384, 777},
   };
   for (auto c : four)
      EXPECT_EQ(sounding_sample(&pbs, c.pos, 4096, 777), c.want) << "voice at " << c.pos << " of four";
}

TEST_F(Playback, PauseAndStopKeepTheSampleSounding)
{
   // Two refills have handed over samples 0..8191, and the voice plays the
   // first buffer or the second: Pause or Stop leaves the position on the
   // sample sounding, the Playback cursor shows it, and a resume by Pause
   // goes on from exactly there.
   const samples s = ramp(20000);
   set(buffer, buffer_size, s);
   struct { int button, voice_at, sounding; } cases[] = {
      {ED_UPPER_PAUSE, 1000, 1000},
      {ED_UPPER_PAUSE, 4096 + 10, 4106},
      {ED_UPPER_STOP, 0, 0},
      {ED_UPPER_STOP, 8191, 8191},
   };
   for (auto c : cases) {
      SCOPED_TRACE(std::string(c.button == ED_UPPER_PAUSE ? "Pause" : "Stop") + " at " +
                   std::to_string(c.voice_at));
      fake::reset();
      slider(ED_UPPER_SELA) = 0;
      slider(ED_UPPER_SELB) = 699;
      press(ED_UPPER_PLAY);
      fake::stream* first = last_stream();
      idle();
      idle();
      EXPECT_EQ(upper().d1, 8192);
      fake::voices[first->voice()].position = c.voice_at;
      EXPECT_EQ(press(c.button), D_O_K);
      EXPECT_TRUE(first->stopped);
      EXPECT_FALSE(playing());
      EXPECT_EQ(upper().d1, c.sounding);
      EXPECT_EQ(upper().d2, 20000);
      EXPECT_EQ(slider(ED_UPPER_PLAYBACK), c.sounding * 700 / 20000);
      idle();
      EXPECT_EQ(first->buffers.size(), 2u);

      // Pause resumes from the sounding sample; no box.
      press(ED_UPPER_PAUSE);
      ASSERT_EQ(fake::streams.size(), 2u);
      EXPECT_EQ(fake::alerts.size(), 1u);
      idle();
      EXPECT_EQ(last_stream()->buffers[0], stream_buffer(s, (size_t)c.sounding, 4096));
      EXPECT_EQ(upper().d1, c.sounding + 4096);

      // Stop, then Play, starts afresh from the sliders (with the box).
      press(ED_UPPER_STOP);
      slider(ED_UPPER_SELA) = 350;
      press(ED_UPPER_PLAY);
      EXPECT_EQ(fake::alerts.size(), 2u);
      EXPECT_EQ(upper().d1, 10000);
      idle();
      EXPECT_EQ(last_stream()->buffers[0], stream_buffer(s, 10000, 4096));
      press(ED_UPPER_STOP);
   }
}

TEST_F(Playback, PauseOnAFourBufferStreamKeepsTheSampleSounding)
{
   // The stream keeps four buffers, all four handed over (samples
   // 0..16383): wherever its voice is, Pause leaves the position on the
   // sample sounding, and the resume goes on from there, nothing later.
   fake::stream_bufcount = 2;
   const samples s = ramp(30000);
   set(buffer, buffer_size, s);
   for (int voice_at : {100, 4096 + 200, 8192 + 300, 12288 + 400}) {
      SCOPED_TRACE("voice at " + std::to_string(voice_at));
      fake::reset();
      fake::stream_bufcount = 2;
      press(ED_UPPER_PLAY);
      fake::stream* first = last_stream();
      for (int i = 0; i < 4; i++)
         idle();
      EXPECT_EQ(upper().d1, 16384);
      fake::voices[first->voice()].position = voice_at;
      press(ED_UPPER_PAUSE);
      EXPECT_EQ(upper().d1, voice_at);
      EXPECT_EQ(slider(ED_UPPER_PLAYBACK), voice_at * 700 / 30000);
      press(ED_UPPER_PAUSE);
      idle();
      EXPECT_EQ(last_stream()->buffers[0], stream_buffer(s, (size_t)voice_at, 4096));
      press(ED_UPPER_STOP);
   }
}

TEST_F(Playback, PauseWhileTheLastBufferPlaysOutResumesToNothing)
{
   // The whole area handed over, the stream playing its filling: Pause
   // stops at the end, and a resume ends at once without repeating any.
   set(buffer, buffer_size, ramp(3000));
   press(ED_UPPER_PLAY);
   fake::stream* st = last_stream();
   idle();  // samples 0..2999 into the first buffer
   idle();  // the area is finished: filling into the second
   fake::voices[st->voice()].position = 4096 + 5;
   press(ED_UPPER_PAUSE);
   EXPECT_EQ(upper().d1, 3000);
   press(ED_UPPER_PAUSE);
   idle();
   EXPECT_FALSE(playing());
   EXPECT_EQ(last_stream()->buffers, std::vector<std::vector<unsigned char>>{std::vector<unsigned char>(
                                         STREAMINGLIMIT, 127)});
}

TEST_F(Playback, PauseAndStopOnAStoppedObject)
{
   set(buffer, buffer_size, ramp(5000));
   // Stop does nothing.
   EXPECT_EQ(press(ED_UPPER_STOP), D_O_K);
   EXPECT_TRUE(fake::streams.empty());
   // Pause before any Play creates a stream, without a box, that the first
   // refill stops again: position and end are both 0.
   EXPECT_EQ(press(ED_UPPER_PAUSE), D_O_K);
   EXPECT_TRUE(fake::alerts.empty());
   ASSERT_EQ(fake::streams.size(), 1u);
   idle();
   EXPECT_TRUE(fake::streams[0]->stopped);
   EXPECT_FALSE(playing());

   // After an area has finished (two buffers, one played out, the stop),
   // Pause likewise plays nothing.
   press(ED_UPPER_PLAY);
   idle();
   idle();
   idle();
   EXPECT_TRUE(playing());
   idle();
   EXPECT_FALSE(playing());
   press(ED_UPPER_PAUSE);
   ASSERT_EQ(fake::streams.size(), 3u);
   idle();
   EXPECT_TRUE(fake::streams[2]->stopped);
   EXPECT_EQ(fake::streams[2]->buffers.size(), 1u);
   EXPECT_EQ(press(ED_UPPER_STOP), D_O_K);
}

TEST_F(Playback, BothViewsPlayAtOnce)
{
   const samples a = ramp(5000), b = ramp(9000);
   set(buffer, buffer_size, a);
   set(second_buffer, second_buffer_size, b);
   press(ED_UPPER_PLAY);
   press(ED_LOWER_PLAY);
   ASSERT_EQ(fake::streams.size(), 2u);
   fake::stream* up = fake::streams[0];
   fake::stream* low = fake::streams[1];
   idle(ED_UPPER_PLAYER);
   idle(ED_LOWER_PLAYER);
   idle(ED_LOWER_PLAYER);
   EXPECT_EQ(up->buffers.size(), 1u);
   EXPECT_EQ(low->buffers.size(), 2u);
   EXPECT_EQ(low->buffers[1], stream_buffer(b, 4096, 4096));
   EXPECT_EQ(slider(ED_UPPER_PLAYBACK), 573);
   EXPECT_EQ(slider(ED_LOWER_PLAYBACK), 637);
   // Stopping one leaves the other playing.
   press(ED_UPPER_STOP);
   EXPECT_TRUE(up->stopped);
   EXPECT_FALSE(low->stopped);
   idle(ED_LOWER_PLAYER);
   EXPECT_EQ(low->buffers[2], stream_buffer(b, 8192, 808));
}

// ---------------------------------------------------------------- boxes over a playing view

TEST_F(Playback, PlayingViewHoldsStillWhileABoxIsOpen)
{
   // The upper view plays; About, and the lower view's own "Playing area"
   // box, stop its voice where it is for as long as they are open, and start
   // it again after. The lower view's new stream is not held.
   set(buffer, buffer_size, ramp(20000));
   set(second_buffer, second_buffer_size, ramp(9000));
   press(ED_UPPER_PLAY);
   idle();
   int up = last_stream()->voice();
   std::vector<bool> running_at_box;
   fake::on_alert = [&](const alert_call&) { running_at_box.push_back(fake::voices[up].running); };
   about();
   press(ED_LOWER_PLAY);
   EXPECT_EQ(running_at_box, (std::vector<bool>{false, false}));
   EXPECT_TRUE(fake::voices[up].running);
   EXPECT_EQ(fake::voices[up].stops, 2);
   EXPECT_EQ(fake::voices[up].starts, 2);
   ASSERT_EQ(fake::streams.size(), 2u);
   EXPECT_EQ(fake::voices[fake::streams[1]->voice()].stops, 0);
   // Nothing was handed over meanwhile: the upper view goes on from its
   // next sample.
   idle();
   EXPECT_EQ(fake::streams[0]->buffers[1], stream_buffer(ramp(20000), 4096, 4096));
}

TEST_F(Playback, BoxesInsideABoxHoldTheViewsOnce)
{
   // A popup (the capture window) that opens an alert of its own: the views
   // are held from the popup's start to its end, once.
   set(buffer, buffer_size, ramp(20000));
   set(second_buffer, second_buffer_size, ramp(20000));
   press(ED_UPPER_PLAY);
   press(ED_LOWER_PLAY);
   int up = fake::streams[0]->voice(), low = fake::streams[1]->voice();
   fake::voices[up].stops = fake::voices[up].starts = 0;  // the lower view's box held it
   DIALOG popup[] = {{}};
   bool held_inside = false;
   fake::dialog_script = [&](DIALOG*, int) {
      nested_alert("a", "", "b", "Ok", NULL, 0, 0);
      held_inside = !fake::voices[up].running && !fake::voices[low].running;
      return 1;
   };
   EXPECT_EQ(nested_popup_dialog(popup, 0), 1);
   EXPECT_TRUE(held_inside);
   for (int v : {up, low}) {
      EXPECT_TRUE(fake::voices[v].running);
      EXPECT_EQ(fake::voices[v].stops, 1);
      EXPECT_EQ(fake::voices[v].starts, 1);
   }
}

TEST_F(Playback, ViewStoppedWhileHeldIsNotStartedAgain)
{
   set(buffer, buffer_size, ramp(20000));
   press(ED_UPPER_PLAY);
   fake::stream* st = last_stream();
   nested_begin();
   press(ED_UPPER_STOP);  // as a file command in a box might stop it
   nested_end();
   EXPECT_TRUE(st->stopped);
   EXPECT_EQ(fake::voices[st->voice()].starts, 0);
   // A view that does not play is left alone by the pair.
   nested_begin();
   nested_end();
   EXPECT_EQ(fake::voices[st->voice()].stops, 1);
   EXPECT_EQ(fake::voices[st->voice()].starts, 0);
}

// ---------------------------------------------------------------- a sound output that goes away

// Idle passes of both objects over the given ticks, the voices standing.
void idle_for_ticks(int ticks)
{
   for (int t = 0; t < ticks; t++) {
      frame_counter = frame_counter + 1;
      for (int i = 0; i < 3; i++) {
         d_playback_proc(MSG_IDLE, &editor_dialog[ED_UPPER_PLAYER], 0);
         d_playback_proc(MSG_IDLE, &editor_dialog[ED_LOWER_PLAYER], 0);
      }
   }
}

TEST_F(Playback, OutputThatStandsStillIsOpenedAgainAndTheViewsGoOn)
{
   // Both views play; their voices stop moving (the sound server has gone
   // and a new one listens): after six ticks the sound is opened again, and
   // each view goes on from the sample it was sounding, in a new stream.
   const samples a = ramp(20000), b = ramp(30000);
   set(buffer, buffer_size, a);
   set(second_buffer, second_buffer_size, b);
   press(ED_UPPER_PLAY);
   press(ED_LOWER_PLAY);
   idle(ED_UPPER_PLAYER);
   idle(ED_LOWER_PLAYER);
   idle(ED_LOWER_PLAYER);
   fake::stream* up = fake::streams[0];
   fake::stream* low = fake::streams[1];
   fake::voices[up->voice()].position = 300;
   fake::voices[low->voice()].position = 4096 + 700;
   for (fake::stream* st : {up, low})
      st->wanting = false;
   idle_for_ticks(6);  // seen standing from the first of them on
   EXPECT_EQ(fake::sound_removals, 0) << "under six ticks standing are not yet a lost output";
   idle_for_ticks(1);
   EXPECT_EQ(fake::sound_removals, 1);
   EXPECT_EQ(fake::sound_installs, 1);
   EXPECT_FALSE(sound_lost());
   EXPECT_TRUE(up->stopped);
   EXPECT_TRUE(low->stopped);
   ASSERT_EQ(fake::streams.size(), 4u);
   EXPECT_EQ(fake::running_streams(), 2);
   EXPECT_EQ(fake::alerts.size(), 2u) << "no box: the sound came back";
   idle_for_ticks(1);
   EXPECT_EQ(fake::streams[2]->buffers[0], stream_buffer(a, 300, 4096));
   EXPECT_EQ(fake::streams[3]->buffers[0], stream_buffer(b, 4796, 4096));
}

TEST_F(Playback, VoiceNotLookedAtForAWhileIsNoLostOutput)
{
   // The loop was busy elsewhere for two seconds, and the voice has come
   // round to the place it was last seen at: that is no stall.
   set(buffer, buffer_size, ramp(20000));
   press(ED_UPPER_PLAY);
   last_stream()->wanting = false;
   fake::voices[last_stream()->voice()].position = 1234;
   idle_for_ticks(2);
   frame_counter = frame_counter + 8;
   idle_for_ticks(1);
   EXPECT_EQ(fake::sound_removals, 0);
   EXPECT_TRUE(playing());
}

TEST_F(Playback, WhileTheSoundCannotBeOpenedPlayCouldNotBegin)
{
   // The output stands still and no server is there: the view stops on its
   // sounding sample with the "Couldn't begin" box; Play then shows its
   // area and the same box, with no stream; once the sound can be had again,
   // Pause goes on from where the sound stopped.
   const samples a = ramp(20000);
   set(buffer, buffer_size, a);
   press(ED_UPPER_PLAY);
   idle();
   fake::stream* st = last_stream();
   st->wanting = false;
   fake::voices[st->voice()].position = 1000;
   fake::refuse_sound = true;
   idle_for_ticks(8);
   const alert_call couldnt = {"Playback", "", "Couldn't begin", "Ok I'll try again", "(null)", 0, 0};
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[1], couldnt);
   EXPECT_TRUE(sound_lost());
   EXPECT_FALSE(playing());
   EXPECT_EQ(upper().d1, 1000);
   EXPECT_EQ(slider(ED_UPPER_PLAYBACK), 1000 * 700 / 20000);

   press(ED_UPPER_PAUSE);  // a resume that cannot have a stream says nothing
   EXPECT_EQ(fake::alerts.size(), 2u);
   press(ED_LOWER_PLAY);
   ASSERT_EQ(fake::alerts.size(), 4u);
   EXPECT_EQ(fake::alerts[2].s1, "Playing area");
   EXPECT_EQ(fake::alerts[3], couldnt);
   EXPECT_EQ(fake::streams.size(), 1u);
   EXPECT_EQ(fake::sound_installs, 3);  // once at each try

   fake::refuse_sound = false;
   press(ED_UPPER_PAUSE);
   EXPECT_FALSE(sound_lost());
   ASSERT_TRUE(playing());
   idle();
   EXPECT_EQ(last_stream()->buffers[0], stream_buffer(a, 1000, 4096));
}

// ---------------------------------------------------------------- the record

TEST_F(Playback, EndStopsTheStreamAndFreesTheRecord)
{
   set(buffer, buffer_size, ramp(5000));
   press(ED_UPPER_PLAY);
   fake::stream* st = last_stream();
   EXPECT_EQ(d_playback_proc(MSG_END, &upper(), 0), D_O_K);
   EXPECT_TRUE(st->stopped);
   EXPECT_EQ(upper().dp, nullptr);
   // The stopped lower object ends without touching any stream.
   EXPECT_EQ(d_playback_proc(MSG_END, &lower(), 0), D_O_K);
   EXPECT_EQ(fake::running_streams(), 0);
}

TEST_F(Playback, ObjectWithoutItsRecordIsInert)
{
   set(buffer, buffer_size, ramp(5000));
   d_playback_proc(MSG_END, &upper(), 0);
   upper().dp = nullptr;
   upper().d1 = 7;
   upper().d2 = 9;
   for (int button : {ED_UPPER_PLAY, ED_UPPER_PAUSE, ED_UPPER_STOP})
      EXPECT_EQ(press(button), D_O_K);
   for (int msg : {MSG_IDLE, MSG_DRAW, MSG_CLICK, MSG_END})
      EXPECT_EQ(d_playback_proc(msg, &upper(), 0), D_O_K);
   EXPECT_TRUE(fake::alerts.empty());
   EXPECT_TRUE(fake::streams.empty());
   EXPECT_EQ(upper().d1, 7);
   EXPECT_EQ(upper().d2, 9);
}

// ---------------------------------------------------------------- the helpers

TEST_F(Playback, RefillOfAStreamBuffer)
{
   struct refill_case {
      int n, pos, end;
      int copied, pos_after, end_after;
   };
   const refill_case cases[] = {
      {10000, 0, 10000, 4096, 4096, 10000},
      {10000, 8192, 10000, 1808, 10000, 10000},
      {10000, 10000, 10000, 0, 10000, 10000},
      {10000, 100, 101, 1, 101, 101},
      {5000, 4096, 10000, 904, 5000, 5000},  // cut back to the buffer
      {3000, 4096, 10000, 0, 3000, 3000},
      {0, 4096, 10000, 0, 0, 0},
   };
   const samples s = ramp(10000);
   for (const refill_case& c : cases) {
      SCOPED_TRACE("n " + std::to_string(c.n) + ", area " + std::to_string(c.pos) + ".." +
                   std::to_string(c.end));
      std::vector<unsigned char> out(STREAMINGLIMIT, 0xAA);
      samples data(s.begin(), s.begin() + c.n);
      int pos = c.pos, end = c.end;
      EXPECT_EQ(refill_stream_buffer(out.data(), c.n ? data.data() : nullptr, c.n, &pos, &end), c.copied);
      EXPECT_EQ(pos, c.pos_after);
      EXPECT_EQ(end, c.end_after);
      if (c.copied) {
         EXPECT_EQ(out, stream_buffer(s, (size_t)c.pos, (size_t)c.copied));
      } else {
         // A finished area's buffer is played out too: all of it is 127.
         EXPECT_EQ(out, std::vector<unsigned char>(STREAMINGLIMIT, 127));
      }
   }
}

TEST_F(Playback, RefillOfALoopGoesOnFromTheAreasStart)
{
   struct loop_case {
      const char* what;
      int n, pos, begin, end;
      int copied, pos_after;
      std::vector<int> expect;  // the samples the buffer holds, by index into the ramp
   };
   auto run = [](int from, int count) {
      std::vector<int> v;
      for (int i = 0; i < count; i++)
         v.push_back(from + i);
      return v;
   };
   auto join = [](std::vector<int> a, const std::vector<int>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
   };
   std::vector<int> short_loop;
   for (int i = 0; i < STREAMINGSIZE; i++)
      short_loop.push_back(100 + i % 1000);
   const loop_case cases[] = {
      {"inside the area", 10000, 0, 0, 10000, 4096, 4096, run(0, 4096)},
      {"over the area's end", 10000, 8000, 2000, 10000, 4096, 4096, join(run(8000, 2000), run(2000, 2096))},
      {"an area shorter than a buffer", 10000, 100, 100, 1100, 4096, 196, short_loop},
      {"a place outside starts at the area", 10000, 9000, 0, 5000, 4096, 4096, run(0, 4096)},
      {"cut back to the buffer", 6000, 5000, 1000, 10000, 4096, 4096 - 1000 + 1000, join(run(5000, 1000), run(1000, 3096))},
      {"an empty area", 10000, 500, 500, 500, 0, 500, {}},
   };
   const samples s = ramp(10000);
   for (const loop_case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<unsigned char> out(STREAMINGLIMIT, 0xAA);
      samples data(s.begin(), s.begin() + c.n);
      int pos = c.pos;
      EXPECT_EQ(refill_loop_buffer(out.data(), data.data(), c.n, &pos, c.begin, c.end), c.copied);
      if (c.copied == 0) {
         EXPECT_EQ(out, std::vector<unsigned char>(STREAMINGLIMIT, 127));
         continue;
      }
      ASSERT_EQ(c.expect.size(), (size_t)STREAMINGSIZE);
      std::vector<unsigned char> want;
      for (int i : c.expect) {
         want.push_back((unsigned char)(s[(size_t)i] & 0xFF));
         want.push_back((unsigned char)(s[(size_t)i] >> 8));
      }
      EXPECT_EQ(out, want);
      EXPECT_EQ(pos, c.pos_after);
   }
}

}  // namespace

namespace {

TEST(PlayingArea, TimesOnTheBoxsMiddleLine)
{
   struct {
      unsigned int begin, end;
      const char* line;
   } cases[] = {
      {0, 0, "0:00.000 to 0:00.000"},
      {0, 11025, "0:00.000 to 0:01.000"},
      {452025, 485100, "0:41.000 to 0:44.000"},
      {0, 11025u * 3600, "0:00.000 to 1:00:00.000"},
   };
   for (auto& c : cases) {
      char out[64];
      area_times(out, sizeof out, c.begin, c.end);
      EXPECT_STREQ(out, c.line);
   }
}

}  // namespace

// ---------------------------------------------------------------- speed and silences

namespace {

// The player at another speed or with the silences skipped, with a
// settings file of its own in a folder made for the test.
class PlaybackSpeed : public Playback {
protected:
   std::string dir, path;

   void SetUp() override
   {
      Playback::SetUp();
      char tmpl[] = "/tmp/quorblet-speed-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      path = dir + "/settings";
      ASSERT_EQ(load_settings(path), "");
      take_playing_settings();
   }

   void TearDown() override
   {
      Playback::TearDown();
      unlink(path.c_str());
      rmdir(dir.c_str());
      load_settings("");
      take_playing_settings();
   }

   std::string file()
   {
      FILE* f = fopen(path.c_str(), "rb");
      if (!f)
         return "";
      char text[4096];
      size_t n = fread(text, 1, sizeof text, f);
      fclose(f);
      return std::string(text, n);
   }
};

TEST_F(PlaybackSpeed, AtOneXTheSamplesGoOutAsTheyAreWithNoSonic)
{
   // Up a step and back: the speed is 1x again, and what the stream gets
   // is the buffer's own bytes, as it always was.
   const samples s = ramp(9000);
   set(buffer, buffer_size, s);
   speed_up();
   EXPECT_EQ(play_speed, 1.25f);
   speed_down();
   EXPECT_EQ(play_speed, 1.0f);
   press(ED_UPPER_PLAY);
   idle();
   idle();
   EXPECT_FALSE(state()->through_speed);
   EXPECT_EQ(state()->sp.sonic, nullptr);
   ASSERT_EQ(last_stream()->buffers.size(), 2u);
   EXPECT_EQ(last_stream()->buffers[0], stream_buffer(s, 0, 4096));
   EXPECT_EQ(last_stream()->buffers[1], stream_buffer(s, 4096, 4096));
}

TEST_F(PlaybackSpeed, PauseAtTwoXStopsOnTheSoundsOwnTimeAndResumesThere)
{
   // At 2x each buffer of the stream holds twice its length of the sound:
   // where the voice is, Pause leaves the position on twice the samples
   // that went out before it, and the resume begins there.
   const samples s = ramp(60000);
   set(buffer, buffer_size, s);
   speed_up();
   speed_up();
   speed_up();  // 1.25x, 1.5x, 2x
   ASSERT_EQ(play_speed, 2.0f);
   struct { int voice_at, sounding; } cases[] = {{1000, 2000}, {4096 + 10, 8212}, {0, 0}};
   for (auto c : cases) {
      SCOPED_TRACE("voice at " + std::to_string(c.voice_at));
      slider(ED_UPPER_SELA) = 0;
      slider(ED_UPPER_SELB) = 699;
      press(ED_UPPER_PLAY);
      fake::stream* first = last_stream();
      idle();
      idle();
      EXPECT_TRUE(state()->through_speed);
      // The reading is ahead of what went out by what sonic holds.
      EXPECT_GE(upper().d1, 2 * 8192);
      EXPECT_LT(upper().d1, 2 * 8192 + 2048);
      EXPECT_NE(first->buffers[0], stream_buffer(s, 0, 4096)) << "the samples went through sonic";
      fake::voices[first->voice()].position = c.voice_at;
      press(ED_UPPER_PAUSE);
      EXPECT_TRUE(first->stopped);
      EXPECT_EQ(upper().d1, c.sounding);
      EXPECT_EQ(slider(ED_UPPER_PLAYBACK), c.sounding * 700 / 60000);
      press(ED_UPPER_PAUSE);
      ASSERT_TRUE(playing());
      EXPECT_EQ(state()->sp.piece_at[0], c.sounding) << "the resume begins where the pause stopped";
      press(ED_UPPER_STOP);
   }
}

TEST_F(PlaybackSpeed, ANewSettingWhilePlayingGoesOnFromTheSampleSounding)
{
   const samples s = ramp(60000);
   set(buffer, buffer_size, s);
   press(ED_UPPER_PLAY);
   fake::stream* first = last_stream();
   idle();
   idle();
   fake::voices[first->voice()].position = 1000;
   speed_up();  // 1.25x from sample 1000
   EXPECT_TRUE(first->stopped);
   ASSERT_TRUE(playing());
   EXPECT_TRUE(state()->through_speed);
   EXPECT_EQ(state()->sp.speed, 1.25f);
   EXPECT_EQ(state()->sp.piece_at[0], 1000);
   EXPECT_EQ(upper().d2, 60000) << "the area is as it was";

   fake::stream* second = last_stream();
   idle();
   fake::voices[second->voice()].position = 800;
   toggle_skip_silences();  // on, at 1.25x, from 1000 + 800 * 1.25
   EXPECT_TRUE(second->stopped);
   EXPECT_TRUE(state()->sp.skip);
   EXPECT_EQ(state()->sp.piece_at[0], 2000);
   EXPECT_EQ(fake::alerts.size(), 1u) << "the Playing area box only";
}

TEST_F(PlaybackSpeed, SpeedAndSkipAreKeptInTheSettingsFile)
{
   EXPECT_EQ(play_speed, 1.0f);
   EXPECT_FALSE(skip_silences);
   speed_up();
   speed_up();
   toggle_skip_silences();
   EXPECT_NE(file().find("play_speed = 1.5\n"), std::string::npos) << file();
   EXPECT_NE(file().find("skip_silences = on\n"), std::string::npos) << file();
   // The steps end at 0.5x and 3x.
   for (int i = 0; i < 10; i++)
      speed_up();
   EXPECT_EQ(play_speed, 3.0f);
   for (int i = 0; i < 10; i++)
      speed_down();
   EXPECT_EQ(play_speed, 0.5f);

   // The next run takes them; a speed that is no step counts as 1x.
   play_speed = 1.0f;
   skip_silences = false;
   ASSERT_EQ(load_settings(path), "");
   take_playing_settings();
   EXPECT_EQ(play_speed, 0.5f);
   EXPECT_TRUE(skip_silences);
   FILE* f = fopen(path.c_str(), "wb");
   fputs("play_speed = 7\nskip_silences = maybe\n", f);
   fclose(f);
   ASSERT_EQ(load_settings(path), "");
   take_playing_settings();
   EXPECT_EQ(play_speed, 1.0f);
   EXPECT_FALSE(skip_silences);
   EXPECT_TRUE(fake::alerts.empty());
}

}  // namespace
