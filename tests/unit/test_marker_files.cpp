// Markers in and beside sound files: the WAV cue chunks through the real
// writer and reader (sox as the independent reader of the sound), damaged
// chunks that leave the sound whole, the label file's lines, and the
// converter copying markers WAV to WAV and through --labels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sound/convert.h"
#include "sound/marker_files.h"
#include "sound/soundfile.h"

namespace fs = std::filesystem;

namespace {

using places = std::vector<std::pair<unsigned int, std::string>>;

places of(const std::vector<sound_mark>& marks)
{
   places p;
   for (const sound_mark& m : marks)
      p.push_back({m.at, m.name});
   return p;
}

std::vector<sound_mark> make(const places& p)
{
   std::vector<sound_mark> marks;
   for (const auto& [at, name] : p) {
      sound_mark m;
      m.at = at;
      m.name = name;
      marks.push_back(m);
   }
   return marks;
}

std::vector<unsigned char> file_bytes(const fs::path& p)
{
   std::ifstream f(p, std::ios::binary);
   return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

void put_file(const fs::path& p, const std::vector<unsigned char>& b)
{
   std::ofstream f(p, std::ios::binary);
   f.write((const char*)b.data(), (std::streamsize)b.size());
}

class MarkerFiles : public ::testing::Test {
protected:
   fs::path dir;
   std::vector<unsigned short> samples;
   void SetUp() override
   {
      char tmpl[] = "/tmp/quorblet-marker-files-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      samples.resize(11025 * 3);
      for (size_t i = 0; i < samples.size(); i++)
         samples[i] = (unsigned short)(0x8000 + (int)((i * 37) % 4000) - 2000);
   }
   void TearDown() override { fs::remove_all(dir); }
   int sh(const std::string& line) { return system(("cd '" + dir.string() + "' && { " + line + "; } >/dev/null 2>&1").c_str()); }

   // A WAV file of the samples with the markers, as Save makes it.
   std::vector<unsigned char> wav_with(const places& p)
   {
      std::vector<unsigned char> b;
      std::string error;
      std::vector<sound_mark> marks = make(p);
      EXPECT_TRUE(encode_sound_file(SAVE_WAV, samples.data(), samples.size(), b, error, nullptr, &marks)) << error;
      return b;
   }
   sound read(const std::vector<unsigned char>& b, const char* name = "m.wav")
   {
      put_file(dir / name, b);
      sound s;
      EXPECT_TRUE(read_sound_file((dir / name).c_str(), s, false)) << s.error;
      return s;
   }
};

const places SOME = {{0, "start"}, {5000, "a question"}, {5000, ""}, {33075, "the end \xc3\xa9t\xc3\xa9"}};

TEST_F(MarkerFiles, AWavKeepsItsMarkersAndSoxStillReadsTheSound)
{
   std::vector<unsigned char> b = wav_with(SOME);
   sound s = read(b);
   EXPECT_EQ(of(s.marks), SOME);
   EXPECT_EQ(s.samples, samples);
   EXPECT_TRUE(s.error.empty()) << s.error;
   // The same samples as sox reads them: the chunks after the sound are not taken for sound.
   ASSERT_EQ(sh("sox m.wav -t raw -e unsigned -b 16 out.raw"), 0);
   std::vector<unsigned char> raw = file_bytes(dir / "out.raw");
   ASSERT_EQ(raw.size(), samples.size() * 2);
   EXPECT_EQ(memcmp(raw.data(), samples.data(), raw.size()), 0);

   // No markers: the writer's file is as it was without them.
   std::vector<unsigned char> plain;
   std::string error;
   ASSERT_TRUE(encode_sound_file(SAVE_WAV, samples.data(), samples.size(), plain, error));
   EXPECT_EQ(wav_with({}), plain);
   EXPECT_TRUE(read(plain).marks.empty());
}

// Each row damages the file made with SOME at a place from the end of the
// sound; the sound is read whole, and the markers as the row says.
TEST_F(MarkerFiles, ADamagedChunkLeavesTheSoundWhole)
{
   std::vector<unsigned char> good = wav_with(SOME);
   size_t cue = 0;
   for (size_t i = 12; i + 4 <= good.size(); i++)
      if (memcmp(&good[i], "cue ", 4) == 0)
         cue = i;
   ASSERT_GT(cue, 0u);
   size_t list = cue + 8 + 4 + 24 * SOME.size();
   ASSERT_EQ(memcmp(&good[list], "LIST", 4), 0);
   struct damage {
      const char* what;
      size_t at;
      std::vector<unsigned char> bytes;
      places marks;
   } cases[] = {
      {"a cue count larger than its chunk", cue + 8, {0xFF, 0xFF, 0, 0}, {}},
      {"a cue chunk past the file's end", cue + 4, {0xFF, 0xFF, 0xFF, 0x0F}, {}},
      {"a names list of another kind", list + 8, {'i', 'n', 'f', 'o'}, {{0, ""}, {5000, ""}, {5000, ""}, {33075, ""}}},
      {"a label longer than its list", list + 12 + 4, {0xFF, 0xFF, 0, 0},
       {{0, ""}, {5000, ""}, {5000, ""}, {33075, ""}}},
   };
   for (const damage& d : cases) {
      SCOPED_TRACE(d.what);
      std::vector<unsigned char> b = good;
      memcpy(&b[d.at], d.bytes.data(), d.bytes.size());
      sound s = read(b);
      EXPECT_EQ(of(s.marks), d.marks);
      EXPECT_EQ(s.samples, samples);
   }
}

TEST_F(MarkerFiles, CuesOfAnotherRateAreAtTheBuffersRate)
{
   // A WAV of 22050 Hz from sox, with a cue chunk at its sample 22050 (1 s) appended.
   ASSERT_EQ(sh("sox -n -r 22050 -c 1 -b 16 fast.wav synth 2 sine 440"), 0);
   std::vector<unsigned char> b = file_bytes(dir / "fast.wav");
   ASSERT_GT(wav_add_cues(b, make({{22050, "one second"}})), 0u);
   sound s = read(b, "fast.wav");
   EXPECT_EQ(of(s.marks), (places{{11025, "one second"}}));
   // A file that is no RIFF WAVE takes none.
   std::vector<unsigned char> not_wav(64, 'x');
   EXPECT_EQ(wav_add_cues(not_wav, make({{1, "x"}})), 0u);
   EXPECT_EQ(not_wav, std::vector<unsigned char>(64, 'x'));
}

// The converter's choices with only a label file named.
static const convert_choices* labels_choice(const fs::path& p)
{
   static std::string name;
   static convert_choices c;
   name = p.string();
   c = convert_choices{};
   c.labels = name.c_str();
   return &c;
}

TEST(LabelFiles, LinesPathsAndARoundTrip)
{
   std::vector<sound_mark> marks;
   EXPECT_EQ(labels_parse("1.5\t1.5\tquote\r\n"
                          "0.25\t0.75\tspan, its start kept\n"
                          "2\n"
                          "x\t1\tno number\n"
                          "-1\t-1\tbefore the start\n"
                          "\n"
                          "3.000000\t3.000000\ttabs\tin the name",
                          marks),
             4u);
   EXPECT_EQ(of(marks), (places{{2756, "span, its start kept"}, {16538, "quote"}, {22050, ""}, {33075, "tabs\tin the name"}}));
   std::vector<sound_mark> back;
   labels_parse(labels_text(marks), back);
   EXPECT_EQ(of(back), of(marks));
   EXPECT_EQ(labels_text(make({{11025, "a"}})), "1.000000\t1.000000\ta\n");

   const std::pair<const char*, const char*> paths[] = {
      {"take.flac", "take.labels.txt"}, {"/a.b/take", "/a.b/take.labels.txt"}, {"dir/.hidden", "dir/.hidden.labels.txt"},
      {"x.tar.spx", "x.tar.labels.txt"}};
   for (const auto& [in, out] : paths)
      EXPECT_EQ(labels_path(in), out) << in;
}

TEST_F(MarkerFiles, TheConverterCopiesMarkersAndTakesALabelFile)
{
   put_file(dir / "in.wav", wav_with(SOME));
   std::string where, error;
   auto marks_of = [&](const char* name) {
      sound s;
      EXPECT_TRUE(read_sound_file((dir / name).c_str(), s, false));
      return of(s.marks);
   };
   ASSERT_TRUE(convert_sound_file((dir / "in.wav").c_str(), (dir / "out.wav").c_str(), where, error)) << error;
   EXPECT_EQ(marks_of("out.wav"), SOME);

   // A FLAC out with --labels: IN's markers go to the label file.
   ASSERT_TRUE(convert_sound_file((dir / "in.wav").c_str(), (dir / "out.flac").c_str(), where, error,
                                  labels_choice(dir / "out.labels.txt")))
      << error;
   std::vector<sound_mark> read_back;
   EXPECT_EQ(read_labels_file((dir / "out.labels.txt").c_str(), read_back), SOME.size());
   EXPECT_EQ(of(read_back), SOME);

   // And back to WAV with them.
   ASSERT_TRUE(convert_sound_file((dir / "out.flac").c_str(), (dir / "back.wav").c_str(), where, error,
                                  labels_choice(dir / "out.labels.txt")))
      << error;
   EXPECT_EQ(marks_of("back.wav"), SOME);

   // A label file that is not there is refused before anything is written.
   EXPECT_FALSE(convert_sound_file((dir / "in.wav").c_str(), (dir / "none.wav").c_str(), where, error,
                                  labels_choice(dir / "missing.txt")));
   EXPECT_EQ(where, (dir / "missing.txt").string());
   EXPECT_FALSE(fs::exists(dir / "none.wav"));
}

}  // namespace

// What the fuzzing run of the cue reader began from and any input it found
// failing: each read again, as a WAV and as a label file, without harm.
TEST(MarkerFuzz, TheCorporaReadSafely)
{
   int files = 0;
   for (const char* folder : {"fuzz/wav_cue_seeds", "fuzz/wav_cue_regression"}) {
      fs::path dir = fs::path(QUORBLET_SOURCE_DIR) / folder;
      for (auto& e : fs::directory_iterator(dir)) {
         if (e.path().filename().string()[0] == '.')
            continue;
         SCOPED_TRACE(e.path().string());
         FILE* fp = fopen(e.path().c_str(), "rb");
         ASSERT_NE(fp, nullptr);
         std::vector<sound_mark> marks;
         size_t n = wav_read_cues(fp, (long long)fs::file_size(e.path()), 11025, marks);
         EXPECT_EQ(n, marks.size());
         fclose(fp);
         n = read_labels_file(e.path().c_str(), marks);
         EXPECT_EQ(n, marks.size());
         sound s;
         bool ok = read_sound_file(e.path().c_str(), s, false);
         EXPECT_TRUE(ok || !s.error.empty());
         files++;
      }
   }
   EXPECT_GE(files, 2);
}
