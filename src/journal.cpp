// The crash journal (see journal.h, which also describes the file).
//
// Threads: the dialog loop's thread queues changes; the writer thread alone
// touches the folder and the file once it runs. Before it runs (the recovery
// at start-up) and after it has been joined (the normal end), the dialog
// loop's thread owns them.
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
long long journal_length = 0;  // bytes the journal holds once the queue is written
long long base = 0;            // bytes of the first buffer that precede the journal
bool fresh = true;             // the next append starts a new generation
std::string folder;

// The folder and the file: the writer's once it runs.
int folder_fd = -1;            // the folder, once it has been found private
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
   written = 0;
   dirty = true;
   return true;
}

// Carries out one queued change on the file.
void apply(const op& o)
{
   switch (o.kind) {
      case OP_RESTART: {
         if (fd < 0) {
            if (!failed() && !create_file(o.value))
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
         if (failed() || fd < 0)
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
   std::string name;
   long long start;
   long long bytes;   // whole samples after the header
};

// What a file left in the folder turned out to be.
enum left_kind { LEFT_OFFER, LEFT_SKIP, LEFT_UNREADABLE };

// Opens a journal left in the folder, locks it and makes it private (0600)
// when it is one to offer. LEFT_SKIP for a file that is none of the user's
// business: locked (its program runs), not a regular file of this user, or
// one that holds no recording (an empty or torn header of this program's,
// no samples), which is deleted. LEFT_UNREADABLE for a file whose header is
// not a journal's of this version: it is left as it was.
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
   bool ours = got == sizeof h ? read_header(h, &start) : memcmp(h, want, std::min<size_t>(got, 24)) == 0;
   if (!ours) {
      close(f);
      return LEFT_UNREADABLE;
   }
   long long bytes = got == sizeof h ? (st.st_size - JOURNAL_HEADER_SIZE) & ~1LL : 0;
   if (bytes <= 0) {
      unlinkat(folder_fd, name, 0);
      close(f);
      return LEFT_SKIP;
   }
   if ((st.st_mode & 07777) != 0600)
      fchmod(f, 0600);
   *j = {f, name, start, bytes};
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
         found.push_back(j);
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

// Keeps what the first buffer could not take of j (the samples from byte
// taken on) in a journal of its own, to be offered at the next start.
bool keep_rest(const left_journal& j, long long taken)
{
   unsigned char h[JOURNAL_HEADER_SIZE];
   make_header(h, j.start);
   std::string name;
   int f = make_file(h, j.fd, JOURNAL_HEADER_SIZE + taken, j.bytes - taken, 1, &name);
   if (f < 0)
      return false;
   close(f);
   return true;
}

// Makes the recovered samples (the last got bytes of the first buffer) part
// of this program's journal: the first recovered file becomes it, a later
// one is copied behind it. With whole false the file still holds samples
// that the buffer did not take, and stays as it is. When that fails the
// journal has failed, and the file left behind stays for the next start.
void take_over(left_journal& j, long long got, bool whole)
{
   if (whole && fd < 0 && !failed()) {
      std::string mine = new_name();
      if (renameat(folder_fd, j.name.c_str(), folder_fd, mine.c_str()) == 0) {
         fd = j.fd;
         path = folder_path() + "/" + mine;
         written = got;
         journal_length = got;
         fresh = false;
         if (ftruncate(fd, JOURNAL_HEADER_SIZE + got) != 0)
            fail();
         return;
      }
   }
   if (!failed() && (fd >= 0 || create_file(j.start)) &&
       pwrite_all(fd, buffer + buffer_size - got, (size_t)got, JOURNAL_HEADER_SIZE + written)) {
      written += got;
      journal_length += got;
      fresh = false;
      dirty = true;
      if (whole)
         unlinkat(folder_fd, j.name.c_str(), 0);
   } else {
      fail();
   }
   close(j.fd);
}

void recover(left_journal& j)
{
   long long room = (journal_buffer_cap - buffer_size) & ~1LL;
   long long n = std::min(j.bytes, room);
   if (n <= 0) {
      nested_alert("Cannot recover the recording", "", "The buffer is full: it is kept for the next start", "Ok",
            NULL, 0, 0);
      close(j.fd);
      return;
   }
   char* grown = (char*)realloc(buffer, (size_t)buffer_size + (size_t)n);
   if (!grown) {
      nested_alert("Cannot recover the recording", "", "Not enough memory: it is kept for the next start", "Ok",
            NULL, 0, 0);
      close(j.fd);
      return;
   }
   buffer = grown;
   long long got = (long long)pread_all(j.fd, buffer + buffer_size, (size_t)n, JOURNAL_HEADER_SIZE) & ~1LL;
   buffer_size += (int)got;
   if (got == j.bytes) {
      take_over(j, got, true);
      return;
   }
   // More than the buffer holds: the rest goes into a journal of its own
   // (or, when that cannot be made, the whole file stays).
   bool kept = got == n && keep_rest(j, got);
   take_over(j, got, kept);
   char rest[128];
   journal_describe(rest, sizeof rest, kept ? j.bytes - got : j.bytes, (time_t)j.start);
   std::string text = std::string(kept ? "The rest, " : "All of it, ") + rest + ", is kept for the next start";
   nested_alert("The buffer holds only part of the recording", "", text.c_str(), "Ok", NULL, 0, 0);
}

}  // namespace

long long journal_buffer_cap = INT_MAX & ~1LL;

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
      journal_describe(text, sizeof text, j.bytes, (time_t)j.start);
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
      unlink(path.c_str());
      close(fd);
   }
   if (folder_fd >= 0)
      close(folder_fd);
   fd = folder_fd = -1;
   path.clear();
   folder.clear();
   written = journal_length = base = 0;
   dirty = false;
   last_sync = {};
   fresh = true;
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
