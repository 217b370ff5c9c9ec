// The effects against independent tools: the loudness figures against
// ffmpeg's ebur128 filter on speech (espeak-ng), a 1 kHz tone at -20 dBFS
// and pink noise (sox); and quorblet-convert's cleaning flags on a table of
// inputs, their results read by ffmpeg and sox.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sound/effects.h"

namespace fs = std::filesystem;

namespace {

using samples = std::vector<unsigned short>;

std::string q(const fs::path& p)
{
   std::string s = "'";
   for (char c : p.string())
      s += c == '\'' ? std::string("'\\''") : std::string(1, c);
   return s + "'";
}

struct result {
   int status;
   std::string out;
};

class Tools : public ::testing::Test {
protected:
   fs::path dir;

   void SetUp() override
   {
      char tmpl[] = "/tmp/quorblet-effects-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }
   void TearDown() override { fs::remove_all(dir); }

   // A shell command line in the test's folder: its status, and what it
   // printed on both outputs.
   result sh(const std::string& line)
   {
      std::string cmd = "cd " + q(dir) + " && { " + line + "; } >" + q(dir / ".out") + " 2>&1";
      int st = system(cmd.c_str());
      std::ifstream f(dir / ".out");
      std::stringstream b;
      b << f.rdbuf();
      return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, b.str()};
   }

   // The file's Samples at 11025 Hz as libsndfile reads it (mono).
   samples read(const fs::path& p)
   {
      SF_INFO info = {};
      SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
      EXPECT_NE(f, nullptr) << p;
      if (!f)
         return {};
      EXPECT_EQ(info.samplerate, 11025);
      EXPECT_EQ(info.channels, 1);
      std::vector<short> v((size_t)info.frames);
      EXPECT_EQ(sf_readf_short(f, v.data(), info.frames), info.frames);
      sf_close(f);
      samples s;
      for (short x : v)
         s.push_back((unsigned short)(x ^ 0x8000));
      return s;
   }

   // What ffmpeg's ebur128 filter reads of a file: the integrated loudness
   // and range of its last frame's report (three decimals), and the true
   // and sample peaks of its summary (one decimal).
   struct figures {
      double integrated = NAN, range = NAN, true_peak = NAN, sample_peak = NAN;
   };
   figures ffmpeg(const fs::path& p)
   {
      result r = sh("ffmpeg -hide_banner -nostats -i " + q(p) +
                    " -af ebur128=peak=true+sample:metadata=1,ametadata=mode=print:file=meta.txt -f null -");
      EXPECT_EQ(r.status, 0) << r.out;
      figures f;
      std::ifstream meta(dir / "meta.txt");
      std::string line;
      while (std::getline(meta, line)) {
         if (line.rfind("lavfi.r128.I=", 0) == 0)
            f.integrated = atof(line.c_str() + 13);
         if (line.rfind("lavfi.r128.LRA=", 0) == 0)
            f.range = atof(line.c_str() + 15);
      }
      // The summary: "Sample peak:" then "Peak: x dBFS", "True peak:" likewise.
      size_t sp = r.out.rfind("Sample peak:"), tp = r.out.rfind("True peak:");
      if (sp != std::string::npos)
         f.sample_peak = atof(r.out.c_str() + r.out.find("Peak:", sp + 12) + 5);
      if (tp != std::string::npos)
         f.true_peak = atof(r.out.c_str() + r.out.find("Peak:", tp + 10) + 5);
      return f;
   }

   double seconds(const fs::path& p)
   {
      return atof(sh("soxi -D " + q(p)).out.c_str());
   }

   // Speech by espeak-ng at 11025 Hz, its level scaled by vol, without the
   // silence espeak-ng leaves at its start and end.
   void speech(const std::string& name, const std::string& text, double vol)
   {
      ASSERT_EQ(sh("espeak-ng -w sp.wav " + q(text) + " && sox sp.wav -r 11025 -b 16 " + name + " vol " +
                   std::to_string(vol) + " silence 1 0.01 -60d reverse silence 1 0.01 -60d reverse")
                   .status,
                0);
   }
};

TEST_F(Tools, LoudnessFiguresAgreeWithFfmpeg)
{
   speech("speech.wav",
          "Here is a short memo about the meeting on Thursday. We will talk about the budget, and then about the "
          "plans for next year.",
          0.5);
   ASSERT_EQ(sh("sox -n -r 11025 -b 16 -c 1 tone.wav synth 10 sine 1000 vol 0.1").status, 0);
   ASSERT_EQ(sh("sox -n -r 11025 -b 16 -c 1 pink.wav synth 10 pinknoise vol 0.3").status, 0);
   for (const char* name : {"speech.wav", "tone.wav", "pink.wav"}) {
      samples s = read(dir / name);
      LOUDNESS l;
      ASSERT_EQ(measure_loudness(s.data(), s.size(), true, &l), EFFECT_DONE);
      figures f = ffmpeg(dir / name);
      EXPECT_NEAR(l.integrated, f.integrated, 0.1) << name;
      EXPECT_NEAR(l.range, f.range, 0.2) << name;
      EXPECT_NEAR(l.true_peak, f.true_peak, 0.2) << name;
      EXPECT_NEAR(l.sample_peak, f.sample_peak, 0.06) << name;
   }
   // The tone is what its name says.
   samples tone = read(dir / "tone.wav");
   LOUDNESS l;
   ASSERT_EQ(measure_loudness(tone.data(), tone.size(), true, &l), EFFECT_DONE);
   EXPECT_NEAR(l.sample_peak, -20, 0.01);
   EXPECT_NEAR(l.range, 0, 0.1);
}

TEST_F(Tools, NormalizedSpeechMeasuresTheTargetByFfmpeg)
{
   speech("quiet.wav", "A quiet voice, recorded too far from the microphone, says a few words.", 0.05);
   samples s = read(dir / "quiet.wav");
   CLEANING c;
   c.normalize = true;
   size_t n = 0;
   std::string told;
   ASSERT_EQ(clean_samples(s.data(), s.size(), s.data(), &n, c, &told), EFFECT_DONE);
   SF_INFO info = {0, 11025, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
   SNDFILE* f = sf_open((dir / "normalized.wav").c_str(), SFM_WRITE, &info);
   ASSERT_NE(f, nullptr);
   std::vector<short> v;
   for (size_t i = 0; i < n; i++)
      v.push_back((short)(s[i] ^ 0x8000));
   ASSERT_EQ(sf_writef_short(f, v.data(), (sf_count_t)n), (sf_count_t)n);
   sf_close(f);
   figures m = ffmpeg(dir / "normalized.wav");
   EXPECT_LE(m.true_peak, -1.0 + 0.05);
   if (told.empty())
      EXPECT_NEAR(m.integrated, -19.0, 0.2);
   else
      EXPECT_LT(m.integrated, -19.0) << told;
}

TEST_F(Tools, ConverterFlagsOnATableOfInputs)
{
   // A memo: a second of room noise, speech, three seconds of pause, speech,
   // two seconds of pause, all of it quiet and under steady noise.
   speech("a.wav", "This is the first part of the memo.", 1);
   speech("b.wav", "And this is the second part, after a pause.", 1);
   ASSERT_EQ(sh("sox -n -r 11025 -b 16 -c 1 p1.wav trim 0 1 && sox -n -r 11025 -b 16 -c 1 p3.wav trim 0 3 && "
                "sox -n -r 11025 -b 16 -c 1 p2.wav trim 0 2 && sox p1.wav a.wav p3.wav b.wav p2.wav clean.wav vol 0.1")
                .status,
             0);
   double length = seconds(dir / "clean.wav");
   ASSERT_EQ(sh("sox -n -r 11025 -b 16 -c 1 noise.wav synth " + std::to_string(length) +
                " brownnoise vol 0.01 && sox -m clean.wav noise.wav noisy.wav && sox clean.wav clean.flac")
                .status,
             0);
   const std::string convert = std::string("'") + QUORBLET_CONVERT + "' ";
   struct {
      const char* in;
      const char* flags;
      const char* out;
      double min_seconds, max_seconds;  // of out, against IN's
      double lufs;                      // NAN: not normalized
   } cases[] = {
      {"clean.wav", "--normalize -19", "n.wav", 0, 0, -19},
      {"clean.flac", "--normalize -23", "n.flac", 0, 0, -23},
      // 1 s and 2 s off, 0.15 s left at each end; the speech's own quiet
      // ends (below -45 dBFS) go with the silence.
      {"clean.wav", "--trim-silence", "t.wav", -2.8, -2.7, NAN},
      // 3 s and 2 s to 1 s; the 1 s at the start stays.
      {"clean.wav", "--shorten-pauses 1", "s.wav", -3.1, -3.0, NAN},
      {"noisy.wav", "--reduce-noise", "r.wav", 0, 0, NAN},
      {"noisy.wav", "--normalize -19 --shorten-pauses 0.5 --trim-silence --reduce-noise", "all.flac", -5.5, -3.5,
       -19},
   };
   for (auto& c : cases) {
      result r = sh(convert + c.flags + " " + c.in + " " + c.out);
      ASSERT_EQ(r.status, 0) << c.flags << ": " << r.out;
      double d = seconds(dir / c.out) - seconds(dir / c.in);
      EXPECT_GE(d, c.min_seconds - 0.001) << c.flags;
      EXPECT_LE(d, c.max_seconds + 0.001) << c.flags;
      if (!std::isnan(c.lufs)) {
         figures f = ffmpeg(dir / c.out);
         EXPECT_NEAR(f.integrated, c.lufs, 0.5) << c.flags;
         EXPECT_LE(f.true_peak, -1.0 + 0.05) << c.flags;
      }
   }
   // Reduce noise: the noise in the middle of the three seconds' pause,
   // before and after.
   double pause_at = 1 + seconds(dir / "a.wav") + 0.5;
   auto pause_db = [&](const char* name) {
      samples s = read(dir / name);
      double sum = 0;
      size_t a = (size_t)(pause_at * 11025), b = a + 2 * 11025;
      for (size_t i = a; i < b; i++)
         sum += ((int)s[i] - 32768.0) * ((int)s[i] - 32768.0);
      return 10 * log10(sum / (double)(b - a) + 1e-9);
   };
   EXPECT_LE(pause_db("r.wav"), pause_db("noisy.wav") - 10);

   // Wrong values are told, and nothing is written.
   for (const char* wrong : {"--normalize", "--normalize loud", "--normalize -2", "--shorten-pauses 0",
                             "--shorten-pauses 1s", "--info --trim-silence"}) {
      result r = sh(convert + wrong + " clean.wav wrong.wav");
      EXPECT_EQ(r.status, 2) << wrong << ": " << r.out;
      EXPECT_FALSE(fs::exists(dir / "wrong.wav")) << wrong;
   }
   EXPECT_EQ(sh(convert + "--normalize -19,5 clean.wav comma.wav").status, 0);  // a decimal comma
   // Silence cannot be brought to a loudness.
   ASSERT_EQ(sh("sox -n -r 11025 -b 16 -c 1 silent.wav trim 0 2").status, 0);
   result r = sh(convert + "--normalize -19 silent.wav ns.wav");
   EXPECT_EQ(r.status, 1);
   EXPECT_NE(r.out.find("too quiet to measure its loudness"), std::string::npos) << r.out;
}

}  // namespace
