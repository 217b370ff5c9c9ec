// Playing an area of a view through an audio stream of its own, and the
// sound made ready again when it was lost.
#include "screen/playback.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/waits.h"
#include "screen/editor_rows.h"
#include "screen/loop.h"
#include "screen/nested.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "session/settings.h"
#include "sound/sound_device.h"

int refill_stream_buffer(unsigned char* out, const unsigned short* data, int n, int* pos, int* end)
{
   if (*end > n)
      *end = n;
   if (*pos > *end)
      *pos = *end;
   int length = *end - *pos;
   if (length > STREAMINGSIZE)
      length = STREAMINGSIZE;
   memset(out, 127, STREAMINGLIMIT);
   if (length <= 0)
      return 0;
   memcpy(out, data + *pos, (size_t)length * 2);
   *pos += STREAMINGSIZE;
   if (*pos > *end)
      *pos = *end;
   return length;
}

int refill_loop_buffer(unsigned char* out, const unsigned short* data, int n, int* pos, int begin, int end)
{
   if (end > n)
      end = n;
   if (begin > end)
      begin = end;
   memset(out, 127, STREAMINGLIMIT);
   if (end - begin <= 0)
      return 0;
   int copied = 0;
   while (copied < STREAMINGSIZE) {
      if (*pos < begin || *pos >= end)
         *pos = begin;
      int length = end - *pos;
      if (length > STREAMINGSIZE - copied)
         length = STREAMINGSIZE - copied;
      memcpy(out + (size_t)copied * 2, data + *pos, (size_t)length * 2);
      copied += length;
      *pos += length;
   }
   return copied;
}

int stream_parts(const AUDIOSTREAM* st)
{
   return 2 * (st->bufcount > 0 ? st->bufcount : 1);
}

int sounding_sample(const PLAYBACKSTATE* pbs, int pos, int len, int fallback)
{
   if (pos < 0 || len <= 0 || pbs->parts > STREAM_PARTS_MAX || pos >= pbs->parts * len)
      return fallback;
   int part = pos / len, offset = pos % len;
   int count = pbs->part_count[part];
   return pbs->part_start[part] + (offset < count ? offset : count);
}

static const int PLAYER_ROWS[] = {ED_UPPER_PLAYER, ED_LOWER_PLAYER};
// A stream's level when it plays alone: the library's full level.
static const int STREAM_VOLUME = 255;

static PLAYBACKSTATE* player_state(int row)
{
   return (PLAYBACKSTATE*)editor_dialog[row].dp;
}

// Marks the voice as seen moving now.
static void watch_from_now(PLAYBACKSTATE* pbs)
{
   pbs->watch_position = voice_get_position(pbs->stream->voice);
   pbs->watch_tick = pbs->watch_seen = frame_counter;
}

// The sound's own clock of each view's voice: the sample it started from
// (or went on from after a hold) and when, in monotonic_ms. While the
// voice plays through, the sample sounding is that sample and the time
// since, at 1x.
static int clock_from[2];
static double clock_at[2];

static void start_clock(const PLAYBACKSTATE* pbs, int from)
{
   clock_from[pbs->waveform_index == ED_LOWER_VIEW] = from;
   clock_at[pbs->waveform_index == ED_LOWER_VIEW] = monotonic_ms();
}

// Starts a stream for the object d at its position. Its buffers count as
// holding nothing yet, so until the first refill the position sounds. At
// 1x without the silences skipped the samples go out as they are;
// otherwise through the speed's own stream, begun at the position.
static void new_stream(DIALOG* d, PLAYBACKSTATE* pbs)
{
   pbs->stream = play_audio_stream(STREAMINGSIZE, 16, FALSE, 11025, STREAM_VOLUME, 128);
   pbs->last_part = -1;
   pbs->held = false;
   pbs->parts = pbs->stream ? stream_parts(pbs->stream) : 2;
   for (int k = 0; k < STREAM_PARTS_MAX; k++) {
      pbs->part_start[k] = d->d1;
      pbs->part_count[k] = 0;
      pbs->part_out[k] = 0;
   }
   pbs->through_speed = pbs->stream && (play_speed != 1.0f || skip_silences);
   if (pbs->through_speed)
      speed_begin(&pbs->sp, play_speed, skip_silences, d->d1);
   if (pbs->stream) {
      watch_from_now(pbs);
      start_clock(pbs, d->d1);
   }
}

// Stops the stream and lets go of the speed's.
static void close_stream(PLAYBACKSTATE* pbs)
{
   stop_audio_stream(pbs->stream);
   pbs->stream = NULL;
   speed_end(&pbs->sp);
   pbs->through_speed = false;
}

// The sound's sample that sounds while the voice is at pos (as
// sounding_sample), through the speed's map when the samples go out
// through it.
static int sounding_place(const PLAYBACKSTATE* pbs, int pos, int len, int fallback)
{
   if (!pbs->through_speed)
      return sounding_sample(pbs, pos, len, fallback);
   if (pos < 0 || len <= 0 || pbs->parts > STREAM_PARTS_MAX || pos >= pbs->parts * len)
      return fallback;
   int part = pos / len, offset = pos % len;
   int count = pbs->part_count[part];
   return speed_source_at(&pbs->sp, pbs->part_out[part] + (offset < count ? offset : count), fallback);
}

// The view's Playback cursor (and so its slider) on the object's position.
static void move_playback_slider(DIALOG* d, PLAYBACKSTATE* pbs)
{
   set_playing_cursor(pbs->waveform_index, (unsigned int)d->d1);
}

// Stops the stream with the position on the sample it was sounding, so that
// a resume goes on from there, and the Playback slider shows that place.
static void halt_stream(DIALOG* d, PLAYBACKSTATE* pbs)
{
   AUDIOSTREAM* st = pbs->stream;
   d->d1 = sounding_place(pbs, voice_get_position(st->voice), st->len, d->d1);
   close_stream(pbs);
   pbs->held = false;
   move_playback_slider(d, pbs);
}

// A voice that has not moved for this many ticks (1.25 to 1.5 s) while it
// was looked at all along plays on an output that no longer advances: its
// sound server has gone. After a pause in the looking (the loop was busy
// elsewhere) the voice may have come round to the same place: the watch
// begins afresh.
enum { STALL_TICKS = 6 };

static bool stalled(PLAYBACKSTATE* pbs)
{
   int pos = voice_get_position(pbs->stream->voice);
   int now = frame_counter;
   bool watched = now - pbs->watch_seen <= 1;
   pbs->watch_seen = now;
   if (pos != pbs->watch_position || !watched) {
      pbs->watch_position = pos;
      pbs->watch_tick = now;
      return false;
   }
   return now - pbs->watch_tick >= STALL_TICKS;
}

static void couldnt_begin(void)
{
   nested_alert("Playback", "", "Couldn't begin", "Ok I'll try again", NULL, 0, 0);
}

// The sound was lost: stops the views that play on it at the sample they
// were sounding, opens the sound again and lets them go on from there.
// When it cannot be opened they stay stopped (Pause resumes them once it
// can), and with tell set the user hears of it.
static bool recover_sound(bool tell)
{
   bool was_playing[2];
   for (int i = 0; i < 2; i++) {
      PLAYBACKSTATE* pbs = player_state(PLAYER_ROWS[i]);
      was_playing[i] = pbs && pbs->stream;
      if (was_playing[i])
         halt_stream(&editor_dialog[PLAYER_ROWS[i]], pbs);
   }
   if (reopen_sound() != 0) {
      if (tell && (was_playing[0] || was_playing[1]))
         couldnt_begin();
      return false;
   }
   for (int i = 0; i < 2; i++)
      if (was_playing[i])
         new_stream(&editor_dialog[PLAYER_ROWS[i]], player_state(PLAYER_ROWS[i]));
   return true;
}

bool sound_ready(void)
{
   return (!sound_lost() && sound_output_up()) || recover_sound(false);
}

// A stream for the object d at its position, on a sound that is up: none
// while the sound is lost and cannot be opened again.
static void start_stream(DIALOG* d, PLAYBACKSTATE* pbs)
{
   pbs->stream = NULL;
   if (sound_ready())
      new_stream(d, pbs);
}

// Which of the stream's buffers out is (-1 when none of those followed).
static int part_of(const PLAYBACKSTATE* pbs, const unsigned char* out)
{
   AUDIOSTREAM* st = pbs->stream;
   long offset = (long)(out - (const unsigned char*)st->samp->data) / ((long)st->len * 2);
   return offset < 0 || offset >= pbs->parts || offset >= STREAM_PARTS_MAX ? -1 : (int)offset;
}

// The library's stream asks for the buffers of one half of its sample once
// its voice has gone on into the other half. So the area's last samples
// have been heard only when the stream asks again for the buffer that holds
// them: until then every refill that finds the area finished hands over a
// buffer of 127, and that one stops the stream. A stream that was given no
// samples at all stops at once.
static void refill(DIALOG* d, PLAYBACKSTATE* pbs)
{
   unsigned char* out = (unsigned char*)get_audio_stream_buffer(pbs->stream);
   if (!out)
      return;
   note_idle_work();
   int n = *pbs->buffer_size / 2;
   int from = d->d1 >= pbs->loop_begin && d->d1 < d->d2 ? d->d1 : pbs->loop_begin;
   long long out_from = pbs->sp.out;
   int copied;
   if (pbs->through_speed) {
      memset(out, 127, STREAMINGLIMIT);
      copied = speed_fill(&pbs->sp, (unsigned short*)out, STREAMINGSIZE, (const unsigned short*)*pbs->buffer, n,
                          &d->d1, pbs->loop_begin, d->d2, pbs->loop_begin >= 0);
   } else {
      copied = pbs->loop_begin >= 0
                  ? refill_loop_buffer(out, (const unsigned short*)*pbs->buffer, n, &d->d1, pbs->loop_begin, d->d2)
                  : refill_stream_buffer(out, (const unsigned short*)*pbs->buffer, n, &d->d1, &d->d2);
   }
   int part = part_of(pbs, out);
   if (part >= 0 && pbs->through_speed) {
      pbs->part_out[part] = out_from;
      pbs->part_count[part] = copied;
   } else if (part >= 0) {
      // A loop's buffer may hold the area's end and then its start: it is
      // told by where it began.
      pbs->part_start[part] = pbs->loop_begin >= 0 ? from : d->d1 - copied;
      pbs->part_count[part] = pbs->loop_begin >= 0 && from + copied > d->d2 ? d->d2 - from : copied;
   }
   free_audio_stream_buffer(pbs->stream);
   if (copied == 0) {
      if (pbs->last_part < 0 || part == pbs->last_part)
         close_stream(pbs);
      return;
   }
   pbs->last_part = part;
   move_playback_slider(d, pbs);
}

unsigned int streams_wait_ms(void)
{
   unsigned int ms = TICK_MS;
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      if (pbs && pbs->stream && !pbs->held) {
         AUDIOSTREAM* st = pbs->stream;
         unsigned int w = stream_wait_ms(voice_get_position(st->voice), st->len, stream_parts(st), 11025);
         if (w < ms)
            ms = w;
      }
   }
   return ms;
}

void hold_playback(void)
{
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      if (pbs && pbs->stream && !pbs->held) {
         voice_stop(pbs->stream->voice);
         pbs->held = true;
      }
   }
}

void release_playback(void)
{
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      if (pbs && pbs->stream && pbs->held) {
         voice_start(pbs->stream->voice);
         pbs->held = false;
         watch_from_now(pbs);
         start_clock(pbs, sounding_place(pbs, voice_get_position(pbs->stream->voice), pbs->stream->len,
                                          editor_dialog[row].d1));
      }
   }
}

// Each playing stream at the full level over the number playing, so that
// a view alone sounds at its file's level and both views together cannot
// clip at the mixer.
static void share_level(void)
{
   int playing = 0;
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      playing += pbs && pbs->stream ? 1 : 0;
   }
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      if (pbs && pbs->stream && voice_get_volume(pbs->stream->voice) != STREAM_VOLUME / playing)
         voice_set_volume(pbs->stream->voice, STREAM_VOLUME / playing);
   }
}

int d_playback_proc(int msg, DIALOG* d, int)
{
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)d->dp;
   switch (msg) {
      case MSG_START:
         pbs = (PLAYBACKSTATE*)calloc(1, sizeof(PLAYBACKSTATE));
         // Without its record the object stays inert: Play, Pause and Stop
         // then do nothing for it.
         if (pbs) {
            pbs->waveform_index = d->d1;
            pbs->buffer = (char**)d->dp2;
            pbs->buffer_size = (int*)d->dp3;
            pbs->stream = NULL;
            pbs->loop_begin = -1;
         }
         d->dp = pbs;
         take_playing_settings();
         d->d1 = 0;
         d->d2 = 0;
         break;
      case MSG_END:
         if (pbs && pbs->stream)
            close_stream(pbs);
         free(pbs);
         d->dp = NULL;
         break;
      case MSG_IDLE:
         if (pbs && pbs->stream && (sound_lost() || stalled(pbs))) {
            mark_sound_lost();
            recover_sound(true);
         } else if (pbs && pbs->stream) {
            share_level();
            refill(d, pbs);
         }
         break;
   }
   return D_O_K;
}

int play(DIALOG* d)
{
   DIALOG* obj = &editor_dialog[d->d1];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (!pbs || pbs->stream)
      return D_O_K;
   set_current_view(pbs->waveform_index);
   unsigned int begin, end;
   view_area(pbs->waveform_index, &begin, &end);
   obj->d1 = (int)begin;
   obj->d2 = (int)end;
   pbs->loop_begin = -1;

   // An output that was removed while nothing sounded is installed before
   // the box, so that the sound server has its stream running by the time
   // the box is answered. A lost sound is tried once, after it, as before.
   if (!sound_lost() && !sound_output_up())
      sound_ready();
   char area[64], times[64];
   usprintf(area, "%d %d", (int)begin, (int)end);
   area_times(times, sizeof times, begin, end);
   nested_alert("Playing area", times, area, "Ok", NULL, 0, 0);

   start_stream(obj, pbs);
   if (!pbs->stream)
      couldnt_begin();
   return D_O_K;
}

void area_times(char* out, int size, unsigned int begin, unsigned int end)
{
   char from[32], to[32];
   format_time(from, sizeof from, samples_to_ms(begin));
   format_time(to, sizeof to, samples_to_ms(end));
   snprintf(out, (size_t)size, "%s to %s", from, to);
}

int pause(DIALOG* d)
{
   DIALOG* obj = &editor_dialog[d->d1];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (!pbs)
      return D_O_K;
   if (pbs->stream)
      halt_stream(obj, pbs);
   else
      start_stream(obj, pbs);
   return D_O_K;
}

int stop(DIALOG* d)
{
   DIALOG* obj = &editor_dialog[d->d1];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (pbs && pbs->stream)
      halt_stream(obj, pbs);
   // A loop ends with Stop: Pause then plays on to the area's end.
   if (pbs)
      pbs->loop_begin = -1;
   return D_O_K;
}

int play_view(int view_row, bool loop)
{
   DIALOG* obj = &editor_dialog[view_row == ED_LOWER_VIEW ? ED_LOWER_PLAYER : ED_UPPER_PLAYER];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (!pbs)
      return D_O_K;
   if (pbs->stream) {
      halt_stream(obj, pbs);
      return D_O_K;
   }
   unsigned int sela = view_cursor(view_row, VIEW_SELA), selb = view_cursor(view_row, VIEW_SELB);
   if (sela < selb) {
      obj->d1 = (int)sela;
      obj->d2 = (int)selb;
   } else {
      obj->d1 = (int)view_cursor(view_row, VIEW_PLAYBACK);
      obj->d2 = *pbs->buffer_size / 2;
   }
   pbs->loop_begin = loop ? obj->d1 : -1;
   start_stream(obj, pbs);
   if (!pbs->stream)
      couldnt_begin();
   return D_O_K;
}

// ---------------------------------------------------------------- speed and silences

void take_playing_settings(void)
{
   float speed = parse_speed(setting(SETTING_PLAY_SPEED).c_str());
   play_speed = speed > 0 ? speed : 1.0f;
   skip_silences = setting(SETTING_SKIP_SILENCES) == "on";
}

// The players that play go on from the sample sounding under the setting
// as it is now.
static void replay_under_new_setting(void)
{
   for (int row : PLAYER_ROWS) {
      PLAYBACKSTATE* pbs = player_state(row);
      if (pbs && pbs->stream) {
         halt_stream(&editor_dialog[row], pbs);
         start_stream(&editor_dialog[row], pbs);
      }
   }
}

// Keeps a setting for the next run; tells the user when it cannot be kept.
static void keep_setting(const char* key, const std::string& value)
{
   std::string why = change_setting(key, value);
   if (!why.empty())
      nested_alert("The choice is not kept for the next run", "", why.c_str(), "Ok", NULL, 0, 0);
}

static int set_speed_step(int step)
{
   if (step < 0 || step >= SPEED_STEP_COUNT || SPEED_STEPS[step] == play_speed)
      return D_O_K;
   play_speed = SPEED_STEPS[step];
   replay_under_new_setting();
   char text[16];
   snprintf(text, sizeof text, "%g", play_speed);
   keep_setting(SETTING_PLAY_SPEED, text);
   return D_O_K;
}

int speed_up(void)
{
   return set_speed_step(speed_step_of(play_speed) + 1);
}

int speed_down(void)
{
   return set_speed_step(speed_step_of(play_speed) - 1);
}

int choose_speed(void)
{
   return active_menu ? set_speed_step((int)(intptr_t)active_menu->dp) : D_O_K;
}

int toggle_skip_silences(void)
{
   skip_silences = !skip_silences;
   replay_under_new_setting();
   keep_setting(SETTING_SKIP_SILENCES, skip_silences ? "on" : "off");
   return D_O_K;
}

bool view_sounding(int view_row, unsigned int* at)
{
   DIALOG* obj = &editor_dialog[view_row == ED_LOWER_VIEW ? ED_LOWER_PLAYER : ED_UPPER_PLAYER];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (!pbs || !pbs->stream)
      return false;
   AUDIOSTREAM* st = pbs->stream;
   int pos = voice_get_position(st->voice);
   int mixed = sounding_place(pbs, pos, st->len, obj->d1);
   // The voice's place moves a mixed block at a time, as the output takes
   // them, so the sample sounding lies somewhere behind it: the sound's own
   // clock tells it, while it stays within the output's reach of the
   // voice's place (a loop that came round, an output that starved: the
   // voice's place then).
   int k = view_row == ED_LOWER_VIEW;
   long long clock = clock_from[k] + (long long)((monotonic_ms() - clock_at[k]) * (double)SAMPLE_RATE / 1000);
   if (!pbs->held && pbs->loop_begin < 0 && !pbs->through_speed && clock <= mixed + STREAMINGSIZE / 4 && clock >= mixed - STREAMINGSIZE) {
      *at = (unsigned int)clock;
      return true;
   }
   *at = (unsigned int)mixed;
   if (!pbs->held && pbs->loop_begin < 0 && !pbs->through_speed)
      start_clock(pbs, mixed);
   return true;
}

bool play_on_from(int view_row, unsigned int at)
{
   DIALOG* obj = &editor_dialog[view_row == ED_LOWER_VIEW ? ED_LOWER_PLAYER : ED_UPPER_PLAYER];
   PLAYBACKSTATE* pbs = (PLAYBACKSTATE*)obj->dp;
   if (!pbs || !pbs->stream || (int)at >= obj->d2 || (pbs->loop_begin >= 0 && (int)at < pbs->loop_begin))
      return false;
   halt_stream(obj, pbs);
   obj->d1 = (int)at;
   start_stream(obj, pbs);
   move_playback_slider(obj, pbs);
   if (!pbs->stream)
      couldnt_begin();
   return true;
}
