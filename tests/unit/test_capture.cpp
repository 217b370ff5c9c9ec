// The capture window: its table, the scope, the texts, the recording into
// the first buffer and the question before a take is thrown away.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "screen/capture.h"
#include "screen/devices.h"
#include "screen/dialog_records.h"
#include "screen/editor.h"
#include "fake_allegro.h"
#include "programs/main.h"
#include "screen/boxes.h"
#include "session/history.h"
#include "sound/sound_device.h"

namespace {

// Plays the part of Allegro's dialog manager against a fake library: messages go straight to the
// capture dialog's procedures, while input blocks and alert answers come from queues the tests
// fill. The fixture saves the global dialog tables, and its helpers open the window, pass idle
// time with or without a block, press buttons and close it. One level up, session runs capture()
// itself with a script as the user, so the rollback after closing is covered too. Recordings land
// in the global buffer and buffer_size, which a test fills with a known pattern beforehand and
// compares byte by byte afterwards.
int red() { return makecol(255, 0, 0); }
int white() { return makecol(255, 255, 255); }
int grey() { return makecol(224, 224, 224); }
int marker() { return makecol(1, 2, 3); }

using bytes = std::vector<unsigned char>;
using block = std::vector<unsigned short>;

// A block of input as the fake sound input hands it over (2048 bytes).
block input(unsigned short first)
{
   // 1024 samples of two bytes make the 2048. Sample i is first + 3 * i, cut to 16 bits, so
   // input(1) begins 1, 4, 7 and input(2) begins 2, 5, 8: two blocks swapped or recorded twice
   // show up in a comparison.
   block b(1024);
   for (size_t i = 0; i < b.size(); i++)
      b[i] = (unsigned short)(first + i * 3);
   return b;
}

bytes as_bytes(const block& b)
{
   // Keeps the machine's own byte order, so a comparison with the buffer expects the samples there
   // exactly as the input delivered them.
   const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
   return bytes(p, p + b.size() * 2);
}

bytes pattern(size_t n)
{
   // The bytes run 1, 8, 15 and so on, modulo 256. A shorter pattern is the beginning of a longer
   // one, so a buffer cut back to n bytes of it must equal pattern(n) again.
   bytes b(n);
   for (size_t i = 0; i < n; i++)
      b[i] = (unsigned char)(i * 7 + 1);
   return b;
}

bytes operator+(bytes a, const bytes& b)
{
   // The left operand came in by value, so appending to it leaves the caller's vector as it was.
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

class Capture : public ::testing::Test {
protected:
   DIALOG saved_editor[ED_ROWS];
   DIALOG saved_capture[CAP_ROWS];

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      // An open window writes colours, flags and pointers into these global tables. The rows are
      // copied whole so that the next test starts from the same ones.
      memcpy(saved_editor, editor_dialog, sizeof saved_editor);
      memcpy(saved_capture, capture_dialog, sizeof saved_capture);
   }

   void TearDown() override
   {
      if (scratch_buffer)
         close();
      memcpy(editor_dialog, saved_editor, sizeof saved_editor);
      memcpy(capture_dialog, saved_capture, sizeof saved_capture);
      free(buffer);
      buffer = nullptr;
      buffer_size = 0;
      capturing = false;
      history_clear();
      fake::reset();
   }

   DIALOG& scope() { return capture_dialog[CAP_SCOPE]; }
   int open() { return d_capture_proc(MSG_START, &scope(), 0); }
   void close() { EXPECT_EQ(d_capture_proc(MSG_END, &scope(), 0), D_O_K); }
   int idle() { return d_capture_proc(MSG_IDLE, &scope(), 0); }
   void idle_with(const block& b)
   {
      // One idle pass takes at most one block off the queue, so the block given here is the one
      // handled as long as none was left waiting before.
      fake::input_blocks.push_back(b);
      idle();
   }
   // A button pressed by its key, as the dialog manager hands it on.
   int press(int row) { return capture_dialog[row].proc(MSG_KEY, &capture_dialog[row], 0); }
   bool enabled(int row) { return !(capture_dialog[row].flags & D_DISABLED); }

   void set_buffer(const bytes& b)
   {
      free(buffer);
      // No bytes means a null pointer, not an allocation of size zero; the rollback tests rely on
      // this when they expect a null buffer after an empty start.
      buffer = b.empty() ? nullptr : static_cast<char*>(malloc(b.size()));
      if (!b.empty())
         memcpy(buffer, b.data(), b.size());
      buffer_size = (int)b.size();
   }
   // Reads buffer_size bytes, so the size must be true when this is called. A null buffer with
   // size 0 gives an empty vector.
   bytes buffer_bytes() { return bytes(buffer, buffer + buffer_size); }

   // Runs capture() with a window whose user does what body does; body
   // returns the row that closed the window (-1 for Esc). The window is
   // opened and closed as the dialog manager does: MSG_START, and MSG_END
   // also when the start failed.
   int session(std::function<int()> body)
   {
      // The row that closed the window is kept apart from what capture() returns, which is D_O_K
      // whichever row that was.
      int result = 0;
      fake::dialog_script = [this, body, &result](DIALOG*, int) {
         // After a failed start the body never runs. The scope's row is the result, as a dialog
         // reports the object that closed it, so a caller can tell this from a row its body
         // returned.
         if (open() == D_CLOSE) {
            close();
            return result = CAP_SCOPE;
         }
         result = body();
         close();
         return result;
      };
      EXPECT_EQ(capture(), D_O_K);
      // The script holds a reference to the local result, so it must not outlive this call.
      fake::dialog_script = nullptr;
      return result;
   }
};

alert_call paused() { return {"Paused", "(null)", "Are you sure you want to stop?", "&Yes", "&No", 'y', 'n'}; }
alert_call throw_away(const std::string& amount)
{
   return {"Throw away the " + amount + " just recorded?", "(null)", "(null)", "&Yes", "&No", 'y', 'n'};
}
// Esc as the dialog manager hands it round when no object took it.
int escape() { return d_capture_proc(MSG_XCHAR, &capture_dialog[CAP_SCOPE], (KEY_ESC << 8) | 27); }

// ---------------------------------------------------------------- the table

TEST_F(Capture, DialogTableHasSixteenRows)
{
   struct row {
      int (*proc)(int, DIALOG*, int);
      int x, y, w, h, key, flags;
      const char* text;
      void* dp3;
   };
   const row rows[] = {
      {d_shadow_box_proc, -80, 0, 760, 200, 0, 0, nullptr, nullptr},
      {d_ctext_proc, 10, 10, 580, 180, 0, 0, "Capture waveform", nullptr},
      {d_text_proc, 20, 50, 0, 0, 0, 0, "Seconds captured:", nullptr},
      {d_text_proc, 164, 50, 0, 0, 0, 0, "0:00.000 new, 0:00.000 in all", nullptr},
      {d_text_proc, 20, 70, 0, 0, 0, 0, "Size of buffer:", nullptr},
      {d_rtext_proc, 240, 70, 0, 0, 0, 0, "00000000000", nullptr},
      {my_button_proc, 430, 50, 160, 20, 's', D_EXIT, "&Start", CMD(start)},
      {my_button_proc, 430, 80, 160, 20, 't', D_EXIT | D_DISABLED, "S&top", CMD(stop)},
      {my_button_proc, 430, 140, 160, 20, 'd', D_EXIT, "&Done", CMD(done)},
      {my_button_proc, 430, 170, 160, 20, 'c', D_EXIT, "&Cancel", CMD(cancel)},
      {d_capture_proc, 20, 90, 390, 90, 0, 0, nullptr, nullptr},
      {d_journal_proc, 20, 30, 560, 8, 0, 0, "", nullptr},
      {d_meter_proc, -70, 26, 76, 164, 0, 0, nullptr, nullptr},
      {d_clip_lamp_proc, -52, 10, 40, 12, 0, 0, nullptr, nullptr},
      {my_button_proc, 430, 110, 160, 20, 'v', D_EXIT, "Sound de&vices...", CMD(capture_devices)},
      {nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr},
   };
   ASSERT_EQ(CAP_ROWS, 16);
   for (int i = 0; i < CAP_ROWS; i++) {
      SCOPED_TRACE("row " + std::to_string(i));
      const DIALOG& d = capture_dialog[i];
      EXPECT_TRUE(d.proc == rows[i].proc);
      EXPECT_EQ(d.x, rows[i].x);
      EXPECT_EQ(d.y, rows[i].y);
      EXPECT_EQ(d.w, rows[i].w);
      EXPECT_EQ(d.h, rows[i].h);
      EXPECT_EQ(d.fg, 0);
      EXPECT_EQ(d.bg, 0);
      EXPECT_EQ(d.key, rows[i].key);
      EXPECT_EQ(d.flags, rows[i].flags);
      EXPECT_EQ(d.d1, 0);
      EXPECT_EQ(d.d2, 0);
      if (rows[i].text)
         EXPECT_STREQ(static_cast<const char*>(d.dp), rows[i].text);
      else if (i == CAP_METER || i == CAP_CLIP_LAMP)
         EXPECT_EQ(d.dp, &capture_meter);
      else
         EXPECT_EQ(d.dp, nullptr);
      EXPECT_EQ(d.dp2, nullptr);
      EXPECT_EQ(d.dp3, rows[i].dp3);
   }
}

// ---------------------------------------------------------------- the scope

TEST_F(Capture, ScopeColumnsOfNinetyRows)
{
   struct column_case {
      unsigned short s;
      int lo, hi;  // the red rows; all others white
   };
   // The sample's own row is s * 90 / 65536 rounded down, and red runs between it and the middle
   // row 45. 0x4000 gives 22.5, so rows 22 to 45; 0xC000 gives 67.5, so rows 45 to 67. The middle
   // level 0x8000 leaves a single red row, and 0xFFFF must end at 89, still inside the bitmap.
   const column_case cases[] = {
      {0x0000, 0, 45}, {0x7FFF, 44, 45}, {0x8000, 45, 45}, {0xFFFF, 45, 89},
      {0x4000, 22, 45}, {0xC000, 45, 67}, {0x0001, 0, 45},
   };
   BITMAP* bmp = create_bitmap(390, 90);
   for (const column_case& c : cases) {
      SCOPED_TRACE("sample " + std::to_string(c.s));
      // The marker colour is neither of the two drawn, so columns 6 and 8 show whether drawing
      // column 7 spilled over.
      clear_to_color(bmp, marker());
      draw_scope_column(bmp, 7, c.s, red(), white());
      for (int y = 0; y < 90; y++) {
         ASSERT_EQ(getpixel(bmp, 7, y), y >= c.lo && y <= c.hi ? red() : white()) << "row " << y;
         ASSERT_EQ(getpixel(bmp, 6, y), marker());
         ASSERT_EQ(getpixel(bmp, 8, y), marker());
      }
   }
   destroy_bitmap(bmp);
}

// A block of any samples shows as its columns would one by one.
TEST_F(Capture, ScopeOfAnyBlockIsItsColumns)
{
   fake::memory_screen scr;
   fake::reset();
   ASSERT_EQ(open(), D_O_K);
   block b(1024);
   // A fixed seed gives the same samples on each run, so a failure can be repeated. The upper 16
   // bits are used because the low bits of such a generator repeat after short periods.
   unsigned int seed = 7;
   for (unsigned short& v : b) {
      seed = seed * 1103515245u + 12345u;
      v = (unsigned short)(seed >> 16);
   }
   // Puts both ends of the range and the two values around the middle into the block, whatever the
   // generator gave.
   b[0] = 0x0000, b[1] = 0xFFFF, b[2] = 0x7FFF, b[3] = 0x8000;
   idle_with(b);
   EXPECT_EQ(d_capture_proc(MSG_DRAW, &scope(), 0), D_O_K);
   // The new bitmap needs no clearing, since draw_scope_column paints all 90 rows of a column, red
   // or white.
   BITMAP* want = create_bitmap(390, 90);
   for (int i = 0; i < 390; i++)
      draw_scope_column(want, i, b[(size_t)i], red(), white());
   for (int i = 0; i < 390; i++)
      for (int r = 0; r < 90; r++)
         ASSERT_EQ(getpixel(screen, scope().x + i, scope().y + r), getpixel(want, i, r))
            << "column " << i << " row " << r;
   destroy_bitmap(want);
   close();
}

TEST_F(Capture, ScopeShowsTheFirstSamplesOfTheLatestBlock)
{
   fake::memory_screen scr;
   const int x = scope().x, y = scope().y;
   // The scope is 390 columns wide: 100 samples leave most of it untouched, 389 leave just the
   // last column, and 1024 fill it with samples to spare.
   for (int samples : {100, 389, 1024}) {
      SCOPED_TRACE(std::to_string(samples) + " samples a block");
      fake::reset();
      // Must be set before the window opens, because opening starts the input and sizes the
      // scratch buffer by its answer.
      fake::input_block_bytes = samples * 2;
      ASSERT_EQ(open(), D_O_K);
      BITMAP* bmp = static_cast<BITMAP*>(scope().dp);
      ASSERT_NE(bmp, nullptr);
      EXPECT_EQ(bmp->w, 390);
      EXPECT_EQ(bmp->h, 90);
      clear_to_color(bmp, marker());  // what the scope showed before
      block b(samples, 0x0000);
      // Even columns get the middle level and show one red row, 45. Odd columns stay at 0 and are
      // red from row 0 to 45. A picture shifted by one column would therefore fail.
      for (int i = 0; i < samples; i += 2)
         b[i] = 0x8000;
      idle_with(b);
      // Grey is in neither the scope's colours nor the marker, so pixels the blit did not reach
      // can be told from those it copied.
      clear_to_color(screen, grey());
      EXPECT_EQ(d_capture_proc(MSG_DRAW, &scope(), 0), D_O_K);
      for (int i = 0; i < 390; i++) {
         if (i >= samples) {
            // Columns right of a short block are left as they were.
            ASSERT_EQ(getpixel(screen, x + i, y), marker()) << "column " << i;
            ASSERT_EQ(getpixel(screen, x + i, y + 89), marker()) << "column " << i;
            continue;
         }
         int lo = i % 2 ? 0 : 45;
         for (int r = 0; r < 90; r++)
            ASSERT_EQ(getpixel(screen, x + i, y + r), r >= lo && r <= 45 ? red() : white())
               << "column " << i << " row " << r;
      }
      // The blit covers the scope's 390 by 90 and nothing more.
      EXPECT_EQ(getpixel(screen, x + 390, y), grey());
      EXPECT_EQ(getpixel(screen, x, y + 90), grey());
      EXPECT_EQ(getpixel(screen, x - 1, y), grey());
      EXPECT_EQ(getpixel(screen, x, y - 1), grey());

      // Drawn again without a new block (the window exposed again), it
      // shows the same picture.
      idle();
      clear_to_color(screen, grey());
      d_capture_proc(MSG_DRAW, &scope(), 0);
      // Row 0 is enough to know the picture again: column 1 holds sample 0 and is red there,
      // column 0 holds the middle level and is white.
      EXPECT_EQ(getpixel(screen, x + 1, y), red());
      EXPECT_EQ(getpixel(screen, x, y), white());
      close();
   }
}

// Once the scope is on the screen, a block draws only the columns whose
// bar moved (a block like the last draws nothing), at most 20 times a
// second: a block that comes sooner is drawn on a later pass.
TEST_F(Capture, ScopeDrawsOnlyTheColumnsThatChanged)
{
   fake::memory_screen scr;
   const int x = scope().x, y = scope().y;
   ASSERT_EQ(open(), D_O_K);
   auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
   block b(1024, 0x8000);
   idle_with(b);
   ASSERT_TRUE(scope().flags & D_DIRTY) << "the first block draws the scope whole";
   scope().flags = 0;
   d_capture_proc(MSG_DRAW, &scope(), 0);
   auto untouched = [&](int from, int to) {
      for (int i = from; i < to; i++)
         for (int r : {0, 44, 45, 89})
            if (getpixel(screen, x + i, y + r) != grey())
               return false;
      return true;
   };

   later();
   clear_to_color(screen, grey());
   idle_with(b);
   EXPECT_TRUE(untouched(0, 390)) << "the same block again draws nothing";
   EXPECT_FALSE(scope().flags & D_DIRTY);

   later();
   for (int i = 10; i <= 20; i++)
      b[i] = 0x0000;
   idle_with(b);
   EXPECT_TRUE(untouched(0, 10));
   EXPECT_TRUE(untouched(21, 390));
   for (int i = 10; i <= 20; i++)
      for (int r = 0; r < 90; r++)
         ASSERT_EQ(getpixel(screen, x + i, y + r), r <= 45 ? red() : white()) << "column " << i << " row " << r;

   // Another change at once waits, then shows on a pass without a block.
   clear_to_color(screen, grey());
   b[200] = 0xffff;
   idle_with(b);
   EXPECT_TRUE(untouched(0, 390)) << "within 1/20 s of the last drawing";
   later();
   idle();
   EXPECT_TRUE(untouched(0, 200));
   EXPECT_TRUE(untouched(201, 390));
   EXPECT_EQ(getpixel(screen, x + 200, y + 89), red());
   EXPECT_EQ(getpixel(screen, x + 200, y + 44), white());
   close();
}

// ---------------------------------------------------------------- texts

TEST_F(Capture, TextsShowLengthAndSize)
{
   // The seconds: what this capture added (since the window opened on
   // `start` bytes) and the whole, each as m:ss.mmm of whole samples.
   struct text_case {
      int bytes, start;
      const char* seconds;
      const char* size;
   };
   const text_case cases[] = {
      {0, 0, "0:00.000 new, 0:00.000 in all", "0k"},
      {22049, 0, "0:01.000 new, 0:01.000 in all", "21k"},  // 11024 samples: 999.9 ms
      {22050, 0, "0:01.000 new, 0:01.000 in all", "21k"},
      {60 * 22050, 0, "1:00.000 new, 1:00.000 in all", "1291k"},
      {1023, 0, "0:00.046 new, 0:00.046 in all", "0k"},
      {1024, 0, "0:00.046 new, 0:00.046 in all", "1k"},
      {3599 * 22050, 0, "59:59.000 new, 59:59.000 in all", "77497k"},
      {6000 * 22050, 0, "1:40:00.000 new, 1:40:00.000 in all", "129199k"},
      {INT_MAX, 0, "27:03:11.549 new, 27:03:11.549 in all", "2097151k"},
      {18 * 22050 + 6615, 13 * 22050 + 2205, "0:05.200 new, 0:18.300 in all", "394k"},
      // A start past the buffer (the window's Cancel shrank it): none new.
      {22050, 44100, "0:00.000 new, 0:01.000 in all", "21k"},
   };
   for (const text_case& c : cases) {
      SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
      buffer_size = c.bytes;
      capture_start_size = c.start;
      capture_dialog[CAP_SECONDS].flags = 0;
      capture_dialog[CAP_SIZE].flags = 0;
      size_t before = strlen(samples_as_seconds);
      update_display();
      // A line shorter than the one shown before it is padded with spaces
      // to that one's length, which they cover.
      std::string shown = samples_as_seconds;
      EXPECT_GE(shown.size(), std::min(before, (size_t)SECONDS_TEXT_SIZE - 1));
      EXPECT_EQ(shown.substr(0, shown.find_last_not_of(' ') + 1), c.seconds);
      EXPECT_STREQ(samples_as_text, c.size);
      EXPECT_EQ(capture_dialog[CAP_SECONDS].dp, samples_as_seconds);
      EXPECT_EQ(capture_dialog[CAP_SIZE].dp, samples_as_text);
      EXPECT_EQ(capture_dialog[CAP_SECONDS].flags, D_DIRTY);
      EXPECT_EQ(capture_dialog[CAP_SIZE].flags, D_DIRTY);
   }
   buffer_size = 0;
   capture_start_size = 0;
}

// ---------------------------------------------------------------- the object

TEST_F(Capture, OpeningShowsTheBufferAndStartsTheInput)
{
   set_buffer(pattern(61 * 22050));
   ASSERT_EQ(open(), D_O_K);
   EXPECT_EQ(scope().fg, red());
   EXPECT_EQ(scope().bg, white());
   EXPECT_STREQ(samples_as_seconds, "0:00.000 new, 1:01.000 in all");
   EXPECT_STREQ(samples_as_text, "1313k");
   EXPECT_EQ(capture_dialog[CAP_SECONDS].dp, samples_as_seconds);
   EXPECT_EQ(fake::input_starts, 1);
   EXPECT_EQ(scratch_buffer_size, 2048);
   EXPECT_NE(scratch_buffer, nullptr);
   EXPECT_NE(scope().dp, nullptr);

   // A pass with a new block asks for the scope to be redrawn and goes
   // straight on; one without gives up the processor for a millisecond.
   for (bool with_block : {true, false, true, false}) {
      SCOPED_TRACE(with_block ? "a block" : "no block");
      scope().flags = 0;
      fake::rests.clear();
      if (with_block)
         fake::input_blocks.push_back(input(1));
      EXPECT_EQ(idle(), D_O_K);
      EXPECT_EQ(scope().flags, with_block ? D_DIRTY : 0);
      EXPECT_EQ(fake::rests, std::vector<unsigned int>(with_block ? 0 : 1, 1));
   }
   int destroyed = fake::bitmaps_destroyed;
   close();
   EXPECT_EQ(fake::input_stops, 1);
   EXPECT_EQ(scratch_buffer, nullptr);
   EXPECT_EQ(scope().dp, nullptr);
   EXPECT_EQ(fake::bitmaps_destroyed - destroyed, 1);
   EXPECT_EQ(buffer_bytes(), pattern(61 * 22050));  // nothing recorded without Start
}

TEST_F(Capture, InputThatCannotStartClosesTheWindowAndChangesNothing)
{
   // Zero and a negative answer are both refusals; a positive answer is the size of a block in
   // bytes.
   for (int answer : {0, -1}) {
      SCOPED_TRACE("start_sound_input gives " + std::to_string(answer));
      fake::reset();
      set_buffer(pattern(5000));
      fake::input_block_bytes = answer;
      int destroyed = fake::bitmaps_destroyed;
      // 8 is the row of Done, which the session would return had the window opened. Getting
      // CAP_SCOPE shows that the body was not reached.
      EXPECT_EQ(session([] { return 8; }), CAP_SCOPE);
      EXPECT_EQ(fake::messages, std::vector<std::string>{"sound card not capable of 8khz 16bit capture"});
      EXPECT_TRUE(fake::alerts.empty());
      EXPECT_EQ(fake::input_stops, 1);
      // The count has not moved and dp is null, so the failed start left no bitmap behind.
      EXPECT_EQ(fake::bitmaps_destroyed, destroyed);
      EXPECT_EQ(scope().dp, nullptr);
      EXPECT_EQ(scratch_buffer, nullptr);
      EXPECT_EQ(buffer_bytes(), pattern(5000));

      // The next opening tries again and works.
      fake::input_block_bytes = 2048;
      ASSERT_EQ(open(), D_O_K);
      EXPECT_NE(scope().dp, nullptr);
      EXPECT_NE(scratch_buffer, nullptr);
      close();
      EXPECT_EQ(fake::bitmaps_destroyed - destroyed, 1);
   }
}

TEST_F(Capture, LostSoundIsOpenedAgainBeforeTheWindow)
{
   // The sound was lost (its server went away): Capture opens it again
   // first, and the window records. While it cannot be had, the window's
   // input does not start, and it closes as for any input that cannot.
   mark_sound_lost();
   fake::refuse_sound = true;
   EXPECT_EQ(session([] { return 8; }), CAP_SCOPE);
   EXPECT_EQ(fake::messages, std::vector<std::string>{"sound card not capable of 8khz 16bit capture"});
   EXPECT_TRUE(sound_lost());

   fake::refuse_sound = false;
   // Taken after the refused attempt, so that the sum below asks for exactly one installation in
   // the session that succeeds.
   int installs = fake::sound_installs;
   EXPECT_EQ(session([this] {
                press(CAP_START);
                idle_with(block(1024, 0x9000));
                press(CAP_STOP);
                return (int)CAP_DONE;
             }),
             CAP_DONE);
   EXPECT_EQ(fake::sound_installs, installs + 1);
   EXPECT_FALSE(sound_lost());
   EXPECT_EQ(buffer_size, 2048);
}

TEST_F(Capture, SoundDevicesButtonStartsTheInputAgain)
{
   // The devices dialog is left by Cancel, with no other device chosen, and the input must still
   // be stopped once and started once around it.
   fake::dialog_script = [](DIALOG* dlg, int) {
      EXPECT_EQ(dlg, devices_dialog);
      return (int)DEV_CANCEL;
   };
   ASSERT_EQ(open(), D_O_K);
   int starts = fake::input_starts, stops = fake::input_stops;
   EXPECT_EQ(press(CAP_DEVICES), D_O_K);
   EXPECT_EQ(fake::dialog_calls.size(), 1u);
   EXPECT_EQ(fake::input_stops, stops + 1);
   EXPECT_EQ(fake::input_starts, starts + 1);
   idle_with(block(1024, 0x9000));
   EXPECT_EQ(scratch_buffer[0], 0x9000) << "the scope goes on";
   // An input that cannot start again closes the window, as one that
   // could not start at all does.
   fake::sound_up = false;
   EXPECT_EQ(press(CAP_DEVICES), D_CLOSE);
   EXPECT_EQ(fake::messages, std::vector<std::string>{"sound card not capable of 8khz 16bit capture"});
   fake::sound_up = true;
   fake::dialog_script = nullptr;
}

TEST_F(Capture, WithoutAScopeBitmapTheWindowStillRecords)
{
   fake::memory_screen scr;
   clear_to_color(screen, grey());
   fake::refuse_bitmaps = true;
   ASSERT_EQ(open(), D_O_K);
   EXPECT_EQ(scope().dp, nullptr);
   EXPECT_EQ(press(CAP_START), D_O_K);
   idle_with(input(5));
   EXPECT_EQ(d_capture_proc(MSG_DRAW, &scope(), 0), D_O_K);
   // Row 45 is red in a column of any sample value, so grey here proves that nothing was drawn
   // without a bitmap.
   EXPECT_EQ(getpixel(screen, scope().x + 1, scope().y + 45), grey());
   EXPECT_EQ(buffer_bytes(), as_bytes(input(5)));
   int destroyed = fake::bitmaps_destroyed;
   close();
   EXPECT_EQ(fake::bitmaps_destroyed, destroyed);
}

TEST_F(Capture, InputThatKeepsBlocksReadyIsNeverMadeToWait)
{
   // Input faster than real time: every pass finds a block, records it and
   // never rests; the first pass that finds none rests once.
   ASSERT_EQ(open(), D_O_K);
   EXPECT_EQ(press(CAP_START), D_O_K);
   bytes expected;
   for (unsigned short k = 0; k < 50; k++) {
      // All 50 blocks wait in the queue at once, each beginning one higher than the last, so a
      // block skipped or taken out of order changes the recorded bytes.
      fake::input_blocks.push_back(input(k));
      expected = expected + as_bytes(input(k));
   }
   for (int i = 0; i < 50; i++)
      idle();
   EXPECT_TRUE(fake::rests.empty());
   EXPECT_EQ(buffer_bytes(), expected);
   idle();
   EXPECT_EQ(fake::rests, std::vector<unsigned int>{1});
   EXPECT_EQ(buffer_bytes(), expected);
}

TEST_F(Capture, InputBlockWithoutMemoryClosesTheWindow)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "needs a limit on the address space, which AddressSanitizer cannot run under";
#endif
   set_buffer(pattern(5000));
   fake::input_block_bytes = 256 << 20;  // a block the window cannot hold
   // The limit is 16 MB and the block asked for is 256 MB, so its allocation has to fail. The body
   // reports by number which check failed, and 0 means that all of them held.
   int r = fake::with_little_memory(16 << 20, [this] {
      int destroyed = fake::bitmaps_destroyed;
      if (session([] { return CAP_DONE; }) != CAP_SCOPE)
         return 1;
      // Either kind of notice will do, but exactly one: an alert from the failed allocation or a
      // message from the failed start.
      if (fake::alerts.size() + fake::messages.size() != 1)
         return 2;
      if (!fake::alerts.empty() && (fake::alerts[0].s2 != "" || fake::alerts[0].b2 != "(null)"))
         return 3;
      if (fake::input_stops != 1 || fake::bitmaps_destroyed != destroyed || scope().dp || scratch_buffer)
         return 4;
      if (buffer_bytes() != pattern(5000))
         return 5;
      return 0;
   });
   EXPECT_EQ(r, 0);
}

// ---------------------------------------------------------------- the window

TEST_F(Capture, WindowOpensIdleWithTheFocusOnStart)
{
   set_buffer(pattern(300));
   // Leaves the state the wrong way round, recording with Start disabled and Stop enabled, so the
   // checks inside the session pass only if opening sets all three.
   capturing = true;  // as a previous opening may have left it
   capture_dialog[CAP_START].flags |= D_DISABLED;
   capture_dialog[CAP_STOP].flags &= ~D_DISABLED;
   session([this] {
      EXPECT_FALSE(capturing);
      EXPECT_TRUE(enabled(CAP_START));
      EXPECT_FALSE(enabled(CAP_STOP));
      EXPECT_EQ(capture_dialog[CAP_FRAME].bg, white());
      EXPECT_EQ(capture_dialog[CAP_SIZE].bg, white());
      EXPECT_EQ(capture_dialog[CAP_START].bg, grey());
      EXPECT_EQ(scope().bg, white());  // its own colours over the window's
      return CAP_DONE;
   });
   ASSERT_EQ(fake::dialog_calls.size(), 1u);
   EXPECT_EQ(fake::dialog_calls[0].dialog, capture_dialog);
   EXPECT_EQ(fake::dialog_calls[0].focus, CAP_START);
   EXPECT_TRUE(fake::dialog_calls[0].popup);
}

TEST_F(Capture, DoneOrCancelBeforeStartCloseAtOnce)
{
   // Cancel goes back to the size at opening. Nothing was added since, so it leaves the same 3000
   // bytes as Done.
   for (int row : {CAP_DONE, CAP_CANCEL}) {
      SCOPED_TRACE("row " + std::to_string(row));
      fake::reset();
      set_buffer(pattern(3000));
      session([this, row] {
         idle_with(input(9));  // shown, not recorded
         EXPECT_EQ(press(row), D_CLOSE);
         return row;
      });
      EXPECT_TRUE(fake::alerts.empty());
      EXPECT_EQ(buffer_bytes(), pattern(3000));
   }
}

TEST_F(Capture, StartStopCancelAsksAndYesRestoresTheBuffer)
{
   for (size_t before : {(size_t)0, (size_t)3001}) {
      SCOPED_TRACE(std::to_string(before) + " bytes before");
      fake::reset();
      set_buffer(pattern(before));
      session([this, before] {
         EXPECT_EQ(press(CAP_START), D_O_K);
         EXPECT_TRUE(capturing);
         EXPECT_FALSE(enabled(CAP_START));
         EXPECT_TRUE(enabled(CAP_STOP));
         EXPECT_TRUE(capture_dialog[CAP_STOP].flags & D_DIRTY);
         for (int i = 0; i < 11; i++)
            idle_with(input((unsigned short)(i * 1000)));
         EXPECT_EQ(buffer_size, (int)before + 11 * 2048);
         EXPECT_STREQ(samples_as_seconds, before ? "0:01.022 new, 0:01.158 in all" : "0:01.022 new, 0:01.022 in all");
         EXPECT_STREQ(samples_as_text, before ? "24k" : "22k");
         EXPECT_EQ(press(CAP_STOP), D_O_K);
         EXPECT_FALSE(capturing);
         EXPECT_TRUE(enabled(CAP_START));
         EXPECT_FALSE(enabled(CAP_STOP));
         EXPECT_TRUE(capture_dialog[CAP_START].flags & D_DIRTY);
         idle_with(input(77));  // not recorded
         EXPECT_EQ(buffer_size, (int)before + 11 * 2048);
         fake::alert_answers = {1};
         EXPECT_EQ(press(CAP_CANCEL), D_CLOSE);
         return CAP_CANCEL;
      });
      // 11 blocks of 1024 samples: 1.022 s.
      EXPECT_EQ(fake::alerts, std::vector<alert_call>{throw_away("0:01.0")});
      if (before == 0) {
         EXPECT_EQ(buffer, nullptr);
         EXPECT_EQ(buffer_size, 0);
      } else {
         EXPECT_EQ(buffer_bytes(), pattern(before));
      }
   }
}

// The meter reads every block from the window's opening on, recording or
// not; Start puts the lamp out and begins the highest peak and the quiet
// time anew; the too-quiet line counts only while recording.
TEST_F(Capture, MeterFollowsEveryBlockAndStartBeginsItAnew)
{
   session([this] {
      EXPECT_EQ(capture_meter.highest_db, METER_SILENCE_DB);
      EXPECT_FALSE(capture_meter.clipped);
      EXPECT_EQ(capture_dialog[CAP_METER].d1, 0);
      // 0x8000 is silence for these unsigned samples. The one sample at 0xFFFF is 32767 away from
      // it, practically 0 dB, and is enough to light the lamp.
      block loud(1024, 0x8000);
      loud[5] = 0xFFFF;
      idle_with(loud);
      EXPECT_TRUE(capture_meter.clipped) << "before Start too";
      EXPECT_NEAR(capture_meter.highest_db, 0.0, 0.01);
      EXPECT_EQ(buffer_size, 0);
      press(CAP_START);
      EXPECT_FALSE(capture_meter.clipped);
      EXPECT_EQ(capture_meter.highest_db, METER_SILENCE_DB);
      EXPECT_EQ(capture_dialog[CAP_METER].d1, 1);
      EXPECT_FALSE(enabled(CAP_DEVICES)) << "no other device while recording";
      // 100 steps from the middle out of 32768 is 20 * log10(100 / 32768) = -50.3 dB. The 33
      // blocks hold 33792 samples, which at 11025 a second last just over three seconds.
      block quiet(1024, 0x8000 + 100);  // -50 dBFS
      for (int i = 0; i < 33; i++)  // 3.07 s
         idle_with(quiet);
      EXPECT_TRUE(meter_too_quiet(&capture_meter, capturing));
      EXPECT_NEAR(capture_meter.highest_db, -50.3, 0.1);
      press(CAP_STOP);
      EXPECT_EQ(capture_dialog[CAP_METER].d1, 0);
      EXPECT_TRUE(enabled(CAP_DEVICES));
      // The meter's readings have not changed since the check above; the answer differs because
      // capturing is now false.
      EXPECT_FALSE(meter_too_quiet(&capture_meter, capturing));
      return (int)CAP_DONE;
   });
}

TEST_F(Capture, DoneWhileRecordingAsksAndYesKeepsEverything)
{
   set_buffer(pattern(1001));
   session([this] {
      press(CAP_START);
      idle_with(input(1));
      idle_with(input(2));
      // Alert answers are button numbers: 1 is Yes and 2 is No.
      fake::alert_answers = {1};
      EXPECT_EQ(press(CAP_DONE), D_CLOSE);
      return CAP_DONE;
   });
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{paused()});
   // Recording onto a non-empty buffer appends behind what it held.
   EXPECT_EQ(buffer_bytes(), pattern(1001) + as_bytes(input(1)) + as_bytes(input(2)));
}

TEST_F(Capture, NoToThePausedQuestionGoesOnRecording)
{
   set_buffer(pattern(1000));
   session([this] {
      press(CAP_START);
      idle_with(input(1));
      fake::alert_answers = {2};
      EXPECT_EQ(press(CAP_DONE), D_O_K);
      EXPECT_TRUE(capturing);
      EXPECT_FALSE(enabled(CAP_START));
      idle_with(input(2));
      EXPECT_EQ(buffer_bytes(), pattern(1000) + as_bytes(input(1)) + as_bytes(input(2)));
      fake::alert_answers = {2, 1};
      EXPECT_EQ(press(CAP_CANCEL), D_O_K);
      EXPECT_TRUE(capturing) << "No to the throw-away question goes on recording";
      idle_with(input(3));
      EXPECT_EQ(press(CAP_CANCEL), D_CLOSE);  // confirmed Cancel
      EXPECT_FALSE(capturing);
      return CAP_CANCEL;
   });
   EXPECT_EQ(fake::alerts, (std::vector<alert_call>{paused(), throw_away("0:00.2"), throw_away("0:00.3")}));
   EXPECT_EQ(buffer_bytes(), pattern(1000));
}

// Esc and Cancel, while recording and after Stop, ask before the take goes:
// No keeps it (and recording goes on), Yes throws it away as one step that
// Undo takes back. With nothing recorded and not recording, Esc is left to
// the dialog manager, which closes the window as ever.
TEST_F(Capture, EscAndCancelAskBeforeTheTakeGoes)
{
   struct case_ {
      const char* name;
      bool by_esc, stopped;
      int answer;
   };
   const case_ cases[] = {
      {"Esc recording, No", true, false, 2},   {"Esc recording, Yes", true, false, 1},
      {"Esc stopped, No", true, true, 2},      {"Esc stopped, Yes", true, true, 1},
      {"Cancel stopped, No", false, true, 2},  {"Cancel stopped, Yes", false, true, 1},
   };
   for (const case_& k : cases) {
      for (size_t before : {(size_t)0, (size_t)4096}) {
         SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(before) + " bytes before");
         fake::reset();
         history_clear();
         set_buffer(pattern(before));
         session([&] {
            press(CAP_START);
            idle_with(input(1));
            idle_with(input(2));
            if (k.stopped)
               press(CAP_STOP);
            fake::alert_answers = {k.answer};
            int r = k.by_esc ? escape() : press(CAP_CANCEL);
            EXPECT_EQ(r & D_CLOSE, k.answer == 1 ? D_CLOSE : 0);
            if (k.by_esc) {
               EXPECT_TRUE(r & D_USED_CHAR);
            }
            if (k.answer == 1)
               return k.by_esc ? (int)CAP_SCOPE : (int)CAP_CANCEL;
            // Kept: recording goes on if it was on, the take grows.
            EXPECT_EQ(capturing, !k.stopped);
            idle_with(input(3));
            fake::alert_answers = {1};
            EXPECT_EQ(press(CAP_DONE), D_CLOSE);
            return (int)CAP_DONE;
         });
         ASSERT_FALSE(fake::alerts.empty());
         EXPECT_EQ(fake::alerts[0], throw_away("0:00.2"));
         bytes take = as_bytes(input(1)) + as_bytes(input(2));
         if (k.answer == 2) {
            if (!k.stopped)
               take = take + as_bytes(input(3));
            EXPECT_EQ(buffer_bytes(), pattern(before) + take);
            continue;
         }
         EXPECT_EQ(buffer_size, (int)before);
         EXPECT_EQ(buffer_bytes(), pattern(before));
         // One Undo brings the take back, a second the buffer before it.
         CURSORS c;
         EXPECT_EQ(history_undo(&c), 1);
         EXPECT_EQ(buffer_bytes(), pattern(before) + take);
         EXPECT_EQ(history_undo(&c), 1);
         EXPECT_EQ(buffer_size, (int)before);
      }
   }
}

TEST_F(Capture, EscAndCancelWithNothingRecordedCloseAsEver)
{
   set_buffer(pattern(3000));
   session([this] {
      idle_with(input(9));  // shown, not recorded
      EXPECT_EQ(escape(), D_O_K) << "left to the dialog manager";
      press(CAP_START);
      press(CAP_STOP);
      EXPECT_EQ(escape(), D_O_K) << "started and stopped before a block came";
      return -1;
   });
   EXPECT_TRUE(fake::alerts.empty());
   EXPECT_EQ(buffer_bytes(), pattern(3000));
   EXPECT_FALSE(history_can_undo());
}

TEST_F(Capture, NextOpeningAfterAConfirmedDoneStartsIdle)
{
   session([this] {
      press(CAP_START);
      idle_with(input(1));
      fake::alert_answers = {1};
      EXPECT_EQ(press(CAP_DONE), D_CLOSE);
      return CAP_DONE;
   });
   EXPECT_EQ(buffer_bytes(), as_bytes(input(1)));
   // Empties the list of alerts, so the check at the end sees just those of the second session.
   // The recorded buffer stays and is what that session opens with.
   fake::reset();
   session([this] {
      EXPECT_FALSE(capturing);
      EXPECT_TRUE(enabled(CAP_START));
      EXPECT_FALSE(enabled(CAP_STOP));
      EXPECT_STREQ(samples_as_text, "2k");
      idle_with(input(2));
      EXPECT_EQ(press(CAP_DONE), D_CLOSE);
      return CAP_DONE;
   });
   EXPECT_TRUE(fake::alerts.empty());
   EXPECT_EQ(buffer_bytes(), as_bytes(input(1)));
}

TEST_F(Capture, CaptureRedrawsTheUpperViewHoweverTheWindowClosed)
{
   init_dialog_colors(editor_dialog);
   DIALOG& view = editor_dialog[ED_UPPER_VIEW];
   view.fg = red();
   BITMAP* bmp = create_bitmap(700, 200);
   view.dp = bmp;
   const block loud(1024, 0x0000);
   struct ending {
      int row;
      bool kept;
   };
   for (ending e : {ending{CAP_DONE, true}, ending{-1, false}, ending{CAP_CANCEL, false}}) {
      SCOPED_TRACE("closed by " + std::to_string(e.row));
      set_buffer({});
      clear_to_color(bmp, marker());
      fake::alert_answers = {1};
      session([&] {
         press(CAP_START);
         idle_with(loud);
         if (e.row == -1)
            escape();
         else
            press(e.row);
         return e.row;
      });
      // 1024 loud samples fill every column; an empty buffer leaves background.
      for (int x : {0, 350, 699})
         EXPECT_EQ(getpixel(bmp, x, 0), e.kept ? red() : grey()) << "column " << x;
   }
   view.dp = nullptr;
   destroy_bitmap(bmp);
}

TEST_F(Capture, RecordingThatWouldPassTwoGigabytesStops)
{
   // A real buffer of 16 bytes that claims to be nearly 2 GB: the growth check
   // must trip before anything is allocated, copied or read.
   set_buffer(pattern(16));
   char* held = buffer;
   // One more block would make INT_MAX - 1000 + 2048, which is 1048 past the largest int.
   buffer_size = INT_MAX - 1000;
   ASSERT_EQ(open(), D_O_K);
   press(CAP_START);
   idle_with(input(1));
   EXPECT_EQ(buffer, held);
   EXPECT_EQ(buffer_size, INT_MAX - 1000);
   EXPECT_FALSE(capturing);
   EXPECT_TRUE(enabled(CAP_START));
   EXPECT_FALSE(enabled(CAP_STOP));
   ASSERT_EQ(fake::alerts.size(), 1u);
   const alert_call& a = fake::alerts[0];
   // The expected alert has an empty middle line and a single button without a key: it informs and
   // asks nothing.
   EXPECT_EQ(a.s2, "");
   EXPECT_NE(a.s1, "(null)");
   EXPECT_NE(a.s3, "(null)");
   EXPECT_NE(a.b1, "(null)");
   EXPECT_EQ(a.b2, "(null)");
   EXPECT_EQ(a.c1, 0);
   EXPECT_EQ(a.c2, 0);
   idle_with(input(2));  // stopped: no second alert
   EXPECT_EQ(fake::alerts.size(), 1u);
   close();
   // The true size has to be back before buffer_bytes runs, or it would read almost 2 GB from an
   // allocation of 16 bytes.
   buffer_size = 16;
   EXPECT_EQ(buffer_bytes(), pattern(16));

}

// ---------------------------------------------------------------- rollback

// Whatever closed the window, the take stays unless thrown away; throwing
// it away cuts the buffer back to its size at the opening as one step.
TEST_F(Capture, ThrowingTheTakeAwayIsOneStep)
{
   for (size_t start : {(size_t)0, (size_t)1000}) {
      SCOPED_TRACE(std::to_string(start) + " bytes at opening");
      history_clear();
      set_buffer(pattern(start) + pattern(4096));
      CURSORS c{};
      ASSERT_EQ(history_appended(0, (int)start, &c, false), 0);
      EXPECT_TRUE(throw_away_take((int)start));
      if (start == 0) {
         EXPECT_EQ(buffer, nullptr);
      }
      EXPECT_EQ(buffer_size, (int)start);
      EXPECT_EQ(buffer_bytes(), pattern(start));
      EXPECT_EQ(history_undo(&c), 1);
      EXPECT_EQ(buffer_bytes(), pattern(start) + pattern(4096));
      EXPECT_EQ(history_redo(&c), 1);
      EXPECT_EQ(buffer_bytes(), pattern(start));
   }
   // Nothing beyond the opening size: nothing to do, no step.
   history_clear();
   set_buffer(pattern(10));
   EXPECT_TRUE(throw_away_take(10));
   EXPECT_EQ(buffer_bytes(), pattern(10));
   EXPECT_FALSE(history_can_undo());
}

}  // namespace
