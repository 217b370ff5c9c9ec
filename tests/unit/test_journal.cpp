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

// A journal's header, for a session of start: version 1, as an older
// program wrote it, or 2, as this one does.
bytes header(long long start, unsigned char version = 1)
{
   bytes h = {'Q', 'R', 'B', 'J', 'R', 'N', 'L', '\n', version, 0, 0, 0, 0x11, 0x2B, 0, 0, 16, 0, 1, 0, 1, 0, 0, 0};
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

unsigned int u32_at(const bytes& b, size_t at)
{
   return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (unsigned int)b[at + 3] << 24;
}

// The two buffers that a journal of version 2 gives, its records replayed
// as journal.h describes them; a record that does not fit ends the replay.
struct replay {
   bytes first, second;
   int records = 0;
   bool saved = false;   // the last change is followed by a saved record
};

replay replayed(const bytes& f)
{
   replay r;
   size_t at = JOURNAL_HEADER_SIZE;
   while (f.size() >= at + JOURNAL_RECORD_HEAD) {
      unsigned int kind = u32_at(f, at), which = u32_at(f, at + 4), off = u32_at(f, at + 8);
      unsigned int removed = u32_at(f, at + 12), n = u32_at(f, at + 16);
      size_t body = at + JOURNAL_RECORD_HEAD;
      if (f.size() - body < n)
         break;
      if (kind == JOURNAL_CHANGE) {
         bytes& b = which ? r.second : r.first;
         if (off + removed > b.size())
            break;
         b.erase(b.begin() + off, b.begin() + off + removed);
         b.insert(b.begin() + off, f.begin() + (long)body, f.begin() + (long)(body + n));
         r.saved = false;
      } else if (kind == JOURNAL_SAVED) {
         r.saved = true;
      }
      r.records++;
      at = body + n;
   }
   return r;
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
      // The editor's listener: New and Open are journaled as the history
      // makes them.
      history_listener = journal_change;
   }

   void TearDown() override
   {
      if (scratch_buffer)
         d_capture_proc(MSG_END, &capture_dialog[CAP_SCOPE], 0);
      history_listener = nullptr;
      journal_end();
      free_sound_buffers();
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

   // The first buffer as this program's journal gives it.
   bytes journal_samples()
   {
      std::string p = journal_file();
      EXPECT_NE(p, "");
      bytes f = read_file(p);
      if (f.size() < JOURNAL_HEADER_SIZE) {
         ADD_FAILURE() << "journal of " << f.size() << " bytes";
         return {};
      }
      return replayed(f).first;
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

TEST_F(Journal, FollowsTheRecordingAndStaysWhileItIsUnsaved)
{
   long long before = time(NULL);
   record({input(1), input(2), input(3)});
   ASSERT_EQ(buffer_size, 3 * 2048);
   EXPECT_EQ(journal_samples(), first_buffer());
   bytes file = read_file(journal_file());
   bytes want = header(0, JOURNAL_VERSION);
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

   // The end keeps what a next start would offer back, unlocked.
   journal_end();
   ASSERT_EQ(files().size(), 1u);
   EXPECT_EQ(replayed(read_file(files()[0])).first, first_buffer());
   fs::remove(files()[0]);

   // Once nothing would be lost, the end deletes it; a change after the
   // word counts again.
   record({input(5)});
   journal_nothing_to_lose(true);
   journal_end();
   EXPECT_TRUE(files().empty());
   record({input(6)});
   journal_nothing_to_lose(true);
   record({input(7)});
   journal_end();
   EXPECT_EQ(files().size(), 1u);
}

TEST_F(Journal, TheCursorsGoWithTheFirstChangeAndComeBackWithTheRecovery)
{
   CURSORS c{{{5, 6, 7}, {8, 9, 10}}}, moved{{{50, 60, 70}, {80, 90, 100}}};
   journal_cursors(&c);
   journal_cursors(&moved);   // only the last before the change counts
   journal_end();
   EXPECT_TRUE(files().empty()) << "cursors alone make no file";
   journal_cursors(&moved);
   record({input(1)});
   journal_end();
   free_sound_buffers();
   CURSORS none{{{0, SLIDER_MAX, 0}, {0, SLIDER_MAX, 0}}};   // where the editor starts them
   set_editor_cursors(&none);
   journal_offer_recovery();
   CURSORS back;
   editor_cursors(&back);
   EXPECT_EQ(memcmp(&back, &moved, sizeof back), 0);
   EXPECT_EQ(first_buffer(), as_bytes({input(1)}));
   set_editor_cursors(&none);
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
      fs::remove_all(folder);   // kept, unsaved
      free_sound_buffers();
   }
}

TEST_F(Journal, NewAndOpenAreJournaledAsChanges)
{
   // A file to open: 640 bytes of samples saved by the writer.
   bytes saved = pattern(640, 3);
   fs::path sound = state / "sound.qbt";
   write_buffer_to_file(sound.c_str(), reinterpret_cast<char*>(saved.data()), (int)saved.size());

   record({input(1), input(2)});
   newfile();
   EXPECT_EQ(journal_samples(), bytes());
   record({input(3)});
   EXPECT_EQ(journal_samples(), as_bytes({input(3)}));

   // Open replaces the buffer: the journal holds what was opened.
   fake::file_choices = {{true, sound.string()}};
   openfile();
   ASSERT_EQ(buffer_size, 640);
   bytes opened = first_buffer();
   EXPECT_EQ(journal_samples(), opened);
   record({input(4)});
   EXPECT_EQ(buffer_size, 640 + 2048);
   EXPECT_EQ(journal_samples(), opened + as_bytes({input(4)}));
   // Cancel after Open cuts back to the opened file's end, not before it.
   record({input(5)}, CAP_CANCEL);
   EXPECT_EQ(journal_samples(), opened + as_bytes({input(4)}));

   // An Open that cannot read its file leaves the recording, and its journal.
   fake::file_choices = {{true, (state / "missing").string()}};
   openfile();
   EXPECT_EQ(buffer_size, 640 + 2048);
   EXPECT_EQ(journal_samples(), opened + as_bytes({input(4)}));
   // Undo is a change as any other.
   CURSORS c;
   history_undo(&c);
   EXPECT_EQ(journal_samples(), opened);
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
      bytes kept = replayed(read_file(journal_file())).first;
      // What the file holds is the start of the recording.
      if (kept.size() < 4096 || !std::equal(kept.begin(), kept.end(), first_buffer().begin()))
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
   journal_wait();
   EXPECT_FALSE(fs::exists(pa));
   EXPECT_FALSE(fs::exists(pb));
   record({input(7)});
   EXPECT_EQ(journal_samples(), b + a + as_bytes({input(7)}));
   EXPECT_EQ(files().size(), 1u);
   // Cancel never cuts into what was recovered.
   record({input(8)}, CAP_CANCEL);
   EXPECT_EQ(journal_samples(), b + a + as_bytes({input(7)}));
   // Undo of the recording and of both Recovers takes all back.
   CURSORS c;
   for (int i = 0; i < 3; i++)
      EXPECT_EQ(history_undo(&c), 1);
   EXPECT_EQ(buffer_size, 0);
   EXPECT_EQ(journal_samples(), bytes());
}

TEST_F(Recovery, DiscardDeletesAndDamagedJournalsGiveWholeSamples)
{
   struct left_case {
      const char* name;
      bytes content;
      int answer;           // 1 Recover, 2 Discard, 3 Esc, 0 not asked
      bytes recovered;      // what Recover adds to the first buffer
      bool stays;           // the file is still there afterwards
   };
   bytes s = pattern(3001, 4);  // a torn last sample
   const left_case cases[] = {
      {"torn last sample", header(5) + s, 1, bytes(s.begin(), s.end() - 1), false},
      {"discarded", header(6) + pattern(500, 5), 2, {}, false},
      {"Esc: kept for the next start", header(6) + pattern(500, 5), 3, {}, true},
      {"header only", header(7), 0, {}, false},
      {"short header", [] { bytes h = header(8); h.resize(20); return h; }(), 0, {}, false},
      {"one byte of samples", header(9) + bytes{1}, 0, {}, false},
      {"not a journal", bytes(40, 'x'), 0, {}, true},
      {"a later version", [] { bytes h = header(10) + pattern(100, 6); h[8] = 3; return h; }(), 0, {}, true},
   };
   for (const left_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      fs::path p = leave("300-3.journal", c.content);
      if (c.answer)
         fake::alert_answers = {c.answer};
      journal_offer_recovery();
      EXPECT_EQ(fake::alerts.size(), c.answer ? 1u : 0u);
      EXPECT_EQ(first_buffer(), c.recovered);
      journal_wait();
      EXPECT_EQ(fs::exists(p), c.stays);
      journal_end();
      fs::remove_all(folder);   // what was recovered stays, unsaved
      free_sound_buffers();
   }
}

// Records of version 2, as journal.h describes them.
bytes change(int which, int at, int removed, const bytes& data)
{
   bytes r;
   for (unsigned int v : {(unsigned int)JOURNAL_CHANGE, (unsigned int)which, (unsigned int)at, (unsigned int)removed,
                          (unsigned int)data.size()})
      for (int i = 0; i < 4; i++)
         r.push_back((unsigned char)(v >> (8 * i)));
   return r + data;
}

bytes cursors_record(const CURSORS& c)
{
   bytes r;
   for (unsigned int v : {(unsigned int)JOURNAL_CURSORS, 0u, 0u, 0u, (unsigned int)sizeof c})
      for (int i = 0; i < 4; i++)
         r.push_back((unsigned char)(v >> (8 * i)));
   for (int k = 0; k < 6; k++)
      for (int i = 0; i < 4; i++)
         r.push_back((unsigned char)((unsigned int)(&c.pos[0][0])[k] >> (8 * i)));
   return r;
}

bytes saved_record()
{
   return {JOURNAL_SAVED, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST_F(Recovery, AJournalOfBothBuffersGivesThemBackWithTheCursors)
{
   const bytes a = pattern(4000, 1), b = pattern(600, 2), c = pattern(100, 3);
   CURSORS at{{{10, 20, 30}, {40, 50, 60}}};
   const bytes h = header(1797856200, JOURNAL_VERSION);
   // Two buffers built up: a pasted twice into the second, a cut from the first.
   const bytes body = change(0, 0, 0, a) + change(1, 0, 0, b) + change(1, 600, 0, b) + change(0, 100, 200, {}) +
                      cursors_record(at);
   const bytes first = bytes(a.begin(), a.begin() + 100) + bytes(a.begin() + 300, a.end());
   struct left_case {
      const char* name;
      bytes content;
      bool asked;
      bytes first, second;
   };
   bytes torn = change(1, 1200, 0, c);
   torn.resize(torn.size() - 41);   // a block at the end cut short: 59 bytes came
   const left_case cases[] = {
      {"both buffers", h + body, true, first, b + b},
      {"saved after the last change", h + body + saved_record(), false, {}, {}},
      {"a change after the saved mark", h + body + saved_record() + change(1, 0, 2, {}), true, first,
       bytes(b.begin() + 2, b.end()) + b},
      {"a torn block at the end: its whole samples", h + body + torn, true, first,
       b + b + bytes(c.begin(), c.begin() + 58)},
      {"a change outside its buffer ends the replay", h + body + change(0, 9000, 0, c) + change(1, 0, 0, c), true,
       first, b + b},
      {"an unknown record ends it (no cursors)", h + change(0, 0, 0, a) + bytes(20, 9) + change(1, 0, 0, b), true,
       a, {}},
      {"nothing in either buffer", h + change(0, 0, 0, a) + change(0, 0, 4000, {}), false, {}, {}},
   };
   for (const left_case& k : cases) {
      SCOPED_TRACE(k.name);
      fake::reset();
      free_sound_buffers();
      editor_dialog[ED_UPPER_SELA].d2 = editor_dialog[ED_LOWER_PLAYBACK].d2 = 0;
      leave("700-7.journal", k.content);
      journal_offer_recovery();
      EXPECT_EQ(fake::alerts.size(), k.asked ? 1u : 0u);
      EXPECT_EQ(first_buffer(), k.first);
      EXPECT_EQ(second_buffer ? bytes(second_buffer, second_buffer + second_buffer_size) : bytes(), k.second);
      if (k.asked) {
         bool with_cursors = k.first != a;
         EXPECT_EQ(editor_dialog[ED_UPPER_SELA].d2, with_cursors ? 10 : 0);
         EXPECT_EQ(editor_dialog[ED_LOWER_PLAYBACK].d2, with_cursors ? 60 : 0);
         char text[128];
         journal_describe(text, sizeof text, (long long)(k.first.size() + k.second.size()), 1797856200);
         EXPECT_EQ(fake::alerts[0].s3, text);
         // One Undo takes the whole Recover back.
         CURSORS back;
         EXPECT_EQ(history_undo(&back), k.second.empty() ? 1 : 3);
         EXPECT_EQ(buffer_size + second_buffer_size, 0);
      }
      EXPECT_TRUE(files().size() <= 1u);
      journal_end();
      fs::remove_all(folder);
   }
   editor_dialog[ED_UPPER_SELA].d2 = 0;
   editor_dialog[ED_LOWER_PLAYBACK].d2 = 0;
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
      // Too large even to be read: no question, only the alert.
      journal_offer_recovery();
      if (fake::alerts.size() != 1 || fake::alerts[0].s1 != "Cannot recover the recording" ||
          fake::alerts[0].s2 != "" || fake::alerts[0].b2 != "(null)")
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

TEST_F(Recovery, TheEditorOffersBeforeItsFirstFrameAndKeepsWhatIsUnsaved)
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
   // Esc with the recovered recording unsaved: the journal holds it, now
   // in this program's version.
   ASSERT_EQ(files().size(), 1u);
   bytes kept = read_file(files()[0]);
   EXPECT_EQ(kept[8], JOURNAL_VERSION);
   EXPECT_EQ(replayed(kept).first, samples);
   EXPECT_FALSE(replayed(kept).saved);
}

}  // namespace
