// Platform glue: the library's background thread and its rest on X11.
//
// The library runs its background functions (the window's input handler,
// the sound driver's mixer) from a manager that the Unix system driver
// takes from _bg_man_pthreads when it starts. Ours is copied over that
// record before install_allegro: one thread that blocks in poll() on the X
// connection and on a wake pipe, and runs the functions when the X server
// has sent something, when the dialog loop is about to sleep with requests
// or events still in Xlib's buffers, and otherwise on a timeout: SHORT_MS
// while the sound output is installed, input came lately or the editor's
// loop has not started yet, LONG_MS when all is quiet.
//
// The dialog loop's waits sleep on a second pipe, written by the keyboard's
// and mouse's callbacks (which the input handler calls on this thread) and
// by the tick, so that a wait of a quarter second still ends at once on a
// key or a click.
#include "x11_background.h"

#include <allegro.h>
#include <xalleg.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "waits.h"

namespace {

enum { MAX_FUNCS = 16, SHORT_MS = 10, LONG_MS = 250 };

bool installed = false;
bg_func funcs[MAX_FUNCS];
int func_count = 0;
// Held while the functions run, and by the library's DISABLE(); recursive,
// since the library nests DISABLE() and a function may call it.
pthread_mutex_t run_lock;
std::atomic<int> disabled{0};
pthread_t thread;
std::atomic<bool> thread_running{false};
std::atomic<bool> stopping{false};

int thread_pipe[2] = {-1, -1};  // wakes the background thread
int loop_pipe[2] = {-1, -1};    // wakes the dialog loop's wait

std::atomic<long long> last_input_ms{-1000000};
std::atomic<bool> loop_started{false};
std::atomic<bool> sound_output{false};
pthread_t main_thread;
void (*idle_hook)(void) = NULL;
bool in_idle_hook = false;

void (*library_rest)(unsigned int, void (*)(void)) = NULL;
void (*library_key_callback)(int) = NULL;
void (*library_mouse_callback)(int) = NULL;

long long now_ms(void)
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void poke(int fd)
{
   if (fd < 0)
      return;
   char c = 0;
   ssize_t r = write(fd, &c, 1);  // a full pipe is already awake
   (void)r;
}

void drain(int fd)
{
   char buf[64];
   while (read(fd, buf, sizeof buf) > 0) {
   }
}

bool make_pipe(int p[2])
{
   if (pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0)
      return true;
   p[0] = p[1] = -1;
   return false;
}

void close_pipe(int p[2])
{
   for (int k = 0; k < 2; k++) {
      if (p[k] >= 0)
         close(p[k]);
      p[k] = -1;
   }
}

bool short_period(void)
{
   return !loop_started || sound_output || input_recent(now_ms(), last_input_ms);
}

void run_funcs(void)
{
   pthread_mutex_lock(&run_lock);
   for (int i = 0; i < func_count; i++)
      if (funcs[i])
         funcs[i](1);
   pthread_mutex_unlock(&run_lock);
}

void* thread_main(void*)
{
   // Signals belong to the program's own thread, as with the library's.
   sigset_t all;
   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, NULL);
   while (!stopping) {
      pollfd fds[2] = {{thread_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
      Display* dpy = _xwin.display;
      if (dpy)
         fds[1].fd = ConnectionNumber(dpy);
      poll(fds, fds[1].fd >= 0 ? 2 : 1, short_period() ? SHORT_MS : LONG_MS);
      drain(thread_pipe[0]);
      if (!stopping)
         run_funcs();
   }
   return NULL;
}

int man_init(void)
{
   pthread_mutexattr_t attr;
   pthread_mutexattr_init(&attr);
   pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
   pthread_mutex_init(&run_lock, &attr);
   pthread_mutexattr_destroy(&attr);
   func_count = 0;
   stopping = false;
   if (pthread_create(&thread, NULL, thread_main, NULL) != 0)
      return -1;
   thread_running = true;
   return 0;
}

void man_exit(void)
{
   if (!thread_running)
      return;
   stopping = true;
   poke(thread_pipe[1]);
   pthread_join(thread, NULL);
   thread_running = false;
   pthread_mutex_destroy(&run_lock);
}

int man_register(bg_func f)
{
   pthread_mutex_lock(&run_lock);
   int r = -1;
   if (func_count < MAX_FUNCS) {
      funcs[func_count++] = f;
      r = 0;
   }
   pthread_mutex_unlock(&run_lock);
   poke(thread_pipe[1]);
   return r;
}

int man_unregister(bg_func f)
{
   pthread_mutex_lock(&run_lock);
   int j = 0;
   for (int i = 0; i < func_count; i++)
      if (funcs[i] != f)
         funcs[j++] = funcs[i];
   func_count = j;
   pthread_mutex_unlock(&run_lock);
   return 0;
}

void man_enable(void)
{
   disabled--;
   pthread_mutex_unlock(&run_lock);
}

void man_disable(void)
{
   pthread_mutex_lock(&run_lock);
   disabled++;
}

int man_disabled(void)
{
   return disabled > 0;
}

// Before the dialog loop sleeps: what it drew goes to the X server now, and
// events that its Xlib calls have read already (poll() cannot see them on
// the socket) are handed to the background thread.
void flush_window(void)
{
   Display* dpy = _xwin.display;
   if (!dpy)
      return;
   XLOCK();
   XFlush(dpy);
   int queued = XEventsQueued(dpy, QueuedAlready);
   XUNLOCK();
   if (queued > 0)
      poke(thread_pipe[1]);
}

void input_wait(unsigned int ms)
{
   if (idle_hook && !in_idle_hook) {
      in_idle_hook = true;
      idle_hook();
      in_idle_hook = false;
   }
   if (ms == 0) {
      library_rest(0, NULL);
      return;
   }
   flush_window();
   pollfd fd = {loop_pipe[0], POLLIN, 0};
   poll(&fd, 1, (int)ms);
   drain(loop_pipe[0]);
}

void input_seen(void)
{
   bool was_quiet = !input_recent(now_ms(), last_input_ms);
   last_input_ms = now_ms();
   poke(loop_pipe[1]);
   // The background thread goes to its short period at once.
   if (was_quiet)
      poke(thread_pipe[1]);
}

void key_callback(int scancode)
{
   input_seen();
   if (library_key_callback)
      library_key_callback(scancode);
}
END_OF_FUNCTION(key_callback)

void mouse_callback_hook(int flags)
{
   input_seen();
   if (library_mouse_callback)
      library_mouse_callback(flags);
}
END_OF_FUNCTION(mouse_callback_hook)

// The library's rest, from the dialog loop once the editor's loop runs: its
// loops (boxes, menus, the file selector) rest a millisecond a pass, which
// is waited as asked while input comes and stretched to a tick's length
// otherwise; any rest ends on input.
void rest_hook(unsigned int ms, void (*callback)(void))
{
   if (callback || !loop_started || !pthread_equal(pthread_self(), main_thread)) {
      library_rest(ms, callback);
      return;
   }
   input_wait(stretched_rest_ms(ms, now_ms() - last_input_ms));
}

bg_manager quorblet_manager = {
   1, man_init, man_exit, man_register, man_unregister, man_enable, man_disable, man_disabled,
};

}  // namespace

void install_background_manager(void)
{
   if (installed)
      return;
   if (!make_pipe(thread_pipe) || !make_pipe(loop_pipe)) {
      close_pipe(thread_pipe);
      close_pipe(loop_pipe);
      return;
   }
   main_thread = pthread_self();
   _bg_man_pthreads = quorblet_manager;
   installed = true;
}

void hook_input_waits(void)
{
   if (!installed || !timer_driver || !timer_driver->rest)
      return;
   if (timer_driver->rest != rest_hook) {
      library_rest = timer_driver->rest;
      timer_driver->rest = rest_hook;
   }
   LOCK_FUNCTION(key_callback);
   LOCK_FUNCTION(mouse_callback_hook);
   if (keyboard_lowlevel_callback != key_callback) {
      library_key_callback = keyboard_lowlevel_callback;
      keyboard_lowlevel_callback = key_callback;
   }
   if (mouse_callback != mouse_callback_hook) {
      library_mouse_callback = mouse_callback;
      mouse_callback = mouse_callback_hook;
   }
}

void background_loop_started(void)
{
   loop_started = true;
}

void background_sound_output(bool up)
{
   sound_output = up;
   if (up)
      poke(thread_pipe[1]);
}

void wake_dialog_loop(void)
{
   poke(loop_pipe[1]);
}

void wait_for_input(unsigned int ms)
{
   if (!installed || !library_rest) {
      rest(ms ? 1 : 0);
      return;
   }
   input_wait(ms);
}

long long ms_since_input(void)
{
   return now_ms() - last_input_ms;
}

void set_idle_hook(void (*hook)(void))
{
   idle_hook = hook;
}
