// Sound files of other formats: how a file's kind and a name's format are
// told, the Ogg Speex stream as libogg and libspeex see it, and the editor's
// Open and Save with them (the fake file selector, real files, sox and
// speexdec as the independent readers).
#include <gtest/gtest.h>

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screen/capture.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "fake_allegro.h"
#include "session/journal.h"
#include "session/journal_file.h"
#include "sound/sndhelp.h"
#include "flac_frames.h"
#include "sound_compare.h"
#include "sound/ogg_speex.h"
#include "sound/resample.h"
#include "sound/soundfile.h"
#include "byte_strings.h"
#include "synthetic_speech.h"

namespace fs = std::filesystem;

namespace {



bytes speech_bytes(size_t n, unsigned seed = 3)
{
   std::vector<unsigned short> s(n);
   synthetic::speech(s.data(), n, seed);
   bytes b(n * 2);
   memcpy(b.data(), s.data(), b.size());
   return b;
}

TEST(Kinds, FirstRecordLengthTellsTheProgramsOwnFormat)
{
   struct { bytes head; bool frames; } cases[] = {
      {{}, true},
      {{0, 0, 0, 0}, true},
      {{38, 0, 0, 0}, true},
      {{200, 0, 0, 0}, true},
      {{201, 0, 0, 0}, false},
      {{0, 1, 0, 0}, false},
      {{0xFF, 0xFF, 0xFF, 0xFF}, false},  // -1
      {{'R', 'I', 'F', 'F'}, false},
      {{'O', 'g', 'g', 'S'}, false},
      {{'f', 'L', 'a', 'C'}, false},
      {{38, 0, 0}, false},  // three bytes: no whole length
   };
   for (auto& c : cases)
      EXPECT_EQ(starts_as_frames(c.head.data(), c.head.size()), c.frames) << testing::PrintToString(c.head);
}

TEST(Kinds, ExtensionChoosesTheSavedFormat)
{
   struct { const char* name; save_format fmt; } cases[] = {
      {"take.wav", SAVE_WAV},       {"TAKE.WAV", SAVE_WAV},         {"a.Flac", SAVE_FLAC},
      {"memo.spx", SAVE_OGG_SPEEX}, {"memo.OGG", SAVE_OGG_SPEEX},   {"memo.oga", SAVE_OGG_SPEEX},
      {"take", SAVE_FRAMES},        {"take.qbt", SAVE_FRAMES},      {"dir.wav/take", SAVE_FRAMES},
      {"TAKE.QBT", SAVE_FRAMES},    {"/tmp/x.y/memo.spx", SAVE_OGG_SPEEX}, {"", SAVE_FRAMES},
      {".qbt", SAVE_FRAMES},        {"dir/.wav", SAVE_FRAMES},      {"take.", SAVE_FRAMES},
      // Every other extension would put the program's own format under a
      // name that promises another: sound formats and any name else.
      {"take.m4a", SAVE_UNWRITABLE},  {"take.mp4", SAVE_UNWRITABLE}, {"take.m4r", SAVE_UNWRITABLE},
      {"take.3gp", SAVE_UNWRITABLE},  {"take.snd", SAVE_UNWRITABLE}, {"take.wave", SAVE_UNWRITABLE},
      {"take.bwf", SAVE_UNWRITABLE},  {"take.rf64", SAVE_UNWRITABLE}, {"take.webm", SAVE_UNWRITABLE},
      {"take.mkv", SAVE_UNWRITABLE},  {"take.wv", SAVE_UNWRITABLE},  {"take.raw", SAVE_UNWRITABLE},
      {"take.PCM", SAVE_UNWRITABLE},  {"take.wav.bak", SAVE_UNWRITABLE}, {".hidden.txt", SAVE_UNWRITABLE},
   };
   for (auto& c : cases)
      EXPECT_EQ(save_format_for(c.name), c.fmt) << c.name;
   // The lossy formats, and Vorbis for .ogg and .oga only when asked.
   struct { const char* name; bool vorbis; save_format fmt; } lossy[] = {
      {"take.opus", false, SAVE_OPUS},  {"TAKE.MP3", false, SAVE_MP3},   {"take.mp3", true, SAVE_MP3},
      {"memo.ogg", true, SAVE_VORBIS},  {"memo.OGA", true, SAVE_VORBIS}, {"memo.spx", true, SAVE_OGG_SPEEX},
      {"memo.ogg", false, SAVE_OGG_SPEEX}, {"take", true, SAVE_FRAMES},  {"take.wav", true, SAVE_WAV},
   };
   for (auto& c : lossy)
      EXPECT_EQ(save_format_for(c.name, c.vorbis), c.fmt) << c.name << " " << c.vorbis;
}

TEST(Kinds, FloatsBecomeSamplesRoundedAndClamped)
{
   struct { float in; unsigned short out; } cases[] = {
      {0.0f, 0x8000},      {0.4f, 0x8000},      {0.6f, 0x8001},   {-0.6f, 0x7FFF}, {-32768.0f, 0x0000},
      {32767.0f, 0xFFFF},  {40000.0f, 0xFFFF},  {-1e9f, 0x0000},  {NAN, 0x8000},   {INFINITY, 0xFFFF},
   };
   for (auto& c : cases)
      EXPECT_EQ(float_to_sample(c.in), c.out) << c.in;
}

// The pages and packets of an Ogg stream, as libogg reads them.
struct ogg_packets {
   std::vector<bytes> packets;
   std::vector<long long> granules;  // each packet's, -1 where its page gave none
   std::vector<int> page_packets;    // the packets ended on each page
   std::vector<long long> page_granules;
   int pages = 0, bos_pages = 0, eos_pages = 0;
   bool last_page_eos = false;
};

ogg_packets read_ogg(const bytes& file)
{
   ogg_packets r;
   ogg_sync_state oy;
   ogg_stream_state os;
   ogg_sync_init(&oy);
   char* buf = ogg_sync_buffer(&oy, (long)file.size());
   memcpy(buf, file.data(), file.size());
   ogg_sync_wrote(&oy, (long)file.size());
   ogg_page og;
   bool init = false;
   while (ogg_sync_pageout(&oy, &og) == 1) {
      if (!init) {
         ogg_stream_init(&os, ogg_page_serialno(&og));
         init = true;
      }
      r.pages++;
      r.bos_pages += ogg_page_bos(&og) != 0;
      r.eos_pages += ogg_page_eos(&og) != 0;
      r.last_page_eos = ogg_page_eos(&og) != 0;
      r.page_packets.push_back(ogg_page_packets(&og));
      r.page_granules.push_back(ogg_page_granulepos(&og));
      ogg_stream_pagein(&os, &og);
      ogg_packet op;
      while (ogg_stream_packetout(&os, &op) == 1) {
         r.packets.emplace_back(op.packet, op.packet + op.bytes);
         r.granules.push_back(op.granulepos);
      }
   }
   if (init)
      ogg_stream_clear(&os);
   ogg_sync_clear(&oy);
   return r;
}

TEST(OggSpeex, HeaderCommentsAndOneFrameAPacketCountingSamples)
{
   size_t size = 0;
   bytes sound = speech_bytes(160 * 300 + 17);
   unsigned char* records = encode_buffer((const char*)sound.data(), (int)sound.size(), &size);
   ASSERT_NE(records, nullptr);
   bytes file;
   const long long length = 160 * 300 - 80 - 33;  // the sound the frames were made from
   ogg_speex_bytes(records, size, length, file);

   ogg_packets o = read_ogg(file);
   EXPECT_EQ(o.bos_pages, 1);
   EXPECT_EQ(o.eos_pages, 1);
   EXPECT_TRUE(o.last_page_eos);
   ASSERT_EQ(o.packets.size(), 2u + 300u);
   SpeexHeader* h = speex_packet_to_header((char*)o.packets[0].data(), (int)o.packets[0].size());
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(h->mode, 0);
   EXPECT_EQ(h->rate, 11025);
   EXPECT_EQ(h->nb_channels, 1);
   EXPECT_EQ(h->frames_per_packet, 1);
   EXPECT_EQ(h->vbr, 0);
   EXPECT_EQ(h->extra_headers, 0);
   speex_header_free(h);
   // The comment packet names the program as its vendor, with no comments.
   const bytes& c = o.packets[1];
   ASSERT_GE(c.size(), 8u);
   unsigned vendor = c[0] | c[1] << 8 | c[2] << 16 | (unsigned)c[3] << 24;
   ASSERT_EQ(c.size(), 8u + vendor);
   EXPECT_EQ(std::string(c.begin() + 4, c.begin() + 4 + vendor).rfind("Quorblet", 0), 0u);
   // Each packet holds exactly one record's frame bytes; granules count the
   // sound's samples, the encoder's look-ahead of 40 before them, and end
   // at its length.
   size_t pos = 0;
   for (size_t i = 0; i < 300; i++) {
      unsigned n = records[pos] | records[pos + 1] << 8;
      EXPECT_EQ(o.packets[2 + i], bytes(records + pos + 4, records + pos + 4 + n)) << i;
      if (o.granules[2 + i] >= 0 && i + 1 < 300) {
         EXPECT_EQ(o.granules[2 + i], (long long)(i + 1) * 160 - 40) << i;
      }
      pos += 4 + n;
   }
   EXPECT_EQ(o.granules.back(), length);
   // The first frame has a page of its own, the last two share one.
   ASSERT_GE(o.pages, 5);
   EXPECT_EQ(o.page_packets[2], 1);
   EXPECT_EQ(o.page_granules[2], 120);
   EXPECT_EQ(o.page_packets.back(), 2);
   for (int i = 1; i < o.pages; i++)
      EXPECT_LE(o.page_granules[i - 1], o.page_granules[i]) << i;

   // A length beyond what the frames hold after the codec's delay is cut to it.
   ogg_speex_bytes(records, size, 160 * 300 + 17, file);
   EXPECT_EQ(read_ogg(file).granules.back(), 160 * 300 - 80);
   free(records);

   // No frames at all: the comment packet ends the stream.
   ogg_speex_bytes(nullptr, 0, 0, file);
   o = read_ogg(file);
   EXPECT_EQ(o.packets.size(), 2u);
   EXPECT_TRUE(o.last_page_eos);
}

// An Ogg Speex stream as libogg lays it out: the header (with the mode,
// rate and frames a packet given), the comments, and the audio packets,
// with a page flushed after every `flush_every` of them (0: as libogg likes).
bytes libogg_stream(int mode, int rate, int frames_per_packet, const std::vector<bytes>& packets,
                    int flush_every, unsigned int serial = 77)
{
   ogg_stream_state os;
   ogg_stream_init(&os, (int)serial);
   bytes out;
   auto pages = [&](bool flush) {
      ogg_page og;
      while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
         out.insert(out.end(), og.header, og.header + og.header_len);
         out.insert(out.end(), og.body, og.body + og.body_len);
      }
   };
   SpeexHeader h;
   speex_init_header(&h, rate, 1, speex_lib_get_mode(mode));
   h.frames_per_packet = frames_per_packet;
   int n = 0;
   char* hp = speex_header_to_packet(&h, &n);
   bytes comments = {8, 0, 0, 0, 's', 'o', 'm', 'e', 'o', 'n', 'e', '!', 0, 0, 0, 0};
   std::vector<bytes> all = {bytes(hp, hp + n), comments};
   speex_header_free(hp);
   all.insert(all.end(), packets.begin(), packets.end());
   int frame = 160 << mode;
   for (size_t i = 0; i < all.size(); i++) {
      ogg_packet p{};
      p.packet = all[i].data();
      p.bytes = (long)all[i].size();
      p.b_o_s = i == 0;
      p.e_o_s = i + 1 == all.size();
      p.packetno = (long)i;
      p.granulepos = i < 2 ? 0 : (long long)(i - 1) * frame * frames_per_packet;
      ogg_stream_packetin(&os, &p);
      pages(i < 2 || (flush_every && i % flush_every == 0));
   }
   pages(true);
   ogg_stream_clear(&os);
   return out;
}

TEST(OggSpeex, PacketsAreTakenWholeAcrossPages)
{
   fs::path path = fs::temp_directory_path() / ("quorblet-ogg-" + std::to_string(getpid()));
   unsigned int seed = 9;
   auto random_packet = [&](size_t n) {
      bytes b(n);
      for (auto& v : b)
         v = (unsigned char)(synthetic::lcg(seed) >> 3);
      return b;
   };

   // The program's kind: each packet becomes one record, byte for byte.
   std::vector<bytes> frames;
   bytes records;
   for (size_t n : {38, 0, 200, 1, 38, 38, 199, 17, 38, 38, 38, 120})
      frames.push_back(random_packet(n));
   for (auto& f : frames) {
      records.insert(records.end(), {(unsigned char)f.size(), 0, 0, 0});
      records.insert(records.end(), f.begin(), f.end());
   }
   for (int flush_every : {0, 1, 5}) {
      SCOPED_TRACE(flush_every);
      spit(path, libogg_stream(0, 11025, 1, frames, flush_every));
      sound s;
      ASSERT_TRUE(read_sound_file(path.c_str(), s, false)) << s.error;
      EXPECT_EQ(s.kind, KIND_OGG_SPEEX);
      EXPECT_TRUE(s.has_records);
      EXPECT_EQ(s.records, records);
   }
   // Any 32-bit stream serial number, the top bit set or not.
   for (unsigned int serial : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(serial);
      spit(path, libogg_stream(0, 11025, 1, frames, 5, serial));
      sound s;
      ASSERT_TRUE(read_sound_file(path.c_str(), s, false)) << s.error;
      EXPECT_EQ(s.kind, KIND_OGG_SPEEX);
      EXPECT_EQ(s.records, records);
   }

   // Packets longer than a page: ten wideband frames a packet, counted whole.
   std::vector<bytes> big;
   size_t total = 0;
   for (size_t n : {3000, 10, 600, 255, 510, 0, 70000}) {  // the last takes more than one page
      big.push_back(random_packet(n));
      total += n;
   }
   spit(path, libogg_stream(1, 16000, 10, big, 2));
   sound info;
   ASSERT_TRUE(read_sound_file(path.c_str(), info, true)) << info.error;
   EXPECT_EQ(info.format, "Ogg Speex (wideband)");
   EXPECT_EQ(info.frames, 70);
   // Its granule positions count every decoded sample, the encoder's
   // look-ahead too (as GStreamer's do): the codec's delay comes off.
   int encoder_ahead = 0, decoder_ahead = 0;
   void* e = speex_encoder_init(&speex_wb_mode);
   speex_encoder_ctl(e, SPEEX_GET_LOOKAHEAD, &encoder_ahead);
   speex_encoder_destroy(e);
   void* d = speex_decoder_init(&speex_wb_mode);
   speex_decoder_ctl(d, SPEEX_GET_LOOKAHEAD, &decoder_ahead);
   speex_decoder_destroy(d);
   EXPECT_DOUBLE_EQ(info.seconds, (7 * 3200 - encoder_ahead - decoder_ahead) / 16000.0);
   EXPECT_DOUBLE_EQ(info.bit_rate, total * 8 / (7 * 3200 / 16000.0));
   EXPECT_FALSE(info.has_records);
   fs::remove(path);
}

TEST(OggSpeex, HostileStreamsOfTheFuzzCorporaReadSafely)
{
   int files = 0;
   for (const char* folder : {"fuzz/ogg_seeds", "fuzz/ogg_regression"}) {
      fs::path dir = fs::path(QUORBLET_SOURCE_DIR) / folder;
      if (!fs::exists(dir))
         continue;
      for (auto& e : fs::directory_iterator(dir)) {
         SCOPED_TRACE(e.path().string());
         sound s;
         bool ok = read_sound_file(e.path().c_str(), s, false);
         EXPECT_TRUE(ok || !s.error.empty());
         EXPECT_LE(s.samples.size(), (size_t)INT_MAX / 2);
         if (ok) {
            EXPECT_TRUE(sound_samples(s));
         }
         files++;
      }
   }
   EXPECT_GT(files, 0);
}

// ---------------------------------------------------------------- Open and Save

class FileFormats : public ::testing::Test {
protected:
   DIALOG saved[ED_ROWS];
   BITMAP* upper = nullptr;
   BITMAP* lower = nullptr;
   fs::path dir;

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      memcpy(saved, editor_dialog, sizeof saved);
      upper = create_bitmap(700, 200);
      lower = create_bitmap(700, 200);
      editor_dialog[ED_UPPER_VIEW].dp = upper;
      editor_dialog[ED_LOWER_VIEW].dp = lower;
      char tmpl[] = "/tmp/quorblet-formats-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }
   void TearDown() override
   {
      memcpy(editor_dialog, saved, sizeof saved);
      destroy_bitmap(upper);
      destroy_bitmap(lower);
      free_sound_buffers();
      fs::remove_all(dir);
      fake::reset();
   }

   int sh(const std::string& line) { return system(("cd '" + dir.string() + "' && { " + line + "; } >/dev/null 2>&1").c_str()); }

   void open(const fs::path& p)
   {
      fake::file_choices = {{true, p.string()}};
      openfile();
   }
   void save_as(const fs::path& p)
   {
      fake::file_choices = {{true, p.string()}};
      save();
   }
   void set_second(const bytes& b)
   {
      free(second_buffer);
      second_buffer = (char*)malloc(b.size());
      memcpy(second_buffer, b.data(), b.size());
      second_buffer_size = (int)b.size();
   }
   bytes first() const { return buffer ? bytes(buffer, buffer + buffer_size) : bytes(); }
   alert_call selected(const fs::path& p) { return {"Selected file:", "", p.string(), "Ok", "(null)", 0, 0}; }
};

TEST_F(FileFormats, OpenTakesAWavAsItsSamplesAndOtherRatesResampled)
{
   bytes s = speech_bytes(5000);
   spit(dir / "in.raw", s);
   ASSERT_EQ(sh("sox -t raw -r 11025 -e unsigned -b 16 -c 1 in.raw in.wav"), 0);
   buffer = (char*)malloc(10);
   buffer_size = 10;
   open(dir / "in.wav");
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{selected(dir / "in.wav")});
   EXPECT_EQ(first(), s);

   // A 44.1 kHz stereo FLAC of two seconds: four times fewer samples.
   ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 two.flac synth 2 sine 440"), 0);
   fake::reset();
   open(dir / "two.flac");
   EXPECT_EQ(fake::alerts.size(), 1u);
   EXPECT_NEAR(buffer_size / 2, 2 * 11025, 2);

   // speexenc's 8 kHz narrowband
   ASSERT_EQ(sh("sox -n -r 8000 -c 1 -b 16 e.wav synth 1 sine 300 && speexenc e.wav e.spx"), 0);
   fake::reset();
   open(dir / "e.spx");
   EXPECT_EQ(fake::alerts.size(), 1u);
   EXPECT_NEAR(buffer_size / 2, 11025, 20);
}

TEST_F(FileFormats, TheProgramsOwnFilesAndUnknownOnesOpenAsBefore)
{
   bytes s = speech_bytes(160 * 20);
   size_t size;
   unsigned char* records = encode_buffer((const char*)s.data(), (int)s.size(), &size);
   spit(dir / "take", bytes(records, records + size));
   char* expected = nullptr;
   int expected_size = 0;
   read_buffer_from_file((dir / "take").c_str(), &expected, &expected_size);
   open(dir / "take");
   EXPECT_EQ(first(), bytes(expected, expected + expected_size));
   free(expected);

   // The same frames in Ogg Speex open to the very same samples from the
   // codec's delay of 80 on.
   bytes ogg;
   ogg_speex_bytes(records, size, 160 * 20, ogg);
   spit(dir / "take.spx", ogg);
   bytes before = first();
   free(buffer);
   buffer = nullptr;
   open(dir / "take.spx");
   EXPECT_EQ(first(), bytes(before.begin() + 2 * 80, before.end()));
   free(records);

   // Neither: no sound file, and the first buffer stays.
   spit(dir / "noise", bytes{0x10, 0x20, 0x30, 0x40, 1, 2, 3});
   bytes held = first();
   fake::reset();
   open(dir / "noise");
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[1].s3, "Not a sound file this program reads");
   EXPECT_EQ(first(), held);
}

TEST_F(FileFormats, OpenOfAFileCutShortSaysSoAndKeepsItsStart)
{
   // Ten seconds of FLAC cut at the first byte of a frame in its middle,
   // where the decoder meets no fault; and a Vorbis file without its last
   // pages. Each opens to its start, with a box that says it was cut short.
   bytes s = speech_bytes(11025 * 10);
   spit(dir / "in.raw", s);
   ASSERT_EQ(sh("sox -t raw -r 11025 -e unsigned -b 16 -c 1 in.raw whole.flac && sox whole.flac whole.ogg"), 0);
   bytes flac = slurp(dir / "whole.flac");
   size_t at = flac::frame_at(flac, flac.size() / 2);
   spit(dir / "cut.flac", bytes(flac.begin(), flac.begin() + (long)at));
   bytes ogg = slurp(dir / "whole.ogg");
   spit(dir / "cut.ogg", bytes(ogg.begin(), ogg.begin() + (long)ogg.size() / 2));

   open(dir / "cut.flac");
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[1].s1, "Error");
   int held = buffer_size / 2;
   EXPECT_EQ(fake::alerts[1].s3, "Cut short: it holds " + std::to_string(held) + " of the 110250 frames it declares: "
                                 "only those were read");
   EXPECT_GT(held, 11025 * 3);
   EXPECT_LT(held, 11025 * 7);
   EXPECT_EQ(first(), bytes(s.begin(), s.begin() + 2 * held));

   fake::reset();
   open(dir / "cut.ogg");
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[1].s3, "Its Ogg stream stops before its last page (cut short or broken): only "
                                 "the part before was read");
   EXPECT_GT(buffer_size / 2, 11025 * 2);

   // An hour's WAV that holds 3000 samples: too long a text for one line of
   // a box, it is split after a colon, each part whole.
   bytes wav = {'R', 'I', 'F', 'F'};
   auto le32 = [&](unsigned v) {
      for (int k = 0; k < 4; k++)
         wav.push_back((unsigned char)(v >> 8 * k));
   };
   le32(36 + 79380000);
   for (char c : std::string("WAVEfmt "))
      wav.push_back((unsigned char)c);
   le32(16);
   for (unsigned char c : {1, 0, 1, 0, 0x11, 0x2b, 0, 0, 0x22, 0x56, 0, 0, 2, 0, 16, 0})
      wav.push_back(c);
   for (char c : std::string("data"))
      wav.push_back((unsigned char)c);
   le32(79380000);
   wav.insert(wav.end(), 6000, 0x10);
   spit(dir / "hour.wav", wav);
   fake::reset();
   open(dir / "hour.wav");
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[1].s2, "Cut short: it declares 79380000 bytes of sound and holds 6000:");
   EXPECT_EQ(fake::alerts[1].s3, "only the part before the cut was read");
   EXPECT_EQ(buffer_size, 6000);
}

TEST_F(FileFormats, OpenOfAFileWithoutSoundLeavesTheFirstBufferAndItsJournal)
{
   // The first buffer holds a recording, which its journal follows.
   const bytes recorded = speech_bytes(4000);
   buffer = (char*)malloc(recorded.size());
   memcpy(buffer, recorded.data(), recorded.size());
   buffer_size = (int)recorded.size();
   char* block = buffer;
   journal_append(buffer, buffer_size);
   journal_wait();
   const bytes journal = slurp(journal_file());
   ASSERT_EQ(journal.size(), JOURNAL_HEADER_SIZE + JOURNAL_RECORD_HEAD + recorded.size());

   size_t size;
   unsigned char* encoded = encode_buffer((const char*)recorded.data(), 3200, &size);
   const bytes good(encoded, encoded + size);  // ten records
   free(encoded);
   bytes random(4000);
   unsigned int seed = 5;
   for (auto& b : random)
      b = (unsigned char)(synthetic::lcg(seed) >> 8);
   random[3] = 0x9C;  // a first length far beyond a record's
   ASSERT_EQ(sh("sox -n -r 11025 -b 16 -c 1 nothing.wav trim 0 0"), 0);
   const std::string not_sound = "Not a sound file this program reads", no_sound = "The file holds no sound";
   struct { const char* name; bytes file; std::string alert; } cases[] = {
      {"text", {'N', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', ',', ' ', 'a', ' ', 'n', 'o', 't', 'e', '\n'},
       not_sound},
      {"random bytes", random, not_sound},
      {"empty", {}, no_sound},  // a file of no records, as one of records of length 0
      {"three bytes", {38, 0, 0}, not_sound},
      {"first length -1", le32(-1) + good, not_sound},
      {"first length 201", le32(201) + bytes(201, 7) + good, not_sound},
      {"first record cut short", bytes(good.begin(), good.begin() + 20), not_sound},
      {"records of length 0", bytes(4000, 0), no_sound},
      {"records of length 0, then half a length", bytes(4002, 0), no_sound},
      {"nothing.wav", {}, no_sound},  // a WAV without samples, made by sox
   };
   for (auto& c : cases) {
      SCOPED_TRACE(c.name);
      fs::path p = dir / c.name;
      if (c.name != std::string("nothing.wav"))
         spit(p, c.file);
      fake::alerts.clear();  // (a reset would end the journal)
      open(p);
      EXPECT_EQ(fake::alerts, (std::vector<alert_call>{selected(p), {"Error", "", c.alert, "Ok", "(null)", 0, 0}}));
      EXPECT_EQ(buffer, block);
      EXPECT_EQ(first(), recorded);
      journal_wait();
      EXPECT_EQ(slurp(journal_file()), journal);
   }

   // A file that breaks after some frames gives them, with the reader's
   // alert, and the journal has the Open as one change (the editor's
   // listener tells it of every change the history makes).
   fs::path p = dir / "broken after ten";
   spit(p, good + le32(201) + good);
   fake::alerts.clear();
   history_listener = journal_change;
   open(p);
   history_listener = nullptr;
   EXPECT_EQ(fake::alerts, (std::vector<alert_call>{selected(p), {"Error", "",
                                                     "Broken record in file: only the part before it was read",
                                                     "Ok", "(null)", 0, 0}}));
   EXPECT_EQ(buffer_size, 3200);
   journal_wait();
   // The file named in place of its 3200 bytes, and the mark that nothing
   // is unsaved: the buffer is just as opened.
   EXPECT_EQ(slurp(journal_file()).size(), journal.size() + 2 * JOURNAL_RECORD_HEAD + JOURNAL_SOURCE_HEAD +
                                              fs::canonical(p).string().size());
   journal_end();
}

TEST_F(FileFormats, SaveWritesTheFormatOfTheNamesExtension)
{
   bytes s = speech_bytes(160 * 50 + 33);
   set_second(s);
   save_as(dir / "take");
   save_as(dir / "take.WAV");
   save_as(dir / "take.flac");
   save_as(dir / "take.Spx");
   save_as(dir / "take.qbt");
   EXPECT_EQ(fake::alerts.size(), 5u);  // only the "Selected file:" ones
   // The program's own format as write_buffer_to_file always wrote it.
   size_t size;
   unsigned char* records = encode_buffer((const char*)s.data(), (int)s.size(), &size);
   EXPECT_EQ(slurp(dir / "take"), bytes(records, records + size));
   EXPECT_EQ(slurp(dir / "take.qbt"), bytes(records, records + size));
   free(records);
   // WAV and FLAC: every sample, mono, 11025 Hz, 16 bits, as sox reads them.
   for (const char* name : {"take.WAV", "take.flac"}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(sh(std::string("sox ") + name + " -t raw -e unsigned -b 16 out.raw"), 0);
      EXPECT_EQ(slurp(dir / "out.raw"), s);
      ASSERT_EQ(sh(std::string("test \"$(soxi -r ") + name + ") $(soxi -c " + name + ") $(soxi -b " + name +
                   ")\" = '11025 1 16'"), 0);
   }
   // Ogg Speex that speexdec plays: every sample saved.
   ASSERT_EQ(sh("speexdec take.Spx played.raw"), 0);
   EXPECT_EQ(fs::file_size(dir / "played.raw"), s.size());
   // Nothing else was left in the folder.
   EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 7);
}

// Save of the lossy formats: in one step with the defaults (the file's name
// as its title, this program as the encoder), read back at the very length
// saved; F2 in the name field gives the options box, whose title, quality
// and Vorbis the file then has.
TEST_F(FileFormats, SaveWritesOpusMp3AndVorbisWithTheirTags)
{
   const size_t n = 160 * 70 + 33;
   bytes s = speech_bytes(n);
   set_second(s);
   auto probe = [&](const char* name, const char* what) {
      std::string out = (dir / "probe.txt").string();
      sh(std::string("ffprobe -v error -show_entries ") + what + " -of csv=p=0 " + name + " >" + out);
      bytes b = slurp(out);
      std::string t(b.begin(), b.end());
      while (!t.empty() && t.back() == '\n')
         t.pop_back();
      return t;
   };
   auto length_read = [&](const fs::path& p) {
      sound got;
      EXPECT_TRUE(read_sound_file(p.c_str(), got, false)) << got.error;
      return got.samples.size();
   };
   save_as(dir / "memo.opus");
   save_as(dir / "memo.mp3");
   save_as(dir / "memo.ogg");
   EXPECT_EQ(fake::alerts.size(), 3u);  // only the "Selected file:" ones
   EXPECT_EQ(probe("memo.opus", "stream=codec_name"), "opus");
   EXPECT_EQ(probe("memo.mp3", "stream=codec_name"), "mp3");
   EXPECT_EQ(probe("memo.ogg", "stream=codec_name"), "speex");  // .ogg stays Speex unasked
   for (const char* name : {"memo.opus", "memo.mp3"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(length_read(dir / name), n);
      // Ogg keeps its comments with the stream, MP3 its ID3 tag with the file.
      EXPECT_EQ(probe(name, strstr(name, "opus") ? "stream_tags=title" : "format_tags=title"), "memo");
   }
   EXPECT_EQ(probe("memo.opus", "stream_tags=encoder").rfind("Quorblet ", 0), 0u);
   EXPECT_EQ(probe("memo.opus", "stream_tags=date").size(), 10u);  // YYYY-MM-DD

   // F2: the options box, shown with the name's title and the format's
   // default quality; OK takes what was typed.
   std::vector<std::string> shown;
   auto answer = [&](const char* title, const char* quality, bool vorbis) {
      fake::field_keys = {KEY_F2 << 8};
      fake::dialog_script = [&shown, title, quality, vorbis](DIALOG* d, int) {
         shown.push_back(std::string((char*)d[3].dp) + "|" + (char*)d[5].dp + "|" + (char*)d[6].dp);
         strcpy((char*)d[3].dp, title);
         strcpy((char*)d[5].dp, quality);
         if (vorbis)
            d[7].flags |= D_SELECTED;
         return 8;  // OK
      };
   };
   answer("Kitchen memo", "12", false);
   save_as(dir / "small.opus");
   answer("Vorbis memo", "", true);
   save_as(dir / "talk.ogg");
   fake::dialog_script = nullptr;
   EXPECT_EQ(shown, (std::vector<std::string>{"small|24|kbit/s, 6 to 256", "talk||(for .opus, .mp3, Vorbis)"}));
   EXPECT_EQ(probe("small.opus", "stream_tags=title"), "Kitchen memo");
   EXPECT_LT(fs::file_size(dir / "small.opus") * 3, fs::file_size(dir / "memo.opus") * 2);
   EXPECT_EQ(length_read(dir / "small.opus"), n);
   EXPECT_EQ(probe("talk.ogg", "stream=codec_name"), "vorbis");
   EXPECT_EQ(probe("talk.ogg", "stream_tags=title"), "Vorbis memo");
   EXPECT_EQ(length_read(dir / "talk.ogg"), n);
   // The next Save is Speex for .ogg again, with its own name as the title.
   save_as(dir / "again.ogg");
   EXPECT_EQ(probe("again.ogg", "stream=codec_name"), "speex");
   // Opus's quality stays for the run: set back to its default.
   answer("x", "24", false);
   save_as(dir / "x.opus");
   fake::dialog_script = nullptr;
}

TEST_F(FileFormats, SaveRefusesNamesOfFormatsItDoesNotWrite)
{
   set_second(speech_bytes(1600));
   for (const char* name : {"take.m4a", "take.AAC", "take.wma", "take.mp4", "take.wave",
                            "take.raw", "take.txt"}) {
      SCOPED_TRACE(name);
      fake::reset();
      save_as(dir / name);
      std::string ext = name + 5;
      for (char& ch : ext)
         ch = (char)tolower((unsigned char)ch);
      // Refused at once: no box names the file first.
      EXPECT_EQ(fake::alerts, (std::vector<alert_call>{{"Cannot save ." + ext + " files", "",
                                                         "Save writes .wav, .flac, .spx, .ogg, .oga, .opus, .mp3, or its own "
                                                         "format (.qbt or no extension)", "Ok", "(null)", 0, 0}}));
   }
   EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(FileFormats, OggSpeexPlaysBackExactlyTheSoundSaved)
{
   // Around one frame, the codec's delay of 80 and a page's worth of frames.
   for (size_t n : {1, 80, 81, 159, 160, 239, 240, 241, 4000, 160 * 97 + 33, 11025 * 2 + 5}) {
      SCOPED_TRACE(n);
      std::vector<unsigned short> saved(n);
      synthetic::speech(saved.data(), n, 5);
      bytes file;
      std::string error;
      ASSERT_TRUE(encode_sound_file(SAVE_OGG_SPEEX, saved.data(), n, file, error)) << error;
      spit(dir / "take.spx", file);

      // The program reads back exactly n samples: the frames' decode from
      // the codec's delay on, in step with the sound saved.
      sound s;
      ASSERT_TRUE(read_sound_file((dir / "take.spx").c_str(), s, false)) << s.error;
      ASSERT_TRUE(s.has_records);
      EXPECT_EQ(s.frames, (long long)(n + 80 + 159) / 160);
      EXPECT_DOUBLE_EQ(s.seconds, n / 11025.0);
      spit(dir / "take", s.records);
      ASSERT_TRUE(sound_samples(s));
      ASSERT_EQ(s.samples.size(), n);
      char* decoded = nullptr;
      int decoded_size = 0;
      read_buffer_from_file((dir / "take").c_str(), &decoded, &decoded_size);
      ASSERT_GE((size_t)decoded_size, 2 * (n + 80));
      EXPECT_EQ(memcmp(s.samples.data(), decoded + 2 * 80, 2 * n), 0);
      free(decoded);
      if (n >= 4000) {
         EXPECT_EQ(compare::best_lag(saved, s.samples.vector(), 120), 0);
      }

      // speexdec plays the same n samples (rounded where the program
      // truncates). A sound of at most 80 samples fits in one frame, whose
      // page speexdec cuts at its end only: it plays 40 samples more.
      ASSERT_EQ(sh("speexdec take.spx played.raw"), 0);
      bytes played = slurp(dir / "played.raw");
      ASSERT_EQ(played.size(), 2 * (n > 80 ? n : n + 40));
      int worst = 0;
      for (size_t i = 0; i < n; i++) {
         int p = (short)(played[2 * i] | played[2 * i + 1] << 8);
         worst = std::max(worst, std::abs(p - ((int)s.samples[i] - 32768)));
      }
      if (n > 120) {
         EXPECT_LE(worst, 1);
      }
   }
}

TEST_F(FileFormats, SaveToANameThatCannotBeWrittenAlertsAndLeavesNothing)
{
   set_second(speech_bytes(1600));
   fs::create_directory(dir / "folder.wav");
   for (const fs::path& p : {dir / "folder.wav", dir / "missing" / "take.spx"}) {
      SCOPED_TRACE(p.string());
      fake::reset();
      save_as(p);
      ASSERT_EQ(fake::alerts.size(), 2u);
      EXPECT_EQ(fake::alerts[1].s3, "Couldn't write to file or file in use by another application");
   }
   EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
