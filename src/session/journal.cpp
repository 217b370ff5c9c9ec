// The session journal of this run: the folder, the writer thread and its
// queue (see journal.h; the file is described in journal_file.h).
//
// Threads: the dialog loop's thread makes the records and queues them; the
// writer thread alone touches the folder and the file once it runs. Before it runs (the recovery
// at start-up) and after it has been joined (the normal end), the dialog
// loop's thread owns them.
#include "session/journal.h"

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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "session/buffers.h"
#include "session/journal_file.h"
#include "session/markers.h"
#include "sound/tell.h"

namespace {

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

// Why the journal failed; the first fault of the run is the one kept: its
// kind in the low byte and, for a FAULT_WRITE, the error above it (0 when
// the disk fell behind), so that both are read as one.
enum fault_kind { FAULT_NONE, FAULT_WRITE, FAULT_LINK, FAULT_OWNER, FAULT_OPEN };
std::atomic<int> fault{FAULT_NONE};

int fault_kind_now(void)
{
   return fault & 0xff;
}

bool failed(void)
{
   return fault != FAULT_NONE;
}

// The journal has failed, for the reason why (and the error err) unless it
// had already.
void fail(int why = FAULT_WRITE, int err = errno)
{
   int none = FAULT_NONE;
   fault.compare_exchange_strong(none, why | err << 8);
}

// The dialog loop's side.
bool warned = false;
long long sizes[2] = {0, 0};   // the buffers' sizes as the queued records leave them
long long queued_length = 0;   // bytes of records in the file once the queue is written
long long queued_records = 0;  // records in the file once the queue is written
bool fresh = true;             // the next record makes the file first
bool nothing_to_lose = true;   // the last word, and no change since
CURSORS last_cursors;          // as the last cursor record gave them
CURSORS pushed_cursors;        // in the last cursor record queued
bool cursors_queued = false;
bool cursors_pending = false;  // last_cursors are newer than the last cursor record
std::chrono::steady_clock::time_point cursors_pushed;   // when that record was queued
std::string folder;
journal_source source[2];      // the file whose sound each buffer begins with, held by reference
journal_source pending;        // what the next change that replaces a whole buffer puts in
int pending_which = -1;        // which buffer that is for; -1 for none

// The folder and the file: the writer's once it runs.
int folder_fd = -1;            // the folder, once it has been found private
int fd = -1;
std::string path;
long long file_start = 0;      // the session's start, in its header
long long written = 0;         // bytes of records in the file
bool dirty = false;            // changed since the last fdatasync
bool marked = false;           // the file's name says that it failed
std::chrono::steady_clock::time_point last_sync;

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

// Opens the journals' folder into folder_fd, making it first (and the
// missing folders above it), 0700. A folder that is not private (a link,
// another user's, open to others) is left exactly as it is, and *why says
// what is wrong with it. *why is FAULT_WRITE when it cannot be made or
// opened, with errno saying why.
bool open_folder(int* why)
{
   *why = FAULT_NONE;
   if (folder_fd >= 0)
      return true;
   const std::string& dir = folder_path();
   bool made = !dir.empty();
   for (size_t i = 1; made && i <= dir.size(); i++) {
      if (i < dir.size() && dir[i] != '/')
         continue;
      made = mkdir(dir.substr(0, i).c_str(), 0700) == 0 || errno == EEXIST;
   }
   // Whatever stands at the name, a link itself included, is looked at
   // through the descriptor that is then used: it cannot be swapped between.
   int at = made ? open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
   struct stat st;
   if (dir.empty())
      errno = ENOENT;   // no home to put it in
   *why = at < 0 || fstat(at, &st) != 0 ? FAULT_WRITE : folder_fault(st);
   if (*why == FAULT_WRITE && at >= 0)
      errno = ENOTDIR;   // something else stands at its name
   if (*why == FAULT_NONE) {
      folder_fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder_fd < 0)
         *why = FAULT_WRITE;
   }
   int err = errno;
   if (at >= 0)
      close(at);
   errno = err;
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
             journal_pwrite_all(f, (const char*)h, JOURNAL_HEADER_SIZE, 0);
   std::vector<char> chunk(src >= 0 && n > 0 ? 1 << 20 : 0);
   for (long long done = 0; ok && done < n;) {
      size_t want = (size_t)std::min<long long>((long long)chunk.size(), n - done);
      ok = journal_pread_all(src, chunk.data(), want, (off_t)(from + done)) == want &&
           journal_pwrite_all(f, chunk.data(), want, (off_t)(JOURNAL_HEADER_SIZE + done));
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
      int err = errno;   // the reason, for the user
      if (!anonymous)
         unlinkat(folder_fd, n0.c_str(), 0);
      close(f);
      errno = err;
      return -1;
   }
   return f;
}

// make_file of a journal of nothing but its header, for a recording that
// started at start: the descriptor, or -1.
int new_journal_file(long long start, int first, std::string* name)
{
   unsigned char h[JOURNAL_HEADER_SIZE];
   journal_make_header(h, start);
   return make_file(h, -1, 0, 0, first, name);
}

// Creates this program's journal with an empty recording that started at
// start, locked; the folder is made first when it is missing.
bool create_file(long long start)
{
   int why;
   if (!open_folder(&why)) {
      fail(why);
      return false;
   }
   std::string name;
   int f = new_journal_file(start, 0, &name);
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
      return journal_pwrite_all(f, o.data.data(), o.data.size(), offset);
   for (const lent& p : o.parts) {
      if (!journal_pwrite_all(f, p.head.data(), p.head.size(), offset) ||
          !journal_pwrite_all(f, p.body, p.n, offset + (off_t)p.head.size()))
         return false;
      offset += (off_t)(p.head.size() + p.n);
   }
   return true;
}

void compact(const op& records)
{
   std::string name;
   int f = new_journal_file(file_start, 1, &name);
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

// Renames the journal of a run whose journal failed so that the next start
// says that it may be incomplete: "<name>-incomplete.journal". Once; a
// rename that fails leaves the name as it was.
void mark_failed_file(void)
{
   if (marked || fd < 0 || !failed())
      return;
   marked = true;
   std::string name = path.substr(path.rfind('/') + 1);
   std::string stem = name.substr(0, name.size() - strlen(".journal"));
   std::string failed_name = stem + JOURNAL_INCOMPLETE;
   if (renameat(folder_fd, name.c_str(), folder_fd, failed_name.c_str()) == 0)
      path = folder_path() + "/" + failed_name;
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
      mark_failed_file();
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
         fail(FAULT_WRITE, EAGAIN);
         return 0;
      }
   }
   if (o.block && q.bytes + o.data.size() > QUEUE_LIMIT) {
      fail(FAULT_WRITE, 0);   // the disk has not kept up for many seconds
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

void push_cursors(void);

// Before a record: the file made first when this is the first; the cursors
// as they stand then go with it.
void before_record(void)
{
   if (fresh) {
      push({OP_RESTART, (long long)time(NULL), {}});
      fresh = false;
      queued_length = queued_records = 0;
      if (cursors_queued)
         push_cursors();
   } else if (cursors_pending) {
      push_cursors();   // the cursors as they stood before the change
   }
}

// Queues the record r, made whole.
void push_made(std::vector<char> r)
{
   before_record();
   queued_length += (long long)r.size();
   queued_records++;
   push({OP_RECORD, 0, std::move(r)});
}

// Queues one record.
void push_record(int kind, int which, int at, int removed, const char* data, int n, bool block)
{
   before_record();
   op o{OP_RECORD, 0, {}, block};
   if (!block && (size_t)n >= LEND_FROM) {
      lent p;
      journal_record_head(p.head, kind, which, at, removed, n);
      p.body = data, p.n = (size_t)n;
      o.parts.push_back(std::move(p));
      queued_length += (long long)op_size(o);
      queued_records++;
      wait_for(push(std::move(o)));
      return;
   }
   o.data.reserve(JOURNAL_RECORD_HEAD + (size_t)n);
   journal_add_record(o.data, kind, which, at, removed, data, n);
   queued_length += (long long)o.data.size();
   queued_records++;
   push(std::move(o));
}

void push_cursors(void)
{
   cursors_pending = false;
   cursors_pushed = std::chrono::steady_clock::now();
   pushed_cursors = last_cursors;
   op o{OP_RECORD, 0, {}};
   journal_add_cursors(o.data, last_cursors);
   queued_length += (long long)o.data.size();
   queued_records++;
   push(std::move(o));
}

// The bytes of buffer which as they are now.
const char* buffer_bytes(int which)
{
   return which == 0 ? buffer : second_buffer;
}

// Buffer which, whose start was held as a file, is journaled as its bytes
// from now on: all that it holds now (now bytes) in the place of the old
// size.
void push_whole_buffer(int which, int now)
{
   source[which] = journal_source{};
   push_record(JOURNAL_CHANGE, which, 0, (int)sizes[which], buffer_bytes(which), now, false);
}

// When the journal holds much more than the buffers (every paste, every
// undo of a delete adds to it), or many more records than it needs (small
// edits undone and redone), it is written anew: both buffers, the cursors
// and whether anything is unsaved.
void compact_if_due(void)
{
   if (queued_length <= 2 * (sizes[0] + sizes[1]) + journal_compact_slack &&
       queued_records <= journal_compact_records)
      return;
   op o{OP_COMPACT, 0, {}};
   char* data[2] = {buffer, second_buffer};
   // Large buffers are lent, as a large change is.
   bool lend = (size_t)(sizes[0] + sizes[1]) >= LEND_FROM;
   for (int w = 0; w < 2; w++) {
      if (sizes[w] <= 0)
         continue;
      // A buffer that begins with a file opened names it again, and holds
      // the bytes after it.
      int from = source[w].bytes;
      std::vector<char> named;
      if (from > 0)
         journal_add_source(named, w, 0, source[w]);
      int rest = (int)sizes[w] - from;
      if (lend) {
         lent p;
         p.head = std::move(named);
         if (rest > 0) {
            journal_record_head(p.head, JOURNAL_CHANGE, w, from, 0, rest);
            p.body = data[w] + from, p.n = (size_t)rest;
         }
         o.parts.push_back(std::move(p));
      } else {
         o.data.insert(o.data.end(), named.begin(), named.end());
         if (rest > 0)
            journal_add_record(o.data, JOURNAL_CHANGE, w, from, 0, data[w] + from, rest);
      }
   }
   std::vector<char>& tail = lend ? o.parts.emplace_back().head : o.data;
   for (int w = 0; w < 2; w++)
      if (buffer_marks[w].count > 0)
         journal_add_markers(tail, w, buffer_marks[w]);
   if (cursors_queued)
      journal_add_cursors(tail, last_cursors);
   cursors_pending = false;
   if (nothing_to_lose)
      journal_add_record(tail, JOURNAL_SAVED, 0, 0, 0, NULL, 0);
   queued_length = (long long)op_size(o);
   queued_records = 8;   // at most a file, a change and the markers of each buffer, the cursors and the saved mark
   unsigned long long ticket = push(std::move(o));
   if (lend)
      wait_for(ticket);
}

}  // namespace

long long journal_compact_slack = 64 << 20;
long long journal_compact_records = 10000;

// ---------------------------------------------------------------- the interface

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
   if (size < source[0].bytes)
      push_whole_buffer(0, size);
   else
      push_record(JOURNAL_CHANGE, 0, size, (int)(sizes[0] - size), NULL, 0, false);
   sizes[0] = size;
}

void journal_change(int which, int at, int removed, const char* data, int n)
{
   bool opened = pending_which == which && at == 0 && removed == sizes[which] && n == pending.bytes;
   pending_which = -1;
   if (failed())
      return;
   int from = source[which].bytes;
   if (opened) {
      source[which] = std::move(pending);
      std::vector<char> r;
      journal_add_source(r, which, removed, source[which]);
      push_made(std::move(r));
   } else if (from > 0 && at < from && !(at == 0 && removed >= from)) {
      push_whole_buffer(which, (int)sizes[which] + n - removed);   // the opened sound itself changed
   } else {
      if (from > 0 && at == 0)
         source[which] = journal_source{};   // all of it went
      push_record(JOURNAL_CHANGE, which, at, removed, data, n, false);
   }
   sizes[which] += n - removed;
   nothing_to_lose = false;
   compact_if_due();
}

void journal_source_next(int which, const journal_source* src)
{
   pending_which = src && src->bytes > 0 ? which : -1;
   pending = src ? *src : journal_source{};
}

void journal_source_overwritten(const char* path)
{
   for (int w = 0; w < 2; w++)
      if (source[w].bytes > 0 && source[w].path == path && !failed()) {
         push_whole_buffer(w, (int)sizes[w]);
         // Nothing new is unsaved: the journal still says so after it.
         if (nothing_to_lose)
            push_record(JOURNAL_SAVED, 0, 0, 0, NULL, 0, false);
      }
}

// Whether a and b differ at most in the views' Playback cursors (slider
// and sample alike).
static bool only_playback_moved(CURSORS a, CURSORS b)
{
   for (int v = 0; v < HISTORY_BUFFERS; v++) {
      a.pos[v][HISTORY_SLIDERS - 1] = b.pos[v][HISTORY_SLIDERS - 1];
      a.sample[v][HISTORY_SLIDERS - 1] = b.sample[v][HISTORY_SLIDERS - 1];
   }
   return memcmp(&a, &b, sizeof a) == 0;
}

void journal_markers(int which)
{
   if (failed())
      return;
   std::vector<char> r;
   journal_add_markers(r, which, buffer_marks[which]);
   push_record(JOURNAL_MARKERS, which, 0, 0, r.data() + JOURNAL_RECORD_HEAD, (int)(r.size() - JOURNAL_RECORD_HEAD),
               false);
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
   // that keep moving go at most once a second, and before any change; a
   // Playback cursor that moves alone (a view playing) waits for the next
   // change, or the end: it is no work of the user's.
   if (cursors_pending && !fresh && !failed() && !only_playback_moved(last_cursors, pushed_cursors) &&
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
   int kind = fault_kind_now();
   switch (kind) {
      case FAULT_LINK: why = "Its folder is a symbolic link: "; break;
      case FAULT_OWNER: why = "Its folder belongs to another user: "; break;
      case FAULT_OPEN: why = "Its folder is open to others (not 0700): "; break;
      default: why = "Its journal cannot be written: a crash would lose it"; break;
   }
   if (kind != FAULT_WRITE)
      why += folder_path();
   tell_alert("The recording is not protected", "", why.c_str());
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
   // Cursors moved within the last second (an edit just before the end)
   // go in before the writer stops.
   if (cursors_pending && !fresh && !failed())
      push_cursors();
   if (q.thread.joinable()) {
      push({OP_END, 0, {}});
      q.thread.join();
   }
   if (fd >= 0) {
      // What would be lost stays for the next start to offer; so does what
      // a journal that failed holds, which the next start says may be
      // incomplete.
      mark_failed_file();
      if (nothing_to_lose && !failed())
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
   queued_length = queued_records = file_start = 0;
   dirty = marked = false;
   last_sync = {};
   fresh = true;
   nothing_to_lose = true;
   cursors_queued = cursors_pending = false;
   cursors_pushed = {};
   source[0] = source[1] = pending = journal_source{};
   pending_which = -1;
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

int journal_open_folder(void)
{
   int why;
   if (!open_folder(&why)) {
      fail(why);
      return -1;
   }
   return folder_fd;
}

std::string journal_failure(void)
{
   int now = fault;
   switch (now & 0xff) {
      case FAULT_NONE: return "";
      case FAULT_LINK: return "its folder is a symbolic link";
      case FAULT_OWNER: return "its folder belongs to another user";
      case FAULT_OPEN: return "its folder is open to others (not 0700)";
   }
   int err = now >> 8;
   if (err == 0)
      return "the disk does not keep up";
   char text[128];
   return strerror_r(err, text, sizeof text);
}

bool journal_keep(long long start, const std::vector<char>& records)
{
   std::string name;
   int f = new_journal_file(start, 1, &name);
   if (f < 0)
      return false;
   bool ok = journal_pwrite_all(f, records.data(), records.size(), JOURNAL_HEADER_SIZE) && fdatasync(f) == 0;
   if (!ok)
      unlinkat(folder_fd, name.c_str(), 0);
   close(f);
   return ok;
}

void journal_forget(int f, const std::string& name)
{
   push({OP_FORGET, f, std::vector<char>(name.begin(), name.end())});
}
