// Saving and opening one hour of sound (39,690,000 samples at 11025 Hz):
// write_buffer_to_file against a plain libspeex encode loop over the same
// samples, read_buffer_from_file of that file against a plain decode loop,
// and the reader's peak memory against the buffer it leaves. Save and Open
// run as the editor runs them, with the progress box drawn (on a memory
// screen) and polled at most 20 times a second.
#include <allegro.h>
#include <speex/speex.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "plain_codec.h"
#include "screen/progress.h"
#include "sound/sndhelp.h"
#include "screen/screen_hooks.h"
#include "synthetic_speech.h"

static const int HOUR_SAMPLES = 39690000;
static const int REPEATS = 3;  // the best of these counts (encoding an hour takes 10 s)

// The best time of a few runs, on the processor and on the wall.
struct best_time {
   double cpu = 1e30, wall = 1e30;
};

static void timed(best_time& best, double cpu0, double wall0)
{
   best.cpu = std::min(best.cpu, cpu_seconds() - cpu0);
   best.wall = std::min(best.wall, now_seconds() - wall0);
}

// ---------------------------------------------------------------- the box

// The library without a system driver has no timer, and installing one
// crashes; the dialog player asks for its double-click timer through these,
// which grant it and never call it.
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

// A screen for the box: an 800x600 memory bitmap, and a graphics driver that
// only tells that mode (the dialog manager clips to it).
static GFX_DRIVER memory_mode;

static bool memory_screen(void)
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return false;
   set_color_depth(32);
   screen = create_bitmap(800, 600);
   if (!screen)
      return false;
   memory_mode.w = 800;
   memory_mode.h = 600;
   gfx_driver = &memory_mode;
   clear_to_color(screen, makecol(255, 255, 255));
   return true;
}

// The clock the progress reads, noting whether the box was up: a run in
// which it never showed measures nothing of it.
static bool box_seen = false;

static double watching_clock(void)
{
   box_seen = box_seen || progress_showing();
   return now_seconds();
}

// The box alone, over as many reports and as long a time as the work it
// stood for: the clock moves one report's share at every reading. Gives the
// processor time of the reports.
static double fake_time = 0, fake_step = 0;

static double stepping_clock(void)
{
   return fake_time += fake_step;
}

static double box_alone(double seconds, long long total)
{
   long long reports = (total / 160 + PROGRESS_FRAMES - 1) / PROGRESS_FRAMES;
   fake_step = seconds / (double)reports;
   double (*saved)(void) = progress_clock;
   progress_clock = stepping_clock;
   double cpu0 = cpu_seconds();
   progress_begin(PROGRESS_BOX, "Saving", "/tmp/hour.spx");
   for (long long r = 0; r < reports; r++)
      progress_report(r * PROGRESS_FRAMES * 160, total);
   progress_end();
   double cpu = cpu_seconds() - cpu0;
   progress_clock = saved;
   return cpu;
}

static void save_with_box(const char* path, unsigned short* samples, int n)
{
   progress_begin(PROGRESS_BOX, "Saving", path);
   write_buffer_to_file(path, (char*)samples, n * 2);
   progress_end();
}

static void open_with_box(const char* path, char** buf, int* size)
{
   progress_begin(PROGRESS_BOX, "Opening", path);
   read_buffer_from_file(path, buf, size);
   progress_end();
}

// ---------------------------------------------------------------- memory

static long long status_bytes(const char* field)
{
   FILE* f = fopen("/proc/self/status", "r");
   if (!f)
      return 0;
   char line[256];
   long long kb = 0;
   size_t len = strlen(field);
   while (fgets(line, sizeof line, f))
      if (strncmp(line, field, len) == 0 && sscanf(line + len, "%lld", &kb) == 1)
         break;
   fclose(f);
   return kb * 1024;
}

// Reads the file as the editor's Open does (read_frames_file), without the
// box or alerts.
static void read_frames_only(const char* path, char** buf, int* size)
{
   READ_FRAMES got;
   read_frames_file(path, READ_BUFFER_LIMIT, &got);
   *buf = got.block;
   *size = got.size;
}

// Reads the file with `reader` in a child process of its own and gives how
// far its resident memory rose above where it stood (peak minus start), and
// the size of the buffer it ended with.
static bool read_peak(void (*reader)(const char*, char**, int*), const char* path, long long* rise,
                      long long* final_size)
{
   int fds[2];
   if (pipe(fds) != 0)
      return false;
   fflush(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      // Let the peak start from here (writing 5 resets VmHWM to VmRSS).
      FILE* f = fopen("/proc/self/clear_refs", "w");
      if (f) {
         fputs("5", f);
         fclose(f);
      }
      long long r[2];
      long long start = status_bytes("VmRSS:");
      char* buf = nullptr;
      int size = 0;
      reader(path, &buf, &size);
      r[0] = status_bytes("VmHWM:") - start;
      r[1] = size;
      _exit(write(fds[1], r, sizeof r) == (ssize_t)sizeof r ? 0 : 1);
   }
   close(fds[1]);
   long long r[2];
   bool ok = pid > 0 && read(fds[0], r, sizeof r) == (ssize_t)sizeof r;
   close(fds[0]);
   int status = 0;
   if (pid > 0)
      waitpid(pid, &status, 0);
   *rise = r[0];
   *final_size = r[1];
   return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------- main

int main(void)
{
   install_screen_hooks();
   char dir[] = "/tmp/bench_codec.XXXXXX";
   if (!mkdtemp(dir) || !memory_screen())
      return 1;
   progress_clock = watching_clock;
   char path[64];
   snprintf(path, sizeof path, "%s/hour.spx", dir);

   // Save: the plain loop and the writer take turns; the best of each counts.
   unsigned short* hour = (unsigned short*)malloc((size_t)HOUR_SAMPLES * 2);
   synthetic::speech(hour, HOUR_SAMPLES);
   best_time plain_enc, save;
   long long encoded = 0;
   for (int r = 0; r < REPEATS; r++) {
      // Which goes first alternates, so that neither always follows the other.
      for (int turn = 0; turn < 2; turn++) {
         double cpu0 = cpu_seconds(), wall0 = now_seconds();
         if ((r + turn) % 2 == 0) {
            encoded = encode_plain(hour, HOUR_SAMPLES);
            timed(plain_enc, cpu0, wall0);
         } else {
            save_with_box(path, hour, HOUR_SAMPLES);
            timed(save, cpu0, wall0);
         }
      }
   }
   free(hour);
   if (!box_seen) {
      fprintf(stderr, "bench_codec: the progress box never showed during Save\n");
      return 1;
   }
   box_seen = false;
   std::vector<unsigned char> file = slurp(path);
   printf("save: one hour in %.2f s of processor, %.2f s on the wall (plain encode loop %.2f s, %.2f s); "
          "%zu bytes, %d records\n", save.cpu, save.wall, plain_enc.cpu, plain_enc.wall, file.size(),
          HOUR_SAMPLES / 160);
   if ((long long)file.size() != encoded) {
      fprintf(stderr, "bench_codec: the file holds %zu bytes, the plain loop made %lld\n", file.size(), encoded);
      return 1;
   }

   // Open, against decoding the same records from memory into a block of
   // the right size, taking turns as above.
   best_time plain_dec, opening;
   int opened = 0;
   for (int r = 0; r < REPEATS; r++) {
      unsigned short* plain_out = (unsigned short*)malloc((size_t)HOUR_SAMPLES * 2);
      char* buf = nullptr;
      int size = 0;
      long long n = 0;
      for (int turn = 0; turn < 2; turn++) {
         double cpu0 = cpu_seconds(), wall0 = now_seconds();
         if ((r + turn) % 2 == 0) {
            n = decode_plain(file.data(), file.size(), plain_out);
            timed(plain_dec, cpu0, wall0);
         } else {
            open_with_box(path, &buf, &size);
            timed(opening, cpu0, wall0);
         }
      }
      if (size != n * 2 || memcmp(buf, plain_out, (size_t)size) != 0) {
         fprintf(stderr, "bench_codec: the reader gave %d bytes unlike the plain loop's %lld\n", size, n * 2);
         return 1;
      }
      opened = size;
      free(buf);
      free(plain_out);
   }
   if (!box_seen) {
      fprintf(stderr, "bench_codec: the progress box never showed during Open\n");
      return 1;
   }
   printf("open: one hour in %.2f s of processor, %.2f s on the wall (plain decode loop %.2f s, %.2f s); "
          "%d bytes of buffer\n", opening.cpu, opening.wall, plain_dec.cpu, plain_dec.wall, opened);

   long long rise = 0, final_size = 0;
   if (!read_peak(read_buffer_from_file, path, &rise, &final_size) || final_size != opened) {
      fprintf(stderr, "bench_codec: the reader's peak memory could not be measured\n");
      return 1;
   }
   printf("open: resident memory rose by %.1f MB for a buffer of %.1f MB (%.3fx)\n", rise / 1048576.0,
          final_size / 1048576.0, (double)rise / final_size);

   double box = box_alone(save.wall, HOUR_SAMPLES);
   printf("progress box alone over %.1f s: %.1f ms of processor\n", save.wall, box * 1e3);
   print_result("progress box over a one-hour save (reports and redraws alone), processor time", box, "s",
                "save one hour", save.cpu, "a small part of the 5%");
   print_result("save one hour (write_buffer_to_file, progress box drawn), processor time", save.cpu, "s",
                "plain libspeex encode loop", plain_enc.cpu, "within 5%");
   print_result("open one hour (read_buffer_from_file, progress box drawn), processor time", opening.cpu, "s",
                "plain libspeex decode loop", plain_dec.cpu, "within 10%");
   print_result("open one hour: peak memory rise", rise / 1048576.0, "MB", "final buffer",
                final_size / 1048576.0, "<= 1.25x + small constant");

   // A sparse gigabyte of zero bytes is records of length 0 alone, which
   // hold no sound: Open reads it once, in large pieces, and builds nothing.
   char zeros[64];
   snprintf(zeros, sizeof zeros, "%s/zeros", dir);
   const long long zeros_size = 1LL << 30;
   FILE* zf = fopen(zeros, "wb");
   if (!zf || ftruncate(fileno(zf), zeros_size) != 0) {
      fprintf(stderr, "bench_codec: no file of zeros\n");
      return 1;
   }
   fclose(zf);
   best_time plain_read, zero_open;
   for (int r = 0; r < REPEATS; r++) {
      double cpu0 = cpu_seconds(), wall0 = now_seconds();
      FILE* f = fopen(zeros, "rb");
      static char piece[1 << 16];
      while (f && fread(piece, 1, sizeof piece, f) == sizeof piece) {
      }
      if (f)
         fclose(f);
      timed(plain_read, cpu0, wall0);
      cpu0 = cpu_seconds();
      wall0 = now_seconds();
      READ_FRAMES got;
      read_frames_file(zeros, READ_BUFFER_LIMIT, &got);
      timed(zero_open, cpu0, wall0);
      if (got.block || got.empty != zeros_size / 4) {
         fprintf(stderr, "bench_codec: the reader built %d bytes of a file of zeros\n", got.size);
         return 1;
      }
   }
   long long zero_rise = 0, zero_final = 0;
   if (!read_peak(read_frames_only, zeros, &zero_rise, &zero_final) || zero_final != 0) {
      fprintf(stderr, "bench_codec: the reader's peak memory for zeros could not be measured\n");
      return 1;
   }
   printf("open: 1 GiB of zero bytes in %.2f s on the wall (its bytes read in 64 KiB pieces %.2f s), memory "
          "rose by %.2f MB\n", zero_open.wall, plain_read.wall, zero_rise / 1048576.0);
   print_result("open 1 GiB of zero bytes (no sound: nothing built), wall time", zero_open.wall, "s",
                "reading its bytes in 64 KiB pieces", plain_read.wall, "about 1x: read once, in large pieces");
   print_result("open 1 GiB of zero bytes: peak memory rise", zero_rise / 1048576.0, "MB", "the file",
                1024, "a small constant");

   // The same zeros and one frame behind them: the frame alone is sound
   // (records of length 0 are no frames), so the memory stays that of one
   // frame, not of 1 GiB / 4 frames of silence (335 GB).
   unsigned short quiet[FRAME_SAMPLES];
   for (unsigned short& q : quiet)
      q = 0x8000;
   size_t frame_size = 0;
   unsigned char* frame = encode_buffer((const char*)quiet, (int)sizeof quiet, &frame_size);
   zf = fopen(zeros, "ab");
   if (!frame || !zf || fwrite(frame, 1, frame_size, zf) != frame_size || fclose(zf) != 0) {
      fprintf(stderr, "bench_codec: no frame behind the zeros\n");
      return 1;
   }
   free(frame);
   long long framed_rise = 0, framed_final = 0;
   if (!read_peak(read_frames_only, zeros, &framed_rise, &framed_final) || framed_final != FRAME_BYTES) {
      fprintf(stderr, "bench_codec: the reader built %lld bytes of zeros and one frame\n", framed_final);
      return 1;
   }
   print_result("open 1 GiB of zero bytes and one frame: peak memory rise", framed_rise / 1048576.0, "MB",
                "1 GiB of zero bytes alone", zero_rise / 1048576.0, "a small constant more, not 2 GB of silence");

   unlink(zeros);
   unlink(path);
   rmdir(dir);
   return 0;
}
