// quorblet-convert as a user runs it, without a display or a sound server,
// held against independent tools: the project's own libspeex loop
// (speex_encode_loop), Debian's speexenc and speexdec, and sox/soxi.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ogg/ogg.h>
#include <sndfile.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include "byte_strings.h"
#include "shell_run.h"
#include "flac_frames.h"
#include "sound_compare.h"
#include "synthetic_speech.h"

namespace fs = std::filesystem;

namespace {

using samples = std::vector<unsigned short>;



bytes as_bytes(const samples& s)
{
   bytes b(s.size() * 2);
   for (size_t i = 0; i < s.size(); i++) {
      b[2 * i] = (unsigned char)s[i];
      b[2 * i + 1] = (unsigned char)(s[i] >> 8);
   }
   return b;
}

samples as_samples(const bytes& b)
{
   samples s(b.size() / 2);
   for (size_t i = 0; i < s.size(); i++)
      s[i] = (unsigned short)(b[2 * i] | b[2 * i + 1] << 8);
   return s;
}

// A name's extension in small letters.
std::string name_of_extension(const std::string& name)
{
   std::string ext = name.substr(name.rfind('.') + 1);
   for (char& ch : ext)
      ch = (char)tolower((unsigned char)ch);
   return ext;
}

class Convert : public ::testing::Test {
protected:
   fs::path dir;

   void SetUp() override
   {
      char tmpl[] = "/tmp/quorblet-convert-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }
   void TearDown() override
   {
      chmod(dir.c_str(), 0700);
      fs::remove_all(dir);
   }

   // Runs a shell command line in the test's folder with no display and no
   // sound server to be had; gives its status and what it printed.
   result sh(const std::string& line) { return run_in_folder(dir, line); }
   result convert(const std::string& args) { return sh(q(QUORBLET_CONVERT) + " " + args); }

   // The independent loop: raw Samples to frame records, and back.
   bytes encode_loop(const samples& s)
   {
      spit(dir / "loop.in", as_bytes(s));
      EXPECT_EQ(sh(q(SPEEX_ENCODE_LOOP) + " <loop.in >loop.out").status, 0);
      return slurp(dir / "loop.out");
   }
   samples decode_loop(const fs::path& records)
   {
      EXPECT_EQ(sh(q(SPEEX_ENCODE_LOOP) + " -d <" + q(records) + " >loop.out").status, 0);
      return as_samples(slurp(dir / "loop.out"));
   }
   // Samples as sox reads a file (mono, its own rate), and its header as soxi says it.
   samples sox_samples(const fs::path& p)
   {
      EXPECT_EQ(sh("sox " + q(p) + " -t raw -e unsigned -b 16 sox.raw").status, 0);
      return as_samples(slurp(dir / "sox.raw"));
   }
   std::string soxi(const std::string& opt, const fs::path& p)
   {
      std::string o = sh("soxi " + opt + " " + q(p)).out;
      return o.substr(0, o.find('\n'));
   }
   void make_wav(const fs::path& p, const samples& s, int rate)
   {
      spit(dir / "raw.in", as_bytes(s));
      ASSERT_EQ(sh("sox -t raw -r " + std::to_string(rate) + " -e unsigned -b 16 -c 1 raw.in " + q(p)).status, 0);
   }
};

samples speech(int n, unsigned seed = 7)
{
   samples s((size_t)n);
   synthetic::speech(s.data(), n, seed);
   return s;
}

// The frequency of a steady tone: its periods in the middle half of the
// sound, counted as swings from below -1000 to above +1000.
double pitch(const samples& s, int rate)
{
   size_t begin = s.size() / 4, end = s.size() * 3 / 4, first = 0, last = 0;
   int periods = -1;
   bool low = false;
   for (size_t i = begin; i < end; i++) {
      int v = (int)s[i] - 32768;
      if (v < -1000)
         low = true;
      else if (v > 1000 && low) {
         low = false;
         if (++periods == 0)
            first = i;
         last = i;
      }
   }
   return periods > 0 ? periods * (double)rate / (double)(last - first) : 0;
}

TEST_F(Convert, WavBecomesTheFramesOfTheIndependentLoopAndComesBackAsItsDecode)
{
   samples s = speech(11025 * 3 + 77);  // a partial frame at the end
   make_wav(dir / "in.wav", s, 11025);
   result r = convert("in.wav take");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.out, "");
   EXPECT_EQ(r.err, "");
   bytes frames = slurp(dir / "take");
   EXPECT_EQ(frames, encode_loop(s));

   r = convert("take out.WAV");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(soxi("-r", dir / "out.WAV"), "11025");
   EXPECT_EQ(soxi("-c", dir / "out.WAV"), "1");
   EXPECT_EQ(soxi("-b", dir / "out.WAV"), "16");
   EXPECT_EQ(soxi("-t", dir / "out.WAV"), "wav");
   EXPECT_EQ(sox_samples(dir / "out.WAV"), decode_loop(dir / "take"));

   r = convert("take out.flac");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(soxi("-t", dir / "out.flac"), "flac");
   EXPECT_EQ(soxi("-r", dir / "out.flac"), "11025");
   EXPECT_EQ(sox_samples(dir / "out.flac"), decode_loop(dir / "take"));
}

TEST_F(Convert, OggSpeexCarriesTheFramesUnchangedAndSpeexdecPlaysThem)
{
   encode_loop(speech(11025 * 2 + 5));
   fs::rename(dir / "loop.out", dir / "take");
   samples independent = decode_loop(dir / "take");
   for (const char* name : {"a.spx", "b.OGG", "c.oga"}) {
      SCOPED_TRACE(name);
      result r = convert(std::string("take ") + name);
      ASSERT_EQ(r.status, 0) << r.err;
      result d = sh(std::string("speexdec ") + name + " played.raw");
      ASSERT_EQ(d.status, 0) << d.err;
      EXPECT_NE(d.err.find("Decoding 11025 Hz audio using narrowband mode (mono)"), std::string::npos) << d.err;
      // speexdec plays the frames from the codec's delay of 80 on, in signed
      // samples, rounded where the program truncates.
      samples played = as_samples(slurp(dir / "played.raw"));
      ASSERT_EQ(played.size(), independent.size() - 80);
      int worst = 0;
      for (size_t i = 0; i < played.size(); i++)
         worst = std::max(worst, std::abs((short)played[i] - ((int)independent[i + 80] - 32768)));
      EXPECT_LE(worst, 1);

      r = convert(std::string(name) + " back");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(dir / "back"), slurp(dir / "take"));
      // The same frames always make the same stream.
      ASSERT_EQ(convert("back again.spx").status, 0);
      EXPECT_EQ(slurp(dir / "again.spx"), slurp(dir / "a.spx"));
   }
}

TEST_F(Convert, OtherRatesAndChannelsConvertAtTheirLengthAndPitch)
{
   struct { const char* make; double seconds, hz; } cases[] = {
      {"sox -n -r 44100 -c 2 -b 16 in.flac synth 3 sine 1000 && mv in.flac in.snd", 3, 1000},
      {"sox -n -r 8000 -c 1 -b 16 in.wav synth 2 sine 500 && speexenc in.wav in.snd", 2, 500},
      {"sox -n -r 16000 -c 1 -b 16 in.wav synth 2 sine 700 && speexenc -w in.wav in.snd", 2, 700},
      {"sox -n -r 22050 -c 1 in.aiff synth 1.5 sine 300 vol 0.5 && mv in.aiff in.snd", 1.5, 300},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.make);
      ASSERT_EQ(sh(c.make).status, 0);
      result r = convert("in.snd out.wav");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(soxi("-r", dir / "out.wav"), "11025");
      samples s = sox_samples(dir / "out.wav");
      EXPECT_NEAR((double)s.size(), c.seconds * 11025, 11025 * 0.03);
      EXPECT_NEAR(pitch(s, 11025), c.hz, c.hz * 0.01);
      // and into the program's format, decoded by the independent loop
      ASSERT_EQ(convert("in.snd out.qbt").status, 0);
      samples d = decode_loop(dir / "out.qbt");
      EXPECT_NEAR((double)d.size(), c.seconds * 11025, 11025 * 0.03);
      EXPECT_NEAR(pitch(d, 11025), c.hz, c.hz * 0.02);
   }
}

TEST_F(Convert, SpeexencFilesConvertToTheirTrueLengthInStepWithTheirSound)
{
   struct { int rate; const char* options; } cases[] = {
      {11025, ""},           {11025, "--nframes 3"}, {11025, "--skeleton"}, {11025, "--nframes 2 --skeleton"},
      {8000, "-n"},          {16000, "-w"},          {32000, "-u"},         {16000, "-w --nframes 4 --skeleton"},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.rate) + " " + c.options);
      samples s = speech(c.rate * 2 + 37);
      make_wav(dir / "in.wav", s, c.rate);
      ASSERT_EQ(sh(std::string("speexenc ") + c.options + " in.wav in.spx").status, 0);
      // The sound as it should come out: at 11025 Hz as sox makes it.
      ASSERT_EQ(sh("sox in.wav -r 11025 want.wav").status, 0);
      samples want = sox_samples(dir / "want.wav");

      result r = convert("in.spx out.wav");
      ASSERT_EQ(r.status, 0) << r.err;
      samples got = sox_samples(dir / "out.wav");
      if (c.rate == 11025) {
         EXPECT_EQ(got.size(), s.size());
      } else {
         EXPECT_NEAR((double)got.size(), (double)want.size(), 1);
      }
      EXPECT_EQ(compare::best_lag(want, got, 200), 0);
   }

   // One frame a packet at 11025 Hz: the frames are copied, and what they
   // play is their decode from the codec's delay of 80 on, the last samples
   // that the stream ends before silent.
   samples s = speech(11025 * 2 + 37);
   make_wav(dir / "in.wav", s, 11025);
   ASSERT_EQ(sh("speexenc in.wav in.spx").status, 0);
   ASSERT_EQ(convert("in.spx frames").status, 0);
   samples decoded = decode_loop(dir / "frames");
   decoded.erase(decoded.begin(), decoded.begin() + 80);
   decoded.resize(s.size(), 0x8000);
   ASSERT_EQ(convert("in.spx out.wav").status, 0);
   EXPECT_EQ(sox_samples(dir / "out.wav"), decoded);
   result info = convert("--info in.spx");
   EXPECT_NE(info.out.find("duration: 2.003 s\n"), std::string::npos) << info.out;
}

TEST_F(Convert, StereoIsMixedFromBothChannels)
{
   // A tone on one channel and silence on the other: half its level in mono.
   for (const char* remix : {"remix 0 1", "remix 1 0"}) {
      SCOPED_TRACE(remix);
      ASSERT_EQ(sh(std::string("sox -n -r 11025 -c 2 -b 16 two.wav synth 1 sine 440 vol 0.5 ") + remix).status, 0);
      ASSERT_EQ(convert("two.wav mono.wav").status, 0);
      EXPECT_EQ(soxi("-c", dir / "mono.wav"), "1");
      samples m = sox_samples(dir / "mono.wav");
      double sum = 0;
      for (unsigned short v : m)
         sum += ((double)v - 32768) * ((double)v - 32768);
      double rms = std::sqrt(sum / (double)m.size());
      EXPECT_NEAR(rms, 0.5 * 32768 / std::sqrt(2.0) / 2, 0.05 * 5793);
   }
}

// The packets as one Ogg stream, each on a page of its own; the packets
// after the first two end at granule positions of frame_samples each.
bytes ogg_stream(const std::vector<bytes>& packets, int serial, long long frame_samples)
{
   ogg_stream_state os;
   ogg_stream_init(&os, serial);
   bytes out;
   for (size_t i = 0; i < packets.size(); i++) {
      ogg_packet p{};
      p.packet = const_cast<unsigned char*>(packets[i].data());
      p.bytes = (long)packets[i].size();
      p.b_o_s = i == 0;
      p.e_o_s = i + 1 == packets.size();
      p.granulepos = i < 2 ? 0 : (long long)(i - 1) * frame_samples;
      p.packetno = (long long)i;
      ogg_stream_packetin(&os, &p);
      ogg_page page;
      while (ogg_stream_flush(&os, &page)) {
         out.insert(out.end(), page.header, page.header + page.header_len);
         out.insert(out.end(), page.body, page.body + page.body_len);
      }
   }
   ogg_stream_clear(&os);
   return out;
}

// A well-formed Ogg stream whose first packet announces a video codec.
bytes ogg_of_another_codec()
{
   bytes body = {0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1};
   bytes first = body;
   first.resize(42);
   return ogg_stream({first, body, body}, 4242, 0);
}

TEST_F(Convert, BadInputsAndOutputsLeaveNoOutAndSayWhy)
{
   bytes random(4000);
   unsigned int seed = 12345;
   for (auto& b : random)
      b = (unsigned char)(synthetic::lcg(seed) >> 4);
   random[3] = 0xE7;  // a first record length below zero
   spit(dir / "random.bin", random);
   ASSERT_EQ(sh("sox -n -r 11025 -c 1 -b 16 whole.wav synth 1 sine 400 && head -c 30 whole.wav >cut.wav").status, 0);
   spit(dir / "other.ogg", ogg_of_another_codec());
   spit(dir / "empty", {});
   fs::create_directory(dir / "folder");
   encode_loop(speech(11025));
   fs::rename(dir / "loop.out", dir / "good");

   struct { std::string in, out, message; } cases[] = {
      {"random.bin", "out.wav", "random.bin: not a sound file this program reads"},
      {"cut.wav", "out.wav", "cut.wav: not a sound file this program reads"},
      {"other.ogg", "out.wav", "other.ogg: not a sound file this program reads"},
      {"empty", "out.wav", "empty: holds no sound"},
      {"folder", "out.wav", "folder: Is a directory"},
      {"missing", "out.wav", "missing: No such file or directory"},
      {"good", "nowhere/out.wav", "nowhere/out.wav: No such file or directory"},
      {"good", "folder", "folder: Is a directory"},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.in + " " + c.out);
      auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
      result r = convert(c.in + " " + c.out);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quorblet-convert: " + c.message + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(dir / "out.wav"));
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
   }
}

TEST_F(Convert, BrokenRecordConvertsWhatCameBeforeItAndSaysSo)
{
   bytes good = slurp((encode_loop(speech(1600)), dir / "loop.out"));  // 10 records
   bytes broken = good;
   broken.insert(broken.end(), {0xC9, 0, 0, 0});  // a record of 201 bytes
   broken.insert(broken.end(), good.begin(), good.end());
   spit(dir / "broken", broken);
   result r = convert("broken out.spx");
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "quorblet-convert: broken: broken record at byte " + std::to_string(good.size()) +
                       ": only the part before it was read\n");
   ASSERT_EQ(convert("out.spx back").status, 0);
   EXPECT_EQ(slurp(dir / "back"), good);
}

TEST_F(Convert, OutThatIsInIsRefusedAndInStaysByteForByte)
{
   ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 400 && sox -n -r 16000 -c 1 -b 16 w.wav synth 1 sine "
                "500 && speexenc -w w.wav w.spx && mkdir sub").status, 0);
   encode_loop(speech(1600));
   fs::rename(dir / "loop.out", dir / "take");
   fs::create_symlink("a.wav", dir / "link.spx");
   fs::create_symlink("link.spx", dir / "chain.flac");
   fs::create_symlink(dir / "take", dir / "sub" / "far");
   fs::create_hard_link(dir / "a.wav", dir / "hard.flac");
   struct { const char* in; std::string out; } cases[] = {
      {"a.wav", "a.wav"},             // the same path
      {"a.wav", "./a.wav"},           // another path to it
      {"a.wav", "sub/../a.wav"},
      {"a.wav", (dir / "a.wav").string()},
      {"a.wav", "link.spx"},          // a symbolic link to it
      {"a.wav", "chain.flac"},        // a link to that link
      {"link.spx", "a.wav"},          // IN is the link
      {"a.wav", "hard.flac"},         // a hard link of it
      {"hard.flac", "a.wav"},
      {"w.spx", "w.spx"},             // wideband, which would be made narrowband
      {"take", "take"},
      {"take", "sub/far"},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.in) + " " + c.out);
      bytes before = slurp(dir / c.in);
      ASSERT_FALSE(before.empty());
      auto files = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
      result r = convert(std::string(c.in) + " " + q(c.out));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quorblet-convert: " + c.out + ": is the input file " + c.in +
                          " (by another name or a link): nothing was written\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(slurp(dir / c.in), before);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), files);
   }
   // A copy is another file, and is written.
   ASSERT_EQ(sh("cp a.wav copy.wav").status, 0);
   EXPECT_EQ(convert("a.wav copy.wav").status, 0);
   EXPECT_EQ(soxi("-r", dir / "copy.wav"), "11025");
}

TEST_F(Convert, DashIsStandardOutputInTheOwnFormatAndStandardInputIsNotRead)
{
   make_wav(dir / "in.wav", speech(11025), 11025);
   ASSERT_EQ(convert("in.wav own").status, 0);
   const bytes own = slurp(dir / "own");
   ASSERT_FALSE(own.empty());

   // Through a pipe, and redirected to a file whose name tells no format.
   result r = convert("in.wav - | cat >piped");
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(slurp(dir / "piped"), own);
   r = convert("in.wav - >redirected.qbt");
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.err, "");
   EXPECT_EQ(slurp(dir / "redirected.qbt"), own);
   EXPECT_FALSE(fs::exists(dir / "-"));

   // A redirect to a name of another format cannot be that format.
   for (const char* name : {"out.spx", "out.WAV", "out.flac"}) {
      SCOPED_TRACE(name);
      r = convert(std::string("in.wav - >") + name);
      EXPECT_EQ(r.status, 1);
      std::string ext = name_of_extension(name);
      EXPECT_EQ(r.err, "quorblet-convert: standard output: goes to " + (dir / name).string() +
                          ", whose name asks for ." + ext +
                          ", but standard output is written in Quorblet's own format: name the file as OUT instead\n");
      EXPECT_EQ(fs::file_size(dir / name), 0u);
   }
   // Nor a format that is not written at all.
   for (const char* name : {"out.m4a", "out.raw"}) {
      SCOPED_TRACE(name);
      r = convert(std::string("in.wav - >") + name);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quorblet-convert: standard output: goes to " + (dir / name).string() +
                          ", whose name asks for ." + name_of_extension(name) +
                          ", which is not written; standard output is written in Quorblet's own format (.qbt or no "
                          "extension)\n");
      EXPECT_EQ(fs::file_size(dir / name), 0u);
   }
   // Appended to IN itself.
   bytes in = slurp(dir / "in.wav");
   r = convert("in.wav - >>in.wav");
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "quorblet-convert: standard output: is the input file in.wav: nothing was written\n");
   EXPECT_EQ(slurp(dir / "in.wav"), in);

   // A terminal gets no sound bytes.
   int master = posix_openpt(O_RDWR | O_NOCTTY);
   ASSERT_GE(master, 0);
   ASSERT_EQ(grantpt(master), 0);
   ASSERT_EQ(unlockpt(master), 0);
   std::string slave = ptsname(master);
   r = sh(q(QUORBLET_CONVERT) + " in.wav - >" + q(slave));
   close(master);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "quorblet-convert: standard output: is a terminal: name OUT, or send standard output to a "
                    "file or a pipe\n");

   // Standard input is refused, saying so; a file named "-" is ./-.
   r = convert("- out.wav <in.wav");
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "quorblet-convert: -: standard input is not read: name the input file\n");
   EXPECT_FALSE(fs::exists(dir / "out.wav"));
   fs::copy_file(dir / "in.wav", dir / "-");
   EXPECT_EQ(convert("./- out.wav").status, 0);
}

TEST_F(Convert, NamesOfStandardOutputAreDash)
{
   make_wav(dir / "in.wav", speech(11025), 11025);
   ASSERT_EQ(convert("in.wav own").status, 0);
   const bytes own = slurp(dir / "own");
   fs::create_symlink("/dev/stdout", dir / "link");
   for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1", "/proc/thread-self/fd/1", "link"}) {
      SCOPED_TRACE(name);
      // Into a pipe, which no path resolves to.
      result r = convert(std::string("in.wav ") + name + " | cat >piped");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(dir / "piped"), own);
      // Redirected: the redirect's name chooses no format, as for "-".
      r = convert(std::string("in.wav ") + name + " >redirected.qbt");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(dir / "redirected.qbt"), own);
      r = convert(std::string("in.wav ") + name + " >x.wav");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quorblet-convert: standard output: goes to " + (dir / "x.wav").string() +
                          ", whose name asks for .wav, but standard output is written in Quorblet's own format: "
                          "name the file as OUT instead\n");
      EXPECT_EQ(fs::file_size(dir / "x.wav"), 0u);
   }
   // Another descriptor's name leads to its file like any other link.
   result r = convert("in.wav /dev/fd/7 7>seven.qbt");
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.out, "");
   EXPECT_EQ(slurp(dir / "seven.qbt"), own);
}

TEST_F(Convert, StandardOutputThatCannotTakeTheSoundFailsWithAWord)
{
   make_wav(dir / "in.wav", speech(11025), 11025);
   // Closed: the descriptor is not left for a file the converter opens.
   for (const char* line : {"in.wav - >&-", "in.wav /dev/stdout >&-", "in.wav - <&- >&-", "--info in.wav >&-",
                            "--help >&-", "--version >&-"}) {
      SCOPED_TRACE(line);
      result r = convert(line);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quorblet-convert: standard output: is closed: nothing was written\n");
   }
   // With standard input and error closed, a file is still written in full.
   ASSERT_EQ(convert("in.wav own").status, 0);
   EXPECT_EQ(convert("in.wav again <&- 2>&-").status, 0);
   EXPECT_EQ(slurp(dir / "again"), slurp(dir / "own"));
   for (const char* line : {"in.wav - >/dev/full", "--info in.wav >/dev/full", "--help >/dev/full"}) {
      SCOPED_TRACE(line);
      result r = convert(line);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quorblet-convert: standard output: No space left on device\n");
   }

   // A reader that goes away after ten bytes, with more sound to come than
   // a pipe holds (three minutes: some 400 KB).
   ASSERT_EQ(sh("sox -n -r 11025 -c 1 -b 16 long.wav synth 180 sine 440").status, 0);
   result r = sh("{ " + q(QUORBLET_CONVERT) + " long.wav -; echo $? >status; } | head -c 10 >ten");
   EXPECT_EQ(r.err, "quorblet-convert: the reader of standard output went away\n");
   bytes status = slurp(dir / "status");
   EXPECT_EQ(std::string(status.begin(), status.end()), "1\n");
   EXPECT_EQ(fs::file_size(dir / "ten"), 10u);
}

TEST_F(Convert, NamesOfFormatsItDoesNotWriteAreRefusedWithWhatItWrites)
{
   make_wav(dir / "in.wav", speech(2000), 11025);
   // Sound formats it does not write, and every other extension: the
   // program's own format would hide under a name that promises another.
   for (const char* name : {"out.m4a", "out.aac", "out.wma", "OUT.M4A", "out.aiff", "out.mp4",
                            "out.snd", "out.wave", "out.rf64", "out.webm", "out.gsm", "out.raw", "out.pcm",
                            "take.qbt.txt"}) {
      SCOPED_TRACE(name);
      result r = convert(std::string("in.wav ") + name);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("quorblet-convert: ") + name + ": ." + name_of_extension(name) +
                          " files cannot be written: OUT may end in .wav, .flac, .spx, .ogg, .oga, .opus, .mp3, or .qbt (or no "
                          "extension) for Quorblet's own format\n");
      EXPECT_FALSE(fs::exists(dir / name));
   }
   // The program's own format by its name, or by none.
   const bytes own = encode_loop(speech(2000));
   for (const char* name : {"take.qbt", "TAKE.QBT", "take", ".qbt"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(convert(std::string("in.wav ") + name).status, 0);
      EXPECT_EQ(slurp(dir / name), own);
   }
}

TEST_F(Convert, InputCutShortConvertsWhatIsThereAndSaysSo)
{
   const samples s = speech(11025 * 4);
   bytes own = encode_loop(s);  // 275 records, on three pages of Ogg Speex
   make_wav(dir / "whole.wav", s, 11025);
   ASSERT_EQ(convert("whole.wav whole.spx").status, 0);
   ASSERT_EQ(sh("sox whole.wav whole.flac").status, 0);
   const bytes wav = slurp(dir / "whole.wav"), spx = slurp(dir / "whole.spx"), flac = slurp(dir / "whole.flac");
   // Where the own file's 100th record begins.
   size_t at = 0;
   for (int k = 0; k < 100; k++)
      at += 4 + (own[at] | own[at + 1] << 8);
   spit(dir / "frame.qbt", bytes(own.begin(), own.begin() + (long)at + 10));
   spit(dir / "length.qbt", bytes(own.begin(), own.begin() + (long)at + 2));
   spit(dir / "cut.wav", bytes(wav.begin(), wav.begin() + 44 + 2 * 3000));
   spit(dir / "cut.spx", bytes(spx.begin(), spx.begin() + (long)spx.size() * 2 / 3));
   spit(dir / "cut.flac", bytes(flac.begin(), flac.begin() + (long)flac.size() / 2));
   // The FLAC cut at the first byte of a frame: no decoder fault, fewer frames.
   size_t frame = flac::frame_at(flac, flac.size() / 2);
   spit(dir / "frame.flac", bytes(flac.begin(), flac.begin() + (long)frame));
   ASSERT_EQ(sh("sox -n -r 11025 -c 1 whole.ogg synth 30 sine 300-3000").status, 0);
   const bytes vorbis = slurp(dir / "whole.ogg");
   spit(dir / "cut.ogg", bytes(vorbis.begin(), vorbis.begin() + (long)vorbis.size() / 2));
   const std::string rest = ": only the part before the cut was read";
   struct { const char* in; std::string warning; long least, most; } cases[] = {
      {"frame.qbt", "cut short inside the record at byte " + std::to_string(at) + ": only the part before it was read",
       101 * 160, 101 * 160},  // the record cut short is decoded as the program's reader decodes it
      {"length.qbt", "cut short inside the record length at byte " + std::to_string(at) +
                        ": only the part before it was read", 100 * 160, 100 * 160},
      {"cut.wav", "cut short: it declares 88200 bytes of sound and holds 6000" + rest, 3000, 3000},
      {"cut.spx", "its Ogg stream stops before its last page (cut short or broken): only the part "
                  "before was read", 160 * 80, 160 * 200},
      {"cut.flac", "Error : flac decoder lost sync.: only the part before it was read", 4096, 11025 * 3},
      {"frame.flac", "cut short: it holds 24576 of the 44100 frames it declares: only those were read", 24576, 24576},
      {"cut.ogg", "its Ogg stream stops before its last page (cut short or broken): only the part "
                  "before was read", 11025 * 5, 11025 * 25},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.in);
      fs::remove(dir / "out.wav");
      result r = convert(std::string(c.in) + " out.wav");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("quorblet-convert: ") + c.in + ": " + c.warning + "\n");
      ASSERT_TRUE(fs::exists(dir / "out.wav"));
      samples got = sox_samples(dir / "out.wav");
      EXPECT_GE((long)got.size(), c.least);
      EXPECT_LE((long)got.size(), c.most);
      // What is there is the start of the whole sound.
      if (c.in == std::string("cut.wav")) {
         EXPECT_EQ(got, samples(s.begin(), s.begin() + 3000));
      }
   }
   // A file cut short inside its frames converts them unchanged to Ogg Speex.
   result r = convert("length.qbt length.spx");
   EXPECT_EQ(r.status, 1);
   ASSERT_EQ(convert("length.spx back").status, 0);
   EXPECT_EQ(slurp(dir / "back"), bytes(own.begin(), own.begin() + (long)at));
}

TEST_F(Convert, FilesOfZerosHoldNoSoundAndTakeNoMemory)
{
   // Sparse files of zero bytes are records of length 0 only, millions of
   // them; a fifth of the smallest file's silence would not fit the limit
   // (which AddressSanitizer cannot run under: there the checks run alone).
#ifdef __SANITIZE_ADDRESS__
   const std::string limit = "";
#else
   const std::string limit = "ulimit -v 200000 && ";
#endif
   for (long long size : {4LL, 1LL << 24, 1LL << 26, 1LL << 28}) {
      SCOPED_TRACE(size);
      std::ofstream(dir / "zeros").close();
      ASSERT_EQ(truncate((dir / "zeros").c_str(), size), 0);
      result r = sh(limit + q(QUORBLET_CONVERT) + " zeros out.wav");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quorblet-convert: zeros: holds no sound\n");
      EXPECT_FALSE(fs::exists(dir / "out.wav"));
      r = sh(limit + q(QUORBLET_CONVERT) + " --info zeros");
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find("duration: 0.000 s\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("frames: 0\n"), std::string::npos) << r.out;
   }
   // With frames among them, the frames alone are the sound: 16 MB of
   // zeros and a frame would be 16:54:29 of silence (3.4 GB to convert).
   const bytes frames = encode_loop(speech(320));
   const size_t first = 4 + frames[0];
   for (long long size : {1LL << 24, 1LL << 26}) {
      SCOPED_TRACE(size);
      std::ofstream(dir / "zeros").close();
      ASSERT_EQ(truncate((dir / "zeros").c_str(), size), 0);
      std::ofstream(dir / "zeros", std::ios::binary | std::ios::app).write((const char*)frames.data(), (long)first);
      std::ofstream(dir / "zeros", std::ios::binary | std::ios::app).write("\0\0\0\0\0\0\0\0", 8);
      std::ofstream(dir / "zeros", std::ios::binary | std::ios::app)
         .write((const char*)frames.data() + first, (long)(frames.size() - first));
      for (const char* out : {"out.wav", "out.qbt", "out.spx"}) {
         SCOPED_TRACE(out);
         fs::remove(dir / out);
         result r = sh(limit + q(QUORBLET_CONVERT) + " zeros " + out);
         EXPECT_EQ(r.status, 0) << r.err;
      }
      EXPECT_EQ(slurp(dir / "out.qbt"), frames);
      EXPECT_EQ(sox_samples(dir / "out.wav"), decode_loop(dir / "out.qbt"));
      ASSERT_EQ(convert("out.spx back").status, 0);
      EXPECT_EQ(slurp(dir / "back"), frames);
      result r = sh(limit + q(QUORBLET_CONVERT) + " --info zeros");
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find("duration: 0.029 s\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("frames: 2\n"), std::string::npos) << r.out;
   }
   // Zeros behind an Ogg page's capture pattern: no page, and no memory
   // taken for packets on the file's word.
   spit(dir / "zeros.ogg", {'O', 'g', 'g', 'S'});
   ASSERT_EQ(truncate((dir / "zeros.ogg").c_str(), 1LL << 28), 0);
   result r = sh(limit + q(QUORBLET_CONVERT) + " zeros.ogg out.wav");
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "quorblet-convert: zeros.ogg: not a sound file this program reads\n");
}

TEST_F(Convert, BrokenFramesAreToldInItsOwnWordsNotTheCodecs)
{
   // Ten frames of speech, every third of them one the decoder rejects (mode
   // 9 in its first bits: no such mode).
   const bytes good = encode_loop(speech(1600));
   const bytes rejected = bytes{38, 0, 0, 0, 0x48} + bytes(37, 0x11);
   bytes junk;
   std::vector<bytes> frames;
   for (size_t at = 0, k = 0; at < good.size(); k++) {
      size_t n = good[at] | good[at + 1] << 8;
      bytes record = k % 3 == 1 ? rejected : bytes(good.begin() + (long)at, good.begin() + (long)(at + 4 + n));
      junk = junk + record;
      frames.emplace_back(record.begin() + 4, record.end());
      at += 4 + n;
   }
   ASSERT_EQ(frames.size(), 10u);
   spit(dir / "junk", junk);
   result r = convert("junk out.wav");
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "quorblet-convert: junk: 3 of its 10 Speex frames are broken: they became silence\n");
   EXPECT_EQ(sox_samples(dir / "out.wav").size(), 10u * 160);
   // Copied to Ogg Speex they are not decoded, and stay as they are.
   r = convert("junk junk.spx");
   EXPECT_EQ(r.status, 0) << r.err;
   ASSERT_EQ(convert("junk.spx back").status, 0);
   EXPECT_EQ(slurp(dir / "back"), junk);

   // The same frames in an 8000 Hz stream, which is decoded: its first
   // rejected frame ends it.
   SpeexHeader h;
   speex_init_header(&h, 8000, 1, &speex_nb_mode);
   h.frames_per_packet = 1;
   int header_size = 0;
   char* header = speex_header_to_packet(&h, &header_size);
   std::vector<bytes> packets = {bytes(header, header + header_size), {8, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0}};
   speex_header_free(header);
   packets.insert(packets.end(), frames.begin(), frames.end());
   bytes ogg = ogg_stream(packets, 77, 160);
   spit(dir / "junk8k.spx", ogg);
   r = convert("junk8k.spx out8k.wav");
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "quorblet-convert: junk8k.spx: broken Speex packet 2: only the part before it was read\n");
   EXPECT_TRUE(fs::exists(dir / "out8k.wav"));
}

TEST_F(Convert, RatesOutsideWhatItTakesAreRefusedBeforeAnyResampling)
{
   // A WAV header of its own for each rate, then a second's worth of its
   // samples at 1000 Hz: 8 KiB at 1 Hz would be 90 MB at 11025 Hz.
   auto wav = [](unsigned int rate, size_t n) {
      bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0};
      auto le = [&](unsigned int v, int k) {
         for (int i = 0; i < k; i++)
            b.push_back((unsigned char)(v >> 8 * i));
      };
      le(rate, 4);
      le(rate * 2, 4);
      le(2, 2);
      le(16, 2);
      b.insert(b.end(), {'d', 'a', 't', 'a'});
      le((unsigned int)n * 2, 4);
      for (size_t i = 0; i < n; i++)
         le((unsigned int)(short)(8000 * std::sin(i * 0.3)) & 0xFFFF, 2);
      unsigned int riff = (unsigned int)b.size() - 8;
      for (int i = 0; i < 4; i++)
         b[4 + i] = (unsigned char)(riff >> 8 * i);
      return b;
   };
   struct { unsigned int rate; bool taken; } cases[] = {
      {1, false}, {999, false}, {1000, true}, {768000, true}, {768001, false}, {4000000, false},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.rate);
      fs::remove(dir / "out.wav");
      spit(dir / "in.wav", wav(c.rate, 4096));
      result r = convert("in.wav out.wav");
      if (!c.taken) {
         EXPECT_EQ(r.status, 1);
         EXPECT_EQ(r.err, "quorblet-convert: in.wav: a sample rate of " + std::to_string(c.rate) +
                             " Hz: this program takes 1000 to 768000 Hz\n");
         EXPECT_FALSE(fs::exists(dir / "out.wav"));
      } else {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_NEAR((double)sox_samples(dir / "out.wav").size(), 4096.0 * 11025 / c.rate, 8);
      }
   }
}

TEST_F(Convert, InfoTellsTheFormatAndPrintsNothingElseOnStandardOutput)
{
   bytes records = encode_loop(speech(160 * 100));
   fs::rename(dir / "loop.out", dir / "take");
   size_t frame_bytes = records.size() - 4 * 100;
   std::string speex_lines = "frames: 100\nbit rate: " +
                             std::to_string((long)std::lround(frame_bytes * 8 / (16000 / 11025.0))) + " bit/s\n";
   ASSERT_EQ(convert("take take.spx").status, 0);
   ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 two.wav synth 2.5 sine 300").status, 0);
   struct { const char* file; std::string text; } cases[] = {
      {"take", "format: Quorblet (Speex narrowband frames)\nduration: 1.451 s\nsample rate: 11025 Hz\n"
               "channels: 1\n" + speex_lines},
      // The same frames in Ogg Speex: their sound, less the codec's delay of 80.
      {"take.spx", "format: Ogg Speex (narrowband)\nduration: 1.444 s\nsample rate: 11025 Hz\nchannels: 1\n" +
                   speex_lines},
      {"two.wav", "format: WAV (Microsoft), Signed 16 bit PCM\nduration: 2.500 s\nsample rate: 44100 Hz\n"
                  "channels: 2\n"},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.file);
      result r = convert(std::string("--info ") + c.file);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.text);
      EXPECT_EQ(r.err, "");
   }
}

// One second of a tone as Opus, made by libsndfile at `rate` (one of the
// codec's own), its header's input sample rate `input` (as opusenc records
// the rate of the sound it was given), or none.
bytes opus_file(const fs::path& p, int rate, int input)
{
   SF_INFO info{};
   info.samplerate = rate;
   info.channels = 1;
   info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
   SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
   EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
   if (!f)
      return {};
   if (input > 0) {
      EXPECT_EQ(sf_command(f, SFC_SET_ORIGINAL_SAMPLERATE, &input, sizeof input), SF_TRUE);
   }
   std::vector<short> tone((size_t)rate);
   for (size_t i = 0; i < tone.size(); i++)
      tone[i] = (short)(8000 * sin(2 * M_PI * 440 * (double)i / rate));
   sf_write_short(f, tone.data(), (sf_count_t)tone.size());
   sf_close(f);
   return slurp(p);
}

// The file with its OpusHead's input sample rate set to `input`, the first
// page's checksum made again.
bytes with_input_rate(const bytes& file, unsigned int input)
{
   ogg_sync_state sync;
   ogg_sync_init(&sync);
   char* buf = ogg_sync_buffer(&sync, (long)file.size());
   memcpy(buf, file.data(), file.size());
   ogg_sync_wrote(&sync, (long)file.size());
   ogg_page page;
   EXPECT_EQ(ogg_sync_pageout(&sync, &page), 1);
   EXPECT_EQ(memcmp(page.body, "OpusHead", 8), 0);
   for (int i = 0; i < 4; i++)
      page.body[12 + i] = (unsigned char)(input >> (8 * i));
   ogg_page_checksum_set(&page);
   bytes out(page.header, page.header + page.header_len);
   out.insert(out.end(), page.body, page.body + page.body_len);
   out.insert(out.end(), file.begin() + (long)out.size(), file.end());
   ogg_sync_clear(&sync);
   return out;
}

TEST_F(Convert, InfoOfOpusTellsTheRateItsHeaderRecords)
{
   const bytes made = opus_file(dir / "made.opus", 12000, 11025);
   ASSERT_FALSE(made.empty());
   spit(dir / "none.opus", with_input_rate(made, 0));
   opus_file(dir / "plain.opus", 16000, 0);
   struct { const char* file; int rate; } cases[] = {
      {"made.opus", 11025},  // decoded at 12000, recorded at 11025
      {"none.opus", 8000},   // no rate recorded: the one libsndfile decodes at
      {"plain.opus", 16000},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.file);
      result r = convert(std::string("--info ") + c.file);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("sample rate: " + std::to_string(c.rate) + " Hz\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("duration: 1.0"), std::string::npos) << r.out;
   }
   // The sound is read at the rate it is decoded at, whatever is told.
   for (const char* name : {"made", "none"}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(convert(std::string(name) + ".opus out.wav").status, 0);
      samples s = sox_samples(dir / "out.wav");
      EXPECT_NEAR((double)s.size(), 11025, 11025 * 0.03);
      EXPECT_NEAR(pitch(s, 11025), 440, 5);
   }
}

TEST_F(Convert, ProgressShowsOnATerminalOnly)
{
   // Twenty minutes of a tone: more than a second of encoding.
   ASSERT_EQ(sh("sox -n -r 11025 -c 1 -b 16 long.wav synth 1200 sine 440").status, 0);
   int master = posix_openpt(O_RDWR | O_NOCTTY);
   ASSERT_GE(master, 0);
   ASSERT_EQ(grantpt(master), 0);
   ASSERT_EQ(unlockpt(master), 0);
   std::string slave_name = ptsname(master);
   int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
   ASSERT_GE(slave, 0);
   std::string seen;
   std::atomic<bool> done{false};
   std::thread reader([&] {
      char chunk[4096];
      while (true) {
         pollfd p = {master, POLLIN, 0};
         if (poll(&p, 1, 50) > 0) {
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0)
               seen.append(chunk, (size_t)n);
         } else if (done) {
            break;
         }
      }
   });
   result r = sh(q(QUORBLET_CONVERT) + " long.wav on_terminal.qbt 2>" + q(slave_name));
   done = true;
   reader.join();
   close(slave);
   close(master);
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.out, "");
   // Redrawn in place as the bar grows, then the line cleared.
   EXPECT_EQ(seen.rfind("\rConverting long.wav [", 0), 0u) << seen;
   size_t last = seen.rfind("\rConverting long.wav [");
   auto filled = [&](size_t at) { return seen.find('.', at + 22) - (at + 22); };
   EXPECT_GT(filled(last), filled(0)) << seen;
   EXPECT_GE(seen.size(), 4u);
   EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K");

   // Not a terminal: nothing at all, and the same file.
   r = convert("long.wav elsewhere.qbt");
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.err, "");
   EXPECT_EQ(slurp(dir / "elsewhere.qbt"), slurp(dir / "on_terminal.qbt"));
}

TEST_F(Convert, CommandLine)
{
   struct { const char* args; int status; bool usage_on_stderr; } cases[] = {
      {"", 2, true},
      {"one", 2, true},
      {"a b c", 2, true},
      {"--info", 2, true},
      {"--info a b", 2, true},
      {"--bogus a b", 2, true},
      {"--help extra", 2, true},
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.args);
      result r = convert(c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Usage: quorblet-convert IN OUT"), std::string::npos);
   }
   result r = convert("--help");
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.out.rfind("Usage: quorblet-convert IN OUT\n", 0), 0u);
   EXPECT_EQ(r.err, "");
   r = convert("--version");
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.out.rfind("quorblet-convert ", 0), 0u);
   // A name that starts with a dash comes after "--".
   make_wav(dir / "-in.wav", speech(1000), 11025);
   r = convert("-- -in.wav out");
   EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
