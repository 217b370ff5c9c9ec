// The crash journal: the file that follows the first buffer while the
// capture records, is cut back, emptied by New and Open and deleted at a
// normal end; its failures; the recovery offer at start-up.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

#include "capture.h"
#include "editor.h"
#include "fake_allegro.h"
#include "journal.h"
#include "sndhelp.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<unsigned char>;
using block = std::vector<unsigned short>;

const alert_call not_protected{"The recording is not protected", "",
                               "Its journal cannot be written: a crash would lose it", "Ok", "(null)", 0, 0};

block input(unsigned short first)
{
   block b(1024);
   for (size_t i = 0; i < b.size(); i++)
      b[i] = (unsigned short)(first + i * 5);
   return b;
}

bytes as_bytes(const std::vector<block>& blocks)
{
   bytes out;
   for (const block& b : blocks) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
      out.insert(out.end(), p, p + b.size() * 2);
   }
   return out;
}

bytes read_file(const fs::path& p)
{
   std::ifstream f(p, std::ios::binary);
   return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const bytes& b)
{
   std::ofstream f(p, std::ios::binary);
   f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

// A journal's header as the program writes it, for a recording of start.
bytes header(long long start)
{
   bytes h = {'Q', 'R', 'B', 'J', 'R', 'N', 'L', '\n', 1, 0, 0, 0, 0x11, 0x2B, 0, 0, 16, 0, 1, 0, 1, 0, 0, 0};
   for (int i = 0; i < 8; i++)
      h.push_back((unsigned char)((unsigned long long)start >> (8 * i)));
   return h;
}

bytes pattern(size_t n, int seed)
{
   bytes b(n);
   for (size_t i = 0; i < n; i++)
      b[i] = (unsigned char)(i * 13 + seed);
   return b;
}

bytes operator+(bytes a, const bytes& b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

long long start_of(const bytes& file)
{
   long long s = 0;
   for (int i = 0; i < 8; i++)
      s |= (long long)file[24 + i] << (8 * i);
   return s;
}

class Journal : public ::testing::Test {
protected:
   fs::path state;
   fs::path folder;

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      char tmpl[] = "/tmp/quorblet-journal-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      state = tmpl;
      folder = state / "quorblet";
      setenv("XDG_STATE_HOME", state.c_str(), 1);
   }

   void TearDown() override
   {
      if (scratch_buffer)
         d_capture_proc(MSG_END, &capture_dialog[CAP_SCOPE], 0);
      journal_end();
      free(buffer);
      buffer = nullptr;
      buffer_size = 0;
      capturing = false;
      fake::reset();
      fs::permissions(state, fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(state);
   }

   // One capture: Start, the blocks, then the window closed by row `how`
   // (CAP_DONE, CAP_CANCEL, or -1 for Esc) once the writer has caught up.
   // A confirmation is answered Yes.
   void record(const std::vector<block>& blocks, int how = CAP_DONE)
   {
      fake::dialog_script = [&](DIALOG*, int) {
         DIALOG* scope = &capture_dialog[CAP_SCOPE];
         d_capture_proc(MSG_START, scope, 0);
         start();
         for (const block& b : blocks) {
            fake::input_blocks.push_back(b);
            d_capture_proc(MSG_IDLE, scope, 0);
         }
         // The user stops a moment later: by then the writer is through.
         journal_wait();
         if (how != -1) {
            EXPECT_EQ(capture_dialog[how].proc(MSG_KEY, &capture_dialog[how], 0), D_CLOSE);
         }
         d_capture_proc(MSG_END, scope, 0);
         return how;
      };
      capture();
      fake::dialog_script = nullptr;
   }

   bytes first_buffer() { return bytes(buffer, buffer + buffer_size); }

   // The samples of this program's journal, after its header.
   bytes journal_samples()
   {
      std::string p = journal_file();
      EXPECT_NE(p, "");
      bytes f = read_file(p);
      if (f.size() < JOURNAL_HEADER_SIZE) {
         ADD_FAILURE() << "journal of " << f.size() << " bytes";
         return {};
      }
      return bytes(f.begin() + JOURNAL_HEADER_SIZE, f.end());
   }

   std::vector<fs::path> files()
   {
      std::vector<fs::path> out;
      if (fs::exists(folder))
         for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path());
      return out;
   }
};

// ---------------------------------------------------------------- recording

TEST_F(Journal, FollowsTheRecordingAndGoesAtANormalEnd)
{
   long long before = time(NULL);
   record({input(1), input(2), input(3)});
   ASSERT_EQ(buffer_size, 3 * 2048);
   EXPECT_EQ(journal_samples(), first_buffer());
   bytes file = read_file(journal_file());
   bytes want = header(0);
   EXPECT_TRUE(std::equal(want.begin(), want.begin() + 24, file.begin()));
   EXPECT_GE(start_of(file), before);
   EXPECT_LE(start_of(file), (long long)time(NULL));
   // Named with the process id, private to the user.
   fs::path p = journal_file();
   EXPECT_EQ(p.parent_path(), folder);
   EXPECT_EQ(p.filename().string().rfind(std::to_string(getpid()) + "-", 0), 0u) << p;
   EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
   EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

   // A second capture appends behind the first.
   record({input(4)});
   EXPECT_EQ(journal_samples(), first_buffer());
   EXPECT_TRUE(fake::alerts.size() == 2u);  // the two "Paused" questions, nothing else

   journal_end();
   EXPECT_TRUE(files().empty());
}

TEST_F(Journal, NothingRecordedMakesNoFile)
{
   record({}, CAP_DONE);
   record({input(1)}, CAP_CANCEL);
   journal_end();
   EXPECT_TRUE(files().empty());
}

TEST_F(Journal, ACancelledCaptureIsCutFromTheJournal)
{
   struct close_case {
      const char* name;
      int how;
      bool earlier;   // a recording kept before the one that is closed
   };
   const close_case cases[] = {
      {"Cancel onto an earlier recording", CAP_CANCEL, true},
      {"Esc onto an earlier recording", -1, true},
      {"Cancel of the only recording", CAP_CANCEL, false},
      {"Done keeps both", CAP_DONE, true},
   };
   for (const close_case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.earlier)
         record({input(10), input(20)});
      bytes kept = first_buffer();
      record({input(30), input(40), input(50)}, c.how);
      bytes want = c.how == CAP_DONE ? kept + as_bytes({input(30), input(40), input(50)}) : kept;
      EXPECT_EQ(first_buffer(), want);
      if (c.earlier || c.how == CAP_DONE)
         EXPECT_EQ(journal_samples(), want);
      else
         EXPECT_EQ(journal_samples(), bytes());
      // The next recording goes on behind what was kept.
      record({input(60)});
      EXPECT_EQ(journal_samples(), want + as_bytes({input(60)}));
      journal_end();
      free(buffer);
      buffer = nullptr;
      buffer_size = 0;
   }
}

TEST_F(Journal, NewAndOpenStartANewGeneration)
{
   // A file to open: 640 bytes of samples saved by the writer.
   bytes saved = pattern(640, 3);
   fs::path sound = state / "sound.qbt";
   write_buffer_to_file(sound.c_str(), reinterpret_cast<char*>(saved.data()), (int)saved.size());

   record({input(1), input(2)});
   long long first_start = start_of(read_file(journal_file()));
   newfile();
   EXPECT_EQ(journal_samples(), bytes());
   sleep(1);  // the next generation's start time is a later second
   record({input(3)});
   EXPECT_EQ(journal_samples(), as_bytes({input(3)}));
   EXPECT_GT(start_of(read_file(journal_file())), first_start);

   // Open replaces the buffer: only what is recorded after it is journaled.
   fake::file_choices = {{true, sound.string()}};
   openfile();
   ASSERT_EQ(buffer_size, 640);
   EXPECT_EQ(journal_samples(), bytes());
   record({input(4)});
   EXPECT_EQ(buffer_size, 640 + 2048);
   EXPECT_EQ(journal_samples(), as_bytes({input(4)}));
   // Cancel after Open cuts back to the opened file's end, not before it.
   record({input(5)}, CAP_CANCEL);
   EXPECT_EQ(journal_samples(), as_bytes({input(4)}));

   // An Open that cannot read its file leaves the recording and its journal.
   fake::file_choices = {{true, (state / "missing").string()}};
   openfile();
   EXPECT_EQ(buffer_size, 640 + 2048);
   EXPECT_EQ(journal_samples(), as_bytes({input(4)}));
}

// ---------------------------------------------------------------- failures

TEST_F(Journal, NoFolderForTheJournalWarnsOnceAndRecordingGoesOn)
{
   write_file(state / "quorblet", {1, 2, 3});  // a file where the folder belongs
   record({input(1), input(2)});
   EXPECT_EQ(first_buffer(), as_bytes({input(1), input(2)}));
   EXPECT_TRUE(journal_failed());
   std::vector<alert_call> want = {
      {"Paused", "(null)", "Are you sure you want to stop?", "&Yes", "&No", 'y', 'n'}, not_protected};
   EXPECT_EQ(fake::alerts, want);
   // One alert in the run: the next capture records without another.
   fake::alerts.clear();
   record({input(3)});
   EXPECT_EQ(first_buffer(), as_bytes({input(1), input(2), input(3)}));
   EXPECT_EQ(fake::alerts.size(), 1u);  // "Paused" only
}

TEST_F(Journal, AFullDiskKeepsTheStartOfTheRecordingAndTheWholeBuffer)
{
   // The file may grow to its header and two and a half blocks; the writes
   // past that fail as on a full disk. In a child, so that the limit stays there.
   fflush(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r = {JOURNAL_HEADER_SIZE + 5120, JOURNAL_HEADER_SIZE + 5120};
      setrlimit(RLIMIT_FSIZE, &r);
      std::vector<block> blocks = {input(1), input(2), input(3), input(4), input(5)};
      record(blocks);
      journal_wait();
      int status = 0;
      if (first_buffer() != as_bytes(blocks))
         status |= 1;
      if (!journal_failed())
         status |= 2;
      bytes kept = read_file(journal_file());
      // What the file holds is the start of the recording.
      if (kept.size() < JOURNAL_HEADER_SIZE + 4096 ||
          !std::equal(kept.begin() + JOURNAL_HEADER_SIZE, kept.end(), first_buffer().begin()))
         status |= 4;
      if (fake::alerts.empty() || !(fake::alerts.back() == not_protected))
         status |= 8;
      journal_end();
      _exit(status);
   }
   int status = -1;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0) << "1: buffer, 2: not failed, 4: file, 8: alert";
}

// ---------------------------------------------------------------- recovery

class Recovery : public Journal {
protected:
   // A journal left by a program that ended without a normal end.
   fs::path leave(const std::string& name, const bytes& content)
   {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
      fs::path p = folder / name;
      write_file(p, content);
      return p;
   }
};

TEST_F(Recovery, DescribesLengthAndDate)
{
   setenv("TZ", "UTC", 1);
   tzset();
   struct describe_case {
      long long bytes;
      const char* text;
   };
   const long long start = 1797856200;  // 2026-12-21 12:30 UTC
   const describe_case cases[] = {
      {0, "00:00 long, recorded 2026-12-21 12:30"},
      {22049, "00:00 long, recorded 2026-12-21 12:30"},
      {22050 * 61, "01:01 long, recorded 2026-12-21 12:30"},
      {22050LL * 6000, "100:00 long, recorded 2026-12-21 12:30"},
   };
   for (const describe_case& c : cases) {
      char out[128];
      journal_describe(out, sizeof out, c.bytes, (time_t)start);
      EXPECT_STREQ(out, c.text);
   }
   unsetenv("TZ");
   tzset();
}

TEST_F(Recovery, OffersNewestFirstAndRecoverAppendsIntoTheFirstBuffer)
{
   const long long older = 1797856200, newer = older + 3600;
   bytes a = pattern(22050 * 2, 1), b = pattern(4000, 2);
   fs::path pa = leave("100-1.journal", header(older) + a);
   fs::path pb = leave("200-2.journal", header(newer) + b);
   journal_offer_recovery();
   ASSERT_EQ(fake::alerts.size(), 2u);
   char text[128];
   journal_describe(text, sizeof text, (long long)b.size(), (time_t)newer);
   EXPECT_EQ(fake::alerts[0], (alert_call{"Recover the unsaved recording?", "(null)", text, "Recover",
                                          "Discard", 'r', 'd'}));
   journal_describe(text, sizeof text, (long long)a.size(), (time_t)older);
   EXPECT_EQ(fake::alerts[1].s3, text);
   EXPECT_EQ(first_buffer(), b + a);

   // Both are now this program's journal: a crash now loses neither, and
   // what is recorded next goes behind them.
   EXPECT_FALSE(fs::exists(pa));
   EXPECT_FALSE(fs::exists(pb));
   record({input(7)});
   EXPECT_EQ(journal_samples(), b + a + as_bytes({input(7)}));
   EXPECT_EQ(files().size(), 1u);
   // The recording keeps its date.
   EXPECT_EQ(start_of(read_file(journal_file())), newer);
   // Cancel never cuts into what was recovered.
   record({input(8)}, CAP_CANCEL);
   EXPECT_EQ(journal_samples(), b + a + as_bytes({input(7)}));
   journal_end();
   EXPECT_TRUE(files().empty());
}

TEST_F(Recovery, DiscardDeletesAndDamagedJournalsGiveWholeSamples)
{
   struct left_case {
      const char* name;
      bytes content;
      int answer;           // 1 Recover, 2 Discard, 3 Esc, 0 not asked
      bytes recovered;      // what Recover adds to the first buffer
      bool stays;           // the file is still there afterwards
      bool unreadable;      // named in the one alert, and left byte for byte
   };
   bytes s = pattern(3001, 4);  // a torn last sample
   const left_case cases[] = {
      {"torn last sample", header(5) + s, 1, bytes(s.begin(), s.end() - 1), false, false},
      {"discarded", header(6) + pattern(500, 5), 2, {}, false, false},
      {"Esc: kept for the next start", header(6) + pattern(500, 5), 3, {}, true, false},
      {"header only", header(7), 0, {}, false, false},
      {"short header", [] { bytes h = header(8); h.resize(20); return h; }(), 0, {}, false, false},
      {"one byte of samples", header(9) + bytes{1}, 0, {}, false, false},
      {"not a journal", bytes(40, 'x'), 0, {}, true, true},
      {"shorter than a header, not a journal's", bytes(10, 'x'), 0, {}, true, true},
      {"broken magic", [] { bytes h = header(10) + pattern(100, 6); h[3] = 'X'; return h; }(), 0, {}, true, true},
      {"another version", [] { bytes h = header(10) + pattern(100, 6); h[8] = 2; return h; }(), 0, {}, true, true},
      {"another rate", [] { bytes h = header(10) + pattern(100, 6); h[12] = 0x44; return h; }(), 0, {}, true, true},
   };
   for (const left_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      fs::path p = leave("300-3.journal", c.content);
      if (c.answer)
         fake::alert_answers = {c.answer};
      journal_offer_recovery();
      if (c.unreadable) {
         std::vector<alert_call> want = {{"A journal could not be read", "", "Left as it was: " + p.string(), "Ok",
                                          "(null)", 0, 0}};
         EXPECT_EQ(fake::alerts, want);
         EXPECT_EQ(read_file(p), c.content);
      } else {
         EXPECT_EQ(fake::alerts.size(), c.answer ? 1u : 0u);
      }
      EXPECT_EQ(first_buffer(), c.recovered);
      EXPECT_EQ(fs::exists(p), c.stays);
      fs::remove(p);
      journal_end();
      free(buffer);
      buffer = nullptr;
      buffer_size = 0;
   }
}

TEST_F(Recovery, AJournalOfARunningProgramIsNotOffered)
{
   bytes content = header(1797856200) + pattern(2048, 7);
   fs::path p = leave("400-4.journal", content);
   // Its program holds the lock, as a running one does.
   int held = open(p.c_str(), O_RDWR);
   ASSERT_GE(held, 0);
   ASSERT_EQ(flock(held, LOCK_EX), 0);
   journal_offer_recovery();
   EXPECT_TRUE(fake::alerts.empty());
   EXPECT_EQ(buffer_size, 0);
   EXPECT_EQ(read_file(p), content);
   // Once that program is gone, it is offered.
   close(held);
   journal_offer_recovery();
   EXPECT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(first_buffer(), pattern(2048, 7));
}

TEST_F(Recovery, WithoutMemoryForItTheJournalIsKeptForTheNextStart)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "needs a limit on the address space, which AddressSanitizer cannot run under";
#endif
   bytes content = header(1797856200) + pattern(64 << 20, 9);
   fs::path p = leave("600-6.journal", content);
   int r = fake::with_little_memory(16 << 20, [&] {
      journal_offer_recovery();
      if (fake::alerts.size() != 2 || fake::alerts[1].s1 != "Cannot recover the recording" ||
          fake::alerts[1].s2 != "" || fake::alerts[1].b2 != "(null)")
         return 1;
      if (buffer || buffer_size)
         return 2;
      return 0;
   });
   EXPECT_EQ(r, 0);
   EXPECT_EQ(fs::file_size(p), content.size());
   // Unlocked again: the next start offers it.
   journal_offer_recovery();
   EXPECT_EQ(buffer_size, 64 << 20);
}

TEST_F(Recovery, TheEditorOffersBeforeItsFirstFrameAndEndsWithoutAJournal)
{
   bytes samples = pattern(4096, 8);
   leave("500-5.journal", header(1797856200) + samples);
   bytes at_start;
   size_t alerts_before_dialog = 99;
   fake::dialog_script = [&](DIALOG*, int) {
      at_start = first_buffer();
      alerts_before_dialog = fake::alerts.size();
      return -1;  // Esc: a normal end
   };
   editor_window();
   EXPECT_EQ(alerts_before_dialog, 1u);
   EXPECT_EQ(at_start, samples);
   EXPECT_TRUE(files().empty());
}

}  // namespace
