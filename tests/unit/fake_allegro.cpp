// Definitions that stand in for the library's modal boxes, dialog runs, audio
// streams, sound input and bitmap functions in unit tests (see fake_allegro.h).
#include "fake_allegro.h"

#include "screen/nested.h"
#include "screen/screen_hooks.h"
#include "session/journal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The library's own bitmap functions, which the counting fakes below wrap.
static BITMAP* real_create_bitmap(int width, int height)
{
   // RTLD_NEXT finds the next definition after this program's own, which is the library's. A plain
   // call by name would come back to the fake further down and recurse without end. The static
   // keeps the pointer, so the lookup happens once.
   static auto real = reinterpret_cast<BITMAP* (*)(int, int)>(dlsym(RTLD_NEXT, "create_bitmap"));
   return real(width, height);
}

static void real_destroy_bitmap(BITMAP* bitmap)
{
   static auto real = reinterpret_cast<void (*)(BITMAP*)>(dlsym(RTLD_NEXT, "destroy_bitmap"));
   real(bitmap);
}

namespace fake {

std::vector<alert_call> alerts;
std::deque<int> alert_answers;
std::function<void(const alert_call&)> on_alert;
std::vector<std::string> messages;
std::deque<file_choice> file_choices;
std::vector<file_select_call> file_selects;
std::vector<int> field_keys;
// These objects are owned here: play_audio_stream allocates them and reset() deletes them.
// Stopping a stream only marks it, so a test can still look at its buffers afterwards.
std::vector<stream*> streams;
int stream_bufcount = 1;
bool refuse_streams = false;
std::map<int, voice> voices;
bool sound_up = true;
bool refuse_sound = false;
int sound_installs = 0, sound_removals = 0;
int input_block_bytes = 2048;
std::deque<std::vector<unsigned short>> input_blocks;
int input_starts = 0, input_stops = 0;
bool refuse_bitmaps = false;
int bitmaps_created = 0, bitmaps_destroyed = 0;
std::vector<unsigned int> rests;
std::vector<dialog_call> dialog_calls;
std::function<int(DIALOG*, int)> dialog_script;

stream* stream_of(AUDIOSTREAM* as)
{
   for (stream* s : streams)
      if (&s->as == as)
         return s;
   return nullptr;
}

int running_streams()
{
   int n = 0;
   for (stream* s : streams)
      n += !s->stopped;
   return n;
}

memory_screen::memory_screen() : saved(screen)
{
   // The library must be up before a bitmap can be made. The bitmap comes from the real function,
   // so it works even while refuse_bitmaps is set and does not show in bitmaps_created.
   init_library();
   bmp = real_create_bitmap(800, 600);
   clear_to_color(bmp, 0);
   screen = bmp;
}

memory_screen::~memory_screen()
{
   // The old screen goes back first, so that screen never points at a destroyed bitmap.
   screen = saved;
   real_destroy_bitmap(bmp);
}

dialog_screen::dialog_screen() : saved_gfx(gfx_driver), saved_keyboard(keyboard_driver)
{
   // ms is the first member, so it is already built here and screen is its bitmap. In the
   // destructor it goes last, after the drivers have been put back.
   mode.w = ms.bmp->w;
   mode.h = ms.bmp->h;
   gfx_driver = &mode;
   keyboard_driver = &keyboard;
   set_clip_rect(screen, 0, 0, ms.bmp->w - 1, ms.bmp->h - 1);
   clear_keybuf();
}

dialog_screen::~dialog_screen()
{
   clear_keybuf();
   gfx_driver = saved_gfx;
   keyboard_driver = saved_keyboard;
}

// f runs in a forked copy of the process, so whatever it records or changes in memory is lost to
// the caller; only its exit status comes back.
int with_little_memory(size_t headroom, const std::function<int()>& f)
{
   // Text still buffered here would be copied into the child, and written twice if f flushed it
   // there.
   fflush(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      unsigned long pages = 0;
      FILE* statm = fopen("/proc/self/statm", "r");
      if (!statm || fscanf(statm, "%lu", &pages) != 1)
         _exit(90);
      fclose(statm);
      // The limit is the size already mapped plus the headroom: 50000 pages of 4096 bytes and a
      // headroom of 1048576 give 204800000 + 1048576 = 205848576 bytes.
      rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + headroom;
      rlimit r = {limit, limit};
      if (setrlimit(RLIMIT_AS, &r) != 0)
         _exit(91);
      // _exit skips the atexit handlers, so the child does not remove the state folder that the
      // parent still uses. Only the low 8 bits of the result survive, and a result of 90 or more
      // would look like one of the failure codes.
      _exit(f());
   }
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid)
      return 92;
   // A child killed by a signal gives 100 plus its number: an abort (6) gives 106, a segmentation
   // fault (11) gives 111.
   return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int with_little_memory_if_possible(size_t headroom, const std::function<int()>& f)
{
#ifdef __SANITIZE_ADDRESS__
   (void)headroom;
   return f();
#else
   return with_little_memory(headroom, f);
#endif
}

// mkdtemp writes the chosen name over the X's, so this must be a writable array.
static char state_home[] = "/tmp/quorblet-unit-XXXXXX";

// Removes the journal folder at exit when the tests left it empty.
static void remove_state_home()
{
   // rmdir removes only empty folders, so a journal left behind keeps both folders in place.
   std::string journals = std::string(state_home) + "/quorblet";
   rmdir(journals.c_str());
   rmdir(state_home);
}

void init_library()
{
   // Every memory_screen calls this, so repeated calls must do nothing; a second mkdtemp would
   // also fail, its X's being gone.
   static bool done = false;
   if (done)
      return;
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(32);
   // The crash journal of the units under test goes to a folder of this
   // process's own, never to the user's.
   if (mkdtemp(state_home)) {
      setenv("XDG_STATE_HOME", state_home, 1);
      atexit(remove_state_home);
   }
   done = true;
}

void reset()
{
   alerts.clear();
   alert_answers.clear();
   on_alert = nullptr;
   messages.clear();
   file_choices.clear();
   file_selects.clear();
   field_keys.clear();
   // Pointers that play_audio_stream gave out are dead after this, so the units under test must
   // have let go of their streams before reset() is called.
   for (stream* s : streams)
      delete s;
   streams.clear();
   stream_bufcount = 1;
   refuse_streams = false;
   voices.clear();
   sound_up = true;
   refuse_sound = false;
   sound_installs = sound_removals = 0;
   input_block_bytes = 2048;
   input_blocks.clear();
   input_starts = input_stops = 0;
   refuse_bitmaps = false;
   bitmaps_created = bitmaps_destroyed = 0;
   rests.clear();
   dialog_calls.clear();
   dialog_script = nullptr;
   // The journal of the test before ends as the program's does when
   // nothing is unsaved: the tests leave no journals behind.
   journal_nothing_to_lose(true);
   journal_end();
}

}  // namespace fake

static std::string str(const char* s)
{
   return s ? std::string(s) : std::string("(null)");
}

int alert(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
          int c1, int c2)
{
   fake::alerts.push_back({str(s1), str(s2), str(s3), str(b1), str(b2), c1, c2});
   // The callback runs before the queue is looked at, so it can still queue the answer to this
   // very alert. Its argument is an element of alerts, which another alert shown from inside the
   // callback may move.
   if (fake::on_alert)
      fake::on_alert(fake::alerts.back());
   if (fake::alert_answers.empty())
      return 1;
   int a = fake::alert_answers.front();
   fake::alert_answers.pop_front();
   return a;
}

// Shown and answered as a two-button alert: the tests queue 3 for Esc.
int alert3(const char* s1, const char* s2, const char* s3, const char* b1, const char* b2,
           const char*, int c1, int c2, int)
{
   return alert(s1, s2, s3, b1, b2, c1, c2);
}

void allegro_message(const char* msg, ...)
{
   char text[1024];
   va_list ap;
   va_start(ap, msg);
   // Text beyond 1023 characters is cut off.
   vsnprintf(text, sizeof text, msg, ap);
   va_end(ap);
   fake::messages.push_back(text);
}

int file_select_ex(const char* message, char* path, const char* ext, int size, int w, int h)
{
   // The starting path is copied now, because the same buffer receives the chosen path below.
   fake::file_selects.push_back({str(message), path, size, w, h, ext == nullptr});
   if (fake::file_choices.empty())
      return 0;
   fake::file_choice c = fake::file_choices.front();
   fake::file_choices.pop_front();
   for (int key : fake::field_keys)
      if (nested_field_key_hook)
         nested_field_key_hook(key, c.path.c_str());
   // The keys serve one selector only. They are pressed even when the choice is a cancel, but stay
   // queued when there was no choice at all.
   fake::field_keys.clear();
   if (!c.confirm)
      return 0;
   // As the library's selector: its edit field takes size / uwidth_max - 1
   // characters and no more keys after them; the path comes back in UTF-8.
   int room = size / uwidth_max(U_CURRENT) - 1;
   // Each pass takes one lead byte and then its continuation bytes (10xxxxxx), so a character is
   // never split. With size 16 and a widest character of 4 bytes, room is 3, and of a path
   // beginning with a, é, b and c the first three characters are kept, which are 4 bytes.
   size_t end = 0;
   for (int chars = 0; end < c.path.size() && chars < room; chars++)
      do
         end++;
      while (end < c.path.size() && ((unsigned char)c.path[end] & 0xC0) == 0x80);
   memcpy(path, c.path.data(), end);
   path[end] = '\0';
   return 1;
}

AUDIOSTREAM* play_audio_stream(int len, int bits, int stereo, int freq, int vol, int pan)
{
   if (fake::refuse_streams)
      return nullptr;
   fake::stream* s = new fake::stream;
   *s = {};
   s->len = len;
   s->bits = bits;
   s->stereo = stereo;
   s->freq = freq;
   s->vol = vol;
   s->pan = pan;
   // For example 1024 samples of 16 bits in mono take 2048 bytes a buffer; with stream_bufcount 1
   // there are 2 parts, so data holds 4096 bytes.
   size_t bytes = (size_t)len * (bits / 8) * (stereo ? 2 : 1);
   s->parts = 2 * fake::stream_bufcount;
   s->data.assign((size_t)s->parts * bytes, 0xAA);
   s->samp.bits = bits;
   s->samp.stereo = stereo;
   s->samp.freq = freq;
   s->samp.len = (unsigned long)s->parts * (unsigned long)len;
   // The sample points into the vector's storage, so data must not be resized while the stream
   // lives.
   s->samp.data = s->data.data();
   // The number is taken before the stream is added: the first gets 100, the next 101. Stopped
   // streams stay in the list, so no number comes twice before reset().
   s->as.voice = 100 + (int)fake::streams.size();
   s->as.samp = &s->samp;
   s->as.len = len;
   s->as.bufcount = fake::stream_bufcount;
   fake::voices[s->as.voice] = {};
   fake::streams.push_back(s);
   return &s->as;
}

void stop_audio_stream(AUDIOSTREAM* stream)
{
   fake::stream* s = fake::stream_of(stream);
   // The library releases a stopped stream: stopping it again is a misuse.
   s->misuses += s->stopped;
   s->stopped = true;
}

void* get_audio_stream_buffer(AUDIOSTREAM* stream)
{
   fake::stream* s = fake::stream_of(stream);
   s->misuses += s->stopped;
   if (s->stopped || !s->wanting)
      return nullptr;
   size_t bytes = s->data.size() / (size_t)s->parts;
   unsigned char* b = s->data.data() + (size_t)s->next * bytes;
   // Refilling on every request means that bytes the program leaves unwritten show as 0xAA in the
   // recorded buffer. The turn does not advance here, so asking again before handing back gives
   // the same buffer, wiped.
   std::fill(b, b + bytes, 0xAA);
   return b;
}

void free_audio_stream_buffer(AUDIOSTREAM* stream)
{
   fake::stream* s = fake::stream_of(stream);
   s->misuses += s->stopped;
   size_t bytes = s->data.size() / (size_t)s->parts;
   const unsigned char* b = s->data.data() + (size_t)s->next * bytes;
   // The bytes are copied because this part of the sample is handed out again later; with 2 parts
   // the turn goes 0, 1, 0.
   s->buffers.emplace_back(b, b + bytes);
   s->next = (s->next + 1) % s->parts;
}

int voice_get_position(int voice)
{
   fake::voice& v = fake::voices[voice];
   v.position_calls++;
   // With positions 10 and 20 queued, the answers are 10, 20, 20 and so on.
   if (!v.positions.empty()) {
      v.position = v.positions.front();
      v.positions.pop_front();
   }
   return v.position;
}

void voice_stop(int voice)
{
   fake::voices[voice].running = false;
   fake::voices[voice].stops++;
}

void voice_start(int voice)
{
   fake::voices[voice].running = true;
   fake::voices[voice].starts++;
}

int install_sound(int, int, const char*)
{
   // Refused attempts count too.
   fake::sound_installs++;
   if (fake::refuse_sound)
      return -1;
   fake::sound_up = true;
   return 0;
}

int install_sound_input(int, int)
{
   return fake::refuse_sound ? -1 : 0;
}

void remove_sound(void)
{
   fake::sound_removals++;
   fake::sound_up = false;
}

int start_sound_input(int, int, int)
{
   fake::input_starts++;
   return fake::sound_up ? fake::input_block_bytes : 0;
}

void stop_sound_input(void)
{
   fake::input_stops++;
}

int read_sound_input(void* buffer)
{
   if (fake::input_blocks.empty())
      return 0;
   std::vector<unsigned short>& b = fake::input_blocks.front();
   // The queued block's own size decides how much is copied, not input_block_bytes, so a test must
   // keep the two in step: 1024 samples for the default 2048 bytes.
   memcpy(buffer, b.data(), b.size() * 2);
   fake::input_blocks.pop_front();
   return 1;
}

BITMAP* create_bitmap(int width, int height)
{
   if (fake::refuse_bitmaps)
      return nullptr;
   BITMAP* b = real_create_bitmap(width, height);
   // Only bitmaps really made are counted, and destroy_bitmap likewise skips null, so equal counts
   // mean that nothing was leaked.
   fake::bitmaps_created += b != nullptr;
   return b;
}

void destroy_bitmap(BITMAP* bitmap)
{
   fake::bitmaps_destroyed += bitmap != nullptr;
   real_destroy_bitmap(bitmap);
}

void rest(unsigned int time)
{
   fake::rests.push_back(time);
}

static int run_dialog(DIALOG* dialog, int focus, bool popup)
{
   // The table is recorded by pointer, so a later look at it shows its state at that time, not at
   // the call.
   fake::dialog_calls.push_back({dialog, focus, popup});
   return fake::dialog_script ? fake::dialog_script(dialog, focus) : -1;
}

int do_dialog(DIALOG* dialog, int focus_obj)
{
   return run_dialog(dialog, focus_obj, false);
}

int popup_dialog(DIALOG* dialog, int focus_obj)
{
   return run_dialog(dialog, focus_obj, true);
}

// Without a system driver the library has no timer, and installing one
// crashes. The dialog player (init_dialog) asks for its double-click timer
// through these; they grant it and never call it.
int install_int(void (*)(void), long)
{
   return 0;
}

int install_int_ex(void (*)(void), long)
{
   return 0;
}

void remove_int(void (*)(void))
{
}

// The program sets the screen's hooks at start-up, before anything can tell
// the user something; the units under test find them set just as early.
static const bool screen_hooked = (install_screen_hooks(), true);
