// Sound files of other formats, and the program's frame records in memory.
//
// A read ends in one of two forms: the program's own frame records (its
// format, or Ogg Speex that carries such frames one a packet, which are
// copied, never decoded and encoded again), or Samples at 11025 Hz (anything
// else, mixed to mono and resampled with libsoxr at high quality).
#include "sound/soundfile.h"

#include <ogg/ogg.h>
#include <sndfile.h>
#include <soxr.h>
#include <speex/speex.h>
#include <speex/speex_header.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "sound/safe_save.h"
#include "sound/sndhelp.h"
#include "sound/tell.h"

enum {
   RECORD_DATA_LIMIT = READ_DATA_SIZE,  // the longest frame the program's reader takes
   CHUNK_FRAMES = 16384,      // sample frames read from libsndfile at a time
   SPEEX_MAX_FRAMES_PER_PACKET = 10,
   MIN_RATE = 1000,
   MAX_RATE = 768000,
};

// The most Samples a sound buffer can hold: its size in bytes is an int.
static const size_t SAMPLE_LIMIT = INT_MAX / 2;

static const char VENDOR[] = "Quorblet";

// ---------------------------------------------------------------- small pieces

static unsigned int get_le32(const unsigned char* p)
{
   return (unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 | (unsigned int)p[3] << 24;
}

static inline void put_le32(std::vector<unsigned char>& v, unsigned int u)
{
   unsigned char b[4] = {(unsigned char)u, (unsigned char)(u >> 8), (unsigned char)(u >> 16), (unsigned char)(u >> 24)};
   v.insert(v.end(), b, b + 4);
}

bool starts_as_frames(const unsigned char* head, size_t n)
{
   if (n == 0)
      return true;
   if (n < 4)
      return false;
   int length = (int)get_le32(head);
   return length >= 0 && length <= RECORD_DATA_LIMIT;
}

const char WRITTEN_EXTENSIONS[] = ".wav, .flac, .spx, .ogg, .oga";

// Sound formats that neither Save nor quorblet-convert writes: a name
// ending so would otherwise get the program's own format, which no player
// reads.
static const char* const UNWRITTEN_EXTENSIONS[] = {
   "mp3", "mp2", "m4a", "m4b", "aac", "opus", "wma", "aif", "aiff", "aifc", "au", "caf", "w64", "mka", "ac3", "amr",
};

std::string name_extension(const char* filename)
{
   const char* slash = strrchr(filename, '/');
   const char* base = slash ? slash + 1 : filename;
   const char* dot = strrchr(base, '.');
   std::string ext;
   for (const char* p = dot ? dot + 1 : ""; *p; p++)
      ext += (char)(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
   return ext;
}

save_format save_format_for(const char* filename)
{
   std::string ext = name_extension(filename);
   if (ext == "wav")
      return SAVE_WAV;
   if (ext == "flac")
      return SAVE_FLAC;
   if (ext == "spx" || ext == "ogg" || ext == "oga")
      return SAVE_OGG_SPEEX;
   for (const char* unwritten : UNWRITTEN_EXTENSIONS)
      if (ext == unwritten)
         return SAVE_UNWRITABLE;
   return SAVE_FRAMES;
}

unsigned short float_to_sample(float value)
{
   if (std::isnan(value))
      return 0x8000;
   long v = lrintf(value < -32768.0f ? -32768.0f : value > 32767.0f ? 32767.0f : value);
   return (unsigned short)((unsigned int)v & 0xFFFF) ^ 0x8000;
}

typedef std::unique_ptr<FILE, int (*)(FILE*)> file_ptr;

// Opens a regular file for reading, with its size; or gives null and the
// reason.
static file_ptr open_regular(const char* path, size_t& size, std::string& error)
{
   file_ptr fp(nullptr, fclose);
   struct stat st;
   if (stat(path, &st) != 0)
      error = strerror(errno);
   else if (S_ISDIR(st.st_mode))
      error = strerror(EISDIR);
   else if (!S_ISREG(st.st_mode))
      error = "not a regular file";
   else {
      fp.reset(fopen(path, "rb"));
      if (!fp)
         error = strerror(errno);
      size = (size_t)st.st_size;
   }
   return fp;
}

// ---------------------------------------------------------------- resampling

// Takes float samples at the scale of 16-bit sound and the source's rate,
// and appends them to `dest` as Samples at 11025 Hz: copied as they are at
// that rate, resampled with libsoxr at high quality otherwise. Stops taking
// (full) once a sound buffer could hold no more.
struct to_buffer_rate {
   std::vector<unsigned short>& dest;
   soxr_t soxr = nullptr;
   double ratio = 1;
   std::vector<float> out;
   bool full = false;
   std::string error;
   double resample_seconds = 0;

   to_buffer_rate(std::vector<unsigned short>& d, double rate) : dest(d)
   {
      if (rate == SOUND_RATE)
         return;
      ratio = SOUND_RATE / rate;
      soxr_error_t e = nullptr;
      soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      soxr = soxr_create(rate, SOUND_RATE, 1, &e, nullptr, &q, nullptr);
      if (e) {
         soxr = nullptr;
         error = e;
      }
   }
   ~to_buffer_rate() { soxr_delete(soxr); }
   to_buffer_rate(const to_buffer_rate&) = delete;
   to_buffer_rate& operator=(const to_buffer_rate&) = delete;

   void append(const float* in, size_t n)
   {
      // The block grows by half at a time, never past what a buffer takes.
      if (dest.size() + n > dest.capacity() && dest.capacity() < SAMPLE_LIMIT)
         dest.reserve(std::min(SAMPLE_LIMIT, std::max(dest.size() + n, dest.capacity() + dest.capacity() / 2)));
      for (size_t i = 0; i < n && !full; i++) {
         if (dest.size() >= SAMPLE_LIMIT)
            full = true;
         else
            dest.push_back(float_to_sample(in[i]));
      }
   }

   // n samples of in; a null `in` ends the input and takes what the
   // resampler still holds.
   void push(const float* in, size_t n)
   {
      if (full || !error.empty())
         return;
      if (!soxr) {
         if (in)
            append(in, n);
         return;
      }
      out.resize((size_t)(n * ratio) + 1024);
      for (;;) {
         size_t idone = 0, odone = 0;
         soxr_error_t e = soxr_process(soxr, in, in ? n : 0, &idone, out.data(), out.size(), &odone);
         if (e) {
            error = e;
            return;
         }
         append(out.data(), odone);
         if (in) {
            in += idone;
            n -= idone;
            if (n == 0)
               return;
         } else if (odone == 0)
            return;
      }
   }
};

// ---------------------------------------------------------------- the program's records

// Walks the frame records of the program's format in fp, from its first
// byte, streaming: counts them and their frame bytes, and (unless
// info_only) keeps in out.records the records the program's reader takes,
// a record cut short by the end of the file padded with zeros, as that
// reader decodes it. Records of length 0 count only once a record with
// frame bytes comes with them: a file of nothing else holds no sound and
// takes no memory, however long. A record longer than the reader takes, or
// negative, ends the walk as broken; a file that ends inside a record is
// cut short; more records than a buffer takes end it as too long. Gives
// false (with `error`) when the file cannot be read.
static bool read_records(FILE* fp, long long file_size, sound& out, bool info_only)
{
   out.kind = KIND_FRAMES;
   out.format = "Quorblet (Speex narrowband frames)";
   out.rate = SOUND_RATE;
   out.channels = 1;
   out.speex = true;
   out.has_records = true;
   const long long most = (long long)READ_BUFFER_LIMIT / FRAME_BYTES;  // the records a buffer takes
   long long frame_bytes = 0, pending = 0, pos = 0, report = 0;
   // The records of length 0 counted so far join the sound; false when
   // fewer than all of them fit in a buffer.
   auto take_pending = [&](void) {
      long long n = std::min(pending, most - out.frames);
      out.frames += n;
      if (!info_only)
         out.records.insert(out.records.end(), 4 * (size_t)n, 0);
      bool all = n == pending;
      pending = 0;
      return all;
   };
   const char* too_long = "too long for the sound buffer: only its start was read";
   for (long long record = 0;; record++) {
      if (record >= report) {
         if (tell_progress(pos, file_size > 0 ? file_size : 1))
            break;
         report = record + PROGRESS_FRAMES;
      }
      unsigned char data[READ_DATA_SIZE];
      int numbytes = 0;
      long long at = pos;
      RECORD_READ r = read_record(fp, data, &numbytes, &pos);
      if (r == RECORD_END)
         break;
      if (r == RECORD_BROKEN || r == RECORD_CUT_LENGTH) {
         out.error = r == RECORD_BROKEN ? "broken record at byte " + std::to_string(at) + ": only the part before it was read"
                                        : "cut short inside the record length at byte " + std::to_string(at) +
                                             ": only the part before it was read";
         out.partial = true;
         break;
      }
      if (numbytes == 0) {
         long long run = 1 + skip_empty_records(fp, EMPTY_RUN_PIECE, &pos);
         pending += run;
         record += run - 1;
         continue;
      }
      if (!take_pending() || out.frames >= most) {
         out.error = too_long;
         out.partial = true;
         break;
      }
      if (!info_only) {
         if (out.records.empty())
            out.records.reserve((size_t)std::min(file_size - at + 4 * out.frames + READ_DATA_SIZE, 64LL << 20));
         put_le32(out.records, (unsigned int)numbytes);
         out.records.insert(out.records.end(), data, data + numbytes);
      }
      out.frames++;
      frame_bytes += numbytes;
      if (r == RECORD_CUT) {
         out.error = "cut short inside the record at byte " + std::to_string(at) + ": only the part before it was read";
         out.partial = true;
         break;
      }
   }
   // Trailing records of length 0 belong to a sound, not to a file without one.
   if (out.frames > 0 && !take_pending() && !out.partial) {
      out.error = too_long;
      out.partial = true;
   }
   if (ferror(fp)) {
      out.error = strerror(EIO);
      out.partial = false;
      return false;
   }
   if (out.frames == 0) {
      out.error.clear();  // a fault before any sound: the file holds none
      out.partial = false;
   }
   out.length = out.frames * FRAME_SAMPLES;
   out.seconds = (double)out.length / SOUND_RATE;
   out.bit_rate = out.seconds > 0 ? frame_bytes * 8 / out.seconds : 0;
   return true;
}

// ---------------------------------------------------------------- Ogg Speex

struct ogg_speex {
   SpeexHeader header;
   // The audio packets, each behind its length as the program's records
   // are (4 bytes, little-endian), back to back.
   std::vector<unsigned char> packets;
   long long count = 0;         // how many
   size_t longest = 0;          // the longest packet's bytes
   long long granule = -1;      // the last granule position seen
   // The first page that ends an audio packet and gives a granule
   // position: the packets ended so far, and that position.
   long long first_packets = 0;
   long long first_granule = -1;
   bool ended = false;          // the page that ends the stream was seen
};

// The codec's look-ahead in a mode, in samples at the stream's rate: the
// encoder's, which the granule positions of speexenc's streams allow for,
// and the decoder's, which it adds to the delay.
struct lookahead {
   int encoder = 0, decoder = 0;
};

static lookahead codec_lookahead(const SpeexMode* mode)
{
   lookahead la;
   if (void* e = speex_encoder_init(mode)) {
      speex_encoder_ctl(e, SPEEX_GET_LOOKAHEAD, &la.encoder);
      speex_encoder_destroy(e);
   }
   if (void* d = speex_decoder_init(mode)) {
      speex_decoder_ctl(d, SPEEX_GET_LOOKAHEAD, &la.decoder);
      speex_decoder_destroy(d);
   }
   return la;
}

// Holds libogg's sync state for one walk.
struct ogg_walk {
   ogg_sync_state sync;
   ogg_walk() { ogg_sync_init(&sync); }
   ~ogg_walk() { ogg_sync_clear(&sync); }
   ogg_walk(const ogg_walk&) = delete;
   ogg_walk& operator=(const ogg_walk&) = delete;
};

// What take_packet gives: go on, or the walk ends.
enum { PACKET_TAKEN = 0, PACKET_UNDECODABLE = -1, PACKET_NOT_SPEEX = -2 };

// Takes one packet of the stream (its number, counted from 0): the header
// is checked, the comments and extra headers passed over, the audio kept.
static int take_packet(ogg_speex& st, long long packetno, const unsigned char* p, size_t n, std::string& error)
{
   if (packetno == 0) {
      // libspeex would complain on standard error about anything else.
      if (n < sizeof(SpeexHeader) || memcmp(p, "Speex   ", 8) != 0)
         return PACKET_NOT_SPEEX;
      SpeexHeader* h = speex_packet_to_header((char*)p, (int)n);
      if (!h)
         return PACKET_NOT_SPEEX;
      st.header = *h;
      speex_header_free(h);
      const SpeexHeader& hd = st.header;
      if (hd.mode < 0 || hd.mode >= SPEEX_NB_MODES || hd.nb_channels < 1 || hd.nb_channels > 2
          || hd.rate < MIN_RATE || hd.rate > MAX_RATE || hd.frames_per_packet < 1
          || hd.frames_per_packet > SPEEX_MAX_FRAMES_PER_PACKET) {
         error = "a Speex stream this program cannot decode";
         return PACKET_UNDECODABLE;
      }
   } else if (packetno >= 2 + (long long)std::max(0, st.header.extra_headers)) {
      put_le32(st.packets, (unsigned int)n);
      st.packets.insert(st.packets.end(), p, p + n);
      st.count++;
      st.longest = std::max(st.longest, n);
   }
   return PACKET_TAKEN;
}

// Gives 0 when the bytes are no Ogg stream that begins a Speex stream; 1
// with the header and every audio packet of the first Speex stream among
// the streams that begin the file (a skeleton or any other stream beside it
// is passed over; the stream's end, or the end of the bytes, ends it); -1
// with `error` when its Speex header is one this reader cannot decode.
// libogg finds the pages and checks them; their packets are taken from the
// pages' segment tables here (a packet cut by a missing page is dropped).
static int walk_ogg_speex(FILE* fp, const unsigned char* head, size_t head_size, size_t size, ogg_speex& st,
                          std::string& error)
{
   if (head_size < 4 || memcmp(head, "OggS", 4) != 0)
      return 0;
   ogg_walk w;
   // The packets take about the file's bytes; a huge file is not believed
   // to hold them before they are found.
   st.packets.reserve(std::min(size, (size_t)64 << 20));
   char* first = ogg_sync_buffer(&w.sync, (long)head_size);
   if (!first)
      return 0;
   memcpy(first, head, head_size);
   ogg_sync_wrote(&w.sync, (long)head_size);
   long long packetno = 0;
   bool chosen = false;  // the Speex stream is found
   int serial = 0;       // any 32 bits
   bool ended = false;
   std::vector<unsigned char> part;  // a packet begun on an earlier page
   bool in_part = false;
   ogg_page page;
   int r;
   while (!ended) {
      r = ogg_sync_pageout(&w.sync, &page);
      if (r == 0) {
         // libogg takes the file a piece at a time; the end of the file, or
         // a read error, ends the stream.
         char* in = ogg_sync_buffer(&w.sync, 65536);
         size_t n = in ? fread(in, 1, 65536, fp) : 0;
         if (n == 0)
            break;
         ogg_sync_wrote(&w.sync, (long)n);
         continue;
      }
      if (r < 0)
         continue;  // bytes that are no page are passed over
      if (!chosen) {
         // The streams begin together, a first page each; the first whose
         // packet opens as a Speex header is taken.
         if (!ogg_page_bos(&page))
            return 0;
         if (page.body_len < 8 || memcmp(page.body, "Speex   ", 8) != 0)
            continue;
         serial = ogg_page_serialno(&page);
         chosen = true;
      }
      if (ogg_page_serialno(&page) != serial)
         continue;
      ended = ogg_page_eos(&page);
      const unsigned char* lacing = page.header + 27;
      int segments = page.header[26];
      const unsigned char* body = page.body;
      // A continued packet whose beginning is missing, or a packet that
      // should go on but does not, is dropped.
      bool skip = ogg_page_continued(&page) && !in_part;
      if (!ogg_page_continued(&page)) {
         part.clear();
         in_part = false;
      }
      for (int i = 0, begin = 0, at = 0; i < segments; i++) {
         at += lacing[i];
         if (lacing[i] == 255 && i + 1 < segments)
            continue;
         const unsigned char* p = body + begin;
         size_t n = (size_t)(at - begin);
         begin = at;
         if (lacing[i] == 255) {  // the packet goes on on the next page
            if (!skip) {
               part.insert(part.end(), p, p + n);
               in_part = true;
            }
            break;
         }
         if (skip) {
            skip = false;
            continue;
         }
         if (in_part) {
            part.insert(part.end(), p, p + n);
            p = part.data();
            n = part.size();
         }
         r = take_packet(st, packetno++, p, n, error);
         part.clear();
         in_part = false;
         if (r == PACKET_NOT_SPEEX)
            return 0;
         if (r == PACKET_UNDECODABLE)
            return -1;
      }
      long long granule = ogg_page_granulepos(&page);
      if (granule >= 0 && st.count > 0) {
         if (st.first_granule < 0) {
            st.first_packets = st.count;
            st.first_granule = granule;
         }
         st.granule = granule;
      }
   }
   st.ended = ended;
   return packetno == 0 ? 0 : 1;
}

// True when the stream carries the program's own frames: narrowband,
// 11025 Hz, one channel, one frame a packet, every frame short enough for
// the program's reader.
static bool carries_records(const ogg_speex& st)
{
   const SpeexHeader& h = st.header;
   return h.mode == 0 && h.rate == SOUND_RATE && h.nb_channels == 1 && h.frames_per_packet == 1 &&
          st.longest <= RECORD_DATA_LIMIT;
}

static const char* const MODE_NAMES[SPEEX_NB_MODES] = {"narrowband", "wideband", "ultra-wideband"};

// Decodes every frame of the stream (the decoder's enhancement on, as the
// program's reader has it), drops out.skip samples at the start, keeps
// out.length after them (silence where the frames end before, up to the
// decoder's look-ahead), and hands them on at 11025 Hz.
static void decode_ogg_speex(const ogg_speex& st, sound& out)
{
   const SpeexHeader& h = st.header;
   void* dec = speex_decoder_init(speex_lib_get_mode(h.mode));
   if (!dec) {
      out.error = "the Speex decoder could not be set up";
      return;
   }
   int enh = 1, frame_size = 0, ahead = 0;
   speex_decoder_ctl(dec, SPEEX_SET_ENH, &enh);
   speex_decoder_ctl(dec, SPEEX_GET_FRAME_SIZE, &frame_size);
   speex_decoder_ctl(dec, SPEEX_GET_LOOKAHEAD, &ahead);
   SpeexBits bits;
   speex_bits_init(&bits);

   long long skip = out.skip, keep = out.length;  // samples at the stream's rate
   long long kept = 0;
   bool cancelled = false;
   to_buffer_rate sink(out.samples, h.rate);
   std::vector<float> frame((size_t)frame_size);
   size_t pos = 0;
   for (long long i = 0; i < st.count && kept < keep && !sink.full; i++) {
      if (i % PROGRESS_FRAMES == 0 && tell_progress(i, st.count)) {
         cancelled = true;
         break;
      }
      int numbytes = (int)get_le32(&st.packets[pos]);
      speex_bits_read_from(&bits, (char*)&st.packets[pos + 4], numbytes);
      pos += 4 + (size_t)numbytes;
      for (int j = 0; j < h.frames_per_packet && kept < keep; j++) {
         int ret = speex_decode(dec, &bits, frame.data());
         if (ret == -1)
            break;  // the packet's terminator: no more frames in it
         if (ret != 0 || speex_bits_remaining(&bits) < 0) {
            out.error = "broken Speex packet " + std::to_string(i + 1) + ": only the part before it was read";
            out.partial = true;
            break;
         }
         long long dropped = std::min<long long>(skip, frame_size);
         skip -= dropped;
         long long n = std::min<long long>(frame_size - dropped, keep - kept);
         sink.push(frame.data() + dropped, (size_t)n);
         kept += n;
      }
      if (out.partial)
         break;
   }
   if (!out.partial && !cancelled && !sink.full) {
      // The last samples of a stream that ends right behind them are still
      // in the decoder: silence stands for them.
      std::vector<float> silence((size_t)std::min<long long>(keep - kept, ahead), 0.0f);
      sink.push(silence.data(), silence.size());
   }
   sink.push(nullptr, 0);
   if (out.error.empty() && !sink.error.empty())
      out.error = "resampling failed: " + sink.error;
   speex_decoder_destroy(dec);
   speex_bits_destroy(&bits);
}

// The stream's timing from its granule positions, as speexdec reads them:
// when the first page's position is behind the samples decoded through it,
// the difference (at most the encoder's look-ahead) and the decoder's
// look-ahead are the delay to drop; the last position is the true length.
static void ogg_speex_timing(const ogg_speex& st, sound& out)
{
   const SpeexHeader& h = st.header;
   long long frame = FRAME_SAMPLES << h.mode;
   long long decoded = out.frames * frame;
   lookahead la = codec_lookahead(speex_lib_get_mode(h.mode));
   long long ahead = 0;
   if (st.first_granule >= 0) {
      long long through = st.first_packets * h.frames_per_packet * frame;
      if (through > st.first_granule)
         ahead = std::min<long long>(through - st.first_granule, la.encoder);
   }
   out.skip = ahead > 0 ? std::min(ahead + la.decoder, decoded) : 0;
   out.length = st.granule >= 0 ? std::min(st.granule, decoded - ahead) : decoded - out.skip;
   out.length = std::max(out.length, 0LL);
}

static void read_ogg_speex(ogg_speex& st, sound& out, bool info_only)
{
   const SpeexHeader& h = st.header;
   out.kind = KIND_OGG_SPEEX;
   out.format = std::string("Ogg Speex (") + MODE_NAMES[h.mode] + (h.vbr ? ", VBR)" : ")");
   out.rate = h.rate;
   out.channels = h.nb_channels;
   out.speex = true;
   out.frames = st.count * h.frames_per_packet;
   ogg_speex_timing(st, out);
   out.seconds = (double)out.length / h.rate;
   double frames_seconds = (double)(out.frames * (FRAME_SAMPLES << h.mode)) / h.rate;
   out.bit_rate = frames_seconds > 0 ? (double)(st.packets.size() - 4 * st.count) * 8.0 / frames_seconds : 0;
   out.has_records = carries_records(st);
   if (info_only)
      return;
   if (out.has_records)
      out.records.swap(st.packets);  // the packets are the records already
   else
      decode_ogg_speex(st, out);
}

// The Vorbis-style comment packet: the vendor string, no comments.
static std::vector<unsigned char> comment_packet(void)
{
   std::vector<unsigned char> c;
   put_le32(c, sizeof VENDOR - 1);
   c.insert(c.end(), VENDOR, VENDOR + sizeof VENDOR - 1);
   put_le32(c, 0);
   return c;
}

// The pages are laid out here and sealed with libogg's checksum: handing
// libogg one frame at a time costs more than the rest of the conversion
// together. No packet spans two pages.
enum { OGG_PAGE_BODY = 4096, OGG_PAGE_SEGMENTS = 255, OGG_BOS = 2, OGG_EOS = 4 };

struct page_maker {
   std::vector<unsigned char>& out;
   unsigned int serial;
   unsigned int sequence = 0;
};

// Appends one page holding the `count` packets whose bytes lie at
// packets[i] (sizes[i] of them), ending at the granule position given.
static void add_page(page_maker& m, int flags, long long granule, const unsigned char* const* packets,
                     const size_t* sizes, int count)
{
   std::vector<unsigned char>& out = m.out;
   size_t start = out.size();
   unsigned char fixed[27] = {'O', 'g', 'g', 'S', 0, (unsigned char)flags};
   for (int k = 0; k < 8; k++)
      fixed[6 + k] = (unsigned char)((unsigned long long)granule >> 8 * k);
   for (int k = 0; k < 4; k++) {
      fixed[14 + k] = (unsigned char)(m.serial >> 8 * k);
      fixed[18 + k] = (unsigned char)(m.sequence >> 8 * k);
   }
   out.insert(out.end(), fixed, fixed + 27);
   size_t segments = 0;
   for (int i = 0; i < count; i++) {
      for (size_t left = sizes[i]; left >= 255; left -= 255, segments++)
         out.push_back(255);
      out.push_back((unsigned char)(sizes[i] % 255));
      segments++;
   }
   out[start + 26] = (unsigned char)segments;
   size_t header = out.size() - start;
   for (int i = 0; i < count; i++)
      out.insert(out.end(), packets[i], packets[i] + sizes[i]);
   ogg_page page = {&out[start], (long)header, &out[start + header], (long)(out.size() - start - header)};
   ogg_page_checksum_set(&page);
   m.sequence++;
}

// The narrowband codec's delay: the encoder's and the decoder's look-ahead.
static lookahead narrowband_lookahead(void)
{
   static const lookahead la = codec_lookahead(&speex_nb_mode);
   return la;
}

long long ogg_speex_frames(size_t n)
{
   lookahead la = narrowband_lookahead();
   return n == 0 ? 0 : ((long long)n + la.encoder + la.decoder + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
}

void ogg_speex_bytes(const unsigned char* records, size_t size, long long length, std::vector<unsigned char>& out)
{
   out.clear();
   out.reserve(size + size / 16 + 4096);  // the pages' headers take less than this
   // The stream's serial number comes from its frames (their size and the
   // first and last of them), so that the same sound always gives the same
   // bytes.
   unsigned int serial = 2166136261u;
   auto mix = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; i++)
         serial = (serial ^ records[i]) * 16777619u;
   };
   mix(0, std::min(size, (size_t)4096));
   mix(size - std::min(size, (size_t)4096), size);
   for (int k = 0; k < 8; k++)
      serial = (serial ^ (unsigned char)(size >> 8 * k)) * 16777619u;
   page_maker m{out, serial & 0x7FFFFFFF};

   // The Speex header and the comments, each on a page of its own.
   SpeexHeader header;
   speex_init_header(&header, SOUND_RATE, 1, &speex_nb_mode);
   header.frames_per_packet = 1;
   header.vbr = 0;
   int header_size = 0;
   char* header_bytes = speex_header_to_packet(&header, &header_size);
   const unsigned char* packet = (const unsigned char*)header_bytes;
   size_t packet_size = (size_t)header_size;
   add_page(m, OGG_BOS, 0, &packet, &packet_size, 1);
   speex_header_free(header_bytes);
   std::vector<unsigned char> comments = comment_packet();
   packet = comments.data();
   packet_size = comments.size();
   add_page(m, size < 4 ? OGG_EOS : 0, 0, &packet, &packet_size, 1);

   // Granule positions count the samples of the sound the frames were made
   // from: a page's is the samples decoded through it less the encoder's
   // look-ahead (from which speexdec knows to drop that and the decoder's
   // look-ahead, the codec's delay, off the first frame), the last page's is
   // `length` (to which speexdec cuts the last frame). A first page that
   // were also the last would make speexdec cut the end instead of the
   // start, so the first frame has a page of its own; and the last two
   // frames share the last page, so that the position before it stays
   // below `length`.
   long long frames = 0;
   for (size_t pos = 0; size - pos >= 4; pos += 4 + get_le32(records + pos))
      frames++;
   lookahead la = narrowband_lookahead();
   long long ahead = la.encoder;
   long long end = std::clamp(length, 0LL, std::max(0LL, frames * FRAME_SAMPLES - ahead - la.decoder));
   auto granule = [&](long long through) {
      return through == frames ? end : std::min(through * FRAME_SAMPLES - ahead, end);
   };

   // One frame a packet, as many on a page as fit in its body and segments.
   const unsigned char* packets[OGG_PAGE_SEGMENTS];
   size_t sizes[OGG_PAGE_SEGMENTS];
   int count = 0;
   size_t body = 0, segments = 0;
   long long frame = 0;
   for (size_t pos = 0; size - pos >= 4; frame++) {
      size_t numbytes = get_le32(records + pos);
      size_t needs = numbytes / 255 + 1;
      bool full = body + numbytes > OGG_PAGE_BODY || segments + needs > OGG_PAGE_SEGMENTS;
      if (count > 0 && (full || frame == 1 || frame == frames - 2)) {
         add_page(m, 0, granule(frame), packets, sizes, count);
         count = 0;
         body = segments = 0;
      }
      packets[count] = records + pos + 4;
      sizes[count++] = numbytes;
      body += numbytes;
      segments += needs;
      pos += 4 + numbytes;
   }
   if (count > 0)
      add_page(m, OGG_EOS, granule(frames), packets, sizes, count);
}

// ---------------------------------------------------------------- libsndfile

// A file image in memory, for libsndfile's virtual I/O.
struct memory_file {
   std::vector<unsigned char>& bytes;
   sf_count_t pos = 0;
};

static sf_count_t mf_length(void* user)
{
   return (sf_count_t)((memory_file*)user)->bytes.size();
}

static sf_count_t mf_seek(sf_count_t offset, int whence, void* user)
{
   memory_file* m = (memory_file*)user;
   sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : (sf_count_t)m->bytes.size();
   if (base + offset < 0)
      return -1;
   m->pos = base + offset;
   return m->pos;
}

static sf_count_t mf_read(void* ptr, sf_count_t count, void* user)
{
   memory_file* m = (memory_file*)user;
   sf_count_t size = (sf_count_t)m->bytes.size();
   sf_count_t n = m->pos >= size ? 0 : std::min(count, size - m->pos);
   if (n > 0)
      memcpy(ptr, m->bytes.data() + m->pos, (size_t)n);
   m->pos += n;
   return n;
}

static sf_count_t mf_write(const void* ptr, sf_count_t count, void* user)
{
   memory_file* m = (memory_file*)user;
   if ((size_t)(m->pos + count) > m->bytes.size())
      m->bytes.resize((size_t)(m->pos + count));
   memcpy(m->bytes.data() + m->pos, ptr, (size_t)count);
   m->pos += count;
   return count;
}

static sf_count_t mf_tell(void* user)
{
   return ((memory_file*)user)->pos;
}

// The bytes of a WAV or FLAC file (16 bits, mono, 11025 Hz) of the n
// Samples. Gives false with `error` set when libsndfile fails or the user
// cancels; `out` is then empty.
static bool wav_or_flac_bytes(save_format fmt, const unsigned short* samples, size_t n,
                              std::vector<unsigned char>& out, std::string& error)
{
   out.clear();
   SF_INFO info{};
   info.samplerate = SOUND_RATE;
   info.channels = 1;
   info.format = (fmt == SAVE_FLAC ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
   SF_VIRTUAL_IO io = {mf_length, mf_seek, mf_read, mf_write, mf_tell};
   memory_file m{out};
   SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &m);
   if (!f) {
      error = sf_strerror(nullptr);
      out.clear();
      return false;
   }
   bool ok = true;
   short chunk[CHUNK_FRAMES];
   for (size_t pos = 0; ok && pos < n;) {
      if (tell_progress((long long)pos, (long long)n)) {
         ok = false;
         break;
      }
      size_t k = std::min(n - pos, (size_t)CHUNK_FRAMES);
      for (size_t i = 0; i < k; i++)
         chunk[i] = (short)(samples[pos + i] ^ 0x8000);
      ok = sf_write_short(f, chunk, (sf_count_t)k) == (sf_count_t)k;
      pos += k;
   }
   if (!ok)
      error = tell_cancelled() ? "cancelled" : sf_strerror(f);
   if (sf_close(f) != 0 && ok) {
      error = "libsndfile could not finish the file";
      ok = false;
   }
   if (!ok)
      out.clear();
   return ok;
}

static std::string sndfile_format_name(int format)
{
   SF_FORMAT_INFO major{}, sub{};
   major.format = format & SF_FORMAT_TYPEMASK;
   sub.format = format & SF_FORMAT_SUBMASK;
   std::string name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name
                         ? major.name : "sound file";
   if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name)
      name += std::string(", ") + sub.name;
   return name;
}

// Gives false when libsndfile does not take the file.
static bool read_sndfile(const char* path, long long file_size, sound& out, bool info_only)
{
   SF_INFO info{};
   SNDFILE* f = sf_open(path, SFM_READ, &info);
   if (!f)
      return false;
   std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(f, sf_close);
   if (info.channels < 1 || info.samplerate < 1) {
      out.kind = KIND_UNKNOWN;
      return false;
   }
   out.kind = KIND_SNDFILE;
   out.format = sndfile_format_name(info.format);
   out.rate = info.samplerate;
   out.channels = info.channels;
   out.seconds = (double)info.frames / info.samplerate;
   if (info_only)
      return true;
   if (info.samplerate < MIN_RATE || info.samplerate > MAX_RATE) {
      out.error = "a sample rate of " + std::to_string(info.samplerate) + " Hz: this program takes " +
                  std::to_string(MIN_RATE) + " to " + std::to_string(MAX_RATE) + " Hz";
      return true;
   }

   sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
   // What the sound becomes at 11025 Hz, at most what a buffer takes, is
   // known before any memory is taken for it; a length that the file's size
   // cannot hold (a header that claims more) is not believed.
   double resampled = (double)info.frames * SOUND_RATE / info.samplerate;
   if (info.frames > 0 && info.frames <= file_size)
      out.samples.reserve((size_t)std::min((double)SAMPLE_LIMIT, resampled + 64));
   to_buffer_rate sink(out.samples, info.samplerate);
   std::vector<float> in((size_t)CHUNK_FRAMES * info.channels), mono(CHUNK_FRAMES);
   sf_count_t got;
   sf_count_t done = 0;
   // libsndfile tells of a fault (a FLAC cut short) on the read that still
   // gave samples, and forgets it at the next.
   std::string fault;
   while (fault.empty() && !sink.full && sink.error.empty() &&
          !tell_progress(done, info.frames > 0 ? info.frames : 1) &&
          (got = sf_readf_float(f, in.data(), CHUNK_FRAMES)) > 0) {
      if (sf_error(f) != SF_ERR_NO_ERROR)
         fault = sf_strerror(f);
      done += got;
      for (sf_count_t i = 0; i < got; i++) {
         float sum = 0;
         for (int c = 0; c < info.channels; c++)
            sum += in[(size_t)i * info.channels + c];
         mono[i] = sum / info.channels * 32768.0f;
      }
      sink.push(mono.data(), (size_t)got);
   }
   sink.push(nullptr, 0);
   if (fault.empty() && sf_error(f) != SF_ERR_NO_ERROR)
      fault = sf_strerror(f);
   if (!sink.error.empty())
      out.error = "resampling failed: " + sink.error;
   else if (!fault.empty()) {
      out.error = fault + ": only the part before it was read";
      out.partial = true;
   }
   if (sink.full && out.error.empty()) {
      out.error = "too long for the sound buffer: only its start was read";
      out.partial = true;
   }
   return true;
}

// ---------------------------------------------------------------- reading

static unsigned int get_be32(const unsigned char* p)
{
   return (unsigned int)p[0] << 24 | (unsigned int)p[1] << 16 | (unsigned int)p[2] << 8 | (unsigned int)p[3];
}

// For a WAV file whose data chunk declares more bytes than the file holds
// after it (a file cut short): the bytes declared and those there. False
// for any other file, and for a length that writers to a pipe leave
// unknown (0 or 0xFFFFFFFF).
static bool wav_cut_short(FILE* fp, long long file_size, long long& declared, long long& present)
{
   unsigned char h[12];
   if (fseeko(fp, 0, SEEK_SET) != 0 || fread(h, 1, sizeof h, fp) != sizeof h)
      return false;
   bool big = memcmp(h, "RIFX", 4) == 0;
   if ((!big && memcmp(h, "RIFF", 4) != 0) || memcmp(h + 8, "WAVE", 4) != 0)
      return false;
   long long at = sizeof h;
   unsigned char chunk[8];
   while (fread(chunk, 1, sizeof chunk, fp) == sizeof chunk) {
      unsigned int size = big ? get_be32(chunk + 4) : get_le32(chunk + 4);
      at += sizeof chunk;
      if (memcmp(chunk, "data", 4) == 0) {
         declared = size;
         present = file_size - at;
         return size != 0 && size != 0xFFFFFFFFu && declared > present;
      }
      at += (long long)size + (size & 1);  // chunks are padded to an even size
      if (at > file_size || fseeko(fp, at, SEEK_SET) != 0)
         return false;
   }
   return false;
}

static bool read_any(const char* path, sound& out, bool info_only)
{
   out = sound{};
   size_t size = 0;
   file_ptr fp = open_regular(path, size, out.error);
   if (!fp)
      return false;
   unsigned char head[4];
   size_t head_size = fread(head, 1, sizeof head, fp.get());

   ogg_speex st;
   int r = 0;
   const std::string cut = ": only the part before the cut was read";
   if (starts_as_frames(head, head_size)) {
      if (fseeko(fp.get(), 0, SEEK_SET) != 0 || !read_records(fp.get(), (long long)size, out, info_only)) {
         out.error = strerror(EIO);
         return false;
      }
   } else if ((r = walk_ogg_speex(fp.get(), head, head_size, size, st, out.error)) > 0) {
      read_ogg_speex(st, out, info_only);
      if (!st.ended && out.error.empty()) {
         out.error = "its Ogg stream stops before its last page (cut short, or a page is broken): only the part before was read";
         out.partial = true;
      }
   } else if (r < 0)
      return false;
   else {
      long long declared = 0, present = 0;
      bool wav_cut = wav_cut_short(fp.get(), (long long)size, declared, present);
      fp.reset();
      if (!read_sndfile(path, (long long)size, out, info_only)) {
         out.kind = KIND_UNKNOWN;
         out.error = "not a sound file this program reads";
         return false;
      }
      if (wav_cut && out.error.empty()) {
         out.error = "cut short: it declares " + std::to_string(declared) + " bytes of sound and holds " +
                     std::to_string(present) + cut;
         out.partial = true;
      }
   }
   if (!out.error.empty() && !out.partial)
      return false;
   if (out.partial && !info_only && out.records.empty() && out.samples.empty()) {
      out.error += ", and that holds no sound";
      return false;
   }
   return true;
}

bool read_sound_file(const char* path, sound& out, bool info_only)
{
   try {
      return read_any(path, out, info_only);
   } catch (const std::bad_alloc&) {
      out.records = std::vector<unsigned char>();
      out.samples = std::vector<unsigned short>();
      out.error = strerror(ENOMEM);
      out.partial = false;
      return false;
   }
}

// ---------------------------------------------------------------- between records and samples

bool sound_samples(sound& s)
{
   if (!s.has_records || !s.samples.empty())
      return true;
   FRAME_DECODER dec;
   if (frame_decoder_init(&dec) != 0)
      return false;
   const unsigned char* r = s.records.data();
   size_t size = s.records.size();
   try {
      s.samples.resize(s.frames * FRAME_SAMPLES);
   } catch (const std::bad_alloc&) {
      frame_decoder_destroy(&dec);
      return false;
   }
   size_t n = 0;
   for (size_t pos = 0; size - pos >= 4 && n < s.samples.size(); n += FRAME_SAMPLES) {
      if (n / FRAME_SAMPLES % PROGRESS_FRAMES == 0 && tell_progress((long long)n, (long long)s.samples.size()))
         break;  // cancelled: the rest stays silent, for a caller that drops it
      int numbytes = (int)get_le32(r + pos);
      // An empty record is no broken frame, though the decoder rejects it.
      if (decode_frame(&dec, r + pos + 4, numbytes, &s.samples[n]) != 0 && numbytes > 0)
         s.rejected++;
      pos += 4 + (size_t)numbytes;
   }
   frame_decoder_destroy(&dec);
   // The codec's delay off the start, the true length kept (the reader
   // bounds both by the frames and the decoder's look-ahead).
   size_t skip = (size_t)std::min<long long>(s.skip, (long long)s.samples.size());
   s.samples.erase(s.samples.begin(), s.samples.begin() + (long)skip);
   s.samples.resize((size_t)s.length, 0x8000);
   return true;
}

// The whole frames of n Samples as frame records, encoded as the program's
// writer encodes them. Gives false when the memory cannot be had.
static bool encode_records(const unsigned short* samples, size_t n, std::vector<unsigned char>& out)
{
   size_t size = 0;
   unsigned char* block = encode_buffer((const char*)samples, (int)(n * 2), &size);
   if (!block)
      return false;
   out.assign(block, block + size);
   free(block);
   return true;
}

bool sound_records(sound& s)
{
   if (s.has_records)
      return true;
   if (!encode_records(s.samples.data(), s.samples.size(), s.records))
      return false;
   s.has_records = true;
   s.frames = 0;
   for (size_t pos = 0; s.records.size() - pos >= 4; pos += 4 + get_le32(&s.records[pos]))
      s.frames++;
   s.skip = 0;
   s.length = s.frames * FRAME_SAMPLES;
   return true;
}

bool encode_sound_file(save_format fmt, const unsigned short* samples, size_t n,
                       std::vector<unsigned char>& out, std::string& error)
{
   try {
      if (fmt != SAVE_OGG_SPEEX)
         return wav_or_flac_bytes(fmt, samples, n, out, error);
      size_t size = 0;
      unsigned char* records = encode_frames((const char*)samples, (int)(n * 2), ogg_speex_frames(n), &size);
      if (records) {
         std::unique_ptr<unsigned char, void (*)(void*)> owner(records, free);
         ogg_speex_bytes(records, size, (long long)n, out);
         return true;
      }
   } catch (const std::bad_alloc&) {
   }
   out = std::vector<unsigned char>();
   error = strerror(ENOMEM);
   return false;
}


// ---------------------------------------------------------------- converting

static const char STANDARD_OUTPUT[] = "standard output";

static bool same_file(const struct stat& a, const struct stat& b)
{
   return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses, before anything is read, what cannot be read or written as
// asked, and an OUT that is IN itself, which the conversion would destroy.
// Gives false with `where` and `error` set.
static bool conversion_allowed(const char* in, const char* out, std::string& where, std::string& error)
{
   where = in;
   if (!strcmp(in, "-")) {
      error = "standard input is not read: name the input file";
      return false;
   }
   struct stat in_st, out_st;
   bool have_in = stat(in, &in_st) == 0;  // when it is missing, its reading says so
   if (!strcmp(out, "-")) {
      where = STANDARD_OUTPUT;
      if (isatty(STDOUT_FILENO)) {
         error = "is a terminal: name OUT, or send standard output to a file or a pipe";
         return false;
      }
      if (fstat(STDOUT_FILENO, &out_st) != 0) {
         error = strerror(errno);
         return false;
      }
      if (have_in && same_file(in_st, out_st)) {
         error = std::string("is the input file ") + in + ": nothing was written";
         return false;
      }
      // A redirect to a file cannot choose its format by the file's name.
      char name[PATH_MAX];
      ssize_t n = S_ISREG(out_st.st_mode) ? readlink("/proc/self/fd/1", name, sizeof name - 1) : -1;
      if (n > 0) {
         name[n] = 0;
         if (save_format_for(name) != SAVE_FRAMES) {
            error = std::string("goes to ") + name + ", whose name asks for ." + name_extension(name) +
                    ", but standard output is written in Quorblet's own format: name the file as OUT instead";
            return false;
         }
      }
      return true;
   }
   where = out;
   if (save_format_for(out) == SAVE_UNWRITABLE) {
      error = "." + name_extension(out) + " files cannot be written: OUT may end in " + WRITTEN_EXTENSIONS +
              ", or have any other name for Quorblet's own format";
      return false;
   }
   if (have_in && stat(out, &out_st) == 0 && same_file(in_st, out_st)) {
      error = std::string("is the input file ") + in + " (by another name or a link): nothing was written";
      return false;
   }
   return true;
}

// Writes all the bytes to standard output; false (errno set) when a write fails.
static bool write_standard_output(const std::vector<unsigned char>& bytes)
{
   for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return false;
      done += (size_t)n;
   }
   return true;
}

static bool convert_any(const char* in, const char* out, std::string& where, std::string& error)
{
   if (!conversion_allowed(in, out, where, error))
      return false;
   sound s;
   where = in;
   if (!read_sound_file(in, s, false)) {
      error = s.error;
      return false;
   }
   if (s.records.empty() && s.samples.empty()) {
      error = "holds no sound";
      return false;
   }
   bool to_standard_output = !strcmp(out, "-");
   // The name is looked at before any work is spent on it.
   errno = 0;
   if (!to_standard_output && safe_save_check(out) != 0) {
      where = out;
      error = errno && errno != EINVAL ? strerror(errno) : "not a regular file";
      return false;
   }

   save_format fmt = to_standard_output ? SAVE_FRAMES : save_format_for(out);
   std::vector<unsigned char> bytes;
   if (fmt == SAVE_WAV || fmt == SAVE_FLAC) {
      if (!sound_samples(s)) {
         error = strerror(ENOMEM);
         return false;
      }
      if (!wav_or_flac_bytes(fmt, s.samples.data(), s.samples.size(), bytes, error)) {
         where = out;
         return false;
      }
   } else if (fmt == SAVE_OGG_SPEEX && !s.has_records) {
      // Other sound is encoded as Save encodes it, to play back its length.
      if (!encode_sound_file(fmt, s.samples.data(), s.samples.size(), bytes, error))
         return false;
   } else {
      if (!sound_records(s)) {
         error = strerror(ENOMEM);
         return false;
      }
      if (fmt == SAVE_OGG_SPEEX)
         ogg_speex_bytes(s.records.data(), s.records.size(), s.length, bytes);
      else
         bytes.swap(s.records);
   }
   bool partial = s.partial;
   std::string stopped = s.error;
   if (s.rejected > 0) {
      // libspeex's own notices of them are not shown: this says it instead.
      if (partial)
         stopped += "; ";
      stopped += std::to_string(s.rejected) + " of its " + std::to_string(s.frames) +
                 " Speex frames are broken: they became silence";
      partial = true;
   }
   s = sound{};  // the sound's memory is given back before the file is made

   if (to_standard_output) {
      if (!write_standard_output(bytes)) {
         where = STANDARD_OUTPUT;
         error = strerror(errno);
         return false;
      }
   } else {
      SAFE_SAVE_RESULT saved = safe_save(out, bytes.data(), bytes.size());
      if (saved != SAFE_SAVE_DONE) {
         where = out;
         error = strerror(errno);
         if (saved == SAFE_SAVE_DAMAGED)
            error += ": writing failed part way, its old contents may be gone";
         return false;
      }
   }
   if (partial) {
      error = stopped;
      return false;
   }
   return true;
}

bool convert_sound_file(const char* in, const char* out, std::string& where, std::string& error)
{
   try {
      return convert_any(in, out, where, error);
   } catch (const std::bad_alloc&) {
      error = strerror(ENOMEM);
      return false;
   }
}
