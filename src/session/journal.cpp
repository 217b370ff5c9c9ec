// The session journal (see journal.h, which also describes the file).
//
// Threads: the dialog loop's thread makes the records and queues them; the
// writer thread alone touches the folder and the file once it runs. Before it runs (the recovery
// at start-up) and after it has been joined (the normal end), the dialog
// loop's thread owns them.
#include "session/journal.h"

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

#include "screen/capture.h"
#include "screen/editor.h"
#include "screen/nested.h"
#include "screen/view_stretch.h"

namespace {

const char MAGIC[8] = {'Q', 'R', 'B', 'J', 'R', 'N', 'L', '\n'};
// Queued bytes beyond which the writer counts as fallen behind for good.
const size_t QUEUE_LIMIT = 16 << 20;
// While it has written recently, the writer looks at the queue this often
// rather than being woken for every block: at fast paces that saves a
// wake-up per block, and a kill loses at most this much more.
const std::chrono::milliseconds TICK(250);
// Queued blocks beyond which the writer is woken before its tick: input far
// faster than real time does not pile up in memory.
const size_t WAKE_BYTES = 1 << 20;

// A change at least this long is not copied for the writer: its record
// lends the writer the buffer's own bytes, and the change waits until they
// are written (a copy of a 2 GB Open would take 2 GB more for a moment).
const size_t LEND_FROM = 4 << 20;

enum op_kind { OP_RECORD, OP_RESTART, OP_COMPACT, OP_FORGET, OP_END };

// Bytes that a record borrows: written after its own bytes (its head).
struct lent {
   std::vector<char> head;
   const char* body = nullptr;
   size_t n = 0;
};

struct op {
   op_kind kind;
   long long value;          // OP_RESTART: start time; OP_FORGET: the old file's descriptor
   std::vector<char> data;   // OP_RECORD: a whole record; OP_COMPACT: all the records of a
                             // new file; OP_FORGET: the old file's name
   bool block = false;       // a recorded input block, which the queue limit counts
   std::vector<lent> parts = {};  // when not empty, what is written in place of data:
                                  // each part's head, then its body, which the pusher
                                  // keeps unchanged until the writer has carried it out
};

// The bytes that an OP_RECORD or OP_COMPACT puts in the file.
size_t op_size(const op& o)
{
   if (o.parts.empty())
      return o.data.size();
   size_t n = 0;
   for (const lent& p : o.parts)
      n += p.head.size() + p.n;
   return n;
}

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

// Why the journal failed; the first fault of the run is the one kept.
enum fault_kind { FAULT_NONE, FAULT_WRITE, FAULT_LINK, FAULT_OWNER, FAULT_OPEN };
std::atomic<int> fault{FAULT_NONE};

bool failed(void)
{
   return fault != FAULT_NONE;
}

// The journal has failed, for the reason why unless it had already.
void fail(int why = FAULT_WRITE)
{
   int none = FAULT_NONE;
   fault.compare_exchange_strong(none, why);
}

// The dialog loop's side.
bool warned = false;
long long sizes[2] = {0, 0};   // the buffers' sizes as the queued records leave them
long long queued_length = 0;   // bytes of records in the file once the queue is written
bool fresh = true;             // the next record makes the file first
bool nothing_to_lose = true;   // the last word, and no change since
CURSORS last_cursors;          // as the last cursor record gave them
bool cursors_queued = false;
bool cursors_pending = false;  // last_cursors are newer than the last cursor record
std::chrono::steady_clock::time_point cursors_pushed;   // when that record was queued
std::string folder;

// The folder and the file: the writer's once it runs.
int folder_fd = -1;            // the folder, once it has been found private
int fd = -1;
std::string path;
long long file_start = 0;      // the session's start, in its header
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
   if (memcmp(h, want, 8) != 0 || (*version != 1 && *version != JOURNAL_VERSION) ||
       memcmp(h + 12, want + 12, 12) != 0)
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

// What is wrong with a folder of status st for the user's journals:
// FAULT_NONE for a folder of the user's that nobody else can read or change.
int folder_fault(const struct stat& st)
{
   if (S_ISLNK(st.st_mode))
      return FAULT_LINK;
   if (!S_ISDIR(st.st_mode))
      return FAULT_WRITE;
   if (st.st_uid != geteuid())
      return FAULT_OWNER;
   if (st.st_mode & 077)
      return FAULT_OPEN;
   return FAULT_NONE;
}

// Opens the journals' folder into folder_fd. With create, makes it first
// (and the missing folders above it), 0700. A folder that is not private
// (a link, another user's, open to others) is left exactly as it is, and
// *why says what is wrong with it. *why is FAULT_WRITE when it cannot be
// made or opened; without create, FAULT_NONE then: a folder that is missing
// or cannot be had is the writer's to find out once it needs one.
bool open_folder(bool create, int* why)
{
   *why = FAULT_NONE;
   if (folder_fd >= 0)
      return true;
   const std::string& dir = folder_path();
   bool made = !dir.empty();
   for (size_t i = 1; made && create && i <= dir.size(); i++) {
      if (i < dir.size() && dir[i] != '/')
         continue;
      made = mkdir(dir.substr(0, i).c_str(), 0700) == 0 || errno == EEXIST;
   }
   // Whatever stands at the name, a link itself included, is looked at
   // through the descriptor that is then used: it cannot be swapped between.
   int at = made ? open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
   struct stat st;
   *why = at < 0 || fstat(at, &st) != 0 ? FAULT_WRITE : folder_fault(st);
   if (*why == FAULT_NONE) {
      folder_fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder_fd < 0)
         *why = FAULT_WRITE;
   }
   if (at >= 0)
      close(at);
   if (!create && *why == FAULT_WRITE)
      *why = FAULT_NONE;
   return folder_fd >= 0;
}

// A name for a new journal of this program; with k > 0 the k-th of the same
// second beside it.
std::string new_name(int k = 0)
{
   char name[64];
   if (k > 0)
      snprintf(name, sizeof name, "%ld-%lld-%d.journal", (long)getpid(), (long long)time(NULL), k);
   else
      snprintf(name, sizeof name, "%ld-%lld.journal", (long)getpid(), (long long)time(NULL));
   return name;
}

// Makes a locked journal in the folder that holds header h and then the
// bytes [from, from + n) of the file src (none when src is -1), and gives it
// the first free name of new_name(k) for k from first on. The file gets its
// name only once it is whole, so that no other program ever sees it half
// made. Gives the descriptor and sets *name, or -1.
int make_file(const unsigned char* h, int src, long long from, long long n, int first, std::string* name)
{
   int f = openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
   bool anonymous = f >= 0;
   std::string n0 = new_name(first);
   if (!anonymous)  // a file system without unnamed files
      f = openat(folder_fd, n0.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
   if (f < 0)
      return -1;
   // 0600 whatever the umask left of it.
   bool ok = fchmod(f, 0600) == 0 && flock(f, LOCK_EX | LOCK_NB) == 0 &&
             pwrite_all(f, (const char*)h, JOURNAL_HEADER_SIZE, 0);
   std::vector<char> chunk(src >= 0 && n > 0 ? 1 << 20 : 0);
   for (long long done = 0; ok && done < n;) {
      size_t want = (size_t)std::min<long long>((long long)chunk.size(), n - done);
      ok = pread_all(src, chunk.data(), want, (off_t)(from + done)) == want &&
           pwrite_all(f, chunk.data(), want, (off_t)(JOURNAL_HEADER_SIZE + done));
      done += (long long)want;
   }
   if (ok && n > 0)
      ok = fdatasync(f) == 0;
   *name = n0;
   if (ok && anonymous) {
      char proc[64];
      snprintf(proc, sizeof proc, "/proc/self/fd/%d", f);
      ok = false;
      for (int k = first; k < first + 100; k++) {
         *name = new_name(k);
         if (linkat(AT_FDCWD, proc, folder_fd, name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
            ok = true;
            break;
         }
         if (errno != EEXIST)
            break;
      }
   }
   if (!ok) {
      if (!anonymous)
         unlinkat(folder_fd, n0.c_str(), 0);
      close(f);
      return -1;
   }
   return f;
}

// Creates this program's journal with an empty recording that started at
// start, locked; the folder is made first when it is missing.
bool create_file(long long start)
{
   int why;
   if (!open_folder(true, &why)) {
      fail(why);
      return false;
   }
   unsigned char h[JOURNAL_HEADER_SIZE];
   make_header(h, start);
   std::string name;
   int f = make_file(h, -1, 0, 0, 0, &name);
   if (f < 0)
      return false;
   fd = f;
   path = folder_path() + "/" + name;
   file_start = start;
   written = 0;
   dirty = true;
   return true;
}

// Puts the records of a new file in the place of the journal, which holds
// the same buffers in more records: the new one is made whole and durable
// before the old one goes. When it cannot be made, the old one goes on.
// Writes what o puts in a file at offset; false on any failure.
bool pwrite_op(int f, const op& o, off_t offset)
{
   if (o.parts.empty())
      return pwrite_all(f, o.data.data(), o.data.size(), offset);
   for (const lent& p : o.parts) {
      if (!pwrite_all(f, p.head.data(), p.head.size(), offset) ||
          !pwrite_all(f, p.body, p.n, offset + (off_t)p.head.size()))
         return false;
      offset += (off_t)(p.head.size() + p.n);
   }
   return true;
}

void compact(const op& records)
{
   unsigned char h[JOURNAL_HEADER_SIZE];
   make_header(h, file_start);
   std::string name;
   int f = make_file(h, -1, 0, 0, 1, &name);
   if (f < 0)
      return;
   if (!pwrite_op(f, records, JOURNAL_HEADER_SIZE) || fdatasync(f) != 0) {
      unlinkat(folder_fd, name.c_str(), 0);
      close(f);
      return;
   }
   unlinkat(folder_fd, path.substr(path.rfind('/') + 1).c_str(), 0);
   close(fd);
   fd = f;
   path = folder_path() + "/" + name;
   written = (long long)op_size(records);
   dirty = false;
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
         if (fd < 0 && !failed() && !create_file(o.value))
            fail();
         break;
      case OP_RECORD:
         if (failed() || fd < 0)
            break;
         if (!pwrite_op(fd, o, JOURNAL_HEADER_SIZE + written)) {
            fail();
            break;
         }
         written += (long long)op_size(o);
         dirty = true;
         break;
      case OP_COMPACT:
         if (!failed() && fd >= 0)
            compact(o);
         break;
      case OP_FORGET:
         // A recovered journal goes once what it held is safe in this one.
         sync_now();
         if (!failed() && fd >= 0)
            unlinkat(folder_fd, std::string(o.data.begin(), o.data.end()).c_str(), 0);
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
         q.wake.wait_for(l, TICK, [] { return (q.hurry > 0 && !q.ops.empty()) || q.bytes >= WAKE_BYTES; });
      }
      std::deque<op> batch;
      batch.swap(q.ops);
      q.bytes = 0;
      l.unlock();
      bool end = false;
      for (const op& o : batch) {
         end |= o.kind == OP_END;
         apply(o);
         // Counted one by one: a change that lent its bytes goes on as soon
         // as they are written, not after the sync below.
         if (!o.parts.empty()) {
            std::lock_guard<std::mutex> g(q.lock);
            q.completed++;
            q.done.notify_all();
         }
      }
      sync_if_due();
      l.lock();
      for (const op& o : batch)
         q.completed += o.parts.empty();
      q.done.notify_all();
      if (end)
         return;
   }
}

// Queues a change for the writer, which starts with the first one; returns
// its number in the queue (0 when it was not queued).
unsigned long long push(op o)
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
         return 0;
      }
   }
   if (o.block && q.bytes + o.data.size() > QUEUE_LIMIT) {
      fail();   // the disk has not kept up for many seconds
      return 0;
   }
   bool urgent = o.kind == OP_END;
   size_t before = q.bytes;
   if (o.block)
      q.bytes += o.data.size();
   q.ops.push_back(std::move(o));
   q.submitted++;
   q.hurry += urgent;
   bool piled = before < WAKE_BYTES && q.bytes >= WAKE_BYTES;
   if (q.asleep || urgent || piled)
      q.wake.notify_one();
   return q.submitted;
}

// Waits until the writer has carried out the op numbered ticket (and all
// before it); at once for 0.
void wait_for(unsigned long long ticket)
{
   if (ticket == 0)
      return;
   std::unique_lock<std::mutex> l(q.lock);
   q.hurry++;
   q.wake.notify_one();
   q.done.wait(l, [ticket] { return q.completed >= ticket; });
   q.hurry--;
}

// ---------------------------------------------------------------- recovery

struct left_journal {
   int fd;
   std::string name;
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
      } else if (kind == JOURNAL_CURSORS && (len == JOURNAL_CURSORS_SIZE || len == JOURNAL_SLIDERS_SIZE) &&
                 len <= body) {
         // The cursors and stretches are held to the buffers when they are
         // put back.
         const unsigned char* u = (const unsigned char*)data;
         CURSORS& c = j->cursors;
         memset(&c, 0, sizeof c);
         for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
            (&c.pos[0][0])[k] = std::clamp((int)get_u32(u + 4 * k), 0, (int)SLIDER_MAX);
         if (len == JOURNAL_CURSORS_SIZE) {
            for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
               (&c.sample[0][0])[k] = get_u32(u + 24 + 4 * k);
            for (int k = 0; k < HISTORY_BUFFERS * 2; k++)
               (&c.shown[0][0])[k] = get_u32(u + 48 + 4 * k);
            for (int k = 0; k < HISTORY_BUFFERS; k++)
               c.length[k] = get_u32(u + 64 + 4 * k);
            c.exact = 1;
         }
         j->has_cursors = true;
      } else if (kind == JOURNAL_SAVED && len == 0) {
         *saved = true;
      } else {
         return;
      }
      at += JOURNAL_RECORD_HEAD + len;
   }
}

// What a file left in the folder turned out to be.
enum left_kind { LEFT_OFFER, LEFT_SKIP, LEFT_UNREADABLE };

// Opens a journal left in the folder, locks it, reads it and makes it
// private (0600) when it is one to offer. LEFT_SKIP for a file that is none
// of the user's business: locked (its program runs), not a regular file of
// this user, one that holds nothing to lose (an empty or torn header of this
// program's, nothing in either buffer, saved after its last change), which
// is deleted, or one too large to be read now (said, and kept).
// LEFT_UNREADABLE for a file whose header is not a journal's of a version
// this program reads: it is left as it was.
left_kind open_left(const char* name, left_journal* j)
{
   int f = openat(folder_fd, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
   if (f < 0)
      return LEFT_SKIP;
   struct stat st;
   if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
       flock(f, LOCK_EX | LOCK_NB) != 0) {
      close(f);
      return LEFT_SKIP;
   }
   unsigned char h[JOURNAL_HEADER_SIZE], want[JOURNAL_HEADER_SIZE];
   size_t got = pread_all(f, (char*)h, sizeof h, 0);
   make_header(want, 0);
   long long start = 0;
   int version = 0;
   // A torn header is this program's when what there is of it is: the
   // version field may be either that this program reads.
   bool ours = got == sizeof h ? read_header(h, &version, &start)
                               : memcmp(h, want, std::min<size_t>(got, 8)) == 0 &&
                                    (got < 12 || get_u32(h + 8) == 1 || get_u32(h + 8) == JOURNAL_VERSION) &&
                                    (got <= 12 || memcmp(h + 12, want + 12, std::min<size_t>(got, 24) - 12) == 0);
   if (!ours) {
      close(f);
      return LEFT_UNREADABLE;
   }
   j->fd = f;
   j->name = name;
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
      return LEFT_SKIP;
   }
   if (saved || (j->held[0].empty() && j->held[1].empty())) {
      unlinkat(folder_fd, name, 0);
      close(f);
      return LEFT_SKIP;
   }
   if ((st.st_mode & 07777) != 0600)
      fchmod(f, 0600);
   return LEFT_OFFER;
}

// The journals to offer, newest first, and the names of those that could
// not be read. A folder that is not private is not read: the journal has
// failed then, for that reason.
std::vector<left_journal> left_journals(std::vector<std::string>* unreadable)
{
   std::vector<left_journal> found;
   int why;
   if (!open_folder(false, &why)) {
      if (why != FAULT_NONE)
         fail(why);
      return found;
   }
   int listed = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   DIR* d = listed >= 0 ? fdopendir(listed) : NULL;
   if (!d) {
      if (listed >= 0)
         close(listed);
      return found;
   }
   while (struct dirent* e = readdir(d)) {
      size_t n = strlen(e->d_name);
      if (n <= 8 || e->d_name[0] == '.' || strcmp(e->d_name + n - 8, ".journal") != 0)
         continue;
      left_journal j;
      left_kind k = open_left(e->d_name, &j);
      if (k == LEFT_OFFER)
         found.push_back(std::move(j));
      else if (k == LEFT_UNREADABLE)
         unreadable->push_back(e->d_name);
   }
   closedir(d);
   std::sort(found.begin(), found.end(),
             [](const left_journal& a, const left_journal& b) { return a.start > b.start; });
   std::sort(unreadable->begin(), unreadable->end());
   return found;
}

// The one alert that names the journals that could not be read.
void tell_unreadable(const std::vector<std::string>& names)
{
   if (names.empty())
      return;
   std::string title, where;
   if (names.size() == 1) {
      title = "A journal could not be read";
      where = "Left as it was: " + folder_path() + "/" + names[0];
   } else {
      title = std::to_string(names.size()) + " journals could not be read";
      where = "All left in " + folder_path() + ":";
      // As many names as a line of the window holds, then how many more.
      const size_t LINE = 96;
      for (size_t i = 0; i < names.size(); i++) {
         std::string more = " and " + std::to_string(names.size() - i) + " more";
         bool last = i + 1 == names.size();
         if (where.size() + 2 + names[i].size() + (last ? 0 : more.size()) > LINE) {
            where += more;
            break;
         }
         where += (i ? ", " : " ") + names[i];
      }
   }
   nested_alert(title.c_str(), "", where.c_str(), "Ok", NULL, 0, 0);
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

// Appends one record to r.
void add_record(std::vector<char>& r, int kind, int which, int at, int removed, const char* data, int n)
{
   put_record_head(r, kind, which, at, removed, n);
   if (n > 0)
      r.insert(r.end(), data, data + n);
}

void add_cursors(std::vector<char>& r)
{
   unsigned char data[JOURNAL_CURSORS_SIZE];
   const CURSORS& c = last_cursors;
   // Sliders alone make the shorter record, which says just that.
   int size = c.exact ? JOURNAL_CURSORS_SIZE : JOURNAL_SLIDERS_SIZE;
   for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++) {
      put_u32(data + 4 * k, (unsigned int)(&c.pos[0][0])[k]);
      put_u32(data + 24 + 4 * k, (&c.sample[0][0])[k]);
   }
   for (int k = 0; k < HISTORY_BUFFERS * 2; k++)
      put_u32(data + 48 + 4 * k, (&c.shown[0][0])[k]);
   for (int k = 0; k < HISTORY_BUFFERS; k++)
      put_u32(data + 64 + 4 * k, c.length[k]);
   add_record(r, JOURNAL_CURSORS, 0, 0, 0, (const char*)data, size);
}

// Queues one record, making the file first when this is the first; the
// cursors as they stand then go with it.
void push_record(int kind, int which, int at, int removed, const char* data, int n, bool block)
{
   if (fresh) {
      push({OP_RESTART, (long long)time(NULL), {}});
      fresh = false;
      queued_length = 0;
      if (cursors_queued)
         push_cursors();
   } else if (cursors_pending) {
      push_cursors();   // the cursors as they stood before the change
   }
   op o{OP_RECORD, 0, {}, block};
   if (!block && (size_t)n >= LEND_FROM) {
      lent p;
      put_record_head(p.head, kind, which, at, removed, n);
      p.body = data, p.n = (size_t)n;
      o.parts.push_back(std::move(p));
      queued_length += (long long)op_size(o);
      wait_for(push(std::move(o)));
      return;
   }
   o.data.reserve(JOURNAL_RECORD_HEAD + (size_t)n);
   add_record(o.data, kind, which, at, removed, data, n);
   queued_length += (long long)o.data.size();
   push(std::move(o));
}

void push_cursors(void)
{
   cursors_pending = false;
   cursors_pushed = std::chrono::steady_clock::now();
   op o{OP_RECORD, 0, {}};
   add_cursors(o.data);
   queued_length += (long long)o.data.size();
   push(std::move(o));
}

// When the journal holds much more than the buffers (every paste, every
// undo of a delete adds to it), it is written anew: both buffers, the
// cursors and whether anything is unsaved.
void compact_if_due(void)
{
   if (queued_length <= 2 * (sizes[0] + sizes[1]) + journal_compact_slack)
      return;
   op o{OP_COMPACT, 0, {}};
   char* data[2] = {buffer, second_buffer};
   // Large buffers are lent, as a large change is.
   bool lend = (size_t)(sizes[0] + sizes[1]) >= LEND_FROM;
   for (int w = 0; w < 2; w++) {
      if (sizes[w] <= 0)
         continue;
      if (lend) {
         lent p;
         put_record_head(p.head, JOURNAL_CHANGE, w, 0, 0, (int)sizes[w]);
         p.body = data[w], p.n = (size_t)sizes[w];
         o.parts.push_back(std::move(p));
      } else {
         add_record(o.data, JOURNAL_CHANGE, w, 0, 0, data[w], (int)sizes[w]);
      }
   }
   std::vector<char>& tail = lend ? o.parts.emplace_back().head : o.data;
   if (cursors_queued)
      add_cursors(tail);
   cursors_pending = false;
   if (nothing_to_lose)
      add_record(tail, JOURNAL_SAVED, 0, 0, 0, NULL, 0);
   queued_length = (long long)op_size(o);
   unsigned long long ticket = push(std::move(o));
   if (lend)
      wait_for(ticket);
}

// Keeps what the buffers could not take of j (of buffer w the bytes from
// taken[w] on) in a journal of its own, to be offered at the next start.
bool keep_rest(const left_journal& j, const long long taken[2])
{
   unsigned char h[JOURNAL_HEADER_SIZE];
   make_header(h, j.start);
   std::string name;
   int f = make_file(h, -1, 0, 0, 1, &name);
   if (f < 0)
      return false;
   std::vector<char> records;
   for (int w = 0; w < 2; w++) {
      long long n = (long long)j.held[w].size() - taken[w];
      if (n > 0) {
         put_record_head(records, JOURNAL_CHANGE, w, 0, 0, (int)n);
         records.insert(records.end(), j.held[w].begin() + taken[w], j.held[w].end());
      }
   }
   bool ok = pwrite_all(f, records.data(), records.size(), JOURNAL_HEADER_SIZE) && fdatasync(f) == 0;
   if (!ok)
      unlinkat(folder_fd, name.c_str(), 0);
   close(f);
   return ok;
}

// Recover: appends what the journal held to the buffers, as far as they
// have room (journal_buffer_cap), as one command of the history, and
// journals it anew; the old file goes once that is written. What does not
// fit is kept in a journal of its own for the next start, and said.
void recover(left_journal& j)
{
   char** data[2] = {&buffer, &second_buffer};
   int* size[2] = {&buffer_size, &second_buffer_size};
   int old[2] = {buffer_size, second_buffer_size};
   long long take[2], all = 0, taken = 0;
   for (int w = 0; w < 2; w++) {
      long long room = std::max(0LL, (journal_buffer_cap - old[w]) & ~1LL);
      take[w] = std::min((long long)j.held[w].size(), room);
      all += (long long)j.held[w].size();
      taken += take[w];
   }
   if (taken == 0) {
      nested_alert("Cannot recover the recording", "", "The buffer is full: it is kept for the next start", "Ok",
                   NULL, 0, 0);
      close(j.fd);
      return;
   }
   bool fits = true;
   for (int w = 0; w < 2; w++) {
      char* grown = take[w] ? (char*)realloc(*data[w], (size_t)old[w] + (size_t)take[w]) : NULL;
      if (grown)
         *data[w] = grown;   // the old size still stands: nothing is lost
      else if (take[w])
         fits = false;
   }
   if (!fits) {
      no_memory_to_recover();
      close(j.fd);
      return;
   }
   bool kept = taken == all || keep_rest(j, take);
   bool both_empty = old[0] == 0 && old[1] == 0;
   CURSORS c;
   editor_cursors(&c);
   bool stepped = false;
   for (int w = 0; w < 2; w++) {
      if (take[w] == 0)
         continue;
      memcpy(*data[w] + old[w], j.held[w].data(), (size_t)take[w]);
      *size[w] = old[w] + (int)take[w];
      history_appended(w, old[w], &c, stepped);
      stepped = true;
      journal_change(w, old[w], 0, *data[w] + old[w], (int)take[w]);
   }
   // The views' places go back once the buffers hold what they point into.
   if (both_empty && j.has_cursors) {
      set_editor_cursors(&j.cursors);
      editor_cursors(&c);
   }
   journal_cursors(&c);
   if (taken < all) {
      // More than the buffers hold: the rest is in a journal of its own
      // (or, when that cannot be made, the whole file stays).
      char rest[128];
      journal_describe(rest, sizeof rest, kept ? all - taken : all, (time_t)j.start);
      std::string text = std::string(kept ? "The rest, " : "All of it, ") + rest + ", is kept for the next start";
      nested_alert("The buffer holds only part of the recording", "", text.c_str(), "Ok", NULL, 0, 0);
   }
   if (!kept) {
      close(j.fd);
      return;
   }
   push({OP_FORGET, j.fd, std::vector<char>(j.name.begin(), j.name.end())});
}

}  // namespace

long long journal_buffer_cap = INT_MAX & ~1LL;
long long journal_compact_slack = 64 << 20;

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
   std::vector<std::string> unreadable;
   std::vector<left_journal> left = left_journals(&unreadable);
   // The boxes stand on the editor's white, not on an empty window.
   if ((!left.empty() || !unreadable.empty() || failed()) && screen) {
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
            unlinkat(folder_fd, j.name.c_str(), 0);
         close(j.fd);
      }
   }
   tell_unreadable(unreadable);
   journal_warn();
}

void journal_append(const char* data, int n)
{
   if (n <= 0 || failed())
      return;
   push_record(JOURNAL_CHANGE, 0, (int)sizes[0], 0, data, n, true);
   sizes[0] += n;
   nothing_to_lose = false;
}

void journal_rollback(int size)
{
   if (size >= sizes[0] || failed())
      return;
   push_record(JOURNAL_CHANGE, 0, size, (int)(sizes[0] - size), NULL, 0, false);
   sizes[0] = size;
}

void journal_change(int which, int at, int removed, const char* data, int n)
{
   if (failed())
      return;
   push_record(JOURNAL_CHANGE, which, at, removed, data, n, false);
   sizes[which] += n - removed;
   nothing_to_lose = false;
   compact_if_due();
}

void journal_cursors(const CURSORS* c)
{
   if (!cursors_queued || memcmp(c, &last_cursors, sizeof *c) != 0) {
      last_cursors = *c;
      cursors_queued = true;
      cursors_pending = true;
   }
   // Cursors alone make no file: they go with the first change. Cursors
   // that keep moving (a view playing) go at most once a second, and
   // before any change.
   if (cursors_pending && !fresh && !failed() &&
       std::chrono::steady_clock::now() - cursors_pushed >= std::chrono::seconds(1))
      push_cursors();
}

void journal_nothing_to_lose(bool nothing)
{
   if (nothing && !nothing_to_lose && !fresh && !failed())
      push_record(JOURNAL_SAVED, 0, 0, 0, NULL, 0, false);
   nothing_to_lose = nothing;
}

void journal_warn(void)
{
   if (!failed() || warned)
      return;
   warned = true;
   std::string why;
   switch (fault) {
      case FAULT_LINK: why = "Its folder is a symbolic link: "; break;
      case FAULT_OWNER: why = "Its folder belongs to another user: "; break;
      case FAULT_OPEN: why = "Its folder is open to others (not 0700): "; break;
      default: why = "Its journal cannot be written: a crash would lose it"; break;
   }
   if (fault != FAULT_WRITE)
      why += folder_path();
   nested_alert("The recording is not protected", "", why.c_str(), "Ok", NULL, 0, 0);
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
      if (nothing_to_lose || failed())
         unlink(path.c_str());
      close(fd);
   }
   if (folder_fd >= 0)
      close(folder_fd);
   fd = folder_fd = -1;
   path.clear();
   folder.clear();
   written = 0;
   sizes[0] = sizes[1] = 0;
   queued_length = file_start = 0;
   dirty = false;
   last_sync = {};
   fresh = true;
   nothing_to_lose = true;
   cursors_queued = cursors_pending = false;
   cursors_pushed = {};
   fault = FAULT_NONE;
   warned = false;
   q.ops.clear();
   q.bytes = 0;
   q.submitted = q.completed = 0;
   q.hurry = 0;
   q.asleep = false;
}

bool journal_failed(void)
{
   return failed();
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
