// Ogg Speex: the reader walks the pages with libogg and takes the first
// Speex stream's packets, copied when they are the program's own frames and
// decoded otherwise; the writer lays out the pages itself (libogg seals them).
#include "sound/ogg_speex.h"

#include <ogg/ogg.h>
#include <speex/speex.h>

#include <algorithm>
#include <cstring>

#include "sound/resample.h"
#include "sound/tell.h"

enum {
   SPEEX_MAX_FRAMES_PER_PACKET = 10,
};

static const char VENDOR[] = "Quorblet";

// ---------------------------------------------------------------- Ogg Speex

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

// Hands libogg the file's next piece, counting the bytes fed; false at the
// end of the file or on a read error (what was fed stays fed).
static bool feed_sync(ogg_sync_state& sync, FILE* fp, long long& fed)
{
   char* in = ogg_sync_buffer(&sync, 65536);
   size_t n = in ? fread(in, 1, 65536, fp) : 0;
   if (n == 0)
      return false;
   ogg_sync_wrote(&sync, (long)n);
   fed += (long long)n;
   return true;
}

// walk_ogg_speex for the link of a chain that begins at byte `base` of the
// file, whose first head_size bytes are in head.
static int walk_link(FILE* fp, long long base, const unsigned char* head, size_t head_size, size_t size,
                     ogg_speex& st, std::string& error)
{
   if (head_size < 4 || memcmp(head, "OggS", 4) != 0)
      return 0;
   st.fp = fp;
   st.size = size;
   long long fed = base + (long long)head_size;  // the file's bytes handed to libogg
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
         if (!feed_sync(w.sync, fp, fed))
            break;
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
   if (packetno == 0)
      return 0;
   // Streams that begin after the Speex stream has ended are the next link
   // of a chain (as `cat a.spx b.spx` makes one): where its first page is.
   while (ended) {
      r = ogg_sync_pageout(&w.sync, &page);
      if (r == 0) {
         if (!feed_sync(w.sync, fp, fed))
            break;
      } else if (r > 0 && ogg_page_bos(&page)) {
         st.next_link = fed - (w.sync.fill - w.sync.returned) - page.header_len - page.body_len;
         break;
      }
   }
   return 1;
}

int walk_ogg_speex(FILE* fp, const unsigned char* head, size_t head_size, size_t size, ogg_speex& st,
                   std::string& error)
{
   return walk_link(fp, 0, head, head_size, size, st, error);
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
// Some encoders' positions cannot be taken so, and the packets are trusted
// instead: a first position that is not behind the samples decoded through
// it (GStreamer's, which count the encoder's look-ahead as sound) still has
// the codec's delay before the sound, and such positions run late by the
// encoder's look-ahead, bounded by what the packets hold after the delay;
// a last position at the very end of the packets less the look-ahead
// (ffmpeg's, whatever the sound's length: it counts the padding of the
// last frame) gives way to what they hold after the delay. A speexenc
// stream ends there only when its sound's last samples are the ones still
// in the decoder, which would be silence.
static void ogg_speex_timing(const ogg_speex& st, sound& out)
{
   const SpeexHeader& h = st.header;
   long long frame = FRAME_SAMPLES << h.mode;
   long long decoded = out.frames * frame;
   lookahead la = codec_lookahead(speex_lib_get_mode(h.mode));
   if (st.first_granule < 0) {
      out.skip = 0;
      out.length = decoded;
      return;
   }
   long long through = st.first_packets * h.frames_per_packet * frame;
   long long last = st.granule, ahead = la.encoder;
   if (through > st.first_granule) {
      ahead = std::min<long long>(through - st.first_granule, la.encoder);
      out.skip = std::min(ahead + la.decoder, decoded);
      if (last >= decoded - ahead)
         last = decoded - out.skip;
   } else {
      out.skip = std::min<long long>(la.encoder + la.decoder, decoded);
      last = std::min(last - la.encoder, decoded - out.skip);
   }
   out.length = std::clamp(last, 0LL, decoded - ahead);
}

// What --info tells of one link, its delay to skip and length to keep,
// and whether it carries the program's own frames.
static void describe_ogg_speex(const ogg_speex& st, sound& out)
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
   out.has_records = carries_records(st);
}

void read_ogg_speex(ogg_speex& st, sound& out, bool info_only)
{
   describe_ogg_speex(st, out);
   const SpeexHeader& h = st.header;
   double frames_seconds = (double)(out.frames * (FRAME_SAMPLES << h.mode)) / h.rate;
   double bits = (double)(st.packets.size() - 4 * st.count) * 8.0;
   out.bit_rate = frames_seconds > 0 ? bits / frames_seconds : 0;
   if (st.next_link < 0) {
      if (info_only)
         return;
      if (out.has_records)
         out.records.swap(st.packets);  // the packets are the records already
      else
         decode_ogg_speex(st, out);
      return;
   }

   // A chain: every link in turn, each decoded with its own delay and
   // length, one after another at 11025 Hz.
   out.has_records = false;
   out.frames = 0;
   out.seconds = 0;
   frames_seconds = 0;
   bits = 0;
   ogg_speex next;
   ogg_speex* link = &st;
   for (int number = 1;; number++) {
      sound part;
      describe_ogg_speex(*link, part);
      const SpeexHeader& lh = link->header;
      out.frames += part.frames;
      out.seconds += part.seconds;
      frames_seconds += (double)(part.frames * (FRAME_SAMPLES << lh.mode)) / lh.rate;
      bits += (double)(link->packets.size() - 4 * link->count) * 8.0;
      if (!info_only && out.error.empty()) {
         out.skip = part.skip;
         out.length = part.length;
         decode_ogg_speex(*link, out);
      }
      st.ended = link->ended;
      if (link->next_link < 0 || !link->ended || !out.error.empty() || tell_cancelled())
         break;
      long long at = link->next_link;
      FILE* fp = link->fp;
      size_t size = link->size;
      next = ogg_speex{};
      unsigned char head[4];
      std::string error;
      size_t n = fseeko(fp, at, SEEK_SET) == 0 ? fread(head, 1, sizeof head, fp) : 0;
      if (walk_link(fp, at, head, n, size, next, error) <= 0) {
         out.error = "stream " + std::to_string(number + 1) + " of the chained Ogg file is " +
                     (error.empty() ? "no Speex stream" : error) + ": only the streams before it were read";
         out.partial = true;
         break;
      }
      link = &next;
      out.format = "Ogg Speex, streams one after another";
   }
   out.skip = 0;
   out.length = 0;
   out.bit_rate = frames_seconds > 0 ? bits / frames_seconds : 0;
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
