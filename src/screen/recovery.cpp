// The recovery question at start-up (see recovery.h): the journals left in
// the folder read back, offered one by one, and what is recovered put in
// the buffers, the history, the views and this program's journal.
#include "screen/recovery.h"

#include <allegro.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "screen/editor_rows.h"
#include "screen/nested.h"
#include "screen/progress.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/journal.h"
#include "session/markers.h"
#include "session/journal_file.h"
#include "sound/sndhelp.h"
#include "sound/soundfile.h"
#include "sound/tell.h"

namespace {

// What became of a file that a journal holds a buffer's start as, by a
// look at its name (its bytes are read only for Recover).
enum source_state { SOURCE_NONE, SOURCE_THERE, SOURCE_GONE, SOURCE_CHANGED };

// A journal left in the folder, open and locked, and what it holds.
struct left_journal : journal_contents {
   int fd;
   std::string name;
   bool incomplete;   // its program could not write it to the end
   source_state state[2];
};

// Whether the file src is at its name still, of the size and time it had.
source_state look_at_source(const journal_source& src)
{
   if (src.bytes == 0)
      return SOURCE_NONE;
   struct stat st;
   if (stat(src.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return SOURCE_GONE;
   if ((long long)st.st_size != src.identity.size || (long long)st.st_mtim.tv_sec != src.identity.mtime_sec ||
       (long long)st.st_mtim.tv_nsec != src.identity.mtime_nsec)
      return SOURCE_CHANGED;
   return SOURCE_THERE;
}

// What a journal's question says of a file it held a buffer's start as
// that cannot come back: "" for one that can.
std::string source_word(const journal_source& src, source_state state)
{
   if (state == SOURCE_GONE)
      return naming_line("Without ", src.path, ": the file it had opened is gone", BOX_LINE_CHARS);
   if (state == SOURCE_CHANGED)
      return naming_line("Without ", src.path, ": the file it had opened has changed", BOX_LINE_CHARS);
   return "";
}

// The bytes Recover would give of j: what it holds and the files it names
// that are still there.
long long bytes_back(const left_journal& j)
{
   long long n = 0;
   for (int w = 0; w < 2; w++)
      n += (long long)j.held[w].size() + (j.state[w] == SOURCE_THERE ? j.source[w].bytes : 0);
   return n;
}

// The sound of the file src decoded as Open decodes it, in a heap block of
// src.bytes bytes, with Open's progress box; null when it cannot be read,
// holds other sound, or is no longer the file it was (its identity), and
// when the user cancels (*cancelled then).
char* read_source(const journal_source& src, bool* cancelled)
{
   const char* path = src.path.c_str();
   char* block = NULL;
   int size = 0;
   file_identity id;
   progress_begin(PROGRESS_BOX, "Opening", path);
   READ_FRAMES got;
   enum READ_FRAMES_RESULT r = read_frames_file(path, READ_BUFFER_LIMIT, &got);
   if (r == FRAMES_OTHER) {
      sound s;
      if (read_sound_file(path, s, false) && !progress_cancelled() && sound_samples(s)) {
         size = (int)std::min(s.samples.size() * 2, (size_t)INT_MAX);
         block = (char*)s.samples.release();
         id = s.identity;
      }
   } else if (r == FRAMES_READ && got.whole > 0 && got.block) {
      block = got.block, size = got.size;
      identify_sound_file(path, id);
   } else {
      free(got.block);
   }
   *cancelled = progress_cancelled();
   progress_end();
   if (*cancelled || !block || size != src.bytes || !(id == src.identity)) {
      free(block);
      return NULL;
   }
   return block;
}

// The journals' folder, the journal's own (journal_open_folder); -1 until
// it has been found private.
int folder_fd = -1;

void no_memory_to_recover(void)
{
   nested_alert("Cannot recover the recording", "", "Not enough memory: it is kept for the next start", "Ok", NULL,
                0, 0);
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
// this program reads, or that is damaged before anything it holds: it is
// left as it was.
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
   bool saved = false;
   try {
      if (!journal_read(f, (long long)st.st_size, j, &saved)) {
         close(f);
         return LEFT_UNREADABLE;
      }
   } catch (const std::bad_alloc&) {
      no_memory_to_recover();
      close(f);
      return LEFT_SKIP;
   }
   j->fd = f;
   j->name = name;
   size_t n = strlen(name), tail = strlen(JOURNAL_INCOMPLETE);
   j->incomplete = n > tail && strcmp(name + n - tail, JOURNAL_INCOMPLETE) == 0;
   bool nothing = j->held[0].empty() && j->held[1].empty() && !j->source[0].bytes && !j->source[1].bytes;
   if (j->damaged && nothing) {
      close(f);
      return LEFT_UNREADABLE;
   }
   if (saved || nothing) {
      unlinkat(folder_fd, name, 0);
      close(f);
      return LEFT_SKIP;
   }
   if ((st.st_mode & 07777) != 0600)
      fchmod(f, 0600);
   for (int w = 0; w < 2; w++)
      j->state[w] = look_at_source(j->source[w]);
   return LEFT_OFFER;
}

// The journals to offer, newest first, and the names of those that could
// not be read. A folder that is not private is not read: the journal has
// failed then, for that reason.
std::vector<left_journal> left_journals(std::vector<std::string>* unreadable)
{
   std::vector<left_journal> found;
   folder_fd = journal_open_folder();
   if (folder_fd < 0)
      return found;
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
   const std::string folder = journal_folder();
   if (names.size() == 1) {
      title = "A journal could not be read";
      where = "Left as it was: " + folder + "/" + names[0];
   } else {
      title = std::to_string(names.size()) + " journals could not be read";
      where = "All left in " + folder + ":";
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

// Keeps what the buffers could not take of j (of buffer w the bytes from
// taken[w] on) in a journal of its own, to be offered at the next start.
// A file named at the start of a buffer that did not go in (with all the
// buffer) is named in it again.
bool keep_rest(const left_journal& j, const long long taken[2], const bool named[2])
{
   std::vector<char> records;
   for (int w = 0; w < 2; w++) {
      long long n = (long long)j.held[w].size() - taken[w];
      if (named[w])
         journal_add_source(records, w, 0, j.source[w]);
      if (n > 0) {
         journal_record_head(records, JOURNAL_CHANGE, w, named[w] ? j.source[w].bytes : 0, 0, (int)n);
         records.insert(records.end(), j.held[w].begin() + taken[w], j.held[w].end());
      }
   }
   return journal_keep(j.start, records);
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
   // The files it names, read as Open reads them (a file changed since is
   // told after the question, when the question could not say it).
   char* opened[2] = {NULL, NULL};
   bool lost[2] = {false, false};
   for (int w = 0; w < 2; w++) {
      if (j.state[w] == SOURCE_NONE)
         continue;
      bool cancelled = false;
      if (j.state[w] == SOURCE_THERE)
         opened[w] = read_source(j.source[w], &cancelled);
      if (cancelled) {
         free(opened[0]);
         close(j.fd);   // left for the next start
         return;
      }
      lost[w] = !opened[w];
   }
   long long take[2], from[2], all = 0, taken = 0;
   bool named[2] = {false, false};   // a file that did not fit, kept for the next start
   for (int w = 0; w < 2; w++) {
      long long room = std::max(0LL, (journal_buffer_cap - old[w]) & ~1LL);
      from[w] = opened[w] ? j.source[w].bytes : 0;
      if (from[w] > room) {
         named[w] = true;   // the file does not fit: nor does what follows it
         free(opened[w]);
         opened[w] = NULL;
         from[w] = 0;
         room = 0;
      }
      take[w] = std::min((long long)j.held[w].size(), room - from[w]);
      all += (long long)j.held[w].size() + (named[w] || from[w] ? j.source[w].bytes : 0);
      taken += take[w] + from[w];
   }
   if (taken == 0 && all == 0) {
      // It held nothing but files that are gone or changed, as it said.
      unlinkat(folder_fd, j.name.c_str(), 0);
      close(j.fd);
      return;
   }
   if (taken == 0) {
      nested_alert("Cannot recover the recording", "", "The buffer is full: it is kept for the next start", "Ok",
                   NULL, 0, 0);
      close(j.fd);
      return;
   }
   bool fits = true;
   for (int w = 0; w < 2; w++) {
      long long more = from[w] + take[w];
      // A file read into a buffer that was empty is that buffer's block.
      char* grown = NULL;
      if (opened[w] && old[w] == 0) {
         grown = more > from[w] ? (char*)realloc(opened[w], (size_t)more) : opened[w];
         if (grown) {
            free(*data[w]);
            opened[w] = NULL;
         }
      } else if (more) {
         grown = (char*)realloc(*data[w], (size_t)old[w] + (size_t)more);
      }
      if (grown)
         *data[w] = grown;   // the old size still stands: nothing is lost
      else if (more)
         fits = false;
   }
   if (!fits) {
      free(opened[0]);
      free(opened[1]);
      no_memory_to_recover();
      close(j.fd);
      return;
   }
   bool kept = taken == all || keep_rest(j, take, named);
   bool both_empty = old[0] == 0 && old[1] == 0;
   CURSORS c;
   editor_cursors(&c);
   bool stepped = false;
   for (int w = 0; w < 2; w++) {
      if (take[w] + from[w] == 0)
         continue;
      char* at = *data[w] + old[w];
      if (opened[w]) {
         memcpy(at, opened[w], (size_t)from[w]);
         free(opened[w]);
         opened[w] = NULL;
      }
      if (take[w] > 0)  // a buffer that is its opened file alone takes none of the journal's bytes
         memcpy(at + from[w], j.held[w].data(), (size_t)take[w]);
      *size[w] = old[w] + (int)(from[w] + take[w]);
      // The journal's markers of the part that came, after what the buffer held.
      bool marked = false;
      for (const MARKER& m : j.marks[w])
         if ((long long)m.at * 2 <= from[w] + take[w] &&
             markers_add(&buffer_marks[w], m.at + (unsigned int)old[w] / 2, m.name) >= 0)
            marked = true;
      history_appended(w, old[w], &c, stepped);
      stepped = true;
      // A file at the start of a buffer is named again in this journal.
      if (from[w] && old[w] == 0) {
         journal_source_next(w, &j.source[w]);
         journal_change(w, 0, 0, at, (int)from[w]);
         journal_source_next(w, NULL);
         if (take[w])
            journal_change(w, (int)from[w], 0, at + from[w], (int)take[w]);
      } else {
         journal_change(w, old[w], 0, at, (int)(from[w] + take[w]));
      }
      if (marked)
         journal_markers(w);
   }
   for (int w = 0; w < 2; w++)
      if (lost[w]) {
         const char* what = j.state[w] == SOURCE_GONE ? " is gone" : " has changed since it was opened";
         std::string why = naming_line("", j.source[w].path, what, BOX_LINE_CHARS);
         nested_alert("Recovered without the file it had opened", "", why.c_str(), "Ok", NULL, 0, 0);
      }
   // The views' places go back once the buffers hold what they point into,
   // the sliders held to their range.
   if (both_empty && j.has_cursors) {
      for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
         (&j.cursors.pos[0][0])[k] = std::clamp((&j.cursors.pos[0][0])[k], 0, (int)SLIDER_MAX);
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
   journal_forget(j.fd, j.name);
}

}  // namespace

long long journal_buffer_cap = INT_MAX & ~1LL;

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
   if ((!left.empty() || !unreadable.empty() || journal_failed()) && screen) {
      scare_mouse();
      clear_to_color(screen, makecol(255, 255, 255));
      unscare_mouse();
   }
   for (left_journal& j : left) {
      char text[128];
      journal_describe(text, sizeof text, bytes_back(j), (time_t)j.start);
      // A word on what it may lack: the part before a damaged record, a
      // journal that its program could not write to the end, or a file it
      // had opened that is gone or changed (told after Recover when one of
      // the others takes the line).
      std::string word;
      if (j.damaged)
         word = "Damaged, read up to its first bad record: " + j.name;
      else if (j.incomplete)
         word = "It may be incomplete: its journal could not be written to the end";
      for (int w = 0; w < 2; w++) {
         std::string lost = source_word(j.source[w], j.state[w]);
         if (!lost.empty() && word.empty()) {
            word = lost;
            j.state[w] = SOURCE_NONE;   // said
         }
      }
      // Esc is no answer: the journal stays, to be offered at the next
      // start, so that a stray key cannot throw an hour away.
      // Discard sits beside Recover: it asks again, and No to that puts the
      // first question back.
      char amount[32], sure[80];
      format_tenths(amount, sizeof amount, samples_to_ms((long long)(j.held[0].size() + j.held[1].size()) / 2));
      snprintf(sure, sizeof sure, "Discard %s of unsaved sound for good?", amount);
      int answer;
      do {
         answer = nested_alert3("Recover the unsaved recording?", word.empty() ? NULL : word.c_str(), text,
                                "Recover", "Discard", NULL, 'r', 'd', 0);
      } while (answer == 2 && nested_alert(sure, NULL, NULL, "&Yes", "&No", 'y', 'n') != 1);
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
