// The library's ALSA output watched from outside. The library's ALSA driver
// keeps its pcm to itself; it asks ALSA for the pcm's poll descriptors once,
// after opening it, and closes it on removal. The program defines those two
// functions of ALSA's itself (the executable exports them, so the driver's
// module binds to them), notes the pcm and its descriptors, and passes the
// calls on to ALSA's own.
#include "platform/alsa_output.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace {

enum { MAX_FDS = 8 };

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> watching{false};
snd_pcm_t* output_pcm = nullptr;   // the library's output, or null
pollfd output_fds[MAX_FDS];
int output_count = 0;              // 0 also once the output failed

template <typename F>
F next_function(const char* name)
{
   return (F)dlsym(RTLD_NEXT, name);
}

}  // namespace

void watch_library_output(bool begin)
{
   watching = begin;
}

int library_output_fds(pollfd* fds, int max)
{
   pthread_mutex_lock(&lock);
   int n = output_count < max ? output_count : max;
   for (int i = 0; i < n; i++) {
      fds[i] = output_fds[i];
      fds[i].revents = 0;
   }
   pthread_mutex_unlock(&lock);
   return n;
}

void library_output_seen(const pollfd* fds, int n)
{
   for (int i = 0; i < n; i++)
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
         pthread_mutex_lock(&lock);
         output_count = 0;
         pthread_mutex_unlock(&lock);
         return;
      }
}

extern "C" int snd_pcm_poll_descriptors(snd_pcm_t* pcm, struct pollfd* pfds, unsigned int space)
{
   static auto real = next_function<int (*)(snd_pcm_t*, struct pollfd*, unsigned int)>("snd_pcm_poll_descriptors");
   if (!real)
      return -ENOSYS;
   int n = real(pcm, pfds, space);
   if (n > 0 && watching && snd_pcm_stream(pcm) == SND_PCM_STREAM_PLAYBACK) {
      pthread_mutex_lock(&lock);
      output_pcm = pcm;
      output_count = n < MAX_FDS ? n : 0;
      for (int i = 0; i < output_count; i++)
         output_fds[i] = pfds[i];
      pthread_mutex_unlock(&lock);
   }
   return n;
}

extern "C" int snd_pcm_close(snd_pcm_t* pcm)
{
   static auto real = next_function<int (*)(snd_pcm_t*)>("snd_pcm_close");
   pthread_mutex_lock(&lock);
   if (pcm && pcm == output_pcm) {
      output_pcm = nullptr;
      output_count = 0;
   }
   pthread_mutex_unlock(&lock);
   return real ? real(pcm) : -ENOSYS;
}
