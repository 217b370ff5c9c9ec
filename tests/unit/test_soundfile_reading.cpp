// Reading files of other formats to their true length: a file cut short
// says so in every format, a WAV written to a pipe reads to its end without
// a word, a chained Ogg file gives every link, and the Speex files of other
// encoders keep the length and timing of their sound. Files are made by
// sox, speexenc and libsndfile's writer, or byte by byte where a header
// matters; the Speex files of GStreamer and ffmpeg are fixtures
// (tests/fixtures/speex_encoders).
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/soundfile.h"
#include "byte_strings.h"
#include "flac_frames.h"
#include "sound_compare.h"

namespace fs = std::filesystem;

namespace {

using samples = std::vector<unsigned short>;


void put32(bytes& b, size_t at, unsigned int v)
{
   for (int k = 0; k < 4; k++)
      b[at + k] = (unsigned char)(v >> 8 * k);
}

void add(bytes& b, const char* id, const bytes& body)
{
   b.insert(b.end(), id, id + 4);
   b.resize(b.size() + 4);
   put32(b, b.size() - 4, (unsigned int)body.size());
   b.insert(b.end(), body.begin(), body.end());
   if (body.size() & 1)
      b.push_back(0);  // the pad byte
}

// A 16-bit mono WAV of the samples at 11025 Hz, with the chunks given
// before its data chunk.
bytes wav_bytes(const samples& s, const std::vector<std::pair<const char*, bytes>>& before = {})
{
   bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
   bytes fmt = {1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x22, 0x56, 0, 0, 2, 0, 16, 0};
   add(b, "fmt ", fmt);
   for (auto& [id, body] : before)
      add(b, id, body);
   bytes data;
   for (unsigned short v : s) {
      data.push_back((unsigned char)(v ^ 0x8000));
      data.push_back((unsigned char)((v ^ 0x8000) >> 8));
   }
   add(b, "data", data);
   put32(b, 4, (unsigned int)b.size() - 8);
   return b;
}

samples sweep(size_t n)
{
   samples s(n);
   for (size_t i = 0; i < n; i++) {
      double t = (double)i / 11025;
      s[i] = (unsigned short)(0x8000 + (int)lround(12000 * sin(2 * M_PI * (200 * t + 700 * t * t))));
   }
   return s;
}

class Reading : public ::testing::Test {
protected:
   fs::path dir;

   void SetUp() override
   {
      char tmpl[] = "/tmp/quorblet-reading-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }
   void TearDown() override { fs::remove_all(dir); }

   int sh(const std::string& line)
   {
      return system(("cd '" + dir.string() + "' && { " + line + "; } >/dev/null 2>&1").c_str());
   }

   // The file read as Open reads it: true when there is sound.
   bool read(const fs::path& p, sound& s)
   {
      bool ok = read_sound_file(p.c_str(), s, false);
      EXPECT_TRUE(sound_samples(s));
      return ok;
   }

   // Samples as sox reads a file (mono, at its own rate, or at `rate`).
   samples sox_samples(const fs::path& p, int rate = 0)
   {
      std::string to = rate ? " -r " + std::to_string(rate) : "";
      EXPECT_EQ(sh("sox '" + p.string() + "' -t raw -e unsigned -b 16" + to + " sox.raw"), 0);
      bytes b = slurp(dir / "sox.raw");
      samples s(b.size() / 2);
      for (size_t i = 0; i < s.size(); i++)
         s[i] = (unsigned short)(b[2 * i] | b[2 * i + 1] << 8);
      return s;
   }

   // A file of the samples at `rate` in a format that libsndfile writes.
   void sndfile_write(const fs::path& p, int format, int rate, const samples& s)
   {
      SF_INFO info{};
      info.samplerate = rate;
      info.channels = 1;
      info.format = format;
      SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      std::vector<short> v(s.size());
      for (size_t i = 0; i < s.size(); i++)
         v[i] = (short)(s[i] ^ 0x8000);
      EXPECT_EQ(sf_write_short(f, v.data(), (sf_count_t)v.size()), (sf_count_t)v.size());
      sf_close(f);
   }
};

const std::string CUT = ": only the part before the cut was read";
const std::string OGG_CUT =
   "its Ogg stream stops before its last page (cut short or broken): only the part before was read";

}  // namespace

TEST_F(Reading, AFileCutShortSaysSoInEveryFormatAndKeepsItsStart)
{
   // Long enough for an Ogg file of many pages.
   const samples s = sweep(11025 * 30);
   spit(dir / "src.wav", wav_bytes(s));
   for (const char* ext : {"flac", "aiff", "caf", "ogg"})
      ASSERT_EQ(sh(std::string("sox src.wav whole.") + ext), 0) << ext;
   // The same samples at rates these formats take: a sound as long.
   sndfile_write(dir / "whole.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 16000, s);
   sndfile_write(dir / "whole.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 11025, s);

   bytes flac = slurp(dir / "whole.flac"), aiff = slurp(dir / "whole.aiff");
   size_t ssnd = (size_t)(std::search(aiff.begin(), aiff.end(), "SSND", "SSND" + 4) - aiff.begin());
   struct { const char* ext; size_t cut; std::string warning; long length; } cases[] = {
      // At a frame's first byte: no decoder fault, only fewer frames.
      {"flac", flac::frame_at(flac, flac.size() / 2), "", 0},
      {"aiff", ssnd + 16 + 2 * 20000, "cut short: it declares " + std::to_string(2 * s.size()) + " bytes of sound and holds 40000" + CUT, 0},
      {"ogg", 0, OGG_CUT, 1200},
      {"opus", 0, OGG_CUT, 1200},
      {"mp3", 0, "", 1200},
      {"caf", 0, "", 0},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.ext);
      fs::path whole_path = dir / (std::string("whole.") + c.ext), cut_path = dir / (std::string("cut.") + c.ext);
      sound whole;
      ASSERT_TRUE(read(whole_path, whole)) << whole.error;
      EXPECT_EQ(whole.error, "");
      EXPECT_FALSE(whole.partial);
      const bool lossless = c.length == 0;
      long length = std::string(c.ext) == "opus" ? (long)s.size() * 11025 / 16000 : (long)s.size();
      EXPECT_NEAR((double)whole.samples.size(), (double)length, (double)c.length);

      bytes b = slurp(whole_path);
      spit(cut_path, bytes(b.begin(), b.begin() + (long)(c.cut ? c.cut : b.size() / 2)));
      sound cut;
      ASSERT_TRUE(read(cut_path, cut)) << cut.error;
      EXPECT_TRUE(cut.partial);
      if (!c.warning.empty())
         EXPECT_EQ(cut.error, c.warning);
      else
         EXPECT_EQ(cut.error.rfind("cut short: it ", 0), 0u) << cut.error;
      // What there is is the whole sound's start.
      ASSERT_GT(cut.samples.size(), 10000u);
      ASSERT_LT(cut.samples.size(), whole.samples.size());
      if (lossless)
         EXPECT_EQ(cut.samples, samples(s.begin(), s.begin() + (long)cut.samples.size()));
      else
         EXPECT_EQ(compare::best_lag(samples(whole.samples.begin(), whole.samples.begin() + 4000), cut.samples.vector(), 50), 0);

      // The container alone tells it without decoding (--info).
      sound info;
      EXPECT_TRUE(read_sound_file(cut_path.c_str(), info, true));
      if (std::string(c.ext) == "aiff" || std::string(c.ext) == "ogg") {
         EXPECT_EQ(info.error, c.warning);
      }
   }
   // The FLAC cut at a frame boundary counts what its header declares.
   sound cut;
   read(dir / "cut.flac", cut);
   EXPECT_EQ(cut.error, "cut short: it holds " + std::to_string(cut.samples.size()) + " of the " +
                           std::to_string(s.size()) + " frames it declares: only those were read");
}

TEST_F(Reading, AWavOfAPlaceholderLengthReadsToItsEndWithoutAWord)
{
   // 3000 samples there; the header's RIFF and data sizes as writers leave
   // them.
   const samples s = sweep(3000);
   const unsigned int whole = 36 + 6000, data = 6000;
   struct { const char* writer; unsigned int riff, data; bool cut; } cases[] = {
      {"sox to a pipe", 0x7FFFF024u, 0x7FFFF000u, false},
      {"GStreamer to a pipe", 0x7FFF0024u, 0x7FFF0000u, false},
      {"arecord to a pipe", 0x80000024u, 0x80000000u, false},
      {"ffmpeg to a pipe", 0xFFFFFFFFu, 0xFFFFFFFFu, false},
      {"a data size past what the RIFF size declares", whole, 0x10000000u, false},
      {"a RIFF size that vouches for the data size", 36 + 2 * data, 2 * data, true},
      {"a RIFF size that declares more chunks after it", 0x01000000u, 2 * data, true},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.writer);
      bytes b = wav_bytes(s);
      put32(b, 4, c.riff);
      put32(b, 40, c.data);
      spit(dir / "in.wav", b);
      sound got;
      ASSERT_TRUE(read(dir / "in.wav", got)) << got.error;
      EXPECT_EQ(got.samples, s);
      EXPECT_EQ(got.partial, c.cut);
      EXPECT_EQ(got.error, c.cut ? "cut short: it declares " + std::to_string(2 * data) +
                                      " bytes of sound and holds 6000" + CUT
                                 : "");
   }

   // A CAF's data chunk of the size -1, "to the end of the file", which
   // libsndfile refuses by itself.
   spit(dir / "src.wav", wav_bytes(s));
   ASSERT_EQ(sh("sox src.wav whole.caf"), 0);
   bytes caf = slurp(dir / "whole.caf");
   size_t chunk = (size_t)(std::search(caf.begin(), caf.end(), "data", "data" + 4) - caf.begin());
   ASSERT_LT(chunk, caf.size());
   std::fill(caf.begin() + (long)chunk + 4, caf.begin() + (long)chunk + 12, 0xFF);
   spit(dir / "unknown.caf", caf);
   sound unknown;
   ASSERT_TRUE(read(dir / "unknown.caf", unknown)) << unknown.error;
   EXPECT_EQ(unknown.error, "");
   EXPECT_EQ(unknown.samples, s);

   // What sox itself writes to a pipe, WAV and AIFF.
   for (const char* type : {"wav", "aiff"}) {
      SCOPED_TRACE(type);
      ASSERT_EQ(sh(std::string("sox src.wav -t ") + type + " - | cat > piped"), 0);
      sound got;
      ASSERT_TRUE(read(dir / "piped", got)) << got.error;
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.samples, s);
   }
}

TEST_F(Reading, ChunksOfOddSizeBeforeTheDataHaveTheirPadByte)
{
   // A LIST chunk of 5 bytes and a junk chunk of 3, each padded to an even
   // size, before the data.
   const samples s = sweep(2000);
   bytes b = wav_bytes(s, {{"LIST", {'I', 'N', 'F', 'O', 'x'}}, {"junk", {1, 2, 3}}});
   ASSERT_EQ(b.size(), 12 + 24 + 14 + 12 + 8 + 4000u);
   spit(dir / "odd.wav", b);
   sound got;
   ASSERT_TRUE(read(dir / "odd.wav", got)) << got.error;
   EXPECT_EQ(got.error, "");
   EXPECT_EQ(got.samples, s);
   EXPECT_EQ(sox_samples(dir / "odd.wav"), s);

   // Cut short, it says so: its data chunk is found behind the pad bytes.
   spit(dir / "odd-cut.wav", bytes(b.begin(), b.end() - 1000));
   got = sound{};
   ASSERT_TRUE(read(dir / "odd-cut.wav", got)) << got.error;
   EXPECT_TRUE(got.partial);
   EXPECT_EQ(got.error, "cut short: it declares 4000 bytes of sound and holds 3000" + CUT);
   EXPECT_EQ(got.samples, samples(s.begin(), s.begin() + 1500));
}

TEST_F(Reading, AGsmWavGivesTheFramesItsFactChunkDeclares)
{
   // 11025 samples make 35 blocks of 320 and a half: the fact chunk says 11025.
   const samples s = sweep(11025);
   spit(dir / "src.wav", wav_bytes(s));
   ASSERT_EQ(sh("sox src.wav -e gsm-full-rate gsm.wav"), 0);
   sound got;
   ASSERT_TRUE(read(dir / "gsm.wav", got)) << got.error;
   EXPECT_EQ(got.error, "");
   ASSERT_EQ(got.samples.size(), 11025u);
   // sox decodes the same GSM frames, and the last block whole.
   samples sox = sox_samples(dir / "gsm.wav");
   ASSERT_GE(sox.size(), 11025u);
   EXPECT_EQ(got.samples, samples(sox.begin(), sox.begin() + 11025));
   EXPECT_EQ(compare::best_lag(s, got.samples.vector(), 100), 0);
}

TEST_F(Reading, OggSpeexOfOtherEncodersKeepsTheLengthAndTimingOfItsSound)
{
   const fs::path fixtures = fs::path(QUORBLET_SOURCE_DIR) / "tests/fixtures/speex_encoders";
   struct { const char* file; int rate, n; long least, most; } cases[] = {
      // GStreamer's: its packets hold the whole sweep after the codec's delay.
      {"gstreamer.spx", 11025, 9950, 9950, 9950},
      // ffmpeg's: its packets end inside the last frame's padding, which
      // cannot be told from the sound.
      {"ffmpeg.spx", 8000, 7050, 7050 * 11025 / 8000 - 2, (7050 + 80) * 11025 / 8000 + 2},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.file);
      ASSERT_EQ(sh("sox -r " + std::to_string(c.rate) + " -n -c 1 -b 16 src.wav synth " + std::to_string(c.n) +
                   "s sine 200-3000 vol 0.5"), 0);
      samples want = sox_samples(dir / "src.wav", 11025);
      sound got;
      ASSERT_TRUE(read(fixtures / c.file, got)) << got.error;
      EXPECT_EQ(got.error, "");
      EXPECT_GE((long)got.samples.size(), c.least);
      EXPECT_LE((long)got.samples.size(), c.most);
      EXPECT_EQ(compare::best_lag(want, got.samples.vector(), 200), 0);
   }
}

TEST_F(Reading, AChainedOggFileGivesEveryLinkInOrder)
{
   // Two speexenc files of other rates one after another, as cat makes them.
   ASSERT_EQ(sh("sox -r 11025 -n -c 1 -b 16 a.wav synth 5000s sine 300-900 vol 0.5 && speexenc a.wav a.spx"), 0);
   ASSERT_EQ(sh("sox -r 16000 -n -c 1 -b 16 b.wav synth 40000s sine 2000-500 vol 0.5 && speexenc -w b.wav b.spx"), 0);
   ASSERT_EQ(sh("cat a.spx b.spx > ab.spx && cat a.spx b.spx a.spx > aba.spx"), 0);
   sound a, b, ab, aba;
   ASSERT_TRUE(read(dir / "a.spx", a));
   ASSERT_TRUE(read(dir / "b.spx", b));
   ASSERT_TRUE(read(dir / "ab.spx", ab)) << ab.error;
   ASSERT_TRUE(read(dir / "aba.spx", aba)) << aba.error;
   EXPECT_EQ(ab.error, "");
   EXPECT_FALSE(ab.partial);
   ASSERT_EQ(ab.samples.size(), a.samples.size() + b.samples.size());
   ASSERT_EQ(aba.samples.size(), 2 * a.samples.size() + b.samples.size());
   // Each link as it reads alone, in step with it.
   samples first(ab.samples.begin(), ab.samples.begin() + (long)a.samples.size());
   samples second(ab.samples.begin() + (long)a.samples.size(), ab.samples.end());
   EXPECT_EQ(compare::best_lag(a.samples.vector(), first, 100), 0);
   EXPECT_EQ(compare::best_lag(b.samples.vector(), second, 100), 0);
   samples third(aba.samples.end() - (long)a.samples.size(), aba.samples.end());
   EXPECT_EQ(compare::best_lag(a.samples.vector(), third, 100), 0);
   sound info;
   ASSERT_TRUE(read_sound_file((dir / "ab.spx").c_str(), info, true));
   EXPECT_NEAR(info.seconds, 5000 / 11025.0 + 40000 / 16000.0, 0.001);
   EXPECT_EQ(info.frames, a.frames + b.frames);

   // A link that is no Speex stream ends the reading with a word.
   ASSERT_EQ(sh("sox a.wav v.ogg && cat a.spx v.ogg > av.ogg"), 0);
   sound av;
   ASSERT_TRUE(read(dir / "av.ogg", av));
   EXPECT_TRUE(av.partial);
   EXPECT_EQ(av.error, "stream 2 of the chained Ogg file is no Speex stream: only the streams before it were read");
   EXPECT_EQ(av.samples.size(), a.samples.size());

   // The last link cut short is told as any Ogg Speex file cut short.
   bytes whole = slurp(dir / "ab.spx");
   spit(dir / "ab-cut.spx", bytes(whole.begin(), whole.end() - 300));
   sound cut;
   ASSERT_TRUE(read(dir / "ab-cut.spx", cut));
   EXPECT_TRUE(cut.partial);
   EXPECT_EQ(cut.error, OGG_CUT);
   EXPECT_GT(cut.samples.size(), a.samples.size());
}
