// quorblet-convert writing Opus, MP3 and Ogg Vorbis, run as a user runs
// it: each file read back by the independent tools (ffprobe for the tags,
// ffmpeg, GStreamer, sox where it reads the format, opusinfo, ogginfo,
// mpg123) and by the converter itself, which must give the very length
// saved, in step with the input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "byte_strings.h"
#include "shell_run.h"
#include "sound_compare.h"
#include "synthetic_speech.h"

namespace fs = std::filesystem;

namespace {

using samples = std::vector<short>;

samples speech(int n)
{
   std::vector<unsigned short> u((size_t)n);
   synthetic::speech(u.data(), (size_t)n, 11);
   samples s(u.size());
   for (size_t i = 0; i < u.size(); i++)
      s[i] = (short)(u[i] ^ 0x8000);
   return s;
}

samples as_samples(const bytes& b)
{
   samples s(b.size() / 2);
   for (size_t i = 0; i < s.size(); i++)
      s[i] = (short)(b[2 * i] | b[2 * i + 1] << 8);
   return s;
}

// The lag (in samples, -400..400) at which b best matches a.
int lag_of(const samples& a, const samples& b)
{
   auto as_unsigned = [](const samples& x) {
      std::vector<unsigned short> u(x.size());
      for (size_t i = 0; i < x.size(); i++)
         u[i] = (unsigned short)(x[i] ^ 0x8000);
      return u;
   };
   return compare::best_lag(as_unsigned(a), as_unsigned(b), 400);
}

// How closely b follows a, at lag 0: their correlation coefficient.
double likeness(const samples& a, const samples& b)
{
   double ab = 0, aa = 0, bb = 0;
   for (size_t i = 0; i < std::min(a.size(), b.size()); i++) {
      ab += (double)a[i] * b[i];
      aa += (double)a[i] * a[i];
      bb += (double)b[i] * b[i];
   }
   return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class LossyOut : public ::testing::Test {
protected:
   fs::path dir;

   void SetUp() override
   {
      char tmpl[] = "/tmp/quorblet-lossy-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }
   void TearDown() override { fs::remove_all(dir); }

   // Runs a shell command line in the test's folder with no display and no
   // sound server to be had; gives its status and what it printed.
   result sh(const std::string& line) { return run_in_folder(dir, line); }
   result convert(const std::string& args) { return sh(q(QUORBLET_CONVERT) + " " + args); }

   // A FLAC of the signed samples at 11025 Hz, with tags written by sox.
   void make_flac(const fs::path& p, const samples& s, const std::string& sox_tags = "")
   {
      bytes b(s.size() * 2);
      for (size_t i = 0; i < s.size(); i++) {
         b[2 * i] = (unsigned char)s[i];
         b[2 * i + 1] = (unsigned char)((unsigned short)s[i] >> 8);
      }
      spit(dir / "raw.in", b);
      ASSERT_EQ(sh("sox -t raw -r 11025 -e signed -b 16 -c 1 raw.in " + sox_tags + " " + q(p)).status, 0);
   }
   // What the converter itself reads back from p: its WAV, as sox reads it.
   samples read_back(const fs::path& p)
   {
      result r = convert(q(p) + " back.wav");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sh("sox back.wav -t raw -e signed -b 16 back.raw").status, 0);
      return as_samples(slurp(dir / "back.raw"));
   }
   // ffprobe's tags of p (format and stream tags together), keys in small letters.
   std::map<std::string, std::string> tags_of(const fs::path& p)
   {
      result r = sh("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " + q(p));
      std::map<std::string, std::string> tags;
      size_t at = 0;
      while (at < r.out.size()) {
         size_t end = r.out.find('\n', at);
         std::string line = r.out.substr(at, end - at);
         at = end == std::string::npos ? r.out.size() : end + 1;
         size_t colon = line.find(':'), eq = line.find('=');
         if (line.rfind("TAG:", 0) != 0 || eq == std::string::npos)
            continue;
         std::string key = line.substr(colon + 1, eq - colon - 1);
         for (char& c : key)
            c = (char)tolower((unsigned char)c);
         tags[key] = line.substr(eq + 1);
      }
      return tags;
   }
   // Samples an independent decoder gives (signed 16-bit mono at the
   // file's own rate), by a shell line that writes them to dec.raw.
   samples decoded(const std::string& line)
   {
      fs::remove(dir / "dec.raw");
      result r = sh(line);
      EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
      return as_samples(slurp(dir / "dec.raw"));
   }
   long long file_size(const fs::path& p) { return (long long)fs::file_size(dir / p); }
};

const int N = 11025 * 4 + 77;  // not a whole number of any codec's frames

TEST_F(LossyOut, EachFormatReadsBackExactlyAndTheToolsTakeIt)
{
   const samples s = speech(N);
   make_flac(dir / "in.flac", s, "--comment 'TITLE=Kitchen memo' --comment 'ARTIST=Ann' --comment 'DATE=2026-12-31'");
   const struct {
      const char* out;
      const char* flags;
      const char* codec;
      int rate;           // the rate independent decoders give
      const char* check;  // the format's own checker, which must pass
   } cases[] = {
      {"memo.opus", "", "opus", 48000, "opusinfo memo.opus"},
      {"memo.mp3", "", "mp3", 11025, "mpg123 -t -q memo.mp3"},
      {"memo.ogg", "--vorbis", "vorbis", 11025, "ogginfo memo.ogg"},
      {"memo.OGA", "--vorbis --quality 6", "vorbis", 11025, "ogginfo memo.OGA"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.out);
      result r = convert(std::string(c.flags) + " in.flac " + c.out);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      result probe = sh(std::string("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 ") + c.out);
      EXPECT_EQ(probe.out, std::string(c.codec) + ",1\n");
      result check = sh(c.check);
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;

      // Quorblet reads it back as long as what was saved, in step with it.
      samples back = read_back(dir / c.out);
      EXPECT_EQ(back.size(), s.size());
      EXPECT_EQ(lag_of(s, back), 0);
      EXPECT_GT(likeness(s, back), 0.7);

      // IN's tags came along, the whole date too, with the converter as
      // the encoder (Vorbis names it SOFTWARE, and libsndfile itself
      // ENCODER; an MP3's own ID3 tag names it, LAME its stream).
      auto tags = tags_of(dir / c.out);
      EXPECT_EQ(tags["title"], "Kitchen memo");
      EXPECT_EQ(tags["artist"], "Ann");
      EXPECT_EQ(tags["date"], "2026-12-31");
      std::string encoder = std::string(c.codec) == "vorbis" ? tags["software"] : tags["encoder"];
      EXPECT_EQ(encoder.rfind("Quorblet ", 0), 0u) << encoder;

      // ffmpeg and GStreamer decode all of it (give or take the codec's
      // own frame at the ends; their lengths are told in the README).
      double seconds = (double)N / 11025;
      samples ff = decoded(std::string("ffmpeg -v error -i ") + c.out + " -f s16le -ac 1 dec.raw");
      EXPECT_NEAR((double)ff.size() / c.rate, seconds, 0.1);
      samples gst = decoded(std::string("gst-launch-1.0 -q filesrc location=") + c.out +
                            " ! decodebin ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=" +
                            std::to_string(c.rate) + " ! filesink "
                            "location=dec.raw");
      EXPECT_NEAR((double)gst.size() / c.rate, seconds, 0.1);
      if (std::string(c.codec) == "vorbis") {
         // sox reads Vorbis, its granule positions honoured: exactly.
         samples sx = decoded(std::string("sox ") + c.out + " -t raw -e signed -b 16 dec.raw");
         EXPECT_EQ(sx.size(), s.size());
         EXPECT_EQ(lag_of(s, sx), 0);
      }
   }
}

// Lengths about the codecs' frames and the resampler's rounding (Opus is
// read at 48 kHz and brought to 11025 Hz: at its 12 kHz some came one short).
TEST_F(LossyOut, SoundsOfAnyLengthKeepTheirLength)
{
   for (int n : {1, 2, 7, 159, 160, 161, 479, 500, 1234, 4410, 11025, 11026, 33077}) {
      SCOPED_TRACE(n);
      make_flac(dir / "short.flac", speech(n));
      for (const char* out : {"s.opus", "s.mp3"}) {
         SCOPED_TRACE(out);
         ASSERT_EQ(convert(std::string("short.flac ") + out).status, 0);
         EXPECT_EQ(read_back(dir / out).size(), (size_t)n);
      }
   }
}

TEST_F(LossyOut, TheOptionsOnATableOfInputs)
{
   const samples s = speech(11025 * 6);
   make_flac(dir / "in.flac", s, "--comment 'TITLE=Old title' --comment 'ARTIST=Ann' --comment 'COMMENT=first take'");
   make_flac(dir / "bare.flac", s);
   const struct {
      const char* args;
      int status;
      const char* err;  // the start of what it says, "" for nothing
   } cases[] = {
      {"--quality 300 in.flac o.opus", 1, "quorblet-convert: o.opus: --quality 300: this format takes 6 to 256 kbit/s"},
      {"--quality 96 in.flac o.mp3", 1, "quorblet-convert: o.mp3: --quality 96: this format takes 8 to 64 kbit/s"},
      {"--vorbis --quality 11 in.flac o.ogg", 1, "quorblet-convert: o.ogg: --quality 11: this format takes 1 to 10"},
      {"--vorbis --quality 0.5 in.flac o.ogg", 1, "quorblet-convert: o.ogg: --quality 0.5: this format takes 1 to 10"},
      {"--quality 5 in.flac o.wav", 1, "quorblet-convert: o.wav: --quality is for an OUT of .opus, .mp3"},
      {"--quality 5 in.flac o.ogg", 1, "quorblet-convert: o.ogg: --quality is for"},
      {"--vorbis in.flac o.opus", 1, "quorblet-convert: o.opus: --vorbis is for an OUT that ends in .ogg or .oga"},
      {"--vorbis in.flac o.spx", 1, "quorblet-convert: o.spx: --vorbis is for"},
      {"--quality fast in.flac o.mp3", 2, "quorblet-convert: --quality: wants a number above 0"},
      {"--quality -3 in.flac o.mp3", 2, "quorblet-convert: --quality: wants a number above 0"},
      {"in.flac o.mp3 --title", 2, "quorblet-convert: --title: wants a value"},
      {"--quality 16 in.flac o.opus", 0, ""},
      {"--quality 16 in.flac o.mp3", 0, ""},
      {"--title 'New title' --comment '' in.flac t.flac", 0, ""},
      {"--artist Bob bare.flac t.wav", 0, ""},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.args);
      for (const char* f : {"o.opus", "o.mp3", "o.ogg", "o.wav", "o.spx", "o.flac"})
         fs::remove(dir / f);
      result r = convert(c.args);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      if (c.status != 0) {
         for (const char* f : {"o.opus", "o.mp3", "o.ogg", "o.wav", "o.spx", "o.flac"})
            EXPECT_FALSE(fs::exists(dir / f)) << f;
      }
   }
   // The options' own tags take the place of IN's, the rest are kept; a
   // file without tags gets its own name as the title.
   auto flac = tags_of(dir / "t.flac");
   EXPECT_EQ(flac["title"], "New title");
   EXPECT_EQ(flac["artist"], "Ann");
   EXPECT_EQ(flac.count("comment"), 0u);
   auto wav = tags_of(dir / "t.wav");
   EXPECT_EQ(wav["title"], "t");
   EXPECT_EQ(wav["artist"], "Bob");
   EXPECT_EQ(wav["encoder"].rfind("Quorblet ", 0), 0u) << wav["encoder"];

   // A quality is a bit rate: a lower one, a smaller file; the defaults
   // are about 24 kbit/s for Opus and 64 for MP3, Vorbis's quality 3.
   const double seconds = 6;
   struct { const char* flags; const char* out; double low, high; } rates[] = {
      {"", "d.opus", 20, 30},         {"--quality 12", "l.opus", 9, 15},
      {"", "d.mp3", 60, 68},          {"--quality 16", "l.mp3", 15, 18},
      {"--vorbis", "d.ogg", 18, 40},  {"--vorbis --quality 1", "l.ogg", 8, 35},
   };
   for (const auto& c : rates) {
      SCOPED_TRACE(c.out);
      ASSERT_EQ(convert(std::string(c.flags) + " in.flac " + c.out).status, 0);
      double kbits = (double)file_size(c.out) * 8 / seconds / 1000;
      EXPECT_GE(kbits, c.low);
      EXPECT_LE(kbits, c.high);
   }
   EXPECT_LT(file_size("l.ogg"), file_size("d.ogg"));
}

// Every kind of IN the converter reads, to each lossy OUT: OUT read back is
// as long as IN read, and a title IN carries goes along (or --title's).
TEST_F(LossyOut, EveryKindOfInputToEachLossyOutput)
{
   const samples s = speech(11025 * 2 + 311);
   make_flac(dir / "tagged.flac", s, "--comment 'TITLE=From FLAC'");
   ASSERT_EQ(sh("sox tagged.flac -r 44100 -c 2 stereo44.wav").status, 0);
   ASSERT_EQ(convert("tagged.flac own.qbt").status, 0);
   ASSERT_EQ(convert("tagged.flac speex.spx").status, 0);
   ASSERT_EQ(convert("tagged.flac in.mp3").status, 0);
   ASSERT_EQ(convert("--title 'From Opus' tagged.flac in.opus").status, 0);
   ASSERT_EQ(convert("--vorbis tagged.flac in.ogg").status, 0);
   const struct {
      const char* in;
      const char* title;  // the title OUT gets
   } inputs[] = {
      {"tagged.flac", "From FLAC"}, {"stereo44.wav", "out"}, {"own.qbt", "out"},    {"speex.spx", "out"},
      {"in.mp3", "From FLAC"},      {"in.opus", "From Opus"}, {"in.ogg", "From FLAC"},
   };
   for (const auto& in : inputs) {
      SCOPED_TRACE(in.in);
      size_t want = read_back(dir / in.in).size();
      ASSERT_GT(want, 0u);
      for (const char* out : {"out.opus", "out.mp3", "--vorbis out.ogg"}) {
         SCOPED_TRACE(out);
         std::string name = strchr(out, ' ') ? strchr(out, ' ') + 1 : out;
         std::string flags = strchr(out, ' ') ? std::string(out, strchr(out, ' ')) : "";
         result r = convert(flags + " " + in.in + " " + name);
         ASSERT_EQ(r.status, 0) << r.err;
         EXPECT_EQ(read_back(dir / name).size(), want);
         EXPECT_EQ(tags_of(dir / name)["title"], in.title);
      }
   }
}

}  // namespace
