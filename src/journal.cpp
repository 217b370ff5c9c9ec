// The crash journal (see journal.h).
//
// The header, little-endian:
//   0  8 bytes  magic "QRBJRNL\n"
//   8  u32      version, JOURNAL_VERSION
//   12 u32      samples per second, 11025
//   16 u16      bits per sample, 16
//   18 u16      channels, 1
//   20 u32      encoding: 1, unsigned with 0x8000 as silence, as the buffer
//   24 i64      start of the recording, seconds since 1970 (UTC)
// then the samples, to the end of the file.
//
// Threads: the dialog loop's thread queues changes; the writer thread alone
// touches the file once it runs. Before it runs (the recovery at start-up)
// and after it has been joined (the normal end), the dialog loop's thread
// owns the file state.
#include "journal.h"

#include <allegro.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "nested.h"

namespace {

const char MAGIC[8] = {'Q', 'R', 'B', 'J', 'R', 'N', 'L', '\n'};
// Queued bytes beyond which the writer counts as fallen behind for good.
const size_t QUEUE_LIMIT = 16 << 20;
// While it has written recently, the writer looks at the queue this often
// rather than being woken for every block: at fast paces that saves a
// wake-up per block, and a kill loses at most this much more.
const std::chrono::milliseconds TICK(100);

enum op_kind { OP_APPEND, OP_TRUNCATE, OP_RESTART, OP_END };

struct op {
   op_kind kind;
   long long value;          // OP_TRUNCATE: bytes kept; OP_RESTART: start time
   std::vector<char> data;   // OP_APPEND
};

// The queue, shared by both threads under its lock. It is made once and
// never destroyed, so that a program that ends without journal_end (a fatal
// error) neither destroys a lock that the writer waits on nor a thread that
// was not joined.
struct writer_queue {
   std::mutex lock;
   std::condition_variable wake;        // the writer waits for work
   std::condition_variable done;        // journal_wait waits for the writer
   std::deque<op> ops;
   size_t bytes = 0;
   unsigned long long submitted = 0, completed = 0;
   bool asleep = false;   // the writer waits with nothing to write or sync
   int hurry = 0;         // callers that wait for the queue (journal_wait, the end)
   std::thread thread;
};
writer_queue& q = *new writer_queue;
std::atomic<bool> failed{false};

// The dialog loop's side.
bool warned = false;
long long journal_length = 0;  // bytes the journal holds once the queue is written
long long base = 0;            // bytes of the first buffer that precede the journal
bool fresh = true;             // the next append starts a new generation
std::string folder;

// The file: the writer's once it runs.
int fd = -1;
std::string path;
long long written = 0;         // sample bytes in the file
bool dirty = false;            // changed since the last fdatasync
std::chrono::steady_clock::time_point last_sync;

void put_u32(unsigned char* p, unsigned int v)
{
   for (int i = 0; i < 4; i++)
      p[i] = (unsigned char)(v >> (8 * i));
}

unsigned int get_u32(const unsigned char* p)
{
   return p[0] | p[1] << 8 | p[2] << 16 | (unsigned int)p[3] << 24;
}

void make_header(unsigned char* h, long long start)
{
   memcpy(h, MAGIC, 8);
   put_u32(h + 8, JOURNAL_VERSION);
   put_u32(h + 12, 11025);
   h[16] = 16, h[17] = 0;
   h[18] = 1, h[19] = 0;
   put_u32(h + 20, 1);
   put_u32(h + 24, (unsigned int)(unsigned long long)start);
   put_u32(h + 28, (unsigned int)((unsigned long long)start >> 32));
}

// Whether h is the header of a journal this program can read; its start.
bool read_header(const unsigned char* h, long long* start)
{
   unsigned char want[JOURNAL_HEADER_SIZE];
   make_header(want, 0);
   if (memcmp(h, want, 24) != 0)
      return false;
   *start = (long long)((unsigned long long)get_u32(h + 24) | (unsigned long long)get_u32(h + 28) << 32);
   return true;
}

// Writes all n bytes at offset; false on any failure (a full disk included).
bool pwrite_all(int f, const char* p, size_t n, off_t offset)
{
   while (n > 0) {
      ssize_t w = pwrite(f, p, n, offset);
      if (w < 0 && errno == EINTR)
         continue;
      if (w <= 0)
         return false;
      p += w, n -= (size_t)w, offset += w;
   }
   return true;
}

// Reads up to n bytes at offset; returns how many came (short at the end or
// on an error).
size_t pread_all(int f, char* p, size_t n, off_t offset)
{
   size_t got = 0;
   while (got < n) {
      ssize_t r = pread(f, p + got, n - got, offset + (off_t)got);
      if (r < 0 && errno == EINTR)
         continue;
      if (r <= 0)
         break;
      got += (size_t)r;
   }
   return got;
}

const std::string& folder_path(void)
{
   if (!folder.empty())
      return folder;
   const char* state = getenv("XDG_STATE_HOME");
   if (state && state[0] == '/') {
      folder = state;
   } else {
      const char* home = getenv("HOME");
      if (!home || !home[0]) {
         struct passwd* pw = getpwuid(getuid());
         home = pw ? pw->pw_dir : NULL;
      }
      if (!home)
         return folder;
      folder = std::string(home) + "/.local/state";
   }
   folder += "/quorblet";
   return folder;
}

// Creates the folder and the missing ones above it, private to the user.
bool make_folder(const std::string& dir)
{
   for (size_t i = 1; i <= dir.size(); i++) {
      if (i < dir.size() && dir[i] != '/')
         continue;
      std::string part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
         return false;
   }
   struct stat st;
   return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string new_name(void)
{
   char name[64];
   snprintf(name, sizeof name, "/%ld-%lld.journal", (long)getpid(), (long long)time(NULL));
   return folder_path() + name;
}

// Creates this program's journal with an empty recording that started at
// start, locked. The file gets its name only once it is locked and holds its
// header, so that no other program ever sees it unlocked or half made.
bool create_file(long long start)
{
   const std::string& dir = folder_path();
   if (dir.empty() || !make_folder(dir))
      return false;
   std::string name = new_name();
   unsigned char h[JOURNAL_HEADER_SIZE];
   make_header(h, start);
   int f = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
   bool anonymous = f >= 0;
   if (!anonymous)  // a file system without unnamed files
      f = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
   if (f < 0)
      return false;
   char proc[64];
   snprintf(proc, sizeof proc, "/proc/self/fd/%d", f);
   if (flock(f, LOCK_EX | LOCK_NB) != 0 || !pwrite_all(f, (const char*)h, sizeof h, 0) ||
       (anonymous && linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)) {
      if (!anonymous)
         unlink(name.c_str());
      close(f);
      return false;
   }
   fd = f;
   path = name;
   written = 0;
   dirty = true;
   return true;
}

void fail(void)
{
   failed = true;
}

// Carries out one queued change on the file.
void apply(const op& o)
{
   switch (o.kind) {
      case OP_RESTART: {
         if (fd < 0) {
            if (!failed && !create_file(o.value))
               fail();
            break;
         }
         unsigned char h[JOURNAL_HEADER_SIZE];
         make_header(h, o.value);
         if (ftruncate(fd, JOURNAL_HEADER_SIZE) != 0 || !pwrite_all(fd, (const char*)h, sizeof h, 0))
            fail();
         written = 0;
         dirty = true;
         break;
      }
      case OP_APPEND:
         if (failed || fd < 0)
            break;
         if (!pwrite_all(fd, o.data.data(), o.data.size(), JOURNAL_HEADER_SIZE + written)) {
            fail();
            break;
         }
         written += (long long)o.data.size();
         dirty = true;
         break;
      case OP_TRUNCATE:
         // Also after a failure: what stays in the file is then still the
         // start of the first buffer.
         if (fd < 0 || o.value >= written)
            break;
         written = o.value;
         if (ftruncate(fd, JOURNAL_HEADER_SIZE + written) != 0)
            fail();
         dirty = true;
         break;
      case OP_END:
         break;
   }
}

void sync_if_due(void)
{
   auto now = std::chrono::steady_clock::now();
   if (!dirty || fd < 0 || now - last_sync < std::chrono::seconds(1))
      return;
   if (fdatasync(fd) != 0)
      fail();
   dirty = false;
   last_sync = now;
}

// Takes what is queued, a tick's worth at a time; syncs about once a second
// while something written is not synced yet; sleeps when all is synced.
void writer_main(void)
{
   std::unique_lock<std::mutex> l(q.lock);
   for (;;) {
      if (q.ops.empty() && !(dirty && fd >= 0)) {
         q.asleep = true;
         q.wake.wait(l, [] { return !q.ops.empty(); });
         q.asleep = false;
      } else {
         q.wake.wait_for(l, TICK, [] { return q.hurry > 0 && !q.ops.empty(); });
      }
      std::deque<op> batch;
      batch.swap(q.ops);
      q.bytes = 0;
      l.unlock();
      bool end = false;
      for (const op& o : batch) {
         end |= o.kind == OP_END;
         apply(o);
      }
      sync_if_due();
      l.lock();
      q.completed += batch.size();
      q.done.notify_all();
      if (end)
         return;
   }
}

// Queues a change for the writer, which starts with the first one.
void push(op o)
{
   std::lock_guard<std::mutex> l(q.lock);
   if (!q.thread.joinable()) {
      // The writer takes no signals: they stay with the library's threads.
      sigset_t all, old;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &old);
      bool started = true;
      try {
         q.thread = std::thread(writer_main);
         pthread_setname_np(q.thread.native_handle(), "journal");
      } catch (const std::system_error&) {
         started = false;
      }
      pthread_sigmask(SIG_SETMASK, &old, NULL);
      if (!started) {
         fail();
         return;
      }
   }
   if (o.kind == OP_APPEND && q.bytes + o.data.size() > QUEUE_LIMIT) {
      fail();   // the disk has not kept up for many seconds
      return;
   }
   bool urgent = o.kind == OP_END;
   q.bytes += o.data.size();
   q.ops.push_back(std::move(o));
   q.submitted++;
   q.hurry += urgent;
   if (q.asleep || urgent)
      q.wake.notify_one();
}

// ---------------------------------------------------------------- recovery

struct left_journal {
   int fd;
   std::string path;
   long long start;
   long long bytes;   // whole samples after the header
};

// Opens a journal left in the folder and locks it. Gives false for a file
// that is not one to offer: locked (its program runs), not a regular file of
// this user, or not a journal of this version; deletes one that holds no
// recording (short header, no samples).
bool open_left(const std::string& file, left_journal* j)
{
   int f = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
   if (f < 0)
      return false;
   struct stat st;
   if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
       flock(f, LOCK_EX | LOCK_NB) != 0) {
      close(f);
      return false;
   }
   unsigned char h[JOURNAL_HEADER_SIZE];
   size_t got = pread_all(f, (char*)h, sizeof h, 0);
   long long start = 0;
   if (got == sizeof h && !read_header(h, &start)) {
      close(f);
      return false;
   }
   long long bytes = got == sizeof h ? (st.st_size - JOURNAL_HEADER_SIZE) & ~1LL : 0;
   if (bytes <= 0) {
      unlink(file.c_str());
      close(f);
      return false;
   }
   *j = {f, file, start, bytes};
   return true;
}

std::vector<left_journal> left_journals(void)
{
   std::vector<left_journal> found;
   const std::string& dir = folder_path();
   DIR* d = dir.empty() ? NULL : opendir(dir.c_str());
   if (!d)
      return found;
   while (struct dirent* e = readdir(d)) {
      size_t n = strlen(e->d_name);
      left_journal j;
      if (n > 8 && e->d_name[0] != '.' && strcmp(e->d_name + n - 8, ".journal") == 0 &&
          open_left(dir + "/" + e->d_name, &j))
         found.push_back(j);
   }
   closedir(d);
   std::sort(found.begin(), found.end(),
             [](const left_journal& a, const left_journal& b) { return a.start > b.start; });
   return found;
}

// Makes the recovered samples (the last got bytes of the first buffer) part
// of this program's journal: the first recovered file becomes it, a later
// one is copied behind it. When that fails the journal has failed, and the
// file left behind stays for the next start.
void take_over(left_journal& j, long long got)
{
   if (fd < 0 && !failed) {
      std::string name = new_name();
      if (rename(j.path.c_str(), name.c_str()) == 0) {
         fd = j.fd;
         path = name;
         written = got;
         journal_length = got;
         fresh = false;
         if (ftruncate(fd, JOURNAL_HEADER_SIZE + got) != 0)
            fail();
         return;
      }
   }
   if (!failed && (fd >= 0 || create_file(j.start)) &&
       pwrite_all(fd, buffer + buffer_size - got, (size_t)got, JOURNAL_HEADER_SIZE + written)) {
      written += got;
      journal_length += got;
      fresh = false;
      dirty = true;
      unlink(j.path.c_str());
   } else {
      fail();
   }
   close(j.fd);
}

void recover(left_journal& j)
{
   long long room = ((long long)INT_MAX - buffer_size) & ~1LL;
   long long n = std::min(j.bytes, room);
   char* grown = n > 0 ? (char*)realloc(buffer, (size_t)buffer_size + (size_t)n) : NULL;
   if (!grown) {
      nested_alert("Cannot recover the recording", "", "Not enough memory: it is kept for the next start", "Ok",
            NULL, 0, 0);
      close(j.fd);
      return;
   }
   buffer = grown;
   long long got = (long long)pread_all(j.fd, buffer + buffer_size, (size_t)n, JOURNAL_HEADER_SIZE) & ~1LL;
   buffer_size += (int)got;
   take_over(j, got);
}

}  // namespace

// ---------------------------------------------------------------- the interface

void journal_describe(char* out, int size, long long bytes, time_t start)
{
   long long sec = bytes / 22050;
   long long min = sec / 60;
   char date[32] = "?";
   struct tm t;
   if (localtime_r(&start, &t))
      strftime(date, sizeof date, "%Y-%m-%d %H:%M", &t);
   snprintf(out, (size_t)size, "%02lld:%02lld long, recorded %s", min, sec - 60 * min, date);
}

void journal_offer_recovery(void)
{
   std::vector<left_journal> left = left_journals();
   // The questions stand on the editor's white, not on an empty window.
   if (!left.empty() && screen) {
      scare_mouse();
      clear_to_color(screen, makecol(255, 255, 255));
      unscare_mouse();
   }
   for (left_journal& j : left) {
      char text[128];
      journal_describe(text, sizeof text, j.bytes, (time_t)j.start);
      // Esc is no answer: the journal stays, to be offered at the next
      // start, so that a stray key cannot throw an hour away.
      int answer = nested_alert3("Recover the unsaved recording?", NULL, text, "Recover", "Discard",
                                 NULL, 'r', 'd', 0);
      if (answer == 1) {
         recover(j);
      } else {
         if (answer == 2)
            unlink(j.path.c_str());
         close(j.fd);
      }
   }
   journal_warn();
}

void journal_append(const char* data, int n)
{
   if (n <= 0 || failed)
      return;
   if (fresh) {
      push({OP_RESTART, (long long)time(NULL), {}});
      fresh = false;
   }
   push({OP_APPEND, 0, std::vector<char>(data, data + n)});
   journal_length += n;
}

void journal_rollback(int size)
{
   long long keep = std::max(0LL, (long long)size - base);
   if (keep >= journal_length)
      return;
   journal_length = keep;
   push({OP_TRUNCATE, keep, {}});
}

void journal_new_generation(int size)
{
   base = size;
   fresh = true;
   if (journal_length == 0)
      return;
   journal_length = 0;
   push({OP_TRUNCATE, 0, {}});
}

void journal_warn(void)
{
   if (!failed || warned)
      return;
   warned = true;
   nested_alert("The recording is not protected", "", "Its journal cannot be written: a crash would lose it", "Ok",
         NULL, 0, 0);
}

void journal_wait(void)
{
   std::unique_lock<std::mutex> l(q.lock);
   q.hurry++;
   q.wake.notify_one();
   q.done.wait(l, [] { return q.completed == q.submitted; });
   q.hurry--;
}

void journal_end(void)
{
   if (q.thread.joinable()) {
      push({OP_END, 0, {}});
      q.thread.join();
   }
   if (fd >= 0) {
      unlink(path.c_str());
      close(fd);
   }
   fd = -1;
   path.clear();
   folder.clear();
   written = journal_length = base = 0;
   dirty = false;
   fresh = true;
   failed = false;
   warned = false;
   q.ops.clear();
   q.bytes = 0;
   q.submitted = q.completed = 0;
   q.hurry = 0;
   q.asleep = false;
}

bool journal_failed(void)
{
   return failed;
}

const char* journal_file(void)
{
   // The writer may be creating it: ask once the queue is written.
   journal_wait();
   return path.c_str();
}

const char* journal_folder(void)
{
   return folder_path().c_str();
}
