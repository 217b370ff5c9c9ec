// The compressed sound file (writer, reader, sample conversions) and the test
// tone, with real files in a folder of the test's own. The reference encode
// and decode loops below call libspeex directly, from the file format alone.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <speex/speex.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake_allegro.h"
#include "programs/main.h"
#include "sound/sndhelp.h"
#include "sound/sound_device.h"
#include "byte_strings.h"
#include "synthetic_speech.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------- fakes of this test

// One read through fread fails (EIO, nothing read) once this many more have
// succeeded; -1: none. Stands for a medium with a bad spot in the middle of
// a file; the reads after it succeed again.
static int freads_before_failure = -1;

extern "C" size_t fread(void* ptr, size_t size, size_t n, FILE* fp)
{
   static auto real = reinterpret_cast<size_t (*)(void*, size_t, size_t, FILE*)>(dlsym(RTLD_NEXT, "fread"));
   if (freads_before_failure >= 0 && freads_before_failure-- == 0) {
      errno = EIO;
      return 0;
   }
   return real(ptr, size, n, fp);
}

// The library's samples and voices, as the test tone meets them.
namespace tone {
bool refuse_sample = false;
SAMPLE* created = nullptr;
std::vector<SAMPLE*> destroyed;
struct play_call { int bits, stereo, freq, len, vol, pan, speed, loop; std::vector<unsigned short> data; };
std::vector<play_call> plays;
int voice = 3;              // what play_sample answers
void reset()
{
   refuse_sample = false;
   created = nullptr;
   destroyed.clear();
   plays.clear();
   voice = 3;
}
}  // namespace tone

SAMPLE* create_sample(int bits, int stereo, int freq, int len)
{
   static auto real = reinterpret_cast<SAMPLE* (*)(int, int, int, int)>(dlsym(RTLD_NEXT, "create_sample"));
   tone::created = tone::refuse_sample ? nullptr : real(bits, stereo, freq, len);
   return tone::created;
}

void destroy_sample(SAMPLE* spl)
{
   static auto real = reinterpret_cast<void (*)(SAMPLE*)>(dlsym(RTLD_NEXT, "destroy_sample"));
   tone::destroyed.push_back(spl);
   real(spl);
}

int play_sample(const SAMPLE* spl, int vol, int pan, int freq, int loop)
{
   const unsigned short* d = static_cast<const unsigned short*>(spl->data);
   tone::plays.push_back({spl->bits, spl->stereo, spl->freq, (int)spl->len, vol, pan, freq, loop,
                          std::vector<unsigned short>(d, d + spl->len)});
   return tone::voice;
}

namespace {

using bytes = std::vector<unsigned char>;
using samples = std::vector<unsigned short>;

const alert_call write_failed = {"Error", "", "Couldn't write to file or file in use by another application",
                                 "Ok", "(null)", 0, 0};
const alert_call open_failed = {"Error", "", "Couldn't open file or file in use by another application",
                                "Ok", "(null)", 0, 0};
const alert_call broken_record = {"Error", "", "Broken record in file: only the part before it was read",
                                  "Ok", "(null)", 0, 0};
const alert_call too_long = {"Error", "",
                             "The file holds more sound than a buffer can take: only its start was read", "Ok",
                             "(null)", 0, 0};
const alert_call no_sound = {"Error", "", "The file holds no sound", "Ok", "(null)", 0, 0};
const alert_call no_memory = {"Error", "", "Not enough memory: only the start of the file was read",
                              "Ok", "(null)", 0, 0};

// ---------------------------------------------------------------- sound and files

samples speech(size_t n, unsigned int seed = 7)
{
   samples out(n);
   synthetic::speech(out.data(), n, seed);
   return out;
}

// The Samples the writer encodes from the first `size` bytes of a sound:
// its whole Samples, a sound shorter than one frame padded with silence.
samples kept_by_writer(const samples& sound, int size)
{
   samples kept(sound.begin(), sound.begin() + size / 2);
   if (!kept.empty() && kept.size() < 160)
      kept.resize(160, 0x8000);
   return kept;
}

// Encodes every whole 160 Samples as the file format says: narrowband,
// quality 8, one encoder for all, each frame behind its 4-byte length.
bytes encode_reference(const samples& in)
{
   void* enc = speex_encoder_init(&speex_nb_mode);
   int quality = 8;
   speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
   SpeexBits bits;
   speex_bits_init(&bits);
   bytes out;
   for (size_t pos = 0; pos + 160 <= in.size(); pos += 160) {
      float f[160];
      for (int i = 0; i < 160; i++)
         f[i] = (float)in[pos + i] - 32768.0f;
      speex_bits_reset(&bits);
      speex_encode(enc, f, &bits);
      char data[256];
      int n = speex_bits_write(&bits, data, 256);
      out = out + le32(n);
      out.insert(out.end(), data, data + n);
   }
   speex_encoder_destroy(enc);
   speex_bits_destroy(&bits);
   return out;
}

unsigned short to_sample(float f)
{
   if (std::isnan(f) || f >= 2147483648.0f || f < -2147483648.0f)
      return 0x8000;
   long long t = (long long)f;
   return (unsigned short)((t & 0xFFFF) ^ 0x8000);
}

// Decodes a file's records with enhancement on: a frame cut short by the
// end is padded with zeros, a rejected frame is 160 silent Samples, a
// record of length 0 holds no frame (nothing is decoded for it), and a
// length outside 0..200 ends the sound. A file without a record that has
// frame bytes holds no sound at all.
samples decode_reference(const bytes& file)
{
   bool sounding = false;
   void* dec = speex_decoder_init(&speex_nb_mode);
   int enh = 1;
   speex_decoder_ctl(dec, SPEEX_SET_ENH, &enh);
   SpeexBits bits;
   speex_bits_init(&bits);
   samples out;
   size_t pos = 0;
   while (pos + 4 <= file.size()) {
      int n = (int)((unsigned int)file[pos] | (unsigned int)file[pos + 1] << 8 |
                    (unsigned int)file[pos + 2] << 16 | (unsigned int)file[pos + 3] << 24);
      pos += 4;
      if (n < 0 || n > 200)
         break;
      if (n == 0)
         continue;
      char data[200] = {};
      size_t have = std::min((size_t)n, file.size() - pos);
      memcpy(data, file.data() + pos, have);
      pos += have;
      sounding = sounding || n > 0;
      speex_bits_read_from(&bits, data, n);
      float f[160];
      bool ok = speex_decode(dec, &bits, f) == 0;
      for (int i = 0; i < 160; i++)
         out.push_back(ok ? to_sample(f[i]) : 0x8000);
      if (have < (size_t)n)
         break;
   }
   speex_decoder_destroy(dec);
   speex_bits_destroy(&bits);
   return sounding ? out : samples();
}

// The record lengths of a file, or {-1} when its records do not fill it exactly.
std::vector<int> record_lengths(const bytes& file)
{
   std::vector<int> lengths;
   size_t pos = 0;
   while (pos + 4 <= file.size()) {
      int n = (int)(file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | (unsigned int)file[pos + 3] << 24);
      lengths.push_back(n);
      pos += 4 + (size_t)n;
   }
   return pos == file.size() ? lengths : std::vector<int>{-1};
}

bytes slurp(const std::string& path)
{
   std::ifstream f(path, std::ios::binary);
   return bytes(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string& path, const bytes& b)
{
   std::ofstream f(path, std::ios::binary | std::ios::trunc);
   f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

samples as_samples(const char* data, int size)
{
   samples s((size_t)size / 2);
   if (size > 0)
      memcpy(s.data(), data, s.size() * 2);
   return s;
}

// Signal-to-noise ratio in dB of the decoded sound against the original, at
// the codec's delay (the best lag up to two frames).
double snr_db(const samples& original, const samples& decoded)
{
   double best = -1e9;
   for (size_t lag = 0; lag <= 320; lag++) {
      double sig = 0, err = 0;
      for (size_t k = 0; k + lag < decoded.size() && k < original.size(); k++) {
         double x = (int)original[k] - 32768, y = (int)decoded[k + lag] - 32768;
         sig += x * x;
         err += (x - y) * (x - y);
      }
      best = std::max(best, 10 * log10(sig / err));
   }
   return best;
}

// Runs f in a child process that may write files of at most `limit` bytes
// (a write beyond fails with EFBIG instead of raising SIGXFSZ); returns f's
// result as the child's exit status, 90 and up when it could not run.
int with_file_size_limit(rlim_t limit, const std::function<int()>& f)
{
   fflush(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r = {limit, limit};
      _exit(setrlimit(RLIMIT_FSIZE, &r) == 0 ? f() : 90);
   }
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid)
      return 91;
   return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class Sndhelp : public ::testing::Test {
protected:
   fs::path dir;
   char* buffer = nullptr;
   int buffer_size = 0;

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      tone::reset();
      freads_before_failure = -1;
      char tmpl[] = "/tmp/test_sndhelp.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }
   void TearDown() override
   {
      freads_before_failure = -1;
      free(buffer);
      fs::remove_all(dir);
   }

   std::string path(const std::string& name) const { return (dir / name).string(); }
   std::vector<std::string> names() const
   {
      std::vector<std::string> n;
      for (auto& e : fs::directory_iterator(dir))
         n.push_back(e.path().filename().string());
      std::sort(n.begin(), n.end());
      return n;
   }

   void save(const std::string& p, const samples& s, int size = -1)
   {
      std::vector<char> copy(reinterpret_cast<const char*>(s.data()),
                             reinterpret_cast<const char*>(s.data() + s.size()));
      if (size < 0)
         size = (int)copy.size();
      write_buffer_to_file(p.c_str(), size == 0 ? nullptr : copy.data(), size);
   }
   // Reads p into the fixture's buffer and gives its Samples.
   samples open(const std::string& p)
   {
      read_buffer_from_file(p.c_str(), &buffer, &buffer_size);
      return as_samples(buffer, buffer_size);
   }
};

// ---------------------------------------------------------------- conversions

TEST(Conversions, IntoTheEncoder)
{
   EXPECT_EQ(sample_to_codec(0x0000), -32768.0f);
   EXPECT_EQ(sample_to_codec(0x8000), 0.0f);
   EXPECT_EQ(sample_to_codec(0xFFFF), 32767.0f);
   EXPECT_EQ(sample_to_codec(0x8001), 1.0f);
}

TEST(Conversions, OutOfTheDecoder)
{
   const struct { float in; unsigned short out; } cases[] = {
      {1.7f, 0x8001}, {-1.7f, 0x7FFF}, {-0.5f, 0x8000}, {0.0f, 0x8000},
      {32767.9f, 0xFFFF}, {-32768.0f, 0x0000},
      {32768.9f, 0x0000}, {-32769.5f, 0xFFFF},      // wrap around, no clamping
      {65541.0f, 0x8005}, {-65536.0f, 0x8000},
      {2147483520.0f, 0x7F80}, {-2147483648.0f, 0x8000},  // the ends of 32 bits
      {-2147483520.0f, 0x8080},
      {2147483648.0f, 0x8000}, {-2147483904.0f, 0x8000},  // just beyond them
      {1e10f, 0x8000}, {-1e10f, 0x8000}, {INFINITY, 0x8000}, {-INFINITY, 0x8000}, {NAN, 0x8000},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.in);
      EXPECT_EQ(codec_to_sample(c.in), c.out);
      EXPECT_EQ(to_sample(c.in), c.out);  // the reference decode loop agrees
   }
}

// ---------------------------------------------------------------- writing

TEST_F(Sndhelp, WriterGivesOneRecordPerWholeFrame)
{
   const samples sound = speech(2000);
   // A sound shorter than one frame is one frame, its end padded with silence.
   const struct { int size, records; } cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {319, 1}, {320, 1}, {321, 1}, {639, 1}, {640, 2}, {1000, 3}, {3201, 10},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.size);
      fake::reset();
      std::string p = path("out" + std::to_string(c.size));
      save(p, sound, c.size);
      bytes file = slurp(p);
      std::vector<int> lengths = record_lengths(file);
      ASSERT_EQ(lengths.size(), (size_t)c.records);
      for (int n : lengths)
         EXPECT_TRUE(n > 0 && n <= 256) << n;
      EXPECT_EQ(file, encode_reference(kept_by_writer(sound, c.size)));
      EXPECT_TRUE(fake::alerts.empty());
   }
}

TEST_F(Sndhelp, WriterGivesTheSameBytesForTheSameBuffer)
{
   const samples sound = speech(11025);
   save(path("a"), sound);
   save(path("b"), sound);
   save(path("a"), sound);  // over itself
   EXPECT_FALSE(slurp(path("a")).empty());
   EXPECT_EQ(slurp(path("a")), slurp(path("b")));
}

TEST_F(Sndhelp, WriterReplacesAnExistingFileAndKeepsItsPermissions)
{
   const samples sound = speech(1600);
   const struct { int size; mode_t mode; } cases[] = {
      {3200, 0640}, {3200, 0604}, {100, 0600}, {0, 0751},  // an empty buffer empties it
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.mode);
      fake::reset();
      std::string p = path("old");
      spit(p, bytes(5000, 0x77));
      ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
      save(p, sound, c.size);
      EXPECT_EQ(slurp(p), encode_reference(kept_by_writer(sound, c.size)));
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(names(), std::vector<std::string>{"old"});  // nothing left beside it
      EXPECT_TRUE(fake::alerts.empty());
   }
}

TEST_F(Sndhelp, WriterGivesANewFileWhatTheUmaskAllows)
{
   mode_t saved = umask(027);
   save(path("new"), speech(640));
   umask(saved);
   struct stat st;
   ASSERT_EQ(stat(path("new").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0640u);
   EXPECT_EQ(names(), std::vector<std::string>{"new"});
}

TEST_F(Sndhelp, WriterWritesThroughASymbolicLink)
{
   spit(path("target"), bytes(10, 1));
   fs::create_symlink("target", path("link"));
   const samples sound = speech(640);
   save(path("link"), sound);
   EXPECT_TRUE(fs::is_symlink(path("link")));
   EXPECT_EQ(slurp(path("target")), encode_reference(sound));
   EXPECT_EQ(names(), (std::vector<std::string>{"link", "target"}));
}

TEST_F(Sndhelp, WriterAlertsWhenItCannotCreateTheFile)
{
   fs::create_directory(path("folder"));
   spit(path("file"), bytes(3, 9));
   const std::string cases[] = {path("missing/out"), path("folder"), path("file/out"), "", "/dev/null"};
   for (const std::string& p : cases) {
      SCOPED_TRACE(p);
      fake::reset();
      save(p, speech(640));
      EXPECT_EQ(fake::alerts, std::vector<alert_call>{write_failed});
      EXPECT_EQ(names(), (std::vector<std::string>{"file", "folder"}));
      EXPECT_TRUE(fs::is_empty(path("folder")));
      EXPECT_EQ(slurp(path("file")), bytes(3, 9));
   }
}

TEST_F(Sndhelp, FailedWriteLeavesTheOldFileAsItWas)
{
   // A full disk, as a file size limit: once within the writer's own output
   // buffer (the failure shows at the close), once in the middle of a long
   // file (a write fails).
   const struct { int samples; rlim_t limit; } cases[] = {{20 * 160, 500}, {2000 * 160, 20000}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.limit);
      const samples sound = speech((size_t)c.samples);
      ASSERT_GT(encode_reference(sound).size(), c.limit);
      const bytes old(700, 0x42);
      spit(path("old"), old);
      int r = with_file_size_limit(c.limit, [&] {
         fake::reset();
         save(path("old"), sound);
         return fake::alerts == std::vector<alert_call>{write_failed} ? 0 : 1;
      });
      EXPECT_EQ(r, 0);
      EXPECT_EQ(slurp(path("old")), old);
      EXPECT_EQ(names(), std::vector<std::string>{"old"});
   }
}

// ---------------------------------------------------------------- reading

TEST_F(Sndhelp, SoundSurvivesSaveAndOpen)
{
   const samples sound = speech(11025 * 10);
   save(path("speech"), sound);
   samples back = open(path("speech"));
   EXPECT_TRUE(fake::alerts.empty());
   ASSERT_EQ(back.size(), sound.size() / 160 * 160);
   // The block holds the sound and not much more (a page at most, where the
   // heap rounds up).
   EXPECT_LT(malloc_usable_size(buffer), (size_t)buffer_size + 4096);
   EXPECT_EQ(back, decode_reference(slurp(path("speech"))));
   // The codec gives about 5.1 dB on this sound; a wrong conversion, byte
   // order or frame alignment gives less than 0.
   EXPECT_GT(snr_db(sound, back), 3.0);
}

TEST_F(Sndhelp, ReaderTakesWhatTheRecordsHold)
{
   const bytes good = encode_reference(speech(480));
   const std::vector<int> n = record_lengths(good);
   ASSERT_EQ(n.size(), 3u);
   const bytes r1(good.begin(), good.begin() + 4 + n[0]);
   const bytes r2(good.begin() + 4 + n[0], good.begin() + 8 + n[0] + n[1]);
   const bytes r3(good.begin() + 8 + n[0] + n[1], good.end());
   bytes rejected = le32(38) + bytes{0x48} + bytes(37, 0x11);  // mode 9 in the first bits: no such mode
   const struct {
      const char* name;
      bytes file;
      int size;
      bool broken;
   } cases[] = {
      {"empty file", {}, 0, false},
      {"three records", good, 960, false},
      {"ends inside a length", r1 + r2 + bytes{38, 0}, 640, false},
      {"ends inside a frame", r1 + r2 + bytes(r3.begin(), r3.begin() + 14), 960, false},
      {"ends after a length", r1 + le32(38), 640, false},
      {"length 0", r1 + le32(0) + r2, 640, false},
      {"lengths 0 at the start and the end", le32(0) + r1 + r2 + le32(0) + le32(0), 640, false},
      {"length 200", r1 + le32(200) + bytes(200, 0x5A) + r2, 960, false},
      {"length 201", r1 + r2 + le32(201) + bytes(201, 0) + r3, 640, true},
      {"length -1", r1 + le32(-1) + r2, 320, true},
      {"length INT_MIN", le32(INT_MIN) + r1, 0, true},
      {"rejected frame", r1 + rejected + r2, 960, false},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      spit(path("in"), c.file);
      samples got = open(path("in"));
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(buffer_size, c.size);
      EXPECT_EQ(got, decode_reference(c.file));
      EXPECT_EQ(fake::alerts, c.broken ? std::vector<alert_call>{broken_record} : std::vector<alert_call>{});
   }
   // Silence stands for a frame the decoder rejects; an empty record is
   // none, and the decoder never sees it: what follows decodes as if it
   // were not there.
   spit(path("in"), r1 + rejected + le32(0) + r2);
   samples got = open(path("in"));
   ASSERT_EQ(got.size(), 480u);
   EXPECT_EQ(samples(got.begin() + 160, got.begin() + 320), samples(160, 0x8000));
   spit(path("in"), r1 + rejected + r2);
   EXPECT_EQ(open(path("in")), got);
}

TEST_F(Sndhelp, EmptyFileKeepsTheBlock)
{
   spit(path("empty"), {});
   buffer = static_cast<char*>(malloc(6));
   memcpy(buffer, "abcdef", 6);
   char* old = buffer;
   buffer_size = 6;
   open(path("empty"));
   EXPECT_EQ(buffer, old);
   EXPECT_EQ(buffer_size, 0);
   EXPECT_EQ(memcmp(buffer, "abcdef", 6), 0);

   free(buffer);
   buffer = nullptr;
   buffer_size = 0;
   open(path("empty"));
   ASSERT_NE(buffer, nullptr);
   EXPECT_GE(malloc_usable_size(buffer), 4u);
   EXPECT_EQ(buffer_size, 0);
   EXPECT_TRUE(fake::alerts.empty());
}

TEST_F(Sndhelp, ReaderReusesTheCallersBlock)
{
   const bytes file = encode_reference(speech(1600));
   spit(path("in"), file);
   buffer = static_cast<char*>(malloc(100000));
   memset(buffer, 0x33, 100000);
   buffer_size = 100000;
   samples got = open(path("in"));
   EXPECT_EQ(buffer_size, 3200);
   EXPECT_EQ(got, decode_reference(file));
   EXPECT_GE(malloc_usable_size(buffer), 3200u);
}

TEST_F(Sndhelp, ReaderRefusesWhatIsNotAReadableFile)
{
   fs::create_directory(path("folder"));
   spit(path("locked"), encode_reference(speech(320)));
   chmod(path("locked").c_str(), 0);
   std::vector<std::string> cases = {path("missing"), path("folder"), "", "/dev/null"};
   if (geteuid() != 0)  // root reads it anyway
      cases.push_back(path("locked"));
   for (const std::string& p : cases) {
      SCOPED_TRACE(p);
      fake::reset();
      for (bool null_block : {true, false}) {
         free(buffer);
         buffer = null_block ? nullptr : static_cast<char*>(malloc(640));
         buffer_size = null_block ? 0 : 640;
         if (buffer)
            memset(buffer, 0x21, 640);
         char* old = buffer;
         open(p);
         EXPECT_EQ(buffer, old);
         EXPECT_EQ(buffer_size, null_block ? 0 : 640);
         if (buffer) {
            EXPECT_EQ(as_samples(buffer, 640), samples(320, 0x2121));
         }
      }
      EXPECT_EQ(fake::alerts, (std::vector<alert_call>{open_failed, open_failed}));
   }
}

TEST_F(Sndhelp, ReadErrorEndsTheReadingAsTheEndOfTheFileDoes)
{
   const bytes file = encode_reference(speech(480));
   spit(path("in"), file);
   const std::vector<int> n = record_lengths(file);
   const bytes r1(file.begin(), file.begin() + 4 + n[0]);
   const bytes r2(file.begin() + 4 + n[0], file.begin() + 8 + n[0] + n[1]);
   // The reader calls fread for a length, then for its frame, record after
   // record. A frame whose bytes fail to come is decoded from zeros.
   const struct { int reads; bytes as_read; } cases[] = {
      {0, {}},
      {1, le32(n[0]) + bytes((size_t)n[0], 0)},
      {2, r1},
      {3, r1 + le32(n[1]) + bytes((size_t)n[1], 0)},
      {4, r1 + r2},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.reads);
      fake::reset();
      freads_before_failure = c.reads;
      samples got = open(path("in"));
      freads_before_failure = -1;
      EXPECT_EQ(buffer_size, (int)record_lengths(c.as_read).size() * 320);
      EXPECT_EQ(got, decode_reference(c.as_read));
      EXPECT_TRUE(fake::alerts.empty());
   }

   // A file every read of which fails (at its offset 0 nothing is mapped).
   open("/proc/self/mem");
   EXPECT_EQ(buffer_size, 0);
   EXPECT_TRUE(fake::alerts.empty());
}

TEST(ReadBufferCapacity, GrowsInWholeFramesUpToTheLimit)
{
   const int L = READ_BUFFER_LIMIT;
   EXPECT_EQ(L, 2147483520);
   const struct { int size, capacity; } cases[] = {
      {0, 320}, {320, 640}, {1280, 1600}, {12800, 16000}, {L - 640, L}, {L - 320, L}, {L, 0},
      {1800000000, L},
   };
   for (const auto& c : cases)
      EXPECT_EQ(read_buffer_capacity(c.size, L), c.capacity) << c.size;
   for (long long size = 0; size <= L; size += 320 * 7919LL) {
      int cap = read_buffer_capacity((int)size, L);
      ASSERT_EQ(cap % 320, 0);
      ASSERT_GE(cap, size + 320);
      ASSERT_LE(cap, std::max(size + 320, size * 5 / 4));
   }
}

// The first k whole records of a file (of lengths 0 to 200).
bytes first_records(const bytes& file, size_t k)
{
   size_t pos = 0;
   while (k-- > 0 && pos + 4 <= file.size()) {
      size_t next = pos + 4 + (file[pos] | file[pos + 1] << 8);
      if (next > file.size())
         break;
      pos = next;
   }
   return bytes(file.begin(), file.begin() + (long)pos);
}

TEST_F(Sndhelp, ReaderStopsAtItsLimit)
{
   // A limit of ten frames stands for READ_BUFFER_LIMIT. Records of length
   // 0 hold no frame: however many, they bring no file nearer to it.
   const bytes file = encode_reference(speech(160 * 11));
   const bytes zeros(4 * 11, 0);
   const bytes tenth(file.begin() + (long)first_records(file, 9).size(),
                     file.begin() + (long)first_records(file, 10).size());
   const struct {
      const char* name;
      bytes file;
      int limit, size;
      bool too_long;
   } cases[] = {
      {"one frame below", first_records(file, 9), 3200, 2880, false},
      {"exactly at", first_records(file, 10), 3200, 3200, false},
      {"exactly at, then half a length", first_records(file, 10) + bytes{7, 0}, 3200, 3200, false},
      {"one frame past", file, 3200, 3200, true},
      {"one frame past, limit not whole frames", file, 3519, 3200, true},
      {"empty records past", first_records(file, 1) + zeros, 3200, 320, false},
      {"empty records before the last frame", first_records(file, 9) + zeros + tenth, 3200, 3200, false},
      {"limit below a frame", first_records(file, 2), 100, 320, true},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      spit(path("in"), c.file);
      read_buffer_limited(path("in").c_str(), &buffer, &buffer_size, c.limit);
      ASSERT_EQ(buffer_size, c.size);
      samples want = decode_reference(c.file);
      want.resize((size_t)c.size / 2);
      EXPECT_EQ(as_samples(buffer, buffer_size), want);
      EXPECT_GE(malloc_usable_size(buffer), (size_t)buffer_size);
      EXPECT_EQ(fake::alerts, c.too_long ? std::vector<alert_call>{too_long} : std::vector<alert_call>{});
   }
}

TEST_F(Sndhelp, FramePiecesMakeAndReadTheFile)
{
   const samples sound = speech(160 * 25);
   const bytes file = encode_reference(sound);

   // Frame by frame, from samples at an odd address, as another writer would.
   std::vector<char> odd(sound.size() * 2 + 1);
   memcpy(odd.data() + 1, sound.data(), sound.size() * 2);
   FRAME_ENCODER enc;
   ASSERT_EQ(frame_encoder_init(&enc), 0);
   bytes made;
   for (size_t f = 0; f < sound.size() / 160; f++) {
      unsigned char data[WRITE_DATA_SIZE];
      int n = encode_frame(&enc, odd.data() + 1 + f * 320, data);
      made = made + le32(n) + bytes(data, data + n);
   }
   frame_encoder_destroy(&enc);
   EXPECT_EQ(made, file);

   size_t size = 1;
   unsigned char* block = encode_buffer(odd.data() + 1, (int)sound.size() * 2 + 100, &size);
   ASSERT_NE(block, nullptr);
   EXPECT_EQ(bytes(block, block + size), file);
   free(block);
   block = encode_buffer(odd.data(), 1, &size);
   ASSERT_NE(block, nullptr);
   EXPECT_EQ(size, 0u);
   free(block);

   FRAME_DECODER dec;
   ASSERT_EQ(frame_decoder_init(&dec), 0);
   samples got;
   size_t pos = 0;
   for (int n : record_lengths(file)) {
      unsigned short out[160];
      EXPECT_EQ(decode_frame(&dec, file.data() + pos + 4, n, out), 0);
      got.insert(got.end(), out, out + 160);
      pos += 4 + (size_t)n;
   }
   const unsigned char bad_mode[38] = {0x48};  // mode 9 in the first bits: no such mode
   unsigned short out[161];
   out[160] = 0x1234;
   EXPECT_EQ(decode_frame(&dec, bad_mode, 38, out), -1);
   frame_decoder_destroy(&dec);
   EXPECT_EQ(got, decode_reference(file));
   EXPECT_EQ(samples(out, out + 160), samples(160, 0x8000));
   EXPECT_EQ(out[160], 0x1234);
}

TEST_F(Sndhelp, EnlargementThatCannotBeHadStopsTheReading)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#endif
   // A frame and 300000 frames of one byte each would make 96 MB of sound;
   // 16 MB are to be had.
   const bytes frame = encode_reference(speech(160));
   bytes file = frame;
   for (int i = 0; i < 300000; i++)
      file.insert(file.end(), {1, 0, 0, 0, 0});
   spit(path("frames"), file);
   const samples all = decode_reference(file);
   int r = fake::with_little_memory(16 << 20, [&] {
      fake::reset();
      read_buffer_from_file(path("frames").c_str(), &buffer, &buffer_size);
      if (fake::alerts != std::vector<alert_call>{no_memory})
         return 1;
      if (buffer == nullptr || buffer_size <= 320 || buffer_size % 320 != 0 || buffer_size >= 300000 * 320)
         return 2;
      if (malloc_usable_size(buffer) < (size_t)buffer_size)
         return 3;
      return memcmp(buffer, all.data(), (size_t)buffer_size) == 0 ? 0 : 4;  // the frames before the stop
   });
   EXPECT_EQ(r, 0);
}

TEST_F(Sndhelp, FilesOfZerosHoldNoSoundAndTakeNoMemory)
{
   // Records of length 0 only, sparse files up to 256 MB of them: 16 MB are
   // to be had, a sixtieth of the 16 MB file's silence.
   const struct { const char* name; long long size; } cases[] = {
      {"one record", 4}, {"a hundred", 400}, {"16 MB", 1LL << 24}, {"16 MB and half a length", (1LL << 24) + 2},
      {"256 MB", 1LL << 28},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      spit(path("zeros"), {});
      ASSERT_EQ(truncate(path("zeros").c_str(), c.size), 0);
      int r = fake::with_little_memory_if_possible(16 << 20, [&] {
         fake::reset();
         READ_FRAMES got;
         if (read_frames_file(path("zeros").c_str(), READ_BUFFER_LIMIT, &got) != FRAMES_READ)
            return 1;
         if (got.block || got.size != 0 || got.whole != 0 || got.empty != c.size / 4 || got.stop != STOP_NONE)
            return 2;
         // The program's reader says so and keeps the caller's block.
         char* block = (char*)malloc(6);
         memcpy(block, "abcdef", 6);
         int size = 6;
         read_buffer_from_file(path("zeros").c_str(), &block, &size);
         bool kept = size == 0 && memcmp(block, "abcdef", 6) == 0;
         free(block);
         if (!kept)
            return 3;
         return fake::alerts == std::vector<alert_call>{no_sound} ? 0 : 4;
      });
      EXPECT_EQ(r, 0);
   }
   // With a frame among them they are no sound either: the frame alone is
   // read, however many there are, in a 16 MB limit (a frame and 16 MB of
   // zeros would be 16:54:29 of silence, 1.3 GB).
   const bytes frame = encode_reference(speech(160));
   const samples one = decode_reference(frame);
   ASSERT_EQ(one.size(), 160u);
   spit(path("zeros"), bytes(40, 0) + frame + bytes(40, 0));
   fake::reset();
   EXPECT_EQ(open(path("zeros")), one);
   EXPECT_TRUE(fake::alerts.empty());
   for (long long size : {1LL << 24, 1LL << 28}) {
      SCOPED_TRACE(size);
      spit(path("zeros"), {});
      ASSERT_EQ(truncate(path("zeros").c_str(), size), 0);
      std::ofstream(path("zeros"), std::ios::binary | std::ios::app).write((const char*)frame.data(),
                                                                           (std::streamsize)frame.size());
      int r = fake::with_little_memory_if_possible(16 << 20, [&] {
         fake::reset();
         READ_FRAMES got;
         if (read_frames_file(path("zeros").c_str(), READ_BUFFER_LIMIT, &got) != FRAMES_READ)
            return 1;
         bool right = got.block && got.size == 320 && got.whole == 1 && got.empty == size / 4 &&
                      got.stop == STOP_NONE && as_samples(got.block, got.size) == one;
         free(got.block);
         if (!right)
            return 2;
         read_buffer_from_file(path("zeros").c_str(), &buffer, &buffer_size);
         if (buffer_size != 320 || as_samples(buffer, buffer_size) != one)
            return 3;
         return fake::alerts.empty() ? 0 : 4;
      });
      EXPECT_EQ(r, 0);
   }
}

TEST_F(Sndhelp, HostileFilesOfTheFuzzCorporaReadSafely)
{
   int files = 0;
   for (const char* corpus : {"/fuzz/seeds", "/fuzz/regression"}) {
      fs::path d = fs::path(QUORBLET_SOURCE_DIR + std::string(corpus));
      if (!fs::exists(d))
         continue;
      for (auto& e : fs::directory_iterator(d)) {
         if (!e.is_regular_file())
            continue;
         SCOPED_TRACE(e.path().string());
         fake::reset();
         free(buffer);
         buffer = nullptr;
         buffer_size = 0;
         samples got = open(e.path().string());
         ASSERT_NE(buffer, nullptr);
         EXPECT_EQ(buffer_size % 320, 0);
         EXPECT_GE(malloc_usable_size(buffer), (size_t)buffer_size);
         EXPECT_EQ(got, decode_reference(slurp(e.path().string())));
         EXPECT_LE(fake::alerts.size(), 1u);
         files++;
      }
   }
   EXPECT_GT(files, 0);
}

// ---------------------------------------------------------------- test tone

// Note k's value at sample i with amplitude amp, as the tone forms it.
int note(int k, unsigned int i, float amp)
{
   const unsigned int bits[4] = {0x3D567750, 0x3D80ADFD, 0x3DA0D97C, 0x3DD67750};
   return (int)(sin((double)i * (double)std::bit_cast<float>(bits[k])) * (double)amp);
}

// Note 0's amplitude after n decay steps.
float decayed(int n)
{
   float amp = 8000.0f;
   while (n-- > 0)
      amp = (float)(amp * 0.9997);
   return amp;
}

// The whole tone, note by note: note k sounds on the samples after its
// beginning (note 0 on all), its amplitude decaying once for each.
samples tone_by_notes()
{
   const unsigned int begin[4] = {0, 5000, 10000, 15000};
   std::vector<int> sum(TEST_TONE_LENGTH, 0);
   for (int k = 0; k < 4; k++) {
      float amp = 8000.0f;
      for (unsigned int i = k ? begin[k] + 1 : 0; i < TEST_TONE_LENGTH; i++) {
         sum[i] += note(k, i, amp);
         amp = (float)(amp * 0.9997);
      }
   }
   samples t;
   for (int v : sum)
      t.push_back((unsigned short)(v ^ 0x8000));
   return t;
}

TEST(TestTone, SamplesFollowTheNotes)
{
   samples t(TEST_TONE_LENGTH);
   make_test_tone(t.data());
   EXPECT_EQ(t[0], 0x8000);  // note 0 alone, at phase 0
   EXPECT_EQ(decayed(1), 7997.6f);
   EXPECT_EQ(t[1], (unsigned short)(note(0, 1, decayed(1)) ^ 0x8000));
   EXPECT_EQ(t[1], 0x81A2);
   EXPECT_EQ(t[5000], (unsigned short)(note(0, 5000, decayed(5000)) ^ 0x8000));
   // Note 1 first sounds at 5001, at full amplitude and its phase counted from 0.
   EXPECT_EQ(t[5001], (unsigned short)((note(0, 5001, decayed(5001)) + note(1, 5001, 8000.0f)) ^ 0x8000));
   EXPECT_NE(note(1, 5001, 8000.0f), 0);

   // The signed sums stay well inside 16 bits.
   int peak = 0;
   for (unsigned short s : t)
      peak = std::max(peak, std::abs((int)s - 0x8000));
   EXPECT_GT(peak, 5000);
   EXPECT_LT(peak, 10000);

   EXPECT_EQ(t, tone_by_notes());
   samples again(TEST_TONE_LENGTH);
   make_test_tone(again.data());
   EXPECT_EQ(t, again);
}

TEST_F(Sndhelp, TestTonePlaysOnceAndWaitsForItsEnd)
{
   fake::voices[tone::voice].positions = {0, 1000, 36000, -1};
   play_test_tone();
   ASSERT_EQ(tone::plays.size(), 1u);
   const tone::play_call& p = tone::plays[0];
   EXPECT_EQ(std::vector<int>({p.bits, p.stereo, p.freq, p.len}), std::vector<int>({16, 0, 44100, 36000}));
   EXPECT_EQ(std::vector<int>({p.vol, p.pan, p.speed, p.loop}), std::vector<int>({255, 128, 1000, 0}));
   samples expected(TEST_TONE_LENGTH);
   make_test_tone(expected.data());
   EXPECT_EQ(p.data, expected);
   EXPECT_EQ(fake::voices[tone::voice].position_calls, 4);  // until the first negative answer
   EXPECT_EQ(tone::destroyed, std::vector<SAMPLE*>{tone::created});
   EXPECT_TRUE(fake::messages.empty());
}

TEST_F(Sndhelp, TestToneOnAnOutputThatStandsStillEndsAfterItsLengthAndAMargin)
{
   // The voice never ends (the sound server has gone): the wait gives up a
   // second after the tone's length, ends the voice with its sample, and
   // counts the sound as lost.
   fake::voices[tone::voice].position = 1500;
   auto t0 = std::chrono::steady_clock::now();
   play_test_tone();
   double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
   EXPECT_GE(waited, (int)TEST_TONE_WAIT_MS / 1000.0);
   EXPECT_LT(waited, (int)TEST_TONE_WAIT_MS / 1000.0 + 5.0);  // returns at all; no timing
   EXPECT_EQ(TEST_TONE_WAIT_MS, 1816);
   EXPECT_EQ(tone::destroyed, std::vector<SAMPLE*>{tone::created});
   EXPECT_TRUE(sound_lost());
   EXPECT_TRUE(fake::messages.empty());
   EXPECT_EQ(reopen_sound(), 0);
   EXPECT_FALSE(sound_lost());
}

TEST_F(Sndhelp, TestToneReportsWhatItCannotHave)
{
   tone::voice = -1;
   play_test_tone();
   EXPECT_EQ(fake::messages, std::vector<std::string>{"no voices available!"});
   EXPECT_EQ(fake::voices[tone::voice].position_calls, 0);
   EXPECT_EQ(tone::destroyed, std::vector<SAMPLE*>{tone::created});

   fake::reset();
   tone::reset();
   tone::refuse_sample = true;
   play_test_tone();
   EXPECT_EQ(fake::messages, std::vector<std::string>{"couldn't create sample buffer!"});
   EXPECT_TRUE(tone::plays.empty());
   EXPECT_TRUE(tone::destroyed.empty());
}

}  // namespace
