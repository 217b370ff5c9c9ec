// The crash journal: the file that follows the first buffer while the
// capture records, is cut back, emptied by New and Open and deleted at a
// normal end; its syncs; its failures (a folder that is not private, a
// full disk, a failing sync) and the capture window's line about them; the
// recovery offer at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

#include "screen/capture.h"
#include "screen/edit_commands.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "fake_allegro.h"
#include "session/journal.h"
#include "session/journal_file.h"
#include "screen/recovery.h"
#include "sound/sndhelp.h"
#include "sound/soundfile.h"
#include "sound/tell.h"
#include "screen/view_stretch.h"

namespace fs = std::filesystem;

// Every fdatasync the journal's writer makes, when it made it; while
// fail_fdatasync is set they fail with EIO, as on a medium that gives up
// under the writer.
static std::mutex syncs_lock;
static std::vector<std::chrono::steady_clock::time_point> syncs;
static std::atomic<bool> fail_fdatasync{false};

// While log_events is set, the writes ('w'), syncs ('s') and removals
// ('u') of files, in the order they were made, each with the file's inode.
static std::atomic<bool> log_events{false};
static std::vector<std::pair<char, ino_t>> events;
// While fail_pwrite is set, pwrite fails with EFBIG, as past the largest
// file allowed.
static std::atomic<bool> fail_pwrite{false};

static void log_event(char kind, int fd)
{
   struct stat st;
   if (log_events && fstat(fd, &st) == 0) {
      std::lock_guard<std::mutex> l(syncs_lock);
      events.push_back({kind, st.st_ino});
   }
}

extern "C" ssize_t pwrite(int fd, const void* p, size_t n, off_t offset)
{
   static auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pwrite"));
   if (fail_pwrite) {
      errno = EFBIG;
      return -1;
   }
   log_event('w', fd);
   return real(fd, p, n, offset);
}

extern "C" int unlinkat(int dir, const char* name, int flags)
{
   static auto real = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
   struct stat st;
   if (log_events && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      std::lock_guard<std::mutex> l(syncs_lock);
      events.push_back({'u', st.st_ino});
   }
   return real(dir, name, flags);
}

extern "C" int fdatasync(int fd)
{
   static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
   log_event('s', fd);
   {
      std::lock_guard<std::mutex> l(syncs_lock);
      syncs.push_back(std::chrono::steady_clock::now());
   }
   if (fail_fdatasync) {
      errno = EIO;
      return -1;
   }
   return real(fd);
}

namespace {

using bytes = std::vector<unsigned char>;
using block = std::vector<unsigned short>;

const alert_call not_protected{"The recording is not protected", "",
                               "Its journal cannot be written: a crash would lose it", "Ok", "(null)", 0, 0};
const alert_call paused{"Paused", "(null)", "Are you sure you want to stop?", "&Yes", "&No", 'y', 'n'};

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

// The places of the views as the editor gives them: the cursors in samples
// of the upper and the lower view, the upper view's stretch (first sample,
// length; 0 the whole buffer), the lower one at its whole buffer, taken
// when the buffers held lengths samples; the sliders at the design's start.
CURSORS exact_place(std::array<unsigned, 3> upper, std::array<unsigned, 3> lower, std::array<unsigned, 2> shown,
                    std::array<unsigned, 2> lengths)
{
   CURSORS c{};
   for (int k = 0; k < 3; k++)
      c.sample[0][k] = upper[k], c.sample[1][k] = lower[k];
   for (int v = 0; v < 2; v++)
      c.pos[v][1] = SLIDER_MAX, c.length[v] = lengths[v];
   c.shown[0][0] = shown[0], c.shown[0][1] = shown[1];
   c.exact = 1;
   return c;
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
   bytes first, second;    // of the first, what follows the file it names
   std::string source;     // the file the first buffer begins with, when source_bytes
   unsigned int source_bytes = 0;
   int records = 0;
   bool saved = false;   // the last change is followed by a saved record
   int cursor_records = 0;
   bytes last_cursors;   // the last cursor record's body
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
      if (kind == JOURNAL_SOURCE && which == 0) {
         r.first.clear();
         r.source_bytes = u32_at(f, body);
         r.source.assign(f.begin() + (long)body + JOURNAL_SOURCE_HEAD, f.begin() + (long)(body + n));
      } else if (kind == JOURNAL_CHANGE) {
         bytes& b = which ? r.second : r.first;
         if (which == 0 && r.source_bytes > 0) {
            // After the file, or all of it removed.
            if (off == 0 && removed >= r.source_bytes)
               removed -= r.source_bytes, r.source_bytes = 0, r.source.clear();
            else if (off >= r.source_bytes)
               off -= r.source_bytes;
            else
               break;
         }
         if (off + removed > b.size())
            break;
         b.erase(b.begin() + off, b.begin() + off + removed);
         b.insert(b.begin() + off, f.begin() + (long)body, f.begin() + (long)(body + n));
         r.saved = false;
      } else if (kind == JOURNAL_SAVED) {
         r.saved = true;
      } else if (kind == JOURNAL_CURSORS) {
         r.cursor_records++;
         r.last_cursors = bytes(f.begin() + (long)body, f.begin() + (long)(body + n));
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
      fail_fdatasync = false;
      fail_pwrite = false;
      log_events = false;
      events.clear();
      std::lock_guard<std::mutex> l(syncs_lock);
      syncs.clear();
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
      fail_fdatasync = false;
      journal_buffer_cap = INT_MAX & ~1LL;
      journal_compact_slack = 64 << 20;
      journal_compact_records = 10000;
      fail_pwrite = false;
      log_events = false;
      fs::permissions(state, fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(state);
   }

   // One capture: Start, the blocks, then the window closed by row `how`
   // (CAP_DONE, CAP_CANCEL, or -1 for Esc) once the writer has caught up.
   // A confirmation is answered Yes.
   // What the capture window's journal line said before it closed.
   std::string journal_line;

   void record(const std::vector<block>& blocks, int how = CAP_DONE)
   {
      fake::dialog_script = [&](DIALOG*, int) {
         DIALOG* scope = &capture_dialog[CAP_SCOPE];
         DIALOG* line = &capture_dialog[CAP_JOURNAL];
         d_capture_proc(MSG_START, scope, 0);
         d_journal_proc(MSG_START, line, 0);
         start();
         for (const block& b : blocks) {
            fake::input_blocks.push_back(b);
            d_capture_proc(MSG_IDLE, scope, 0);
         }
         // The user stops a moment later: by then the writer is through.
         journal_wait();
         d_journal_proc(MSG_IDLE, line, 0);
         journal_line = static_cast<const char*>(line->dp);
         // Cancel and Esc ask before the take goes: the fake says Yes.
         if (how != -1) {
            EXPECT_EQ(capture_dialog[how].proc(MSG_KEY, &capture_dialog[how], 0), D_CLOSE);
         } else {
            EXPECT_EQ(d_capture_proc(MSG_XCHAR, scope, (KEY_ESC << 8) | 27), D_USED_CHAR | D_CLOSE);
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

TEST_F(Journal, TheViewsPlacesGoWithTheFirstChangeAndComeBackWithTheRecovery)
{
   CURSORS c = exact_place({5, 6, 7}, {0, 0, 0}, {0, 0}, {1024, 0});
   // Of 1024 samples: Sel a 5, Sel b 900, Playback 777, the upper view
   // zoomed to the 700 samples from 100 on (one a column).
   CURSORS moved = exact_place({5, 900, 777}, {0, 0, 0}, {100, 700}, {1024, 0});
   journal_cursors(&c);
   journal_cursors(&moved);   // only the last before the change counts
   journal_end();
   EXPECT_TRUE(files().empty()) << "cursors alone make no file";
   journal_cursors(&moved);
   record({input(1)});
   journal_end();
   free_sound_buffers();
   CURSORS none{{{0, SLIDER_MAX, 0}, {0, SLIDER_MAX, 0}}, {}, {}, {}, 0};   // where the editor starts them
   set_editor_cursors(&none);
   journal_offer_recovery();
   CURSORS back;
   editor_cursors(&back);
   EXPECT_EQ(memcmp(back.sample, moved.sample, sizeof back.sample), 0);
   EXPECT_EQ(memcmp(back.shown, moved.shown, sizeof back.shown), 0);
   // The sliders show those cursors in that stretch: Sel b lies past it.
   EXPECT_EQ(back.pos[0][0], 0);
   EXPECT_EQ(back.pos[0][1], SLIDER_MAX);
   EXPECT_EQ(first_buffer(), as_bytes({input(1)}));
   set_editor_cursors(&none);
}

// A view that plays moves its Playback cursor at every pass: the journal
// takes the cursors at most once a second, and as they stand before any
// change.
TEST_F(Journal, MovingCursorsGoAtMostOnceASecondAndBeforeAChange)
{
   record({input(1)});
   const int before = replayed(read_file(journal_file())).cursor_records;
   CURSORS c = exact_place({0, 1024, 0}, {0, 0, 0}, {0, 0}, {1024, 0});
   for (unsigned int p = 0; p < 200; p++) {
      c.sample[0][2] = p;
      journal_cursors(&c);
   }
   journal_wait();
   EXPECT_LE(replayed(read_file(journal_file())).cursor_records - before, 1);
   const bytes a = pattern(100, 1);
   ASSERT_EQ(history_splice(1, 0, 0, (const char*)a.data(), (int)a.size(), &c, false), 0);
   journal_wait();
   replay r = replayed(read_file(journal_file()));
   ASSERT_EQ(r.last_cursors.size(), (size_t)JOURNAL_CURSORS_SIZE);
   EXPECT_EQ(u32_at(r.last_cursors, 24 + 8), 199u) << "the upper view's Playback, in samples";
   EXPECT_EQ(r.second, a);
}

// A view that plays for seconds moves only its Playback cursor: nothing
// goes in until something else moves (then at once, once a second has
// passed) or the journal ends, which writes the last place.
TEST_F(Journal, APlaybackCursorMovingAloneWaitsForAnotherChangeOrTheEnd)
{
   record({input(1)});
   CURSORS c = exact_place({0, 1024, 0}, {0, 0, 0}, {0, 0}, {1024, 0});
   journal_cursors(&c);
   journal_wait();
   const int before = replayed(read_file(journal_file())).cursor_records;
   for (int step = 1; step <= 12; step++) {
      c.pos[0][2] = step;
      c.sample[0][2] = (unsigned int)step * 80;
      journal_cursors(&c);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
   }
   journal_wait();
   EXPECT_EQ(replayed(read_file(journal_file())).cursor_records, before) << "the Playback cursor alone for 1.2 s";
   c.sample[0][0] = 10;   // Sel a moved by hand
   journal_cursors(&c);
   journal_wait();
   replay r = replayed(read_file(journal_file()));
   EXPECT_EQ(r.cursor_records, before + 1);
   EXPECT_EQ(u32_at(r.last_cursors, 24 + 8), 960u) << "the Playback cursor goes in with it";
   c.sample[0][2] = 1000;
   journal_cursors(&c);
   journal_end();
   ASSERT_EQ(files().size(), 1u);
   r = replayed(read_file(files()[0]));
   fs::remove(files()[0]);
   EXPECT_EQ(r.cursor_records, before + 2);
   EXPECT_EQ(u32_at(r.last_cursors, 24 + 8), 1000u) << "the end writes the last place";
}

TEST_F(Journal, AJournalMuchLargerThanItsBuffersIsWrittenAnew)
{
   journal_compact_slack = 8192;
   // Pastes into the second buffer and their undos: the records add up,
   // the buffers do not.
   const bytes a = pattern(3000, 1);
   // The cursors as they will be once the buffers hold 50 and 3000 samples.
   CURSORS c = exact_place({1, 2, 3}, {4, 5, 6}, {0, 0}, {50, 3000});
   journal_cursors(&c);
   for (int i = 0; i < 30; i++)
      ASSERT_EQ(history_splice(1, 0, 0, (const char*)a.data(), (int)a.size(), &c, false), 0);
   for (int i = 0; i < 28; i++)
      ASSERT_GT(history_undo(&c), 0);
   journal_wait();
   ASSERT_EQ(files().size(), 1u);
   bytes f = read_file(files()[0]);
   EXPECT_LE(f.size(), JOURNAL_HEADER_SIZE + 2 * a.size() * 2 + 8192 + 3000 + 2 * JOURNAL_RECORD_HEAD)
      << "30 pastes and 28 undos would be " << 58 * (a.size() + JOURNAL_RECORD_HEAD) << " bytes";
   const bytes second(second_buffer, second_buffer + second_buffer_size);
   EXPECT_EQ(second, a + a);
   EXPECT_EQ(replayed(f).second, second);
   // It goes on from there, and a next start gives the buffers back.
   ASSERT_EQ(history_splice(0, 0, 0, (const char*)a.data(), 100, &c, false), 0);
   journal_end();
   free_sound_buffers();
   journal_offer_recovery();
   EXPECT_EQ(first_buffer(), bytes(a.begin(), a.begin() + 100));
   EXPECT_EQ(bytes(second_buffer, second_buffer + second_buffer_size), a + a);
   CURSORS back;
   editor_cursors(&back);
   EXPECT_EQ(back.sample[1][2], 6u);
   CURSORS start{{{0, SLIDER_MAX, 0}, {0, SLIDER_MAX, 0}}, {}, {}, {}, 0};
   set_editor_cursors(&start);
}

// A change of many megabytes (an Open of a long file) and the writing anew
// of large buffers are written from the buffers themselves, not a copy: the
// change returns once they are in the file, so that what comes after it
// cannot reach the journal in their place.
TEST_F(Journal, LargeChangesAreInTheFileWhenTheyReturn)
{
   journal_compact_slack = 8192;
   const bytes big = pattern(12 << 20, 5);
   CURSORS c = exact_place({1, 2, 3}, {4, 5, 6}, {0, 0}, {0, 0});
   ASSERT_EQ(history_splice(1, 0, 0, (const char*)big.data(), (int)big.size(), &c, false), 0);
   // The buffer changed behind the journal's back: the file holds what was
   // pasted, so it was written before the paste returned.
   memset(second_buffer, 0x55, 4096);
   EXPECT_EQ(replayed(read_file(journal_file())).second, big);
   memcpy(second_buffer, big.data(), 4096);

   // Small pastes and their undos until the file is written anew, both
   // buffers whole in it.
   const bytes small = pattern(3000, 6);
   for (int i = 0; i < 8; i++) {
      ASSERT_EQ(history_splice(0, 0, 0, (const char*)small.data(), (int)small.size(), &c, false), 0);
      ASSERT_GT(history_undo(&c), 0);
   }
   const size_t before = read_file(journal_file()).size();
   ASSERT_EQ(history_splice(0, 0, 0, (const char*)big.data(), (int)big.size(), &c, false), 0);
   for (int i = 0; i < 3; i++) {
      ASSERT_GT(history_undo(&c), 0);
      ASSERT_GT(history_redo(&c), 0);
   }
   bytes f = read_file(journal_file());
   EXPECT_LT(f.size(), before + 3 * big.size()) << "the file was written anew";
   EXPECT_EQ(replayed(f).first, big);
   EXPECT_EQ(replayed(f).second, big);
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

   // Open replaces the buffer: the journal names the file, which holds
   // its sound, and holds none of its bytes.
   fake::file_choices = {{true, sound.string()}};
   openfile();
   ASSERT_EQ(buffer_size, 640);
   bytes opened = first_buffer();
   auto named = [&] {
      replay r = replayed(read_file(journal_file()));
      return std::make_pair(r.source, (int)r.source_bytes);
   };
   EXPECT_EQ(named(), std::make_pair(fs::canonical(sound).string(), 640));
   EXPECT_EQ(journal_samples(), bytes());
   // A recording appended after it leaves the file named.
   record({input(4)});
   EXPECT_EQ(buffer_size, 640 + 2048);
   EXPECT_EQ(journal_samples(), as_bytes({input(4)}));
   // Cancel after Open cuts back to the opened file's end, not before it.
   record({input(5)}, CAP_CANCEL);
   EXPECT_EQ(journal_samples(), as_bytes({input(4)}));

   // An Open that cannot read its file leaves the recording, and its journal.
   fake::file_choices = {{true, (state / "missing").string()}};
   openfile();
   EXPECT_EQ(buffer_size, 640 + 2048);
   EXPECT_EQ(journal_samples(), as_bytes({input(4)}));
   // Undo is a change as any other: the first brings back the take that
   // Cancel threw away, the next two take both recordings back.
   CURSORS c;
   history_undo(&c);
   EXPECT_EQ(journal_samples(), as_bytes({input(4), input(5)}));
   history_undo(&c);
   history_undo(&c);
   EXPECT_EQ(journal_samples(), bytes());
   EXPECT_EQ(named().second, 640);
   // Undo of the Open puts the recording before it back: the file goes.
   history_undo(&c);
   EXPECT_EQ(named().second, 0);
   EXPECT_EQ(journal_samples(), as_bytes({input(3)}));
   // Redo of it names the file again only as bytes: the journal no longer
   // knows it as the file just read.
   history_redo(&c);
   EXPECT_EQ(named().second, 0);
   EXPECT_EQ(journal_samples(), opened);
}

TEST_F(Journal, AnOpenedFileGoesInAsBytesOnceItsSoundChanges)
{
   bytes saved = pattern(6400, 7);
   fs::path sound = state / "sound.qbt";
   write_buffer_to_file(sound.c_str(), reinterpret_cast<char*>(saved.data()), (int)saved.size());
   auto named_bytes = [&] { return (int)replayed(read_file(journal_file())).source_bytes; };
   // Each change, made after an Open of the file (and a recording after
   // it): those within the file's sound put the whole buffer in as bytes;
   // those after it go in as they are, the file still named.
   struct change_case {
      const char* name;
      int at, removed, inserted;   // bytes of the first buffer
      bool still_named;
   };
   const int OPENED = 6400;
   const change_case cases[] = {
      {"a delete within it", 640, 320, 0, false},
      {"an insert within it", 320, 0, 64, false},
      {"an insert where it ends", OPENED, 0, 64, true},
      {"a delete after it", OPENED + 320, 640, 0, true},
      {"a delete of its start", 0, 2, 0, false},
      {"all of it removed", 0, OPENED, 0, false},
   };
   for (const change_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::file_choices = {{true, sound.string()}};
      openfile();
      ASSERT_EQ(buffer_size, OPENED);
      record({input(8)});
      ASSERT_EQ(named_bytes(), OPENED);
      bytes inserted = pattern(c.inserted, 9);
      CURSORS cur;
      editor_cursors(&cur);
      ASSERT_EQ(history_splice(0, c.at, c.removed, reinterpret_cast<const char*>(inserted.data()), c.inserted,
                               &cur, false), 0);
      EXPECT_EQ(named_bytes(), c.still_named ? OPENED : 0);
      replay r = replayed(read_file(journal_file()));
      EXPECT_EQ(r.first, c.still_named ? bytes(buffer + OPENED, buffer + buffer_size) : first_buffer());
      EXPECT_EQ(r.saved, false);
   }
   // The journal as the program reads it back agrees, with the file in
   // place of its bytes.
   int f = open(journal_file(), O_RDONLY);
   journal_contents j;
   bool nothing_unsaved = false;
   ASSERT_TRUE(journal_read(f, (long long)fs::file_size(journal_file()), &j, &nothing_unsaved));
   close(f);
   EXPECT_EQ(j.source[0].bytes, 0);
   EXPECT_EQ(bytes(j.held[0].begin(), j.held[0].end()), first_buffer());

   // A Save over the opened file puts its sound in first: the journal
   // no longer leans on a file that is no longer it.
   fake::file_choices = {{true, sound.string()}};
   openfile();
   record({input(8)});
   ASSERT_EQ(named_bytes(), OPENED);
   journal_source_overwritten(fs::canonical(sound).c_str());
   EXPECT_EQ(named_bytes(), 0);
   EXPECT_EQ(journal_samples(), first_buffer());
}

// ---------------------------------------------------------------- failures

TEST_F(Journal, NoFolderForTheJournalWarnsOnceAndRecordingGoesOn)
{
   // A folder that cannot be made is told at start-up, with the reason;
   // the recording goes on, and no second alert comes.
   struct no_folder_case {
      const char* name;
      std::function<void()> make;
      const char* reason;
   };
   const no_folder_case cases[] = {
      {"a file where the folder belongs", [&] { write_file(state / "quorblet", {1, 2, 3}); }, "Not a directory"},
      {"a file where the state folder belongs",
       [&] {
          fs::remove_all(state);
          write_file(state, {1, 2, 3});
       },
       "Not a directory"},
      {"the state folder under /proc", [&] { setenv("XDG_STATE_HOME", "/proc/quorblet-state", 1); },
       "No such file or directory"},
   };
   for (const no_folder_case& c : cases) {
      SCOPED_TRACE(c.name);
      c.make();
      journal_offer_recovery();
      EXPECT_TRUE(journal_failed());
      EXPECT_EQ(journal_failure(), c.reason);
      EXPECT_EQ(fake::alerts, (std::vector<alert_call>{not_protected}));
      record({input(1), input(2)});
      EXPECT_EQ(first_buffer(), as_bytes({input(1), input(2)}));
      EXPECT_EQ(journal_line, JOURNAL_LINE);
      EXPECT_EQ(fake::alerts, (std::vector<alert_call>{not_protected, paused}));
      // One alert in the run: the next capture records without another.
      fake::alerts.clear();
      record({input(3)});
      EXPECT_EQ(first_buffer(), as_bytes({input(1), input(2), input(3)}));
      EXPECT_EQ(fake::alerts, (std::vector<alert_call>{paused}));
      journal_end();
      fake::reset();
      free_sound_buffers();
      fs::remove_all(state);
      fs::create_directory(state);
      setenv("XDG_STATE_HOME", state.c_str(), 1);
   }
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

TEST_F(Journal, AFolderThatIsNotPrivateIsRefusedAndLeftAsItWas)
{
   // What stands at the journals' folder, and what the alert says of it.
   struct folder_case {
      const char* name;
      std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
      const char* why;
      bool needs_root;   // a folder of another user takes a chown
   };
   const folder_case cases[] = {
      {"a link into a sticky folder open to all",
       [](const fs::path& f, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, f); },
       "Its folder is a symbolic link: ", false},
      {"a sticky folder open to all",
       [](const fs::path& f, const fs::path&) {
          fs::create_directory(f);
          fs::permissions(f, fs::perms::all | fs::perms::sticky_bit);
       },
       "Its folder is open to others (not 0700): ", false},
      {"a folder of mode 0755",
       [](const fs::path& f, const fs::path&) {
          fs::create_directory(f);
          fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
       },
       "Its folder is open to others (not 0700): ", false},
      {"a folder of mode 0750: its group may read it",
       [](const fs::path& f, const fs::path&) {
          fs::create_directory(f);
          fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       },
       "Its folder is open to others (not 0700): ", false},
      {"a folder of another user",
       [](const fs::path& f, const fs::path&) {
          fs::create_directory(f);
          fs::permissions(f, fs::perms::owner_all);
          ASSERT_EQ(chown(f.c_str(), 4242, 4242), 0);
       },
       "Its folder belongs to another user: ", true},
      {"a folder of another user in the user's own group",
       [](const fs::path& f, const fs::path&) {
          fs::create_directory(f);
          fs::permissions(f, fs::perms::owner_all);
          ASSERT_EQ(chown(f.c_str(), 4242, getegid()), 0);
       },
       "Its folder belongs to another user: ", true},
   };
   // The folder is wrong already at start-up (the alert comes at once, and
   // a journal in it is not offered), or the journal's first use is a
   // recording, without the start-up's look (the writer finds the folder
   // when the first block is written: the window's line at once, the alert
   // when it closes).
   for (bool at_start : {true, false}) {
      for (const folder_case& c : cases) {
         SCOPED_TRACE(std::string(c.name) + (at_start ? ", at start-up" : ", when recording"));
         if (c.needs_root && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": needs root for the chown\n";
            continue;
         }
         fs::path elsewhere = state / "shared";
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::all | fs::perms::sticky_bit);
         bytes planted = header(1797856200) + pattern(2048, 3);
         write_file(elsewhere / "1-1.journal", planted);
         c.make(folder, elsewhere);
         if (at_start)
            journal_offer_recovery();
         struct stat before;
         ASSERT_EQ(lstat(folder.c_str(), &before), 0);
         auto listing = [&] {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(fs::is_symlink(folder) ? elsewhere : folder))
               names.push_back(e.path().filename());
            std::sort(names.begin(), names.end());
            return names;
         };
         std::vector<std::string> names_before = listing();

         record({input(1), input(2)});
         alert_call refused = not_protected;
         refused.s3 = c.why + folder.string();
         std::vector<alert_call> want = {paused, refused};
         if (at_start)
            want = {refused, paused};
         EXPECT_EQ(fake::alerts, want);
         EXPECT_EQ(journal_line, JOURNAL_LINE);
         EXPECT_EQ(first_buffer(), as_bytes({input(1), input(2)}));
         // Nothing written, nothing taken, nothing made private.
         struct stat after;
         ASSERT_EQ(lstat(folder.c_str(), &after), 0);
         EXPECT_EQ(after.st_mode, before.st_mode);
         EXPECT_EQ(after.st_uid, before.st_uid);
         EXPECT_EQ(listing(), names_before);
         EXPECT_EQ(read_file(elsewhere / "1-1.journal"), planted);
         EXPECT_EQ(buffer_size, 2 * 2048);

         journal_end();
         fake::reset();
         free(buffer);
         buffer = nullptr;
         buffer_size = 0;
         fs::remove_all(folder);
         fs::remove_all(elsewhere);
      }
   }
}

TEST_F(Journal, SyncsAboutOnceASecondWhileAppendingAndNeverWhileIdle)
{
   using namespace std::chrono;
   auto count_since = [](steady_clock::time_point t) {
      std::lock_guard<std::mutex> l(syncs_lock);
      return std::count_if(syncs.begin(), syncs.end(), [&](auto s) { return s >= t; });
   };
   // Idle with nothing recorded: no file, no sync.
   std::this_thread::sleep_for(milliseconds(1200));
   EXPECT_EQ(count_since({}), 0);

   // A block every 50 ms for 3.5 s, faster than a microphone gives them.
   block b = input(9);
   auto first = steady_clock::now();
   size_t appended = 0;
   while (steady_clock::now() - first < milliseconds(3500)) {
      journal_append(reinterpret_cast<const char*>(b.data()), (int)(b.size() * 2));
      appended++;
      std::this_thread::sleep_for(milliseconds(50));
   }
   auto last = steady_clock::now();
   // What was written last is synced within about a second, then nothing
   // more while nothing changes.
   std::this_thread::sleep_for(milliseconds(3500));
   std::vector<steady_clock::time_point> got;
   {
      std::lock_guard<std::mutex> l(syncs_lock);
      got = syncs;
   }
   ASSERT_GE(got.size(), 4u) << "fewer than one sync a second while appending";
   EXPECT_LE(got.size(), 6u) << "more than one sync a second while appending";
   EXPECT_LT(got.front() - first, milliseconds(500)) << "the first blocks wait long for their sync";
   for (size_t i = 1; i < got.size(); i++) {
      SCOPED_TRACE("sync " + std::to_string(i));
      EXPECT_GE(got[i] - got[i - 1], milliseconds(900));
      EXPECT_LE(got[i] - got[i - 1], milliseconds(1600));
   }
   EXPECT_GE(got.back(), last - milliseconds(100)) << "the last blocks are never synced";
   EXPECT_LT(got.back() - last, milliseconds(1600)) << "a sync came while idle";
   EXPECT_EQ(journal_samples().size(), appended * 2048);
}

TEST_F(Journal, AFailingSyncShowsAtOnceAndWarnsOnce)
{
   fail_fdatasync = true;
   record({input(1), input(2)});
   EXPECT_TRUE(journal_failed());
   // Inside the window, before it closed: the line, red on white.
   EXPECT_EQ(journal_line, JOURNAL_LINE);
   EXPECT_EQ(fake::alerts, (std::vector<alert_call>{paused, not_protected}));
   EXPECT_EQ(first_buffer(), as_bytes({input(1), input(2)}));
   {
      fake::memory_screen scr;
      // The row where the centred window puts it on the 800x600 screen.
      DIALOG row = capture_dialog[CAP_JOURNAL];
      DIALOG* line = &row;
      line->x = 120, line->y = 230, line->flags = 0;
      clear_to_color(scr.bmp, makecol(0, 0, 0));
      d_journal_proc(MSG_START, line, 0);
      d_journal_proc(MSG_IDLE, line, 0);
      EXPECT_TRUE(line->flags & D_DIRTY);
      d_journal_proc(MSG_DRAW, line, 0);
      int red = 0, white = 0, other = 0;
      for (int y = line->y; y < line->y + 8; y++)
         for (int x = line->x; x < line->x + 8 * (int)strlen(JOURNAL_LINE); x++) {
            int p = getpixel(scr.bmp, x, y);
            red += p == makecol(255, 0, 0);
            white += p == makecol(255, 255, 255);
            other += p != makecol(255, 0, 0) && p != makecol(255, 255, 255);
         }
      EXPECT_GT(red, 300);
      EXPECT_GT(white, red);
      EXPECT_EQ(other, 0);
   }
   // The next capture records with the line but no second alert.
   fake::alerts.clear();
   record({input(3)});
   EXPECT_EQ(journal_line, JOURNAL_LINE);
   EXPECT_EQ(fake::alerts, (std::vector<alert_call>{paused}));
}

TEST_F(Journal, TheLineStaysEmptyWhileTheJournalWorks)
{
   record({input(1), input(2)});
   EXPECT_FALSE(journal_failed());
   EXPECT_EQ(journal_line, "");
   EXPECT_EQ(fake::alerts, (std::vector<alert_call>{paused}));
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
   journal_wait();
   EXPECT_FALSE(fs::exists(pa));
   EXPECT_FALSE(fs::exists(pb));
   record({input(7)});
   EXPECT_EQ(journal_samples(), b + a + as_bytes({input(7)}));
   EXPECT_EQ(files().size(), 1u);
   // Cancel never cuts into what was recovered.
   record({input(8)}, CAP_CANCEL);
   EXPECT_EQ(journal_samples(), b + a + as_bytes({input(7)}));
   // Undo brings back the take thrown away; then Undo of both recordings and
   // of both Recovers takes all back.
   CURSORS c;
   EXPECT_EQ(history_undo(&c), 1);
   EXPECT_EQ(journal_samples(), b + a + as_bytes({input(7), input(8)}));
   for (int i = 0; i < 4; i++)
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
      {"a later version", [] { bytes h = header(10) + pattern(100, 6); h[8] = 3; return h; }(), 0, {}, true, true},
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
         // Discard asks again (the fake says Yes).
         EXPECT_EQ(fake::alerts.size(), c.answer == 2 ? 2u : c.answer ? 1u : 0u);
      }
      EXPECT_EQ(first_buffer(), c.recovered);
      journal_wait();
      EXPECT_EQ(fs::exists(p), c.stays);
      journal_end();
      fs::remove_all(folder);   // what was recovered stays, unsaved
      free_sound_buffers();
   }
}

// Discard sits beside Recover: it asks again, naming how much goes; No puts
// the first question back, whose answers then stand as ever.
TEST_F(Recovery, DiscardAsksAgainAndNoPutsTheQuestionBack)
{
   const bytes held = pattern(2 * 11025 * 3 + 2 * 1103, 5);   // 3.1 s
   const alert_call sure = {"Discard 0:03.1 of unsaved sound for good?", "(null)", "(null)", "&Yes", "&No",
                            'y', 'n'};
   struct answer_case {
      const char* name;
      std::deque<int> answers;   // to the questions in turn
      size_t questions;
      bool recovered, stays;
   };
   const answer_case cases[] = {
      {"Discard, Yes", {2, 1}, 2, false, false},
      {"Discard, No, Recover", {2, 2, 1}, 3, true, false},
      {"Discard, No, Esc", {2, 2, 3}, 3, false, true},
      {"Discard, Esc to the second, Discard, Yes", {2, 3, 2, 1}, 4, false, false},
   };
   for (const answer_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      fs::path p = leave("400-4.journal", header(6) + held);
      fake::alert_answers = c.answers;
      journal_offer_recovery();
      ASSERT_EQ(fake::alerts.size(), c.questions);
      for (size_t i = 0; i < c.questions; i++) {
         if (i % 2)
            EXPECT_EQ(fake::alerts[i], sure) << i;
         else
            EXPECT_EQ(fake::alerts[i].s1, "Recover the unsaved recording?") << i;
      }
      EXPECT_EQ(first_buffer(), c.recovered ? held : bytes());
      journal_wait();
      EXPECT_EQ(fs::exists(p), c.stays);
      journal_end();
      fs::remove_all(folder);
      free_sound_buffers();
   }
}

TEST_F(Recovery, JournalsAreMadePrivateAndLinksNotFollowed)
{
   struct file_case {
      const char* name;
      mode_t mode;      // of the journal left behind
      bool link;        // the name is a link to a journal elsewhere
      bool offered;
   };
   const file_case cases[] = {
      {"a journal of mode 0644", 0644, false, true},
      {"a journal of mode 0666", 0666, false, true},
      {"a link to a journal outside the folder", 0600, true, false},
   };
   bytes samples = pattern(4096, 11);
   for (const file_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      fs::path p = leave("700-7.journal", header(1797856200) + samples);
      fs::path outside = state / "outside.journal";
      if (c.link) {
         fs::rename(p, outside);
         fs::create_symlink(outside, p);
      }
      chmod(c.link ? outside.c_str() : p.c_str(), c.mode);
      journal_offer_recovery();
      EXPECT_EQ(fake::alerts.size(), c.offered ? 1u : 0u);
      if (c.offered) {
         // Recovered: it is this program's journal now, private, and it
         // takes the next recording.
         EXPECT_EQ(first_buffer(), samples);
         record({input(1)});
         EXPECT_EQ(journal_samples(), samples + as_bytes({input(1)}));
         EXPECT_EQ(fs::status(journal_file()).permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write);
      } else {
         EXPECT_EQ(buffer_size, 0);
         EXPECT_EQ(read_file(outside), header(1797856200) + samples);
         EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      }
      journal_end();
      fs::remove_all(folder);   // what was recovered stays, unsaved
      fs::remove(outside);
      free_sound_buffers();
   }
}

TEST_F(Recovery, UnreadableJournalsAreNamedInOneAlertBesideTheOffer)
{
   bytes broken = bytes(64, 'x');
   bytes newer = [] { bytes h = header(10) + pattern(100, 6); h[8] = 9; return h; }();
   fs::path a = leave("1-1.journal", broken);
   fs::path b = leave("2-2.journal", newer);
   leave("3-3.journal", header(1797856200) + pattern(2048, 1));
   journal_offer_recovery();
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[0].s1, "Recover the unsaved recording?");
   EXPECT_EQ(fake::alerts[1], (alert_call{"2 journals could not be read", "",
                                          "All left in " + folder.string() + ": 1-1.journal, 2-2.journal",
                                          "Ok", "(null)", 0, 0}));
   EXPECT_EQ(first_buffer(), pattern(2048, 1));
   EXPECT_EQ(read_file(a), broken);
   EXPECT_EQ(read_file(b), newer);

   // Many: as many names as the line holds, and how many more. (What was
   // recovered is saved first: its journal goes at the end.)
   journal_nothing_to_lose(true);
   journal_end();
   fake::reset();
   for (int i = 10; i < 30; i++)
      leave(std::to_string(i) + "-0.journal", broken);
   journal_offer_recovery();
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s1, "22 journals could not be read");   // 1-1 and 2-2 are still there too
   const std::string& line = fake::alerts[0].s3;
   EXPECT_LE(line.size(), 96u) << line;
   std::string prefix = "All left in " + folder.string() + ": 1-1.journal, ";
   EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
   // The names in order, and the count of those that did not fit.
   size_t listed = 1 + (size_t)std::count(line.begin(), line.end(), ',');
   std::string more = " and " + std::to_string(22 - listed) + " more";
   EXPECT_EQ(line.substr(line.size() - std::min(line.size(), more.size())), more) << line;
   EXPECT_EQ(files().size(), 22u);
}

TEST_F(Recovery, MoreThanTheBufferHoldsGivesWhatFitsAndKeepsTheRest)
{
   setenv("TZ", "UTC", 1);
   tzset();
   const long long start = 1797856200;
   journal_buffer_cap = 22050 * 2;   // two seconds
   bytes samples = pattern(22050 * 5 + 100, 12);
   leave("800-8.journal", header(start) + samples);

   // Three starts, each recovering what fits and ending normally.
   bytes recovered;
   for (size_t part = 0; part < 3; part++) {
      SCOPED_TRACE("start " + std::to_string(part + 1));
      fake::reset();
      journal_offer_recovery();
      size_t from = part * 44100, n = std::min<size_t>(44100, samples.size() - from);
      EXPECT_EQ(first_buffer(), bytes(samples.begin() + (long)from, samples.begin() + (long)(from + n)));
      // The rest is in a journal of its own: the same recording, its later part.
      journal_wait();
      std::vector<fs::path> left;
      for (const fs::path& f : files())
         if (f != fs::path(journal_file()))
            left.push_back(f);
      if (part < 2) {
         char text[128];
         journal_describe(text, sizeof text, (long long)(samples.size() - from - n), (time_t)start);
         ASSERT_EQ(fake::alerts.size(), 2u);
         EXPECT_EQ(fake::alerts[1], (alert_call{"The buffer holds only part of the recording", "",
                                                std::string("The rest, ") + text + ", is kept for the next start",
                                                "Ok", "(null)", 0, 0}));
         ASSERT_EQ(left.size(), 1u);
         bytes rest = read_file(left[0]);
         EXPECT_EQ(bytes(rest.begin(), rest.begin() + JOURNAL_HEADER_SIZE), header(start, JOURNAL_VERSION));
         EXPECT_EQ(replayed(rest).first, bytes(samples.begin() + (long)(from + n), samples.end()));
      } else {
         EXPECT_EQ(fake::alerts.size(), 1u);
         EXPECT_TRUE(left.empty());
      }
      EXPECT_EQ(journal_samples(), first_buffer());
      recovered = recovered + first_buffer();
      journal_nothing_to_lose(true);   // as after a save: the part goes at the end
      journal_end();
      free_sound_buffers();
   }
   EXPECT_EQ(recovered, samples);
   EXPECT_TRUE(files().empty());

   // A buffer full already takes nothing and keeps the journal whole.
   fake::reset();
   fs::path p = leave("900-9.journal", header(start) + pattern(1000, 13));
   buffer = static_cast<char*>(calloc(44100, 1));
   buffer_size = 44100;
   journal_offer_recovery();
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[1], (alert_call{"Cannot recover the recording", "",
                                          "The buffer is full: it is kept for the next start", "Ok", "(null)", 0, 0}));
   EXPECT_EQ(buffer_size, 44100);
   EXPECT_EQ(read_file(p), header(start) + pattern(1000, 13));
   unsetenv("TZ");
   tzset();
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

// A record of the views' places; an older program's, of the sliders alone,
// when c is not exact.
bytes cursors_record(const CURSORS& c)
{
   std::vector<unsigned int> v = {JOURNAL_CURSORS, 0u, 0u, 0u,
                                  c.exact ? (unsigned)JOURNAL_CURSORS_SIZE : (unsigned)JOURNAL_SLIDERS_SIZE};
   for (int k = 0; k < 6; k++)
      v.push_back((unsigned int)(&c.pos[0][0])[k]);
   if (c.exact) {
      for (int k = 0; k < 6; k++)
         v.push_back((&c.sample[0][0])[k]);
      for (int k = 0; k < 4; k++)
         v.push_back((&c.shown[0][0])[k]);
      for (int k = 0; k < 2; k++)
         v.push_back(c.length[k]);
   }
   bytes r;
   for (unsigned int x : v)
      for (int i = 0; i < 4; i++)
         r.push_back((unsigned char)(x >> (8 * i)));
   return r;
}

bytes saved_record()
{
   return {JOURNAL_SAVED, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST_F(Recovery, AJournalOfBothBuffersGivesThemBackWithTheCursors)
{
   const bytes a = pattern(4000, 1), b = pattern(600, 2), c = pattern(100, 3);
   CURSORS at{{{10, 20, 30}, {40, 50, 60}}, {}, {}, {}, 0};   // an older program's: the sliders alone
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

// The views come back as they were, zoomed, with their cursors to the
// sample. A place taken when a buffer held another length (the cursors
// went to the journal before the recording that was killed) points nowhere
// in it: that view's cursors come from its sliders at the whole buffer.
TEST_F(Recovery, TheViewsComeBackZoomedWithTheirCursorsToTheSample)
{
   const bytes a = pattern(4000, 1), b = pattern(600, 2);   // 2000 and 300 samples
   const bytes h = header(1797856200, JOURNAL_VERSION) + change(0, 0, 0, a) + change(1, 0, 0, b);
   struct place_case {
      const char* name;
      CURSORS left, back;
   };
   const place_case cases[] = {
      {"as they were", exact_place({1234, 77, 1500}, {5, 100, 7}, {1000, 700}, {2000, 300}),
       exact_place({1234, 77, 1500}, {5, 100, 7}, {1000, 700}, {2000, 300})},
      {"the first buffer grew since", exact_place({1234, 77, 1500}, {5, 100, 7}, {1000, 700}, {1500, 300}),
       exact_place({0, 2000, 0}, {5, 100, 7}, {0, 0}, {2000, 300})},
   };
   for (const place_case& k : cases) {
      SCOPED_TRACE(k.name);
      fake::reset();
      free_sound_buffers();
      leave("700-9.journal", h + cursors_record(k.left));
      journal_offer_recovery();
      ASSERT_EQ(fake::alerts.size(), 1u);
      CURSORS back;
      editor_cursors(&back);
      EXPECT_EQ(std::vector<unsigned>(&back.sample[0][0], &back.sample[0][0] + 6),
                std::vector<unsigned>(&k.back.sample[0][0], &k.back.sample[0][0] + 6));
      EXPECT_EQ(std::vector<unsigned>(&back.shown[0][0], &back.shown[0][0] + 4),
                std::vector<unsigned>(&k.back.shown[0][0], &k.back.shown[0][0] + 4));
      journal_end();
      fs::remove_all(folder);
   }
   CURSORS start{{{0, SLIDER_MAX, 0}, {0, SLIDER_MAX, 0}}, {}, {}, {}, 0};
   set_editor_cursors(&start);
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

// ---------------------------------------------------------------- a failing journal while editing

TEST_F(Journal, AJournalThatFailsWhileEditingIsToldOnceAndKeptForTheNextStart)
{
   const bytes clip = pattern(20000, 3);
   clipboard_buffer = static_cast<char*>(malloc(clip.size()));
   memcpy(clipboard_buffer, clip.data(), clip.size());
   clipboard_buffer_size = (int)clip.size();
   const std::string why = "The session journal cannot be written: File too large";
   std::vector<std::string> lines;
   std::vector<size_t> alerts;
   int red = 0;
   bool marked_at_once = false;
   fake::dialog_script = [&](DIALOG* dlg, int) {
      DIALOG& line = dlg[ED_JOURNAL_LINE];
      DIALOG& yield = dlg[ED_YIELD];
      line.proc(MSG_START, &line, 0);
      // A Paste, the writer through with it, then the editor's pass.
      auto paste_and_pass = [&] {
         paste();
         journal_wait();
         line.proc(MSG_IDLE, &line, 0);
         yield.proc(MSG_IDLE, &yield, 0);
         lines.push_back(static_cast<const char*>(line.dp));
         alerts.push_back(fake::alerts.size());
      };
      paste_and_pass();      // written
      fail_pwrite = true;    // from here on, past the largest file allowed
      paste_and_pass();      // not written: the line says so at the pass
      // Its name says so at once, so that a kill keeps the word too.
      std::string now = journal_file();
      marked_at_once = now.size() > strlen(JOURNAL_INCOMPLETE) &&
                       now.substr(now.size() - strlen(JOURNAL_INCOMPLETE)) == JOURNAL_INCOMPLETE;
      paste_and_pass();      // the next change brings the alert
      paste_and_pass();      // and no other
      fake::memory_screen scr;
      clear_to_color(scr.bmp, makecol(255, 255, 255));
      line.proc(MSG_DRAW, &line, 0);
      for (int y = line.y; y < line.y + 8; y++)
         for (int x = line.x; x < line.x + line.w; x++)
            red += getpixel(scr.bmp, x, y) == makecol(255, 0, 0);
      return -1;   // Esc
   };
   editor_window();
   fake::dialog_script = nullptr;
   EXPECT_EQ(lines, (std::vector<std::string>{"", why, why, why}));
   EXPECT_EQ(alerts, (std::vector<size_t>{0, 0, 1, 1}));
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0], not_protected);
   EXPECT_GT(red, 8 * (int)why.size());
   EXPECT_TRUE(marked_at_once);

   // Esc kept what the journal holds, the first Paste, under a name that
   // says it failed.
   fail_pwrite = false;
   std::vector<fs::path> left = files();
   ASSERT_EQ(left.size(), 1u);
   std::string name = left[0].filename();
   EXPECT_EQ(name.substr(name.size() - strlen(JOURNAL_INCOMPLETE)), JOURNAL_INCOMPLETE);
   EXPECT_EQ(replayed(read_file(left[0])).second, clip);

   // The next start offers it, with a word that it may be incomplete.
   fake::reset();
   fake::alert_answers = {1};
   journal_offer_recovery();
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s1, "Recover the unsaved recording?");
   EXPECT_EQ(fake::alerts[0].s2, "It may be incomplete: its journal could not be written to the end");
   EXPECT_EQ(second_buffer ? bytes(second_buffer, second_buffer + second_buffer_size) : bytes(), clip);
   journal_wait();
   EXPECT_FALSE(fs::exists(left[0]));
}

// ---------------------------------------------------------------- replay

// Writes a journal of version 2 of the records body and reads it back.
journal_contents read_back(const fs::path& p, const bytes& body, bool* read_ok)
{
   write_file(p, header(1797856200, JOURNAL_VERSION) + body);
   journal_contents j;
   bool saved = false;
   int f = open(p.c_str(), O_RDONLY | O_CLOEXEC);
   *read_ok = f >= 0 && journal_read(f, (long long)fs::file_size(p), &j, &saved);
   if (f >= 0)
      close(f);
   return j;
}

TEST_F(Journal, ReplayGivesWhatTheChangesMakeWhereverTheyFall)
{
   // Thousands of changes at random places of both buffers (inserts,
   // removals, replacements, some of half a buffer), as the reference
   // replay makes them.
   std::mt19937 random(31);
   bytes body, want[2];
   auto even = [&](size_t below) { return below < 2 ? (size_t)0 : (size_t)(random() % (below / 2 + 1)) * 2; };
   for (int r = 0; r < 5000; r++) {
      int w = (int)(random() % 2);
      bytes& b = want[w];
      size_t at = even(b.size());
      size_t removed = random() % 10 == 0 ? even(b.size() - at) : even(std::min<size_t>(b.size() - at, 64));
      bytes data = pattern(random() % 3 == 0 ? 0 : even(600), r);
      body = body + change(w, (int)at, (int)removed, data);
      b.erase(b.begin() + (long)at, b.begin() + (long)(at + removed));
      b.insert(b.begin() + (long)at, data.begin(), data.end());
   }
   bool ok = false;
   journal_contents j = read_back(state / "random.journal", body, &ok);
   ASSERT_TRUE(ok);
   EXPECT_FALSE(j.damaged);
   EXPECT_EQ(bytes(j.held[0].begin(), j.held[0].end()), want[0]);
   EXPECT_EQ(bytes(j.held[1].begin(), j.held[1].end()), want[1]);
   EXPECT_EQ(replayed(header(1, JOURNAL_VERSION) + body).first, want[0]);
}

TEST_F(Recovery, ARecordThatSplitsASampleEndsTheReplayAndTheJournalIsNamed)
{
   const bytes a = pattern(4000, 1), b = pattern(600, 2);
   const bytes good = change(0, 0, 0, a);
   struct damaged_case {
      const char* name;
      bytes body;
      bytes first, second;   // what is offered; nothing: named as unreadable and left
   };
   const damaged_case cases[] = {
      {"an odd place", good + change(0, 101, 0, pattern(10, 3)) + change(1, 0, 0, b), a, {}},
      {"an odd count removed", good + change(0, 100, 3, {}) + change(1, 0, 0, b), a, {}},
      {"an odd count of bytes", good + change(1, 0, 0, b) + change(0, 100, 0, pattern(5, 4)), a, b},
      {"an odd count in the second buffer", good + change(1, 0, 0, pattern(7, 5)), a, {}},
      {"a place beyond its buffer", good + change(0, 9000, 0, pattern(10, 3)), a, {}},
      {"a one-byte buffer, nothing before it", change(0, 0, 0, {1}), {}, {}},
   };
   for (const damaged_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      free_sound_buffers();
      bool ok = false;
      journal_contents j = read_back(state / "read.journal", c.body, &ok);
      ASSERT_TRUE(ok);
      EXPECT_TRUE(j.damaged);
      EXPECT_EQ(bytes(j.held[0].begin(), j.held[0].end()), c.first);
      EXPECT_EQ(bytes(j.held[1].begin(), j.held[1].end()), c.second);

      const bytes content = header(1797856200, JOURNAL_VERSION) + c.body;
      fs::path p = leave("800-8.journal", content);
      fake::alert_answers = {1};
      journal_offer_recovery();
      ASSERT_EQ(fake::alerts.size(), 1u);
      if (c.first.empty()) {
         EXPECT_EQ(fake::alerts[0], (alert_call{"A journal could not be read", "", "Left as it was: " + p.string(),
                                                "Ok", "(null)", 0, 0}));
         EXPECT_EQ(read_file(p), content);
         EXPECT_EQ(buffer_size + second_buffer_size, 0);
      } else {
         EXPECT_EQ(fake::alerts[0].s1, "Recover the unsaved recording?");
         EXPECT_EQ(fake::alerts[0].s2, "Damaged, read up to its first bad record: 800-8.journal");
         EXPECT_EQ(first_buffer(), c.first);
         EXPECT_EQ(second_buffer ? bytes(second_buffer, second_buffer + second_buffer_size) : bytes(), c.second);
      }
      journal_end();
      fs::remove_all(folder);
   }
}

TEST_F(Journal, ManySmallChangesAreWrittenAnewToo)
{
   // Small changes undone and redone add records, not bytes: past the
   // count, the journal is written anew as well.
   journal_compact_records = 50;
   const bytes a = pattern(4000, 6);
   buffer = static_cast<char*>(malloc(a.size()));
   memcpy(buffer, a.data(), a.size());
   buffer_size = (int)a.size();
   journal_change(0, 0, 0, buffer, buffer_size);
   for (int i = 0; i < 200; i++) {
      if (i % 2 == 0)
         journal_change(0, 3998, 2, NULL, 0);
      else
         journal_change(0, 3998, 0, buffer + 3998, 2);
   }
   replay r = replayed(read_file(journal_file()));
   EXPECT_EQ(r.first, a);
   EXPECT_LE(r.records, 52);
   EXPECT_EQ(files().size(), 1u);
}

// ---------------------------------------------------------------- the recovered journal's order

TEST_F(Recovery, TheRecoveredJournalIsDurableBeforeTheOldOneGoes)
{
   fs::path p = leave("400-4.journal", header(1797856200) + pattern(6000, 4));
   struct stat old_st;
   ASSERT_EQ(stat(p.c_str(), &old_st), 0);
   log_events = true;
   fake::alert_answers = {1};
   journal_offer_recovery();
   journal_wait();
   log_events = false;
   ASSERT_FALSE(fs::exists(p));
   struct stat mine;
   ASSERT_EQ(stat(journal_file(), &mine), 0);
   std::vector<std::pair<char, ino_t>> got;
   {
      std::lock_guard<std::mutex> l(syncs_lock);
      got = events;
   }
   // The old file's removal; the last write of this program's journal
   // before it (what was recovered); a sync of this journal between them.
   auto gone = std::find(got.begin(), got.end(), std::make_pair('u', old_st.st_ino));
   ASSERT_NE(gone, got.end()) << "the old journal was not removed";
   auto last_write = std::find(std::make_reverse_iterator(gone), got.rend(), std::make_pair('w', mine.st_ino));
   ASSERT_NE(last_write, got.rend()) << "nothing was written to this journal before the old one went";
   EXPECT_NE(std::find(last_write.base(), gone, std::make_pair('s', mine.st_ino)), gone)
      << "the old journal went before what it held was synced in this one";
}

}  // namespace

// ---------------------------------------------------------------- an opened file named

// The record of a file opened into buffer which in the place of removed
// bytes, its sound taking n bytes, laid out by hand as journal_file.h says.
bytes source_record(int which, int removed, int n, const std::string& path, const file_identity& id)
{
   bytes r;
   auto u32 = [&](unsigned long long v) {
      for (int i = 0; i < 4; i++)
         r.push_back((unsigned char)(v >> (8 * i)));
   };
   for (unsigned int v : {(unsigned int)JOURNAL_SOURCE, (unsigned int)which, 0u, (unsigned int)removed,
                          (unsigned int)(JOURNAL_SOURCE_HEAD + path.size())})
      u32(v);
   u32((unsigned)n);
   u32((unsigned long long)id.size), u32((unsigned long long)id.size >> 32);
   u32((unsigned long long)id.mtime_sec), u32((unsigned long long)id.mtime_sec >> 32);
   u32((unsigned long long)id.mtime_nsec);
   u32(id.hash), u32(id.hash >> 32);
   r.insert(r.end(), path.begin(), path.end());
   return r;
}

TEST_F(Journal, AFileRecordNamesTheFileAndOneThatDoesNotFitEndsTheReplay)
{
   const bytes a = pattern(4000, 1), b = pattern(600, 2);
   file_identity id{true, 12345, 1797856200, 999, 0x0123456789abcdefULL};
   const std::string path = "/home/someone/memo.wav";
   struct file_case {
      const char* name;
      bytes body;
      int named;        // the bytes of the file named at the start of the first buffer
      bytes first;      // what follows them
      bool damaged;
   };
   bytes torn = source_record(0, 4000, 8000, path, id);
   torn.resize(torn.size() - 3);
   const file_case cases[] = {
      {"in the place of all the buffer held", change(0, 0, 0, a) + source_record(0, 4000, 8000, path, id), 8000, {},
       false},
      {"and a recording after it", source_record(0, 0, 8000, path, id) + change(0, 8000, 0, b), 8000, b, false},
      {"a change after it", source_record(0, 0, 8000, path, id) + change(0, 8000, 0, b) + change(0, 8100, 200, {}),
       8000, bytes(b.begin(), b.begin() + 100) + bytes(b.begin() + 300, b.end()), false},
      {"all of it removed", source_record(0, 0, 8000, path, id) + change(0, 8000, 0, b) + change(0, 0, 8000, a), 0,
       a + b, false},
      {"a change into it", source_record(0, 0, 8000, path, id) + change(0, 8000, 0, b) + change(0, 100, 2, {}),
       8000, b, true},
      {"not in the place of all", change(0, 0, 0, a) + source_record(0, 2000, 8000, path, id), 0, a, true},
      {"an odd length of sound", source_record(0, 0, 8001, path, id), 0, {}, true},
      {"no path", source_record(0, 0, 8000, "", id), 0, {}, true},
      {"torn", change(0, 0, 0, a) + torn, 0, a, false},
   };
   for (const file_case& c : cases) {
      SCOPED_TRACE(c.name);
      bool ok = false;
      journal_contents j = read_back(state / "named.journal", c.body, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(j.damaged, c.damaged);
      EXPECT_EQ(j.source[0].bytes, c.named);
      EXPECT_EQ(bytes(j.held[0].begin(), j.held[0].end()), c.first);
      if (c.named) {
         EXPECT_EQ(j.source[0].path, path);
         EXPECT_EQ(j.source[0].identity, id);
      }
   }
   // The program writes it so.
   journal_source src{path, id, 8000};
   std::vector<char> made;
   journal_add_source(made, 0, 4000, src);
   EXPECT_EQ(bytes(made.begin(), made.end()), source_record(0, 4000, 8000, path, id));
}

TEST_F(Recovery, AnOpenedFileComesBackFromItselfAndIsToldWhenChangedOrGone)
{
   // A journal of a file opened into the first buffer, a recording after
   // it and a paste into the second.
   const bytes saved = pattern(6400, 5), tail = pattern(2048, 6), pasted = pattern(600, 7);
   fs::path sound = state / "memo.qbt";
   bytes copy = saved;
   auto make_file = [&] { write_buffer_to_file(sound.c_str(), reinterpret_cast<char*>(copy.data()), 6400); };
   make_file();
   READ_FRAMES got;
   ASSERT_EQ(read_frames_file(sound.c_str(), READ_BUFFER_LIMIT, &got), FRAMES_READ);
   const bytes opened(got.block, got.block + got.size);
   free(got.block);
   file_identity id;
   ASSERT_TRUE(identify_sound_file(sound.c_str(), id));
   const std::string path = fs::canonical(sound).string();
   const bytes journal = header(1797856200, JOURNAL_VERSION) + source_record(0, 0, (int)opened.size(), path, id) +
                         change(0, (int)opened.size(), 0, tail) + change(1, 0, 0, pasted);
   const std::string gone = naming_line("Without ", path, ": the file it had opened is gone", BOX_LINE_CHARS);
   const std::string changed = naming_line("Without ", path, ": the file it had opened has changed", BOX_LINE_CHARS);
   struct file_case {
      const char* name;
      std::function<void()> touch;   // what became of the file
      std::string word;              // the question's second line
      bool back;                     // the file's sound comes back
      bool told_after;               // an alert after Recover says it changed
   };
   const file_case cases[] = {
      {"as it was", [] {}, "(null)", true, false},
      {"gone", [&] { fs::remove(sound); }, gone, false, false},
      {"longer", [&] { std::ofstream(sound, std::ios::app) << 'x'; }, changed, false, false},
      {"its bytes changed, not its size or time",
       [&] {
          std::fstream f(sound, std::ios::in | std::ios::out | std::ios::binary);
          f.seekp(100);
          f.put('\x55');
          f.close();
          struct timespec t[2] = {{0, UTIME_OMIT}, {id.mtime_sec, id.mtime_nsec}};
          utimensat(AT_FDCWD, sound.c_str(), t, 0);
       },
       "(null)", false, true},
   };
   for (const file_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      free_sound_buffers();
      make_file();
      struct timespec t[2] = {{0, UTIME_OMIT}, {id.mtime_sec, id.mtime_nsec}};
      utimensat(AT_FDCWD, sound.c_str(), t, 0);
      c.touch();
      leave("800-8.journal", journal);
      journal_offer_recovery();
      ASSERT_EQ(fake::alerts.size(), c.told_after ? 2u : 1u);
      EXPECT_EQ(fake::alerts[0].s1, "Recover the unsaved recording?");
      EXPECT_EQ(fake::alerts[0].s2, c.word);
      char text[128];
      journal_describe(text, sizeof text, (long long)((c.back ? opened.size() : 0) + tail.size() + pasted.size()),
                       1797856200);
      EXPECT_EQ(fake::alerts[0].s3, text);
      if (c.told_after) {
         EXPECT_EQ(fake::alerts[1], (alert_call{"Recovered without the file it had opened", "",
                                                naming_line("", path, " has changed since it was opened",
                                                            BOX_LINE_CHARS),
                                                "Ok", "(null)", 0, 0}));
      }
      // Everything else of the journal comes back exactly.
      EXPECT_EQ(first_buffer(), c.back ? opened + tail : tail);
      EXPECT_EQ(bytes(second_buffer, second_buffer + second_buffer_size), pasted);
      // This run's journal names the file again rather than copying it, and
      // is the only one: nothing was left over to keep.
      replay r = replayed(read_file(journal_file()));
      EXPECT_EQ(files().size(), 1u);
      EXPECT_EQ(r.source, c.back ? path : "");
      EXPECT_EQ(r.first, tail);
      EXPECT_EQ(r.second, pasted);
      journal_end();
      fs::remove_all(folder);
   }
}
