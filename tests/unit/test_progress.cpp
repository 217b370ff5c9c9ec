// Progress of long work: the arithmetic of the bar, the times and the name,
// and the box over a memory screen with a clock the tests move by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screen/capture.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "fake_allegro.h"
#include "screen/nested.h"
#include "screen/progress.h"
#include "sound/sndhelp.h"
#include "sound/soundfile.h"
#include "screen/playback.h"
#include "synthetic_speech.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- arithmetic

TEST(ProgressArithmetic, TimeLeftAtTheSamePace)
{
   struct { double elapsed; long long done, total; double want; } cases[] = {
      {1.0, 1, 4, 3.0},
      {2.0, 50, 100, 2.0},
      {3.0, 100, 100, 0.0},
      {3.0, 150, 100, 0.0},   // a total that was passed
      {0.5, 0, 100, -1.0},    // nothing done: no estimate yet
      {0.5, 10, 0, -1.0},     // no total
   };
   for (auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
      EXPECT_DOUBLE_EQ(progress_time_left(c.elapsed, c.done, c.total), c.want);
   }
}

TEST(ProgressArithmetic, NothingShowsForShortWork)
{
   struct { double elapsed, left, after; bool want; } cases[] = {
      {0.0, -1.0, PROGRESS_SHOW_AFTER, false},
      {0.24, 24.0, PROGRESS_SHOW_AFTER, false},  // long work, but not a quarter second of it yet
      {0.25, 0.25, PROGRESS_SHOW_AFTER, true},   // a quarter second done, as much to come
      {0.25, -1.0, PROGRESS_SHOW_AFTER, true},   // nothing done yet: the end cannot be told
      {0.3, 0.03, PROGRESS_SHOW_AFTER, false},   // the rest is over in 0.03 s: no flicker
      {0.3, 0.0, PROGRESS_SHOW_AFTER, false},
      {1.0, 0.25, PROGRESS_SHOW_AFTER, true},
      {0.5, 10.0, PROGRESS_TERMINAL_AFTER, false},  // the terminal waits a second
      {1.0, 10.0, PROGRESS_TERMINAL_AFTER, true},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.elapsed) + " s, " + std::to_string(c.left) + " s left");
      EXPECT_EQ(progress_should_show(c.elapsed, c.left, c.after), c.want);
   }
}

TEST(ProgressArithmetic, BarFillIsHeldToItsWidth)
{
   struct { long long done, total; int width, want; } cases[] = {
      {0, 100, 320, 0},   {1, 100, 320, 3},   {50, 100, 320, 160}, {99, 100, 320, 316},
      {100, 100, 320, 320}, {200, 100, 320, 320}, {-5, 100, 320, 0}, {5, 0, 320, 0},
      // a long file's bytes do not overflow
      {3000000000LL, 6000000000LL, 320, 160},
   };
   for (auto& c : cases)
      EXPECT_EQ(progress_bar_fill(c.done, c.total, c.width), c.want) << c.done << " of " << c.total;
}

TEST(ProgressArithmetic, TimesAsText)
{
   struct { long long s; const char* want; } times[] = {
      {0, "0:00"}, {9, "0:09"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"},
      {36000 + 62, "10:01:02"}, {-4, "0:00"},
   };
   char out[32];
   for (auto& t : times) {
      progress_format_time(t.s, out, sizeof out);
      EXPECT_STREQ(out, t.want);
   }
   struct { double elapsed, left; const char* want; } texts[] = {
      {3.9, 9.1, "0:03 done, 0:10 left"},  // done rounded down, left up
      {12.0, 0.0, "0:12 done, 0:00 left"},
      {0.3, -1.0, "0:00 done"},
   };
   for (auto& t : texts) {
      progress_time_text(t.elapsed, t.left, out, sizeof out);
      EXPECT_STREQ(out, t.want);
   }
}

TEST(ProgressArithmetic, FileNameIsItsLastPartCutInTheMiddle)
{
   struct { const char* path; int max; const char* want; } cases[] = {
      {"/home/me/talk.spx", 40, "talk.spx"},
      {"talk.spx", 40, "talk.spx"},
      {"/home/me/", 40, ""},
      {"/a/abcdefghijklmnopqrstuvwxyz", 10, "abcd...xyz"},
      {"/a/abcdefghij", 10, "abcdefghij"},
      {"/a/rock & roll.spx", 40, "rock && roll.spx"},      // '&' would underline
      {"/a/äöüßéèêëàáâã.spx", 10, "äöüß...spx"},            // characters, not bytes
   };
   char out[256];
   for (auto& c : cases) {
      progress_file_name(c.path, c.max, out, sizeof out);
      EXPECT_STREQ(out, c.want) << c.path;
   }
   // A small output is cut, never overrun, and stays a string.
   char small[6];
   memset(small, 'x', sizeof small);
   progress_file_name("/a/abcdefghij", 40, small, sizeof small);
   EXPECT_LT(strlen(small), sizeof small);
}

TEST(ProgressArithmetic, TerminalLine)
{
   char out[256];
   progress_terminal_line("Converting", "talk.wav", 25, 100, 3.0, 9.0, 20, out, sizeof out);
   EXPECT_STREQ(out, "Converting talk.wav [#####...............]  0:03 done, 0:09 left");
   progress_terminal_line("Converting", "talk.wav", 0, 100, 0.5, -1.0, 4, out, sizeof out);
   EXPECT_STREQ(out, "Converting talk.wav [....]  0:00 done");
}

// ---------------------------------------------------------------- the box

double fake_now = 0;
double fake_clock() { return fake_now; }

class ProgressBox : public ::testing::Test {
protected:
   fake::dialog_screen ds;
   BITMAP* before = nullptr;

   void SetUp() override
   {
      fake::reset();
      fake_now = 1000.0;
      progress_clock = fake_clock;
      // Something to cover: stripes, so that a wrong restore shows.
      for (int y = 0; y < screen->h; y++)
         hline(screen, 0, y, screen->w - 1, makecol(y % 256, 40, 200 - y % 100));
      before = create_bitmap(screen->w, screen->h);
      ASSERT_NE(before, nullptr);
      blit(screen, before, 0, 0, 0, 0, screen->w, screen->h);
   }

   void TearDown() override
   {
      destroy_bitmap(before);
      fake::reset();
   }

   bool screen_as_before()
   {
      for (int y = 0; y < screen->h; y++)
         for (int x = 0; x < screen->w; x++)
            if (getpixel(screen, x, y) != getpixel(before, x, y))
               return false;
      return true;
   }

   // Pixels of the bar's row (the box is centred on the screen) in the
   // text colour: the filled part.
   int filled()
   {
      int black = makecol(0, 0, 0), n = 0;
      for (int x = 0; x < screen->w; x++)
         n += getpixel(screen, x, screen->h / 2 - 58 + 51) == black;
      return n;
   }

   // Reports done of total at each of the times given (seconds from the start).
   int run(const std::vector<std::pair<double, long long>>& steps, long long total)
   {
      double start = fake_now;
      int r = 0;
      for (auto& [t, done] : steps) {
         fake_now = start + t;
         r = progress_report(done, total);
      }
      return r;
   }
};

TEST_F(ProgressBox, ShortWorkShowsNothing)
{
   // Two seconds of sound save in a few milliseconds; work that ends just
   // after the quarter second shows nothing either.
   progress_begin(PROGRESS_BOX, "Saving", "/tmp/short.spx");
   EXPECT_EQ(run({{0.001, 50}, {0.002, 100}, {0.24, 100}}, 100), 0);
   EXPECT_FALSE(progress_showing());
   progress_end();
   progress_begin(PROGRESS_BOX, "Saving", "/tmp/short.spx");
   EXPECT_EQ(run({{0.1, 40}, {0.26, 95}, {0.27, 100}}, 100), 0);
   EXPECT_FALSE(progress_showing());
   EXPECT_FALSE(progress_cancelled());
   progress_end();
   EXPECT_TRUE(screen_as_before());
}

TEST_F(ProgressBox, LongWorkShowsAGrowingBarAndPutsTheScreenBack)
{
   progress_begin(PROGRESS_BOX, "Saving", "/home/me/hour.spx");
   EXPECT_EQ(run({{0.1, 10}}, 1000), 0);
   EXPECT_FALSE(progress_showing());
   EXPECT_TRUE(screen_as_before());
   EXPECT_EQ(run({{0.2, 20}, {0.3, 30}}, 1000), 0);
   EXPECT_TRUE(progress_showing());
   EXPECT_FALSE(screen_as_before());
   int first = filled();
   // Reports closer together than a twentieth of a second draw nothing.
   EXPECT_EQ(run({{0.01, 200}}, 1000), 0);
   EXPECT_EQ(filled(), first);
   EXPECT_EQ(run({{0.06, 500}}, 1000), 0);
   int second = filled();
   EXPECT_GT(second, first);
   EXPECT_EQ(run({{0.1, 1000}}, 1000), 0);
   EXPECT_GT(filled(), second);
   EXPECT_FALSE(progress_cancelled());
   progress_end();
   EXPECT_FALSE(progress_showing());
   EXPECT_TRUE(screen_as_before());
}

TEST_F(ProgressBox, EscCancelsAtTheNextRedraw)
{
   progress_begin(PROGRESS_BOX, "Opening", "/home/me/hour.spx");
   EXPECT_EQ(run({{0.3, 10}}, 1000), 0);
   ASSERT_TRUE(progress_showing());
   simulate_keypress(KEY_ESC << 8 | 27);
   EXPECT_EQ(run({{0.01, 11}}, 1000), 0);  // not due yet: not polled
   EXPECT_EQ(run({{0.05, 12}}, 1000), 1);
   EXPECT_TRUE(progress_cancelled());
   // The box went at once; the work may report again before it stops.
   EXPECT_FALSE(progress_showing());
   EXPECT_TRUE(screen_as_before());
   EXPECT_EQ(run({{0.1, 13}}, 1000), 1);
   EXPECT_TRUE(progress_cancelled());
   progress_end();
   EXPECT_FALSE(progress_cancelled());  // no work under way
   EXPECT_TRUE(screen_as_before());
   // The next piece of work starts afresh.
   progress_begin(PROGRESS_BOX, "Opening", "x");
   EXPECT_FALSE(progress_cancelled());
   EXPECT_EQ(progress_report(1, 2), 0);
   progress_end();
}

TEST_F(ProgressBox, OtherKeysDoNotCancel)
{
   progress_begin(PROGRESS_BOX, "Saving", "x.spx");
   run({{0.3, 10}}, 1000);
   ASSERT_TRUE(progress_showing());
   simulate_keypress(KEY_S << 8 | 's');
   simulate_keypress(KEY_ENTER << 8 | 13);
   EXPECT_EQ(run({{0.1, 20}, {0.2, 30}}, 1000), 0);
   EXPECT_TRUE(progress_showing());
   EXPECT_FALSE(progress_cancelled());
   progress_end();
   EXPECT_TRUE(screen_as_before());
}

TEST_F(ProgressBox, InnerWorkIsPartOfTheOuter)
{
   progress_begin(PROGRESS_BOX, "Opening", "a.spx");
   progress_begin(PROGRESS_BOX, "Opening", "b.spx");
   run({{0.3, 10}}, 1000);
   progress_end();
   EXPECT_TRUE(progress_showing());  // the outer piece of work goes on
   progress_end();
   EXPECT_FALSE(progress_showing());
   EXPECT_TRUE(screen_as_before());
   progress_end();  // one end too many does nothing
   EXPECT_EQ(progress_report(1, 2), 0);
}

TEST(ProgressWithoutWork, ReportsNothing)
{
   EXPECT_EQ(progress_report(5, 10), 0);
   EXPECT_FALSE(progress_showing());
}

// ---------------------------------------------------------------- the terminal

// Runs terminal work with standard error on fd, the clock moving 1/8 s
// before each report of (done, total), and gives what reached fd's other
// end. By default 2.5 s of one stage.
using reports = std::vector<std::pair<long long, long long>>;

reports one_stage()
{
   reports r;
   for (int i = 0; i <= 20; i++)
      r.push_back({i * 50, 1000});
   return r;
}

std::string terminal_work(int fd, int read_end, const reports& steps = one_stage(),
                          const std::string& path = "/music/talk.wav")
{
   fflush(stderr);
   int saved = dup(2);
   dup2(fd, 2);
   progress_clock = fake_clock;
   fake_now = 50.0;
   progress_begin(PROGRESS_TERMINAL, "Converting", path.c_str());
   for (auto [done, total] : steps) {
      fake_now += 0.125;
      progress_report(done, total);
   }
   progress_end();
   fflush(stderr);
   dup2(saved, 2);
   close(saved);
   std::string out;
   char chunk[4096];
   ssize_t n;
   while ((n = read(read_end, chunk, sizeof chunk)) > 0)
      out.append(chunk, (size_t)n);
   return out;
}

// A pseudo-terminal: master and slave ends, the master not blocking.
struct terminal {
   int master = -1, slave = -1;
   terminal()
   {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
         return;
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
      fcntl(master, F_SETFL, O_NONBLOCK);
   }
   ~terminal()
   {
      close(slave);
      close(master);
   }
};

TEST(ProgressTerminal, BarOnATerminalAndNothingElsewhere)
{
   terminal t;
   ASSERT_GE(t.slave, 0);
   std::string out = terminal_work(t.slave, t.master);
   // Nothing before a second of work; then redrawn in place (1 s for 350
   // of 1000: 1.86 s left, shown rounded up), and cleared at the end.
   EXPECT_EQ(out.rfind("\rConverting talk.wav [##########....................]  0:01 done, 0:02 left\033[K", 0), 0u)
      << out;
   EXPECT_NE(out.find("[##############################]"), std::string::npos) << out;
   EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K");
   // The name is the end of however long a path.
   const std::string deep = "/" + std::string(250, 'd') + "/" + std::string(250, 'e') + "/" +
                            std::string(250, 'f') + "/" + std::string(250, 'g') + "/" + std::string(250, 'h') +
                            "/talk of a very long name indeed, longer than forty.wav";
   out = terminal_work(t.slave, t.master, one_stage(), deep);
   EXPECT_EQ(out.rfind("\rConverting talk of a very long...ger than forty.wav [", 0), 0u) << out;

   int pipe_fds[2];
   ASSERT_EQ(pipe(pipe_fds), 0);
   fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
   EXPECT_EQ(terminal_work(pipe_fds[1], pipe_fds[0]), "");
   close(pipe_fds[0]);
   close(pipe_fds[1]);
}

TEST(ProgressTerminal, EachStageTellsTheTimeLeftFromItsOwnPace)
{
   // Reading 100 units in 1.25 s, then encoding 1000: the bar starts again,
   // and the time left follows the encoding's pace, not the reading's.
   reports steps;
   for (int i = 0; i <= 10; i++)
      steps.push_back({i * 10, 100});
   steps.push_back({0, 1000});    // at 1.5 s; the reading's last report was at 1.375 s
   steps.push_back({100, 1000});  // at 1.625 s: 0.25 s for 100, 2.25 s left
   terminal t;
   ASSERT_GE(t.slave, 0);
   std::string out = terminal_work(t.slave, t.master, steps);
   EXPECT_NE(out.find("\rConverting talk.wav [..............................]  0:01 done\033[K"), std::string::npos)
      << out;
   EXPECT_NE(out.find("\rConverting talk.wav [###...........................]  0:01 done, 0:03 left\033[K"),
             std::string::npos) << out;
}

// ---------------------------------------------------------------- a playing view

TEST(ProgressPlayback, PlayingViewHoldsStillFromBeginToEnd)
{
   fake::dialog_screen ds;
   fake::reset();
   DIALOG saved[ED_ROWS];
   memcpy(saved, editor_dialog, sizeof saved);
   d_playback_proc(MSG_START, &editor_dialog[ED_UPPER_PLAYER], 0);
   buffer = static_cast<char*>(calloc(40000, 1));
   buffer_size = 40000;
   editor_dialog[ED_UPPER_PLAY].proc(MSG_KEY, &editor_dialog[ED_UPPER_PLAY], 0);
   ASSERT_EQ(fake::streams.size(), 1u);
   int v = fake::streams[0]->voice();
   // Held for short work too: the editor's loop is away either way.
   progress_clock = fake_clock;
   for (double length : {0.01, 2.0}) {
      double start = fake_now;
      progress_begin(PROGRESS_BOX, "Saving", "x.spx");
      EXPECT_FALSE(fake::voices[v].running);
      fake_now = start + length;
      progress_report(50, 100);
      EXPECT_FALSE(fake::voices[v].running);
      progress_end();
      EXPECT_TRUE(fake::voices[v].running);
   }
   EXPECT_EQ(fake::voices[v].stops, 2);
   EXPECT_EQ(fake::voices[v].starts, 2);
   d_playback_proc(MSG_END, &editor_dialog[ED_UPPER_PLAYER], 0);
   memcpy(editor_dialog, saved, sizeof saved);
   free_sound_buffers();
   fake::reset();
}

// ---------------------------------------------------------------- Save and Open

using bytes = std::vector<unsigned char>;

bytes slurp(const fs::path& p)
{
   std::ifstream f(p, std::ios::binary);
   return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A clock that moves a tenth of a second at every reading, so that a few
// thousand frames of work take long enough for the box; it notes whether
// the box was up when it was read, and presses Esc then when asked to.
bool box_seen = false;
bool esc_when_shown = false;
double slow_clock()
{
   if (progress_showing()) {
      box_seen = true;
      if (esc_when_shown)
         simulate_keypress(KEY_ESC << 8 | 27);
      esc_when_shown = false;
   }
   return fake_now += 0.1;
}

class ProgressCommands : public ::testing::Test {
protected:
   fake::dialog_screen ds;
   DIALOG saved[ED_ROWS];
   BITMAP* upper = nullptr;
   fs::path dir, path;
   // 3000 frames of speech: long enough for fifteen progress reports.
   std::vector<unsigned short> speech = std::vector<unsigned short>(3000 * 160);

   void SetUp() override
   {
      fake::reset();
      memcpy(saved, editor_dialog, sizeof saved);
      upper = create_bitmap(700, 200);
      clear_to_color(upper, makecol(1, 2, 3));
      editor_dialog[ED_UPPER_VIEW].dp = upper;
      char tmpl[] = "/tmp/quorblet-progress-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      path = dir / "take.qbt";  // the program's own format (.spx is Ogg Speex)
      synthetic::speech(speech.data(), speech.size());
      progress_clock = slow_clock;
      box_seen = esc_when_shown = false;
   }

   void TearDown() override
   {
      memcpy(editor_dialog, saved, sizeof saved);
      destroy_bitmap(upper);
      free_sound_buffers();
      fs::remove_all(dir);
      fake::reset();
   }

   void second_is_speech()
   {
      second_buffer = static_cast<char*>(malloc(speech.size() * 2));
      memcpy(second_buffer, speech.data(), speech.size() * 2);
      second_buffer_size = (int)speech.size() * 2;
   }

   // The file as the writer makes it with no progress shown.
   bytes plain_file()
   {
      fs::path p = dir / "plain";
      write_buffer_to_file(p.c_str(), (char*)speech.data(), (int)speech.size() * 2);
      bytes b = slurp(p);
      fs::remove(p);
      return b;
   }

   size_t files_in_dir() { return (size_t)std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

   bool screen_blank()
   {
      for (int y = 0; y < screen->h; y++)
         for (int x = 0; x < screen->w; x++)
            if (getpixel(screen, x, y) != 0)
               return false;
      return true;
   }

   bool upper_untouched()
   {
      for (int y = 0; y < upper->h; y++)
         for (int x = 0; x < upper->w; x++)
            if (getpixel(upper, x, y) != makecol(1, 2, 3))
               return false;
      return true;
   }
};

TEST_F(ProgressCommands, SaveWithTheBoxWritesTheExactFile)
{
   second_is_speech();
   const bytes want = plain_file();
   ASSERT_FALSE(want.empty());
   fake::file_choices = {{true, path.string()}};
   EXPECT_EQ(save(), D_O_K);
   EXPECT_TRUE(box_seen);
   EXPECT_EQ(slurp(path), want);
   EXPECT_EQ(files_in_dir(), 1u);
   EXPECT_EQ(fake::alerts.size(), 1u);  // "Selected file:" only
   EXPECT_TRUE(screen_blank());  // the box took itself away
}

TEST_F(ProgressCommands, CancelledSaveLeavesTheOldFileAndNoOther)
{
   second_is_speech();
   // The program's own format, and the others that Save writes by the name.
   for (const char* name : {"take.qbt", "take.wav", "take.flac", "take.spx"}) {
      SCOPED_TRACE(name);
      fs::remove_all(dir);
      fs::create_directory(dir);
      fs::path p = dir / name;
      {
         std::ofstream(p, std::ios::binary) << "the take saved before";
      }
      fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      const bytes old = slurp(p);
      fake::reset();
      fake::file_choices = {{true, p.string()}};
      box_seen = false;
      esc_when_shown = true;
      EXPECT_EQ(save(), D_O_K);
      EXPECT_TRUE(box_seen);  // and Esc took it away
      EXPECT_EQ(slurp(p), old);
      EXPECT_EQ(fs::status(p).permissions(),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      EXPECT_EQ(files_in_dir(), 1u);       // no new file left beside it
      EXPECT_EQ(fake::alerts.size(), 1u);  // no write alert after the Cancel
      // A Save after it writes in full.
      fake::file_choices = {{true, p.string()}};
      save();
      EXPECT_NE(slurp(p), old);
      EXPECT_EQ(fake::alerts.size(), 2u);
   }
   fake::file_choices = {{true, path.string()}};
   save();
   EXPECT_EQ(slurp(path), plain_file());
}

TEST_F(ProgressCommands, CancelledOpenLeavesTheFirstBufferAndItsView)
{
   write_buffer_to_file(path.c_str(), (char*)speech.data(), (int)speech.size() * 2);
   const bytes first = {1, 2, 3, 4, 5, 6, 7, 8};
   buffer = static_cast<char*>(malloc(first.size()));
   memcpy(buffer, first.data(), first.size());
   buffer_size = (int)first.size();
   char* block = buffer;
   fake::file_choices = {{true, path.string()}};
   esc_when_shown = true;
   EXPECT_EQ(openfile(), D_O_K);
   EXPECT_TRUE(box_seen);  // and Esc took it away
   EXPECT_EQ(buffer, block);
   EXPECT_EQ(buffer_size, (int)first.size());
   EXPECT_EQ(bytes(buffer, buffer + buffer_size), first);
   EXPECT_TRUE(upper_untouched());
   EXPECT_EQ(fake::alerts.size(), 1u);
}

TEST_F(ProgressCommands, OpenOfEveryFormatShowsTheBoxAndCanBeCancelled)
{
   const save_format formats[] = {SAVE_WAV, SAVE_FLAC, SAVE_OGG_SPEEX};
   for (save_format fmt : formats) {
      SCOPED_TRACE("format " + std::to_string(fmt));
      std::vector<unsigned char> file;
      std::string error;
      ASSERT_TRUE(encode_sound_file(fmt, speech.data(), speech.size(), file, error)) << error;
      fs::path other = dir / "other";
      std::ofstream(other, std::ios::binary).write((const char*)file.data(), (std::streamsize)file.size());
      sound plain;
      ASSERT_TRUE(read_sound_file(other.c_str(), plain, false));
      ASSERT_TRUE(sound_samples(plain));

      // Esc once the box is up: the first buffer stays.
      free_sound_buffers();
      const bytes first = {9, 8, 7, 6};
      buffer = static_cast<char*>(malloc(first.size()));
      memcpy(buffer, first.data(), first.size());
      buffer_size = (int)first.size();
      box_seen = false;
      esc_when_shown = true;
      fake::file_choices = {{true, other.string()}};
      EXPECT_EQ(openfile(), D_O_K);
      EXPECT_TRUE(box_seen);
      EXPECT_EQ(bytes(buffer, buffer + buffer_size), first);

      // Left to run, it reads what the reader reads without a box.
      box_seen = esc_when_shown = false;
      fake::file_choices = {{true, other.string()}};
      EXPECT_EQ(openfile(), D_O_K);
      EXPECT_TRUE(box_seen);
      ASSERT_EQ((size_t)buffer_size, plain.samples.size() * 2);
      EXPECT_EQ(memcmp(buffer, plain.samples.data(), (size_t)buffer_size), 0);
   }
}

// The bytes this process has read from files so far.
long long bytes_read()
{
   std::ifstream io("/proc/self/io");
   std::string key;
   long long value = -1;
   while (io >> key >> value)
      if (key == "rchar:")
         return value;
   return -1;
}

TEST_F(ProgressCommands, OpenOfAHugeFileOfZerosReadsItOnceWithTheBoxFromItsFirstByte)
{
   // A sparse gigabyte of zero bytes: records of length 0 only, which hold
   // no sound. 32 MB of memory are to be had.
   const long long size = 1LL << 30;
   fs::path zeros = dir / "zeros";
   std::ofstream(zeros).close();
   ASSERT_EQ(truncate(zeros.c_str(), size), 0);
   const bytes first = {1, 2, 3, 4, 5, 6, 7, 8};
   buffer = static_cast<char*>(malloc(first.size()));
   memcpy(buffer, first.data(), first.size());
   buffer_size = (int)first.size();
   int r = fake::with_little_memory_if_possible(32 << 20, [&] {
      const alert_call selected = {"Selected file:", "", zeros.string(), "Ok", "(null)", 0, 0};
      // Esc as soon as the box is up: up within the first pieces of the file.
      long long before = bytes_read();
      fake::file_choices = {{true, zeros.string()}};
      esc_when_shown = true;
      openfile();
      if (!box_seen)
         return 1;
      if (bytes_read() - before > (4 << 20))
         return 2;
      if (fake::alerts != std::vector<alert_call>{selected})
         return 3;
      // Left to run, it reads the file once and finds no sound in it.
      fake::alerts.clear();
      box_seen = false;
      before = bytes_read();
      fake::file_choices = {{true, zeros.string()}};
      openfile();
      long long read = bytes_read() - before;
      if (!box_seen)
         return 4;
      if (read < size || read > size + (1 << 20))
         return 5;
      const alert_call no_sound = {"Error", "", "The file holds no sound", "Ok", "(null)", 0, 0};
      if (fake::alerts != std::vector<alert_call>{selected, no_sound})
         return 6;
      return bytes(buffer, buffer + buffer_size) == first ? 0 : 7;
   });
   EXPECT_EQ(r, 0);
}

TEST_F(ProgressCommands, OpenWithTheBoxReadsTheWholeFile)
{
   write_buffer_to_file(path.c_str(), (char*)speech.data(), (int)speech.size() * 2);
   char* plain = nullptr;
   int plain_size = 0;
   read_buffer_from_file(path.c_str(), &plain, &plain_size);
   ASSERT_EQ(plain_size, (int)speech.size() * 2);
   fake::file_choices = {{true, path.string()}};
   EXPECT_EQ(openfile(), D_O_K);
   EXPECT_TRUE(box_seen);
   ASSERT_EQ(buffer_size, plain_size);
   EXPECT_EQ(memcmp(buffer, plain, (size_t)plain_size), 0);
   EXPECT_FALSE(upper_untouched());  // the view shows the file
   free(plain);
}

}  // namespace
