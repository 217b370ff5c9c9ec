// Converting one hour of sound as quorblet-convert does (convert_sound_file),
// each against its baseline in the same run: an 11025 Hz mono WAV to the
// program's format against the plain libspeex encode loop; the program's
// format to WAV against the plain decode loop; the program's format to Ogg
// Speex and back against copying the file's bytes twice; and a 44.1 kHz
// stereo FLAC to the program's format, with the share of its resampling.
#include <sndfile.h>
#include <soxr.h>
#include <speex/speex.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "plain_codec.h"
#include "sound/safe_save.h"
#include "sound/sndhelp.h"
#include "sound/convert.h"
#include "screen/screen_hooks.h"
#include "synthetic_speech.h"

static const int HOUR_SAMPLES = 39690000;
static const long long HOUR_44100 = 3600LL * 44100;

static std::string dir;

static std::string at(const char* name) { return dir + "/" + name; }

static void convert_or_die(const std::string& in, const std::string& out)
{
   std::string where, error;
   if (!convert_sound_file(in.c_str(), out.c_str(), where, error)) {
      fprintf(stderr, "bench_convert: %s: %s\n", where.c_str(), error.c_str());
      exit(1);
   }
}

// Processor time of one conversion.
static double timed_convert(const std::string& in, const std::string& out)
{
   double t0 = cpu_seconds();
   convert_or_die(in, out);
   return cpu_seconds() - t0;
}

// ---------------------------------------------------------------- plain loops

// Processor time of the plain encode loop over n samples.
static double timed_encode_plain(const unsigned short* s, int n)
{
   double t0 = cpu_seconds();
   encode_plain(s, n);
   return cpu_seconds() - t0;
}

// Processor time of the plain decode loop over a file held in memory, with
// the room for its samples made as a conversion makes it.
static double timed_decode_plain(const std::vector<unsigned char>& file)
{
   double t0 = cpu_seconds();
   std::vector<unsigned short> out(file.size() / 4 * 160);
   decode_plain(file.data(), file.size(), out.data());
   return cpu_seconds() - t0;
}

// Reads the file's bytes and puts them under another name, as a save does.
static double copy_plain(const std::string& from, const std::string& to)
{
   double t0 = cpu_seconds();
   std::vector<unsigned char> b = slurp(from.c_str());
   if (safe_save(to.c_str(), b.data(), b.size()) != SAFE_SAVE_DONE)
      exit(1);
   return cpu_seconds() - t0;
}

// ---------------------------------------------------------------- inputs

static bool write_wav(const std::string& path, int format, int rate, int channels, long long frames,
                      unsigned seed)
{
   SF_INFO info{};
   info.samplerate = rate;
   info.channels = channels;
   info.format = format;
   SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
   if (!f)
      return false;
   const int chunk = 1 << 16;
   std::vector<unsigned short> speech((size_t)chunk);
   std::vector<short> out((size_t)chunk * channels);
   bool ok = true;
   for (long long done = 0; ok && done < frames; done += chunk) {
      int n = (int)std::min<long long>(chunk, frames - done);
      synthetic::speech(speech.data(), (size_t)n, seed + (unsigned)(done / chunk));
      for (int i = 0; i < n; i++)
         for (int c = 0; c < channels; c++)
            out[(size_t)i * channels + c] = (short)(speech[(size_t)i] ^ 0x8000);
      ok = sf_writef_short(f, out.data(), n) == n;
   }
   return sf_close(f) == 0 && ok;
}

// The resampling alone: one hour of 44.1 kHz mono floats to 11025 Hz.
static double resample_hour(void)
{
   soxr_error_t e = nullptr;
   soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
   soxr_t s = soxr_create(44100, 11025, 1, &e, nullptr, &q, nullptr);
   if (e)
      exit(1);
   std::vector<float> in(16384), out(16384);
   for (size_t i = 0; i < in.size(); i++)
      in[i] = (float)(8000 * sin(i * 0.05));
   double t0 = cpu_seconds();
   for (long long done = 0; done < HOUR_44100; done += (long long)in.size()) {
      size_t idone, odone;
      soxr_process(s, in.data(), in.size(), &idone, out.data(), out.size(), &odone);
   }
   double t = cpu_seconds() - t0;
   soxr_delete(s);
   return t;
}

int main(void)
{
   install_screen_hooks();
   char tmpl[] = "/tmp/bench_convert.XXXXXX";
   if (!mkdtemp(tmpl))
      return 1;
   dir = tmpl;

   // WAV to the program's format: the same samples as the plain loop's.
   if (!write_wav(at("hour.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, HOUR_SAMPLES, 7))
      return 1;
   double plain_enc = 1e30, wav_to_frames = 1e30;
   {
      std::vector<unsigned short> s((size_t)HOUR_SAMPLES);
      SF_INFO info{};
      SNDFILE* f = sf_open(at("hour.wav").c_str(), SFM_READ, &info);
      if (!f || sf_readf_short(f, (short*)s.data(), HOUR_SAMPLES) != HOUR_SAMPLES)
         return 1;
      sf_close(f);
      for (auto& v : s)
         v ^= 0x8000;
      for (int r = 0; r < 2; r++) {
         plain_enc = std::min(plain_enc, timed_encode_plain(s.data(), HOUR_SAMPLES));
         wav_to_frames = std::min(wav_to_frames, timed_convert(at("hour.wav"), at("hour.qbt")));
      }
   }
   printf("WAV to frames: %.2f s of processor (plain encode loop %.2f s)\n", wav_to_frames, plain_enc);
   unlink(at("hour.wav").c_str());

   // The program's format to WAV, and to Ogg Speex and back.
   std::vector<unsigned char> frames = slurp(at("hour.qbt").c_str());
   double plain_dec = 1e30, frames_to_wav = 1e30, there_and_back = 1e30, copies = 1e30;
   for (int r = 0; r < 3; r++) {
      plain_dec = std::min(plain_dec, timed_decode_plain(frames));
      frames_to_wav = std::min(frames_to_wav, timed_convert(at("hour.qbt"), at("out.wav")));
      copies = std::min(copies, copy_plain(at("hour.qbt"), at("copy.qbt")) + copy_plain(at("copy.qbt"), at("copy2")));
      there_and_back =
         std::min(there_and_back, timed_convert(at("hour.qbt"), at("hour.spx")) + timed_convert(at("hour.spx"), at("back.qbt")));
   }
   if (slurp(at("back.qbt").c_str()) != frames) {
      fprintf(stderr, "bench_convert: the frames came back changed\n");
      return 1;
   }
   printf("frames to WAV: %.3f s (plain decode loop %.3f s); to Ogg Speex and back %.4f s (two copies %.4f s), "
          "%zu bytes\n", frames_to_wav, plain_dec, there_and_back, copies, frames.size());

   // A 44.1 kHz stereo FLAC hour.
   double flac_made = now_seconds();
   if (!write_wav(at("hour.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, HOUR_44100, 11))
      return 1;
   flac_made = now_seconds() - flac_made;
   double flac = timed_convert(at("hour.flac"), at("flac.qbt"));
   double resampling = resample_hour();
   printf("FLAC 44.1 kHz stereo to frames: %.2f s, of it resampling %.2f s (the FLAC took %.1f s to make)\n", flac,
          resampling, flac_made);

   print_result("one hour 11025 Hz WAV to frames (convert_sound_file), processor time", wav_to_frames, "s",
                "plain libspeex encode loop", plain_enc, "within 1.05x");
   print_result("one hour of frames to WAV, processor time", frames_to_wav, "s", "plain libspeex decode loop",
                plain_dec, "within 1.10x");
   print_result("one hour of frames to Ogg Speex and back, processor time", there_and_back, "s",
                "copying the file's bytes twice", copies, "within 2x");
   print_result("one hour 44.1 kHz stereo FLAC to frames, processor time", flac, "s",
                "one hour of frames encoded (plain loop)", plain_enc, "report");
   print_result("one hour 44.1 kHz stereo FLAC to frames: resampling", resampling, "s", "the whole conversion",
                flac, "report: the resampling's share");

   for (const char* f : {"hour.qbt", "out.wav", "copy.qbt", "copy2", "hour.spx", "back.qbt", "hour.flac", "flac.qbt"})
      unlink(at(f).c_str());
   rmdir(dir.c_str());
   return 0;
}
