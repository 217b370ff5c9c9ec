// The session journal (see journal.h, which also describes the file).
//
// Threads: the dialog loop's thread makes the records and queues them; the
// writer thread alone touches the file once it runs. Before it runs (the
// recovery at start-up) and after it has been joined (the end), the dialog
// loop's thread owns the file state.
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
#include "editor.h"
#include "nested.h"

namespace {

const char MAGIC[8] = {'Q', 'R', 'B', 'J', 'R', 'N', 'L', '\n'};
// Queued bytes beyond which the writer counts as fallen behind for good.
const size_t QUEUE_LIMIT = 16 << 20;
// While it has written recently, the writer looks at the queue this often
// rather than being woken for every block: at fast paces that saves a
// wake-up per block, and a kill loses at most this much more.
const std::chrono::milliseconds TICK(100);

enum op_kind { OP_RECORD, OP_RESTART, OP_FORGET, OP_END };

struct op {
   op_kind kind;
   long long value;          // OP_RESTART: start time; OP_FORGET: the old file's descriptor
   std::vector<char> data;   // OP_RECORD: a whole record; OP_FORGET: the old file's path
   bool block = false;       // a recorded input block, which the queue limit counts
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
   size_t bytes = 0;      // of recorded input blocks
   unsigned long long submitted = 0, completed = 0;
   bool asleep = false;   // the writer waits with nothing to write or sync
   int hurry = 0;         // callers that wait for the queue (journal_wait, the end)
   std::thread thread;
};
writer_queue& q = *new writer_queue;
std::atomic<bool> failed{false};

// The dialog loop's side.
bool warned = false;
long long sizes[2] = {0, 0};   // the buffers' sizes as the queued records leave them
bool fresh = true;             // the next record makes the file first
bool nothing_to_lose = true;   // the last word, and no change since
CURSORS last_cursors;          // as the last cursor record gave them
bool cursors_queued = false;
std::string folder;

// The file: the writer's once it runs.
int fd = -1;
std::string path;
long long written = 0;         // bytes of records in the file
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

// Whether h is the header of a journal this program can read: its version
// and start. Version 1 differs from 2 in its version field alone.
bool read_header(const unsigned char* h, int* version, long long* start)
{
   unsigned char want[JOURNAL_HEADER_SIZE];
   make_header(want, 0);
   *version = (int)get_u32(h + 8);
   if (memcmp(h, want, 8) != 0 || (*version != 1 && *version != JOURNAL_VERSION) || memcmp(h + 12, want + 12, 12) != 0)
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

void sync_now(void)
{
   if (fd >= 0 && dirty && fdatasync(fd) != 0)
      fail();
   dirty = false;
   last_sync = std::chrono::steady_clock::now();
}

// Carries out one queued change on the file.
void apply(const op& o)
{
   switch (o.kind) {
      case OP_RESTART:
         if (fd < 0 && !failed && !create_file(o.value))
            fail();
         break;
      case OP_RECORD:
         if (failed || fd < 0)
            break;
         if (!pwrite_all(fd, o.data.data(), o.data.size(), JOURNAL_HEADER_SIZE + written)) {
            fail();
            break;
         }
         written += (long long)o.data.size();
         dirty = true;
         break;
      case OP_FORGET:
         // A recovered journal goes once what it held is safe in this one.
         sync_now();
         if (!failed && fd >= 0)
            unlink(std::string(o.data.begin(), o.data.end()).c_str());
         close((int)o.value);
         break;
      case OP_END:
         sync_now();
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
   if (o.block && q.bytes + o.data.size() > QUEUE_LIMIT) {
      fail();   // the disk has not kept up for many seconds
      return;
   }
   bool urgent = o.kind == OP_END;
   if (o.block)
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
   std::vector<char> held[2];   // what it holds of each buffer
   CURSORS cursors;
   bool has_cursors;
};

void no_memory_to_recover(void)
{
   nested_alert("Cannot recover the recording", "", "Not enough memory: it is kept for the next start", "Ok", NULL,
                0, 0);
}

// What a journal's bytes after the header give. Version 1: the first
// buffer's whole samples. Version 2: the records replayed (see journal.h);
// *saved tells whether the last change was followed by a saved record.
void replay(int version, const char* p, size_t n, left_journal* j, bool* saved)
{
   *saved = false;
   if (version == 1) {
      j->held[0].assign(p, p + (n & ~(size_t)1));
      return;
   }
   size_t at = 0;
   while (n - at >= JOURNAL_RECORD_HEAD) {
      const unsigned char* h = (const unsigned char*)p + at;
      unsigned int kind = get_u32(h), which = get_u32(h + 4), off = get_u32(h + 8);
      unsigned int removed = get_u32(h + 12), len = get_u32(h + 16);
      size_t body = n - at - JOURNAL_RECORD_HEAD;
      const char* data = p + at + JOURNAL_RECORD_HEAD;
      if (kind == JOURNAL_CHANGE && which < 2) {
         std::vector<char>& b = j->held[which];
         if (off > b.size() || removed > b.size() - off)
            return;
         if (len > body) {
            // Torn by the end of the file: a block at the end keeps what came.
            if (removed == 0 && off == b.size())
               b.insert(b.end(), data, data + (body & ~(size_t)1));
            return;
         }
         if ((size_t)len + (b.size() - removed) > INT_MAX)
            return;
         b.erase(b.begin() + off, b.begin() + off + removed);
         b.insert(b.begin() + off, data, data + len);
         *saved = false;
      } else if (kind == JOURNAL_CURSORS && len == sizeof(CURSORS) && len <= body) {
         for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
            (&j->cursors.pos[0][0])[k] = std::clamp((int)get_u32((const unsigned char*)data + 4 * k), 0, (int)SLIDER_MAX);
         j->has_cursors = true;
      } else if (kind == JOURNAL_SAVED && len == 0) {
         *saved = true;
      } else {
         return;
      }
      at += JOURNAL_RECORD_HEAD + len;
   }
}

// Opens a journal left in the folder, locks it and reads it. Gives false
// for a file that is not one to offer: locked (its program runs), not a
// regular file of this user, or not a journal of a version this program
// reads; deletes one that holds nothing to lose (short header, nothing in
// either buffer, or saved after its last change).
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
   int version = 0;
   if (got == sizeof h && !read_header(h, &version, &start)) {
      close(f);
      return false;
   }
   j->fd = f;
   j->path = file;
   j->start = start;
   j->has_cursors = false;
   bool saved = false;
   try {
      if (got == sizeof h && st.st_size > JOURNAL_HEADER_SIZE) {
         std::vector<char> body((size_t)(st.st_size - JOURNAL_HEADER_SIZE));
         body.resize(pread_all(f, body.data(), body.size(), JOURNAL_HEADER_SIZE));
         replay(version, body.data(), body.size(), j, &saved);
      }
   } catch (const std::bad_alloc&) {
      no_memory_to_recover();
      close(f);
      return false;
   }
   if (saved || (j->held[0].empty() && j->held[1].empty())) {
      unlink(file.c_str());
      close(f);
      return false;
   }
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
         found.push_back(std::move(j));
   }
   closedir(d);
   std::sort(found.begin(), found.end(),
             [](const left_journal& a, const left_journal& b) { return a.start > b.start; });
   return found;
}

void put_record_head(std::vector<char>& r, int kind, int which, int at, int removed, int n)
{
   unsigned char h[JOURNAL_RECORD_HEAD];
   put_u32(h, (unsigned int)kind);
   put_u32(h + 4, (unsigned int)which);
   put_u32(h + 8, (unsigned int)at);
   put_u32(h + 12, (unsigned int)removed);
   put_u32(h + 16, (unsigned int)n);
   r.insert(r.end(), h, h + sizeof h);
}

void push_cursors(void);

// Queues one record, making the file first when this is the first; the
// cursors as they stand then go with it.
void push_record(int kind, int which, int at, int removed, const char* data, int n, bool block)
{
   if (fresh) {
      push({OP_RESTART, (long long)time(NULL), {}});
      fresh = false;
      if (cursors_queued)
         push_cursors();
   }
   op o{OP_RECORD, 0, {}, block};
   o.data.reserve(JOURNAL_RECORD_HEAD + (size_t)n);
   put_record_head(o.data, kind, which, at, removed, n);
   if (n > 0)
      o.data.insert(o.data.end(), data, data + n);
   push(std::move(o));
}

void push_cursors(void)
{
   char data[sizeof(CURSORS)];
   for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
      put_u32((unsigned char*)data + 4 * k, (unsigned int)(&last_cursors.pos[0][0])[k]);
   push_record(JOURNAL_CURSORS, 0, 0, 0, data, (int)sizeof data, false);
}

// Recover: appends what the journal held to the buffers, as one command of
// the history, and journals it anew; the old file goes once that is written.
void recover(left_journal& j)
{
   char** data[2] = {&buffer, &second_buffer};
   int* size[2] = {&buffer_size, &second_buffer_size};
   int old[2] = {buffer_size, second_buffer_size};
   char* grown[2] = {NULL, NULL};
   bool fits = true;
   for (int w = 0; w < 2; w++) {
      size_t n = j.held[w].size();
      if (n == 0)
         continue;
      grown[w] = (size_t)old[w] + n <= INT_MAX ? (char*)realloc(*data[w], (size_t)old[w] + n) : NULL;
      if (grown[w])
         *data[w] = grown[w];   // the old size still stands: nothing is lost
      else
         fits = false;
   }
   if (!fits) {
      no_memory_to_recover();
      close(j.fd);
      return;
   }
   bool both_empty = old[0] == 0 && old[1] == 0;
   if (both_empty && j.has_cursors)
      set_editor_cursors(&j.cursors);
   CURSORS c;
   editor_cursors(&c);
   bool stepped = false;
   for (int w = 0; w < 2; w++) {
      int n = (int)j.held[w].size();
      if (n == 0)
         continue;
      memcpy(*data[w] + old[w], j.held[w].data(), (size_t)n);
      *size[w] = old[w] + n;
      history_appended(w, old[w], &c, stepped);
      stepped = true;
      journal_change(w, old[w], 0, *data[w] + old[w], n);
   }
   journal_cursors(&c);
   op forget{OP_FORGET, j.fd, std::vector<char>(j.path.begin(), j.path.end())};
   push(std::move(forget));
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
      journal_describe(text, sizeof text, (long long)(j.held[0].size() + j.held[1].size()), (time_t)j.start);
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
   push_record(JOURNAL_CHANGE, 0, (int)sizes[0], 0, data, n, true);
   sizes[0] += n;
   nothing_to_lose = false;
}

void journal_rollback(int size)
{
   if (size >= sizes[0] || failed)
      return;
   push_record(JOURNAL_CHANGE, 0, size, (int)(sizes[0] - size), NULL, 0, false);
   sizes[0] = size;
}

void journal_change(int which, int at, int removed, const char* data, int n)
{
   if (failed)
      return;
   push_record(JOURNAL_CHANGE, which, at, removed, data, n, false);
   sizes[which] += n - removed;
   nothing_to_lose = false;
}

void journal_cursors(const CURSORS* c)
{
   if (cursors_queued && memcmp(c, &last_cursors, sizeof *c) == 0)
      return;
   last_cursors = *c;
   cursors_queued = true;
   // Cursors alone make no file: they go with the first change.
   if (!fresh && !failed)
      push_cursors();
}

void journal_nothing_to_lose(bool nothing)
{
   if (nothing && !nothing_to_lose && !fresh && !failed)
      push_record(JOURNAL_SAVED, 0, 0, 0, NULL, 0, false);
   nothing_to_lose = nothing;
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
      // What would be lost stays for the next start to offer.
      if (nothing_to_lose || failed)
         unlink(path.c_str());
      close(fd);
   }
   fd = -1;
   path.clear();
   folder.clear();
   written = 0;
   sizes[0] = sizes[1] = 0;
   dirty = false;
   fresh = true;
   nothing_to_lose = true;
   cursors_queued = false;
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
