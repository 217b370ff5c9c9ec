// Platform glue: the library's background thread, its timer and its rest
// on X11.
//
// The library runs its background functions (the window's input handler,
// the sound driver's mixer) from a manager that the Unix system driver
// takes from _bg_man_pthreads when it starts. Ours is copied over that
// record before install_allegro: one thread that blocks in poll() on the X
// connection and on a wake pipe, and runs the functions when the X server
// has sent something, when the dialog loop is about to sleep with events
// still in Xlib's queue or keeps finding work, and otherwise on a timeout:
// SHORT_MS while input came lately or the editor's loop has not started yet,
// the output's own pace while it is installed; when all is quiet it sleeps
// until the X server or the program wakes it. What the loop drew goes out
// with an XFlush of its own thread, before it sleeps.
//
// The dialog loop's waits sleep on a second pipe, written by the keyboard's
// and mouse's callbacks (which the input handler calls on this thread) and
// by the tick, so that a wait of a quarter second still ends at once on a
// key or a click.
//
// The timer is a driver of our own too, put in the X system driver's list
// in place of the library's pthreads timer (which wakes at least every
// 27.5 ms): its thread sleeps until the next timer is due.
#include "platform/x11_background.h"

#include <allegro.h>
#include <xalleg.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// Xlib's own record of the connection: events already in its queue.
#include <X11/Xlibint.h>
#undef min
#undef max

#include "platform/alsa_output.h"
#include "platform/waits.h"

namespace {

// The short period is the library's own. The sound's functions run at the
// pace the output's periods need (sound_feed_ms) while it is installed: the
// library's ALSA driver writes at most one period a run, so a pace slower
// than its periods starves the output.
enum { MAX_FUNCS = 16, SHORT_MS = 10, LONG_MS = 250, OUTPUT_FDS = 4, OUTPUT_SPIN_MS = 2 };

bool installed = false;
bg_func funcs[MAX_FUNCS];
bool sound_func[MAX_FUNCS];   // registered by the sound: fed at the output's pace
int func_count = 0;
std::atomic<bool> registering_sound{false};
// Held while the functions run, and by the library's DISABLE(); recursive,
// since the library nests DISABLE() and a function may call it.
pthread_mutex_t run_lock;
std::atomic<int> disabled{0};
pthread_t thread;
std::atomic<bool> thread_running{false};
std::atomic<bool> stopping{false};

int thread_pipe[2] = {-1, -1};  // wakes the background thread
int loop_pipe[2] = {-1, -1};    // wakes the dialog loop's wait
int timer_pipe[2] = {-1, -1};   // wakes the timer's thread

std::atomic<long long> last_input_ms{-1000000};
std::atomic<bool> loop_started{false};
std::atomic<bool> frame_drawn{false};
std::atomic<bool> sound_output{false};
std::atomic<int> sound_feed_ms{SHORT_MS};
long long last_window_ms = 0;   // when the window's handler last ran (the thread's own)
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

// Empties a wake pipe: a read that comes back short has taken all.
void drain(int fd)
{
   char buf[64];
   while (read(fd, buf, sizeof buf) == (ssize_t)sizeof buf) {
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

// Whether the window's handler keeps the short period: until the editor's
// loop runs, and while input came lately.
bool short_period(void)
{
   return !loop_started || input_recent(now_ms(), last_input_ms);
}

// Runs the registered functions: all of them, or with sound_only those of
// the sound alone.
void run_funcs(bool sound_only)
{
   pthread_mutex_lock(&run_lock);
   for (int i = 0; i < func_count; i++)
      if (funcs[i] && (!sound_only || sound_func[i]))
         funcs[i](1);
   pthread_mutex_unlock(&run_lock);
}

void* thread_main(void*)
{
   // Signals belong to the program's own thread, as with the library's.
   sigset_t all;
   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, NULL);
   long long output_woke_ms = -1000000;
   bool output_rest = false;
   while (!stopping) {
      pollfd fds[2 + OUTPUT_FDS] = {{thread_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
      Display* dpy = _xwin.display;
      if (dpy)
         fds[1].fd = ConnectionNumber(dpy);
      // The output is fed when ALSA says that it wants sound, on its own
      // descriptors; on a clock only when it has none to wait on. Two
      // wakes from them within OUTPUT_SPIN_MS (a descriptor that stays
      // ready without the driver taking it) rest them that long.
      int outputs = sound_output && !output_rest ? library_output_fds(fds + 2, OUTPUT_FDS) : 0;
      // Events already in Xlib's queue are not on the socket: the window's
      // handler skips a pass while the dialog loop holds the window, so it
      // is tried again after a millisecond until it has taken them.
      // With nothing sounding and no input lately it sleeps until the X
      // server sends or the program pokes it.
      bool window_short = short_period();
      bool feeding = sound_output;
      int timeout = window_short ? SHORT_MS : feeding ? LONG_MS : -1;
      int feed = output_rest ? OUTPUT_SPIN_MS : (int)sound_feed_ms;
      if (feeding && outputs == 0 && feed < timeout)
         timeout = feed;
      bool queued = dpy && dpy->qlen > 0;
      if (queued)
         timeout = 1;
      poll(fds, outputs > 0 ? (nfds_t)(2 + outputs) : fds[1].fd >= 0 ? 2 : 1, timeout);
      output_rest = false;
      bool output_woke = false;
      for (int i = 0; i < outputs; i++)
         output_woke |= fds[2 + i].revents != 0;
      if (output_woke) {
         long long now = now_ms();
         output_rest = now - output_woke_ms < OUTPUT_SPIN_MS;
         output_woke_ms = now;
         library_output_seen(fds + 2, outputs);
      }
      if (fds[0].revents)
         drain(thread_pipe[0]);
      // The sound's period alone does not need the window's handler (an
      // XSync round trip); the X server, a poke of the program, queued
      // events, recent input and, while the sound is fed, the long period
      // do.
      long long now = now_ms();
      bool window_due = window_short || queued || fds[0].revents || fds[1].revents ||
                        (feeding && now - last_window_ms >= LONG_MS);
      if (!stopping) {
         run_funcs(!window_due);
         if (window_due)
            last_window_ms = now;
      }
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
      sound_func[func_count] = registering_sound;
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
      if (funcs[i] != f) {
         sound_func[j] = sound_func[i];
         funcs[j++] = funcs[i];
      }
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

// Before the dialog loop sleeps: what it drew goes to the X server now (it
// may wait in Xlib's buffer or in the connection's own below it), and
// events that its Xlib calls have read already, which poll() cannot see on
// the socket, are handed to the background thread.
void hand_over_window(void)
{
   Display* dpy = _xwin.display;
   if (!dpy)
      return;
   XLOCK();
   XFlush(dpy);
   bool queued = XEventsQueued(dpy, QueuedAlready) > 0;
   XUNLOCK();
   if (queued)
      poke(thread_pipe[1]);
}

long long last_flush_ms = 0;
// When the loop's present run of passes with work began (-1: it slept last).
long long work_since_ms = -1;
// The most descriptors besides its own pipe that a wait of the loop takes.
const int MAX_EXTRA_FDS = 8;

void input_wait(unsigned int ms, pollfd* extra = NULL, int n_extra = 0)
{
   if (idle_hook && !in_idle_hook) {
      in_idle_hook = true;
      idle_hook();
      in_idle_hook = false;
   }
   // A loop that keeps finding work (views redrawn at every pass) has the
   // window handled every SHORT_MS, as the library's own thread did: its
   // round trip also keeps the loop from running ahead of the X server.
   // One that is about to sleep has what it drew shown at once.
   // A pass that drew once (the cursors' blink) has it sent with a flush
   // alone, so that nothing but the X server wakes for it.
   long long now = now_ms();
   if (ms > 0) {
      hand_over_window();
      work_since_ms = -1;
   } else if (work_since_ms < 0) {
      hand_over_window();
      work_since_ms = last_flush_ms = now;
   } else if (now - last_flush_ms >= SHORT_MS) {
      poke(thread_pipe[1]);
      last_flush_ms = now;
   }
   // The driver's rest of 0 returns without giving way; a loop that keeps
   // finding work must, or the window's handler and the timer starve
   // behind it and a click goes unseen.
   if (ms == 0) {
      sched_yield();
      return;
   }
   pollfd fds[1 + MAX_EXTRA_FDS] = {{loop_pipe[0], POLLIN, 0}};
   if (n_extra > MAX_EXTRA_FDS)
      n_extra = MAX_EXTRA_FDS;
   for (int i = 0; i < n_extra; i++)
      fds[1 + i] = extra[i];
   poll(fds, (nfds_t)(1 + n_extra), (int)ms);
   for (int i = 0; i < n_extra; i++)
      extra[i].revents = fds[1 + i].revents;
   if (fds[0].revents)
      drain(loop_pipe[0]);
}

void input_seen(void)
{
   bool was_quiet = !input_recent(now_ms(), last_input_ms);
   last_input_ms = now_ms();
   poke(loop_pipe[1]);
   if (was_quiet)
      poke(timer_pipe[1]);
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

// The library's rest, from the dialog loop once the editor's loop runs:
// stretched as stretched_rest_ms says, and ended by input.

void rest_hook(unsigned int ms, void (*callback)(void))
{
   if (callback || !loop_started || !pthread_equal(pthread_self(), main_thread)) {
      library_rest(ms, callback);
      return;
   }
   // Before the editor's first frame the library's dialog rests for a
   // joystick that is not there: the window would show that much later.
   if (!frame_drawn) {
      sched_yield();
      return;
   }
   input_wait(stretched_rest_ms(ms, now_ms() - last_input_ms));
}

// ---------------------------------------------------------------- the timer

// The library's timer thread wakes at least every 27.5 ms, and the
// pointer's redraw (10 ms) and the GUI's clock (20 ms) every time they are
// due. This one sleeps until the next timer is due; while no input came
// lately it leaves out the timers faster than FAST_TIMER_MS (a pointer that
// does not move, a double click that is not coming), which then run once
// when it wakes, as if they had been slowed. Input wakes it at once, so the
// pointer follows the first move.
const long FAST_TIMER = MSEC_TO_TIMER(50);
pthread_t timer_thread;
std::atomic<bool> timer_running{false};
std::atomic<bool> timer_stopping{false};

long long now_us(void)
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

bool is_fast_timer(const TIMER_QUEUE* t)
{
   return (t->proc || t->param_proc) && t->speed > 0 && t->speed < FAST_TIMER;
}

// The library's timer units until the next timer of _timer_queue is due;
// with idle, the fast timers are left out. At most a second: a timer
// installed meanwhile waits no longer than that for its first call.
long next_timer_due(bool idle)
{
   long wait = TIMERS_PER_SECOND;
   for (int i = 0; i < MAX_TIMERS; i++) {
      TIMER_QUEUE* t = &_timer_queue[i];
      if ((!t->proc && !t->param_proc) || t->speed <= 0 || (idle && is_fast_timer(t)))
         continue;
      if (t->counter < wait)
         wait = t->counter;
   }
   return wait < 0 ? 0 : wait;
}

// After an idle sleep of elapsed units, each fast timer that fell due runs
// once rather than once for every period it slept through.
void run_fast_timers_once(long elapsed)
{
   for (int i = 0; i < MAX_TIMERS; i++) {
      TIMER_QUEUE* t = &_timer_queue[i];
      if (is_fast_timer(t) && t->counter < elapsed)
         t->counter = elapsed;
   }
}

void* timer_main(void*)
{
   sigset_t all;
   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, NULL);
   long long before = now_us();
   long wait = 0;  // in the library's timer units
   bool slept_idle = false;
   while (!timer_stopping) {
      pollfd fd = {timer_pipe[0], POLLIN, 0};
      // A sleep that ran out has nothing in the pipe to take.
      if (poll(&fd, 1, (int)((wait * 1000 + TIMERS_PER_SECOND - 1) / TIMERS_PER_SECOND)) > 0)
         drain(timer_pipe[0]);
      long long now = now_us();
      long elapsed = (long)((now - before) * TIMERS_PER_SECOND / 1000000);
      before += elapsed * 1000000LL / TIMERS_PER_SECOND;
      if (slept_idle)
         run_fast_timers_once(elapsed);
      _handle_timer_tick((int)elapsed);
      slept_idle = !input_recent(now / 1000, last_input_ms);
      wait = next_timer_due(slept_idle);
   }
   return NULL;
}

int timer_init(void)
{
   timer_stopping = false;
   if (pthread_create(&timer_thread, NULL, timer_main, NULL) != 0)
      return -1;
   timer_running = true;
   return 0;
}

void timer_exit(void)
{
   if (!timer_running)
      return;
   timer_stopping = true;
   poke(timer_pipe[1]);
   pthread_join(timer_thread, NULL);
   timer_running = false;
}

TIMER_DRIVER quorblet_timer = {
   TIMERDRV_UNIX_PTHREADS, "Quorblet timer", "Quorblet timer", "Quorblet timer",
   timer_init, timer_exit, NULL, NULL, NULL, NULL, NULL, NULL, _unix_rest,
};

bg_manager quorblet_manager = {
   1, man_init, man_exit, man_register, man_unregister, man_enable, man_disable, man_disabled,
};

}  // namespace

void install_background_manager(void)
{
   if (installed)
      return;
   if (!make_pipe(thread_pipe) || !make_pipe(loop_pipe) || !make_pipe(timer_pipe)) {
      close_pipe(thread_pipe);
      close_pipe(loop_pipe);
      close_pipe(timer_pipe);
      return;
   }
   main_thread = pthread_self();
   _bg_man_pthreads = quorblet_manager;
   for (_DRIVER_INFO* d = _xwin_timer_driver_list; d->driver; d++)
      if (d->id == TIMERDRV_UNIX_PTHREADS)
         d->driver = &quorblet_timer;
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

void background_frame_drawn(void)
{
   if (!installed)
      return;
   frame_drawn = true;
   hand_over_window();
}

void background_sound_functions(bool begin)
{
   registering_sound = begin;
   watch_library_output(begin);
}

void background_sound_output(bool up, unsigned int feed_ms)
{
   if (up)
      sound_feed_ms = feed_ms < 1 ? 1 : feed_ms > LONG_MS ? LONG_MS : (int)feed_ms;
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
   wait_for_input_or(ms, NULL, 0);
}

void wait_for_input_or(unsigned int ms, pollfd* fds, int n)
{
   for (int i = 0; i < n; i++)
      fds[i].revents = 0;
   if (!installed || !library_rest) {
      rest(ms ? 1 : 0);
      return;
   }
   input_wait(ms, fds, n);
}

long long ms_since_input(void)
{
   return now_ms() - last_input_ms;
}

void set_idle_hook(void (*hook)(void))
{
   idle_hook = hook;
}
