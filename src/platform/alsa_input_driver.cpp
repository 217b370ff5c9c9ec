// An input-only Allegro digital driver over ALSA capture.
//
// The library's own ALSA driver cannot record, so the program registers this
// one and names it in install_sound_input. It records 16-bit mono from the
// ALSA device chosen (at first "default") at the rate that start_sound_input
// asks for, non-blocking,
// and hands the samples over in whole blocks of ALSA_INPUT_BLOCK_SAMPLES in
// the library's convention (unsigned, 0x8000 silence). Blocks come out in the
// order they were recorded; none is skipped, however late the reader is, as
// long as ALSA's buffer (a few seconds) has not overflowed. After an overrun
// the samples already gathered are kept and recording goes on from the
// device's present position.
#include "platform/alsa_input_driver.h"

#include <alsa/asoundlib.h>
#include <allegro/platform/aintunix.h>
#include <cstring>
#include <string>

namespace {

std::string device = "default";
// How much sound ALSA may hold for us between two reads, in microseconds.
const unsigned int LATENCY_US = 2000000;

snd_pcm_t* pcm = NULL;
short block[ALSA_INPUT_BLOCK_SAMPLES];
int block_fill = 0;  // samples of block gathered so far
snd_pcm_uframes_t avail_min = 0;  // what ALSA was last told to wake a poll at; 0 not yet
bool started = false;  // between a start that worked and the library's stop

int drv_detect(int input)
{
   return input ? TRUE : FALSE;
}

int drv_init(int input, int)
{
   if (!input) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "The Quorblet ALSA driver only records");
      return -1;
   }
   // Make sure there is something to record from before the editor opens.
   snd_pcm_t* probe = NULL;
   int err = snd_pcm_open(&probe, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
   if (err < 0) {
      uszprintf(allegro_error, ALLEGRO_ERROR_SIZE, "Cannot open ALSA capture device \"%s\": %s",
                device.c_str(), snd_strerror(err));
      return -1;
   }
   snd_pcm_close(probe);
   return 0;
}


int drv_cap_rate(int bits, int stereo)
{
   return (bits == 16 && !stereo) ? 48000 : 0;
}

int drv_cap_parm(int, int bits, int stereo)
{
   return (bits == 16 && !stereo) ? 2 : 0;
}

int drv_source(int)
{
   return 0;
}

// 16-bit mono at rate, ALSA holding up to LATENCY_US for us, handed over a
// block's worth at a time: with periods of a quarter of that (as ALSA
// chooses by itself) the sound would come in half-second bursts, and a
// reader paced by the blocks would have to look for them closely all along.
int set_params(snd_pcm_t* p, unsigned int rate)
{
   snd_pcm_hw_params_t* hw;
   snd_pcm_hw_params_alloca(&hw);
   unsigned int buffer_us = LATENCY_US;
   snd_pcm_uframes_t period = ALSA_INPUT_BLOCK_SAMPLES;
   int err = snd_pcm_hw_params_any(p, hw);
   if (err >= 0)
      err = snd_pcm_hw_params_set_rate_resample(p, hw, 1);
   if (err >= 0)
      err = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
   if (err >= 0)
      err = snd_pcm_hw_params_set_format(p, hw, SND_PCM_FORMAT_S16);
   if (err >= 0)
      err = snd_pcm_hw_params_set_channels(p, hw, 1);
   if (err >= 0)
      err = snd_pcm_hw_params_set_rate(p, hw, rate, 0);
   if (err >= 0)
      err = snd_pcm_hw_params_set_buffer_time_near(p, hw, &buffer_us, NULL);
   if (err >= 0)
      err = snd_pcm_hw_params_set_period_size_near(p, hw, &period, NULL);
   if (err >= 0)
      err = snd_pcm_hw_params(p, hw);
   return err;
}

void close_pcm(void)
{
   if (pcm) {
      snd_pcm_close(pcm);
      pcm = NULL;
   }
   block_fill = 0;
   avail_min = 0;
}

void drv_stop(void)
{
   close_pcm();
   started = false;
}

void drv_exit(int)
{
   drv_stop();
}

int drv_start(int rate, int bits, int stereo)
{
   drv_stop();
   if (bits != 16 || stereo || rate <= 0)
      return 0;
   if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
      pcm = NULL;
      return 0;
   }
   if (set_params(pcm, (unsigned int)rate) < 0 || snd_pcm_start(pcm) < 0) {
      close_pcm();
      return 0;
   }
   started = true;
   return ALSA_INPUT_BLOCK_SAMPLES * 2;
}

// Gathers what ALSA has; hands over one block when it is complete.
int drv_read(void* buf)
{
   if (!pcm)
      return 0;
   while (block_fill < ALSA_INPUT_BLOCK_SAMPLES) {
      snd_pcm_sframes_t got = snd_pcm_readi(pcm, block + block_fill,
                                            ALSA_INPUT_BLOCK_SAMPLES - block_fill);
      if (got == -EAGAIN)
         return 0;
      if (got < 0) {
         // Overrun or suspend: start again from the device's present
         // position. A device that is gone stays silent until the next start.
         if (snd_pcm_recover(pcm, (int)got, 1) < 0 || snd_pcm_start(pcm) < 0) {
            close_pcm();
         }
         return 0;
      }
      if (got == 0)
         return 0;
      block_fill += (int)got;
   }
   unsigned short* out = static_cast<unsigned short*>(buf);
   for (int i = 0; i < ALSA_INPUT_BLOCK_SAMPLES; i++)
      out[i] = (unsigned short)block[i] ^ 0x8000;
   block_fill = 0;
   return 1;
}

}  // namespace

DIGI_DRIVER alsa_input_driver = {
   DIGI_QUORBLET_ALSA_INPUT, "ALSA capture", "ALSA capture (input only)", "ALSA capture",
   0, 0, 0, 0,
   drv_detect, drv_init, drv_exit, NULL, NULL,
   NULL, NULL, NULL,
   NULL, NULL, NULL, NULL, NULL,
   NULL, NULL,
   NULL, NULL, NULL, NULL,
   NULL, NULL, NULL, NULL,
   NULL, NULL, NULL, NULL,
   NULL, NULL, NULL,
   16, 0, drv_cap_rate, drv_cap_parm, drv_source, drv_start, drv_stop, drv_read,
};

int alsa_input_poll_fds(struct pollfd* fds, int max)
{
   if (!pcm || max <= 0)
      return 0;
   // A poll wakes once the rest of the block has come, not at every piece.
   snd_pcm_uframes_t want = (snd_pcm_uframes_t)(ALSA_INPUT_BLOCK_SAMPLES - block_fill);
   if (want != avail_min) {
      snd_pcm_sw_params_t* sw;
      snd_pcm_sw_params_alloca(&sw);
      if (snd_pcm_sw_params_current(pcm, sw) < 0 || snd_pcm_sw_params_set_avail_min(pcm, sw, want) < 0 ||
          snd_pcm_sw_params(pcm, sw) < 0)
         return 0;
      avail_min = want;
   }
   int n = snd_pcm_poll_descriptors(pcm, fds, (unsigned int)max);
   return n > 0 ? n : 0;
}

void alsa_input_polled(struct pollfd* fds, int n)
{
   unsigned short revents;
   if (pcm && n > 0)
      snd_pcm_poll_descriptors_revents(pcm, fds, (unsigned int)n, &revents);
}

bool alsa_input_running(void)
{
   return started;
}

void set_alsa_input_device(const char* name)
{
   device = name;
}

const char* alsa_input_device(void)
{
   return device.c_str();
}

void register_alsa_input_driver(void)
{
   static bool registered = false;
   if (registered)
      return;
   _unix_register_digi_driver(DIGI_QUORBLET_ALSA_INPUT, &alsa_input_driver, FALSE, FALSE);
   registered = true;
}
