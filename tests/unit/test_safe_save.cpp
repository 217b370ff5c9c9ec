// Save over every kind of name: the sound file writer's targets, each with
// the bytes, links, mode and owner it leaves and the alert it shows, and the
// report of a save that fails part way. Every save runs in a child process;
// those that must be made by an ordinary user drop to `nobody` there when
// the tests run as root.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_allegro.h"
#include "sound/safe_save.h"
#include "sound/sndhelp.h"
#include "synthetic_speech.h"

namespace fs = std::filesystem;

// fsync fails with EIO while this is set: a medium that fails under the
// writer after its bytes were accepted.
static bool fail_fsync = false;

// The calls that make a save lasting, in their order: every fsync (of a
// folder or of a file, with its inode) and every rename.
struct sync_event {
   enum { FSYNC_FILE, FSYNC_FOLDER, RENAME } kind;
   ino_t inode;  // the fsync'd file or folder; for a rename, the folder of its new name
};
static std::vector<sync_event> sync_events;

extern "C" int fsync(int fd)
{
   static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
   struct stat st;
   if (fstat(fd, &st) == 0)
      sync_events.push_back({S_ISDIR(st.st_mode) ? sync_event::FSYNC_FOLDER : sync_event::FSYNC_FILE, st.st_ino});
   if (fail_fsync) {
      errno = EIO;
      return -1;
   }
   return real(fd);
}

extern "C" int rename(const char* from, const char* to)
{
   static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
   int r = real(from, to);
   struct stat st;
   std::string folder = std::string(to).substr(0, std::string(to).rfind('/') + 1);
   if (r == 0 && stat(folder.empty() ? "." : folder.c_str(), &st) == 0)
      sync_events.push_back({sync_event::RENAME, st.st_ino});
   return r;
}

// A medium that takes the first write_fault_after bytes written to a
// regular file and then fails every further write with write_fault_errno
// (while write_fault_errno is not 0): a disk that fills, or fails, part way
// through a write.
static int write_fault_errno = 0;
static size_t write_fault_after = 0;

extern "C" ssize_t write(int fd, const void* buf, size_t n)
{
   static auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
   struct stat st;
   if (write_fault_errno == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return real(fd, buf, n);
   if (write_fault_after == 0) {
      errno = write_fault_errno;
      return -1;
   }
   ssize_t w = real(fd, buf, std::min(n, write_fault_after));
   if (w > 0)
      write_fault_after -= (size_t)w;
   return w;
}

namespace {

using bytes = std::vector<unsigned char>;

const alert_call write_failed = {"Error", "", "Couldn't write to file or file in use by another application",
                                 "Ok", "(null)", 0, 0};
const alert_call part_written = {"Error", "", "Writing the file failed part way: its old contents may be gone",
                                 "Ok", "(null)", 0, 0};

const uid_t NOBODY = 65534;
const gid_t NOGROUP = 65534;
const int SKIPPED = 77;  // the child could not become `nobody`

bytes slurp(const fs::path& p)
{
   std::ifstream f(p, std::ios::binary);
   return bytes(std::istreambuf_iterator<char>(f), {});
}

void spit(const fs::path& p, const bytes& b)
{
   std::ofstream f(p, std::ios::binary | std::ios::trunc);
   f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

std::vector<std::string> names(const fs::path& d)
{
   std::vector<std::string> n;
   for (auto& e : fs::directory_iterator(d))
      n.push_back(e.path().filename().string());
   std::sort(n.begin(), n.end());
   return n;
}

// Runs f in a child process with the umask 022, as `nobody` when as_nobody
// is set and this process is root, with a file size limit when one is
// given. Gives f's result, SKIPPED when the user cannot be taken, 90 and up
// when the child did not run to its end.
int in_child(bool as_nobody, rlim_t fsize_limit, const std::function<int()>& f)
{
   fflush(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      umask(022);
      if (as_nobody && geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(NOGROUP) != 0 || setuid(NOBODY) != 0))
         _exit(SKIPPED);
      if (fsize_limit != RLIM_INFINITY) {
         signal(SIGXFSZ, SIG_IGN);
         rlimit r = {fsize_limit, fsize_limit};
         if (setrlimit(RLIMIT_FSIZE, &r) != 0)
            _exit(90);
      }
      _exit(f());
   }
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid)
      return 91;
   return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class SaveTargets : public ::testing::Test {
protected:
   fs::path dir;
   std::vector<unsigned short> sound = std::vector<unsigned short>(1600);
   bytes old = bytes(700, 0x42);
   bytes fresh;  // the file the sound makes, saved to a new name

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      fail_fsync = false;
      write_fault_errno = 0;
      synthetic::speech(sound.data(), sound.size(), 3);
      char tmpl[] = "/tmp/test_safe_save.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      // `nobody` must reach the files of the cases.
      ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
      fresh = save_bytes();
      ASSERT_GT(fresh.size(), 100u);
   }
   void TearDown() override
   {
      fail_fsync = false;
      fs::remove_all(dir);
   }

   bytes save_bytes()
   {
      fs::path p = dir / "reference";
      write_buffer_to_file(p.c_str(), reinterpret_cast<char*>(sound.data()), (int)sound.size() * 2);
      bytes b = slurp(p);
      fs::remove(p);
      return b;
   }

   // Saves the sound to p in a child (see in_child); gives 0 when the
   // alerts shown were `expected`.
   int save_in_child(const fs::path& p, bool as_nobody, const std::vector<alert_call>& expected,
                     rlim_t fsize_limit = RLIM_INFINITY)
   {
      return in_child(as_nobody, fsize_limit, [&] {
         fake::reset();
         write_buffer_to_file(p.c_str(), reinterpret_cast<char*>(sound.data()), (int)sound.size() * 2);
         for (const alert_call& a : fake::alerts)
            fprintf(stderr, "shown: %s\n", testing::PrintToString(a).c_str());
         return fake::alerts == expected ? 0 : 1;
      });
   }
};

void own(const fs::path& p, uid_t uid, gid_t gid)
{
   ASSERT_EQ(lchown(p.c_str(), uid, gid), 0) << p;
}

// ---------------------------------------------------------------- the table

TEST_F(SaveTargets, EachTargetGetsTheSoundOrAnAlertAndKeepsWhatMakesItItself)
{
   const bool root = geteuid() == 0;
   const std::string long_name(255, 'n');
   enum contents { NEW_SOUND, OLD_BYTES, UNREAD };
   struct target_case {
      const char* name;
      std::function<void(const fs::path&)> setup;  // makes the case's files in the folder
      const char* save_to;                         // the name chosen in the file selector
      const char* check;                           // the file whose outcome is looked at
      bool ordinary_user;                          // must be saved by someone else than root
      bool needs_root;                             // the setup gives files to other users
      contents expect;
      nlink_t links;
      mode_t mode;
      std::optional<uid_t> owner;                  // none: the saver
      std::vector<alert_call> alerts;
      std::vector<std::string> names;              // in the folder afterwards
      std::function<void(const fs::path&)> more = nullptr;  // further checks
      rlim_t fsize_limit = RLIM_INFINITY;
   };
   const bytes& o = old;
   const target_case cases[] = {
      {"new file", [](const fs::path&) {}, "new", "new", false, false, NEW_SOUND, 1, 0644, {}, {}, {"new"}},
      {"existing file", [&](const fs::path& d) { spit(d / "old", o); chmod((d / "old").c_str(), 0640); },
       "old", "old", false, false, NEW_SOUND, 1, 0640, {}, {}, {"old"}},
      {"setuid file loses the bit",
       [&](const fs::path& d) { spit(d / "old", o); chmod((d / "old").c_str(), 04755); },
       "old", "old", false, false, NEW_SOUND, 1, 0755, {}, {}, {"old"}},
      {"existing file of group nogroup",
       [&](const fs::path& d) { spit(d / "old", o); own(d / "old", geteuid(), NOGROUP); },
       "old", "old", false, true, NEW_SOUND, 1, 0644, {}, {}, {"old"},
       [](const fs::path& d) {
          struct stat st;
          ASSERT_EQ(stat((d / "old").c_str(), &st), 0);
          EXPECT_EQ(st.st_gid, NOGROUP);
       }},
      {"read-only file",
       [&](const fs::path& d) {
          spit(d / "ro", o);
          chmod((d / "ro").c_str(), 0444);
          if (geteuid() == 0)
             own(d / "ro", NOBODY, NOGROUP);
       },
       "ro", "ro", true, false, OLD_BYTES, 1, 0444, {}, {write_failed}, {"ro"}},
      {"second hard link: both names see the new sound",
       [&](const fs::path& d) { spit(d / "a", o); fs::create_hard_link(d / "a", d / "b"); },
       "a", "b", false, false, NEW_SOUND, 2, 0644, {}, {}, {"a", "b"},
       [&](const fs::path& d) { EXPECT_TRUE(fs::equivalent(d / "a", d / "b")); }},
      {"link to a file",
       [&](const fs::path& d) { spit(d / "target", o); fs::create_symlink("target", d / "link"); },
       "link", "target", false, false, NEW_SOUND, 1, 0644, {}, {}, {"link", "target"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "link")); }},
      {"dangling link: its target is made",
       [](const fs::path& d) { fs::create_symlink("target", d / "link"); },
       "link", "target", false, false, NEW_SOUND, 1, 0644, {}, {}, {"link", "target"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "link")); }},
      {"255-byte name", [&](const fs::path& d) { spit(d / long_name, o); }, long_name.c_str(), long_name.c_str(),
       false, false, NEW_SOUND, 1, 0644, {}, {}, {long_name}},
      {"new 255-byte name", [](const fs::path&) {}, long_name.c_str(), long_name.c_str(), false, false,
       NEW_SOUND, 1, 0644, {}, {}, {long_name}},
      {"FIFO", [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0); }, "fifo", "fifo",
       false, false, UNREAD, 1, 0644, {}, {write_failed}, {"fifo"},
       [](const fs::path& d) { EXPECT_EQ(fs::status(d / "fifo").type(), fs::file_type::fifo); }},
      {"device", [](const fs::path& d) { fs::create_symlink("/dev/null", d / "null"); }, "null", "null", false,
       false, UNREAD, 1, 0666, 0, {write_failed}, {"null"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "null")); }},
      {"writable file in a folder the saver cannot write",
       [&](const fs::path& d) {
          fs::create_directory(d / "locked");
          spit(d / "locked" / "f", o);
          own(d / "locked" / "f", NOBODY, NOGROUP);
       },
       "locked/f", "locked/f", true, true, NEW_SOUND, 1, 0644, NOBODY, {}, {"locked"},
       [](const fs::path& d) { EXPECT_EQ(names(d / "locked"), std::vector<std::string>{"f"}); }},
      {"sticky folder, file of another owner",
       [&](const fs::path& d) {
          fs::create_directory(d / "sticky");
          chmod((d / "sticky").c_str(), 01777);
          spit(d / "sticky" / "f", o);
          chmod((d / "sticky" / "f").c_str(), 0666);
       },
       "sticky/f", "sticky/f", true, true, NEW_SOUND, 1, 0666, 0, {}, {"sticky"},
       [](const fs::path& d) { EXPECT_EQ(names(d / "sticky"), std::vector<std::string>{"f"}); }},
      {"file of another owner, saved by root",
       [&](const fs::path& d) { spit(d / "theirs", o); own(d / "theirs", NOBODY, NOGROUP); },
       "theirs", "theirs", false, true, NEW_SOUND, 1, 0644, NOBODY, {}, {"theirs"}},
      {"file with an extended attribute",
       [&](const fs::path& d) {
          spit(d / "noted", o);
          ASSERT_EQ(setxattr((d / "noted").c_str(), "user.note", "kept", 4, 0), 0) << strerror(errno);
       },
       "noted", "noted", false, false, NEW_SOUND, 1, 0644, {}, {}, {"noted"},
       [](const fs::path& d) {
          char v[8] = {};
          EXPECT_EQ(getxattr((d / "noted").c_str(), "user.note", v, sizeof v), 4);
          EXPECT_STREQ(v, "kept");
       }},
      {"full disk", [&](const fs::path& d) { spit(d / "old", o); }, "old", "old", false, false, OLD_BYTES, 1,
       0644, {}, {write_failed}, {"old"}, nullptr, 200},
      {"full disk under a second hard link",
       [&](const fs::path& d) { spit(d / "a", o); fs::create_hard_link(d / "a", d / "b"); }, "a", "b", false,
       false, OLD_BYTES, 2, 0644, {}, {write_failed}, {"a", "b"}, nullptr, 200},
   };
   int skipped = 0;
   for (const target_case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.needs_root && !root) {
         printf("skipped \"%s\": giving files to other users needs root\n", c.name);
         skipped++;
         continue;
      }
      fs::path d = dir / "case";
      fs::create_directory(d);
      ASSERT_EQ(chmod(d.c_str(), 0755), 0);
      umask(022);
      c.setup(d);
      if (c.fsize_limit != RLIM_INFINITY) {
         ASSERT_GT(fresh.size(), c.fsize_limit);
      }
      int r = save_in_child(d / c.save_to, c.ordinary_user, c.alerts, c.fsize_limit);
      if (r == SKIPPED) {
         printf("skipped \"%s\": the child could not become nobody\n", c.name);
         skipped++;
         fs::remove_all(d);
         continue;
      }
      EXPECT_EQ(r, 0) << "the alerts differ (see above)";

      fs::path check = d / c.check;
      struct stat st;
      ASSERT_EQ(stat(check.c_str(), &st), 0);
      if (c.expect != UNREAD) {
         EXPECT_EQ(slurp(check), c.expect == NEW_SOUND ? fresh : old);
      }
      EXPECT_EQ(st.st_nlink, c.links);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      uid_t saver = c.ordinary_user && root ? NOBODY : geteuid();
      EXPECT_EQ(st.st_uid, c.owner.value_or(saver));
      EXPECT_EQ(names(d), c.names);  // no temporary file is left
      if (c.more)
         c.more(d);
      fs::remove_all(d);
   }
   if (skipped)
      printf("%d of the cases were skipped\n", skipped);
}

// ---------------------------------------------------------------- failures part way

TEST_F(SaveTargets, FailureAfterTheBytesWentOutIsReportedForWhatItDid)
{
   // Replacing by a rename: the old file stays, the new one goes.
   spit(dir / "old", old);
   fail_fsync = true;
   EXPECT_EQ(save_in_child(dir / "old", false, {write_failed}), 0);
   EXPECT_EQ(slurp(dir / "old"), old);
   EXPECT_EQ(names(dir), std::vector<std::string>{"old"});

   // In place (a second link holds the file): the old contents are gone.
   fs::create_hard_link(dir / "old", dir / "other");
   EXPECT_EQ(save_in_child(dir / "old", false, {part_written}), 0);
   EXPECT_EQ(names(dir), (std::vector<std::string>{"old", "other"}));
   fail_fsync = false;

   // What safe_save itself reports, for writers of other formats.
   const char data[] = "bytes";
   EXPECT_EQ(safe_save((dir / "old").c_str(), data, 5), SAFE_SAVE_DONE);
   EXPECT_EQ(slurp(dir / "other"), (bytes{'b', 'y', 't', 'e', 's'}));
   fail_fsync = true;
   EXPECT_EQ(safe_save((dir / "old").c_str(), data, 3), SAFE_SAVE_DAMAGED);
   EXPECT_EQ(safe_save((dir / "new").c_str(), data, 3), SAFE_SAVE_UNTOUCHED);
   fail_fsync = false;
   EXPECT_FALSE(fs::exists(dir / "new"));
   EXPECT_EQ(safe_save("", data, 3), SAFE_SAVE_UNTOUCHED);
   EXPECT_EQ(safe_save((dir / "missing" / "f").c_str(), data, 3), SAFE_SAVE_UNTOUCHED);
   EXPECT_EQ(names(dir), (std::vector<std::string>{"old", "other"}));
}

TEST_F(SaveTargets, WriteThatFailsAfterSomeBytesIsReportedForWhatItDid)
{
   // The medium takes the first 100 bytes, then refuses the rest: by a
   // rename the old file is as it was; in place (a second link holds the
   // file) its first bytes are already the new sound's.
   const struct { const char* name; int error; bool in_place; } cases[] = {
      {"EIO by rename", EIO, false},
      {"ENOSPC by rename", ENOSPC, false},
      {"EIO in place", EIO, true},
      {"ENOSPC in place", ENOSPC, true},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fs::path d = dir / "case";
      fs::create_directory(d);
      spit(d / "old", old);
      if (c.in_place)
         fs::create_hard_link(d / "old", d / "other");
      write_fault_errno = c.error;
      write_fault_after = 100;
      EXPECT_EQ(save_in_child(d / "old", false, {c.in_place ? part_written : write_failed}), 0);
      write_fault_errno = 0;
      bytes now = slurp(d / "old");
      if (c.in_place) {
         ASSERT_EQ(now.size(), old.size());
         EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + 100, now.begin()));
         EXPECT_TRUE(std::equal(old.begin() + 100, old.end(), now.begin() + 100));
         EXPECT_EQ(names(d), (std::vector<std::string>{"old", "other"}));
      } else {
         EXPECT_EQ(now, old);
         EXPECT_EQ(names(d), std::vector<std::string>{"old"});
      }
      fs::remove_all(d);
   }
}

TEST_F(SaveTargets, FolderIsSyncedAfterTheRename)
{
   // A save by rename is lasting only once the folder that holds the new
   // name has been synced after the rename, and the file's bytes before it.
   for (const char* existing : {"new name", "existing file"}) {
      SCOPED_TRACE(existing);
      fs::path d = dir / "case";
      fs::create_directory(d);
      if (existing == std::string("existing file"))
         spit(d / "f", old);
      struct stat folder;
      ASSERT_EQ(stat(d.c_str(), &folder), 0);
      sync_events.clear();
      const char data[] = "bytes";
      ASSERT_EQ(safe_save((d / "f").c_str(), data, 5), SAFE_SAVE_DONE);
      struct stat file;
      ASSERT_EQ(stat((d / "f").c_str(), &file), 0);
      auto at = [&](int kind, ino_t inode) {
         auto it = std::find_if(sync_events.begin(), sync_events.end(),
                                [&](const sync_event& e) { return e.kind == kind && e.inode == inode; });
         return it == sync_events.end() ? -1 : (int)(it - sync_events.begin());
      };
      int file_synced = at(sync_event::FSYNC_FILE, file.st_ino);
      int renamed = at(sync_event::RENAME, folder.st_ino);
      ASSERT_GE(renamed, 0) << "saved by a rename into the folder";
      EXPECT_GE(file_synced, 0);
      EXPECT_LT(file_synced, renamed) << "the file's bytes are synced before the rename";
      bool folder_after = std::any_of(sync_events.begin() + renamed, sync_events.end(), [&](const sync_event& e) {
         return e.kind == sync_event::FSYNC_FOLDER && e.inode == folder.st_ino;
      });
      EXPECT_TRUE(folder_after) << "the folder is synced after the rename";
      fs::remove_all(d);
   }
}

TEST_F(SaveTargets, CheckRefusesWhatCannotBeSavedTo)
{
   spit(dir / "f", old);
   fs::create_directory(dir / "folder");
   fs::create_symlink("f", dir / "to_f");
   fs::create_symlink("nothing", dir / "dangling");
   fs::create_symlink("loop", dir / "loop");
   ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
   const struct { std::string path; int result; } cases[] = {
      {(dir / "f").string(), 0}, {(dir / "to_f").string(), 0}, {(dir / "dangling").string(), 0},
      {(dir / "new").string(), 0}, {(dir / "folder").string(), -1}, {(dir / "fifo").string(), -1},
      {(dir / "loop").string(), -1}, {"/dev/null", -1}, {"", -1},
   };
   for (const auto& c : cases)
      EXPECT_EQ(safe_save_check(c.path.c_str()), c.result) << c.path;
}

}  // namespace
