// WAV, FLAC and the rest through libsndfile: read from a file, written
// through its virtual I/O into memory; what a file's container declares of
// its length (a WAV's or AIFF's chunks, a CAF's data chunk, an Ogg file's
// last page) checked by hand against what is there.
#include "sound/sndfile_formats.h"

#include <fcntl.h>
#include <ogg/ogg.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sound/marker_files.h"
#include "sound/resample.h"
#include "sound/tell.h"

enum {
   CHUNK_FRAMES = 16384,      // sample frames read from libsndfile at a time
};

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

// The rate Opus is written at. The sound at 11025 Hz holds nothing above
// 5.5 kHz, which Opus's wideband (up to 8 kHz, its rate 16 kHz) carries
// whole, in the speech coder alone; 48 kHz would be three times the
// samples to resample and encode for nothing more.
enum { OPUS_RATE = 16000 };

// libsndfile's compression level (0 best, 1 smallest) for the quality q in
// the format's own measure. libsndfile 1.2.0 maps the level onto Opus's
// bit rates from 256 down to 6 kbit/s, onto MP3's at 11025 Hz from 64 down
// to 8 kbit/s (LAME takes the nearest it has), and onto Vorbis's quality
// from 10 down to 0 (of which Save takes 1 to 10), each in a straight line.
// The lowest quality maps to a level below 1 where the scale starts lower.
static double compression_level(save_format fmt, double q)
{
   double lowest, highest, fallback;
   const char* unit;
   quality_range(fmt, lowest, highest, fallback, &unit);
   if (fmt == SAVE_VORBIS)
      return 1 - q / 10;
   return (highest - q) / (highest - lowest);
}

// Puts the tags into f before the sound; an empty one is left out.
static void set_tags(SNDFILE* f, const sound_tags& t)
{
   const std::pair<int, const std::string*> tags[] = {
      {SF_STR_TITLE, &t.title}, {SF_STR_ARTIST, &t.artist}, {SF_STR_COMMENT, &t.comment},
      {SF_STR_DATE, &t.date},   {SF_STR_SOFTWARE, &t.encoder},
   };
   for (const auto& tag : tags)
      if (!tag.second->empty())
         sf_set_string(f, tag.first, tag.second->c_str());
}

// An ID3v2.4 tag of the tags, in UTF-8: the title (TIT2), the artist
// (TPE1), the date (TDRC), the encoder (TSSE) and the comment (COMM).
// libsndfile hands MP3's tags to LAME, which writes no encoder and of the
// date only its year; this one takes their place in front of the sound.
static std::vector<unsigned char> id3_tag(const sound_tags& t)
{
   std::vector<unsigned char> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
   auto syncsafe = [](unsigned char* p, size_t n) {
      for (int k = 0; k < 4; k++)
         p[k] = (unsigned char)(n >> 7 * (3 - k) & 0x7F);
   };
   auto frame = [&](const char* id, const std::string& prefix, const std::string& text) {
      if (text.empty())
         return;
      std::string body = "\x03" + prefix + text;  // 3: UTF-8
      size_t at = tag.size();
      tag.insert(tag.end(), id, id + 4);
      tag.resize(at + 10);
      syncsafe(&tag[at + 4], body.size());
      tag.insert(tag.end(), body.begin(), body.end());
   };
   frame("TIT2", "", t.title);
   frame("TPE1", "", t.artist);
   frame("TDRC", "", t.date);
   frame("TSSE", "", t.encoder);
   frame("COMM", std::string("eng") + '\0', t.comment);  // no description
   syncsafe(&tag[6], tag.size() - 10);
   return tag;
}

static int sndfile_format(save_format fmt)
{
   switch (fmt) {
   case SAVE_FLAC:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
   case SAVE_OPUS:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
   case SAVE_MP3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
   case SAVE_VORBIS:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
   default:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
   }
}

bool sndfile_bytes(save_format fmt, const unsigned short* samples, size_t n, const save_options& opts,
                   std::vector<unsigned char>& out, std::string& error)
{
   out.clear();
   double lowest, highest, quality;
   const char* unit;
   const bool lossy = quality_range(fmt, lowest, highest, quality, &unit);
   if (lossy && opts.quality != 0) {
      if (!(opts.quality >= lowest && opts.quality <= highest)) {
         char text[160];
         snprintf(text, sizeof text, "a quality of %g: .%s takes %g to %g%s%s", opts.quality,
                  fmt == SAVE_OPUS ? "opus" : fmt == SAVE_MP3 ? "mp3" : "ogg Vorbis", lowest, highest,
                  *unit ? " " : "", unit);
         error = text;
         return false;
      }
      quality = opts.quality;
   }
   SF_INFO info{};
   info.samplerate = fmt == SAVE_OPUS ? OPUS_RATE : SOUND_RATE;
   info.channels = 1;
   info.format = sndfile_format(fmt);
   SF_VIRTUAL_IO io = {mf_length, mf_seek, mf_read, mf_write, mf_tell};
   memory_file m{out};
   SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &m);
   if (!f) {
      error = sf_strerror(nullptr);
      out.clear();
      return false;
   }
   if (fmt != SAVE_MP3)
      set_tags(f, opts.tags);
   bool ok = true;
   if (fmt == SAVE_MP3) {
      // MP3 at the bit rate asked, as LAME's own default is; libsndfile
      // takes the mode but answers false.
      int mode = SF_BITRATE_MODE_CONSTANT;
      sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
   }
   if (lossy) {
      double level = compression_level(fmt, quality);
      ok = sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
   }
   if (ok && fmt == SAVE_OPUS) {
      // The header tells the rate the sound was made at, for --info and for
      // a reader that brings it back.
      int rate = SOUND_RATE;
      ok = sf_command(f, SFC_SET_ORIGINAL_SAMPLERATE, &rate, sizeof rate) == SF_TRUE;
   }
   if (!ok)
      error = sf_strerror(f);
   from_buffer_rate to_opus(OPUS_RATE);
   if (ok && fmt == SAVE_OPUS && !to_opus.error.empty()) {
      error = "resampling failed: " + to_opus.error;
      ok = false;
   }
   short chunk[CHUNK_FRAMES];
   for (size_t pos = 0; ok && pos <= n;) {
      if (pos < n && tell_progress((long long)pos, (long long)n)) {
         ok = false;
         error = "cancelled";
         break;
      }
      size_t k = std::min(n - pos, (size_t)CHUNK_FRAMES);
      if (fmt == SAVE_OPUS) {
         // The last round (k 0) takes what the resampler still holds.
         to_opus.push(k ? samples + pos : nullptr, k);
         ok = to_opus.error.empty() && sf_write_float(f, to_opus.out.data(), (sf_count_t)to_opus.out.size()) ==
                                          (sf_count_t)to_opus.out.size();
         if (!to_opus.error.empty())
            error = "resampling failed: " + to_opus.error;
      } else if (k > 0) {
         for (size_t i = 0; i < k; i++)
            chunk[i] = (short)(samples[pos + i] ^ 0x8000);
         ok = sf_write_short(f, chunk, (sf_count_t)k) == (sf_count_t)k;
      }
      if (k == 0)
         break;
      pos += k;
   }
   if (!ok && error.empty())
      error = sf_strerror(f);
   if (sf_close(f) != 0 && ok) {
      error = "libsndfile could not finish the file";
      ok = false;
   }
   if (ok && fmt == SAVE_MP3) {
      std::vector<unsigned char> tag = id3_tag(opts.tags);
      if (tag.size() > 10)
         out.insert(out.begin(), tag.begin(), tag.end());
   }
   if (!ok)
      out.clear();
   return ok;
}

bool wav_or_flac_bytes(save_format fmt, const unsigned short* samples, size_t n,
                       std::vector<unsigned char>& out, std::string& error)
{
   return sndfile_bytes(fmt, samples, n, save_options{}, out, error);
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


// ---------------------------------------------------------------- what the container declares

// What a file's own bytes say of its length, beside what libsndfile makes of
// them.
struct declared_sound {
   // The file is cut short by its container's word; `cut` tells how.
   std::string cut;
   // The sound frames to read at most (a block-coded WAV's fact chunk); -1
   // for all that libsndfile gives.
   long long frames = -1;
   // A CAF file's data chunk whose size runs past the end of the file (or
   // is left unknown, which libsndfile refuses) is shown to libsndfile with
   // the size of what is there: the 8 bytes at patch_at become `patch`.
   long long patch_at = -1;
   unsigned char patch[8] = {};
};

static unsigned int get_be32(const unsigned char* p)
{
   return (unsigned int)p[0] << 24 | (unsigned int)p[1] << 16 | (unsigned int)p[2] << 8 | (unsigned int)p[3];
}

static unsigned short get_16(const unsigned char* p, bool big)
{
   return big ? (unsigned short)(p[0] << 8 | p[1]) : (unsigned short)(p[0] | p[1] << 8);
}

// Sizes of sound that writers which cannot seek back (to a pipe) leave in
// the header: sox's (WAV, AIFF), GStreamer's, arecord's, and the "unknown"
// of others.
static bool placeholder_size(unsigned int size)
{
   return size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFF000u || size == 0x7F000000u || size == 0x7FFF0000u ||
          size == 0x80000000u;
}

static std::string cut_text(long long declared, long long present)
{
   return "cut short: it declares " + std::to_string(declared) + " bytes of sound and holds " +
          std::to_string(present) + ": only the part before the cut was read";
}

enum { WAVE_GSM610 = 0x31 };

// A WAV (RIFF or RIFX) or AIFF file, whose chunks are padded to an even
// size. Its sound chunk ("data", "SSND") declaring more bytes than the
// file holds after it is a file cut short only when the header vouches for
// that size: the size is no placeholder, and the form's size (RIFF, FORM)
// reaches at least to the chunk's declared end. Otherwise the sound is of
// unknown length and read to the end of the file, as a file written to a
// pipe must be. A GSM 6.10 WAV's fact chunk declares how many of its frames
// are sound: the rest of the last block is not.
static void walk_chunks(FILE* fp, long long file_size, declared_sound& d)
{
   unsigned char h[12];
   if (fseeko(fp, 0, SEEK_SET) != 0 || fread(h, 1, sizeof h, fp) != sizeof h)
      return;
   bool big, aiff;
   if ((memcmp(h, "RIFF", 4) == 0 || memcmp(h, "RIFX", 4) == 0) && memcmp(h + 8, "WAVE", 4) == 0) {
      big = h[3] == 'X';
      aiff = false;
   } else if (memcmp(h, "FORM", 4) == 0 && (memcmp(h + 8, "AIFF", 4) == 0 || memcmp(h + 8, "AIFC", 4) == 0)) {
      big = aiff = true;
   } else
      return;
   const long long form_end = 8 + (long long)(big ? get_be32(h + 4) : get_le32(h + 4));
   const char* sound_id = aiff ? "SSND" : "data";
   unsigned short tag = 0;
   long long fact = -1;
   long long at = sizeof h;
   unsigned char chunk[8];
   while (fread(chunk, 1, sizeof chunk, fp) == sizeof chunk) {
      unsigned int size = big ? get_be32(chunk + 4) : get_le32(chunk + 4);
      at += sizeof chunk;
      unsigned char body[4];
      bool have_body = size >= 4 && fread(body, 1, sizeof body, fp) == sizeof body;
      if (!aiff && have_body && memcmp(chunk, "fmt ", 4) == 0)
         tag = get_16(body, big);
      if (!aiff && have_body && memcmp(chunk, "fact", 4) == 0)
         fact = big ? get_be32(body) : get_le32(body);
      if (memcmp(chunk, sound_id, 4) == 0) {
         long long present = file_size - at;
         // An SSND chunk's sound follows its offset and block size.
         unsigned int skip = aiff ? 8 : 0, sound_size = size >= skip ? size - skip : 0;
         if (size > present && !placeholder_size(sound_size) && form_end >= at + (long long)size)
            d.cut = cut_text(sound_size, std::max(0LL, present - skip));
         if (tag == WAVE_GSM610 && fact >= 0)
            d.frames = fact;
         return;
      }
      at += (long long)size + (size & 1);
      if (at > file_size || fseeko(fp, at, SEEK_SET) != 0)
         return;
   }
}

// A CAF file: a data chunk larger than what follows it (cut short), or of
// the unknown size -1, is shown to libsndfile as what is there.
static void walk_caf(FILE* fp, long long file_size, declared_sound& d)
{
   unsigned char h[8];
   if (fseeko(fp, 0, SEEK_SET) != 0 || fread(h, 1, sizeof h, fp) != sizeof h || memcmp(h, "caff", 4) != 0)
      return;
   long long at = sizeof h;
   unsigned char chunk[12];
   while (fread(chunk, 1, sizeof chunk, fp) == sizeof chunk) {
      unsigned long long size = (unsigned long long)get_be32(chunk + 4) << 32 | get_be32(chunk + 8);
      at += sizeof chunk;
      long long present = file_size - at;
      if (memcmp(chunk, "data", 4) == 0) {
         bool unknown = size == ~0ULL;
         if (unknown || size > (unsigned long long)present) {
            if (!unknown)
               d.cut = cut_text((long long)size, present);
            d.patch_at = at - 8;
            for (int k = 0; k < 8; k++)
               d.patch[k] = (unsigned char)((unsigned long long)present >> 8 * (7 - k));
         }
         return;
      }
      if (size > (unsigned long long)present)
         return;
      at += (long long)size;
      if (fseeko(fp, at, SEEK_SET) != 0)
         return;
   }
}

enum { OGG_TAIL = 2 * 65536 };  // more than the longest Ogg page

// An Ogg file (Vorbis, Opus, FLAC in Ogg) is whole when its last whole page
// ends a stream; libsndfile reads a file cut short (or whose last page is
// broken) without a word. Only the file's last bytes are looked at.
static void walk_ogg_tail(FILE* fp, long long file_size, declared_sound& d)
{
   unsigned char h[4];
   if (fseeko(fp, 0, SEEK_SET) != 0 || fread(h, 1, sizeof h, fp) != sizeof h || memcmp(h, "OggS", 4) != 0)
      return;
   long long from = std::max(0LL, file_size - OGG_TAIL);
   ogg_sync_state sync;
   ogg_sync_init(&sync);
   char* buf = ogg_sync_buffer(&sync, OGG_TAIL);
   size_t n = buf && fseeko(fp, from, SEEK_SET) == 0 ? fread(buf, 1, OGG_TAIL, fp) : 0;
   ogg_sync_wrote(&sync, (long)n);
   ogg_page page;
   int r;
   bool any = false, ended = false;
   while ((r = ogg_sync_pageout(&sync, &page)) != 0)
      if (r > 0) {
         any = true;
         ended = ogg_page_eos(&page);
      }
   ogg_sync_clear(&sync);
   if (any && !ended)
      d.cut = "its Ogg stream stops before its last page (cut short or broken): only the part before "
              "was read";
}

// ---------------------------------------------------------------- reading

// ---------------------------------------------------------------- the file's identity

// All of pread's n bytes at offset, or fewer at the end of the file; -1 on
// an error.
static long long pread_full(int fd, void* p, size_t n, long long offset)
{
   size_t got = 0;
   while (got < n) {
      ssize_t r = pread(fd, (char*)p + got, n - got, (off_t)(offset + (long long)got));
      if (r < 0 && errno == EINTR)
         continue;
      if (r < 0)
         return -1;
      if (r == 0)
         break;
      got += (size_t)r;
   }
   return (long long)got;
}

// XXH3 over a whole file: the hash is only to tell a file changed since it
// was read from the same one, not to stand against someone who makes a
// file to match, and it runs at memory speed, so that its cost is lost in
// the decoding beside it.
struct file_hash {
   XXH3_state_t* state = XXH3_createState();
   long long hashed = 0;   // the bytes from the start of the file taken in
   file_hash() { XXH3_64bits_reset(state); }
   ~file_hash() { XXH3_freeState(state); }
   file_hash(const file_hash&) = delete;
   file_hash& operator=(const file_hash&) = delete;

   // The n bytes at p, the file's from offset at: taken in as far as they
   // go on from what came before (a read behind or ahead of that adds
   // nothing; finish reads what was left out).
   void take(const void* p, long long at, long long n)
   {
      if (state && at <= hashed && hashed < at + n) {
         XXH3_64bits_update(state, (const char*)p + (hashed - at), (size_t)(at + n - hashed));
         hashed = at + n;
      }
   }

   // Reads the rest of the file fd of size bytes from where take stopped;
   // false when it cannot be read.
   bool finish(int fd, long long size)
   {
      if (!state)
         return false;
      std::vector<char> chunk(1 << 20);
      while (hashed < size) {
         long long n = pread_full(fd, chunk.data(), chunk.size(), hashed);
         if (n <= 0)
            return false;
         take(chunk.data(), hashed, n);
      }
      return true;
   }
};

// The identity of the file open as fd, whose bytes h has taken in (as far
// as it has; the rest is read now); unknown (id.known false) when the file
// cannot be read or was not this size.
static void identify(int fd, const struct stat& st, file_hash& h, file_identity& id)
{
   id = file_identity{};
   if (!h.finish(fd, (long long)st.st_size) || h.hashed != (long long)st.st_size)
      return;
   id.known = true;
   id.size = (long long)st.st_size;
   id.mtime_sec = (long long)st.st_mtim.tv_sec;
   id.mtime_nsec = (long long)st.st_mtim.tv_nsec;
   id.hash = XXH3_64bits_digest(h.state);
}

bool identify_file(int fd, file_identity& id)
{
   struct stat st;
   file_hash h;
   id = file_identity{};
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return false;
   identify(fd, st, h, id);
   return id.known;
}

// ---------------------------------------------------------------- reading

// A file seen through libsndfile's virtual I/O, read with pread, its bytes
// taken into the file's hash as they pass, some of them replaced.
struct patched_file {
   int fd;
   long long size;
   long long pos = 0;
   long long patch_at;
   const unsigned char* patch;
   file_hash* hash;
};

static sf_count_t pf_length(void* user)
{
   return ((patched_file*)user)->size;
}

static sf_count_t pf_seek(sf_count_t offset, int whence, void* user)
{
   patched_file* f = (patched_file*)user;
   sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
   if (base + offset < 0)
      return -1;
   f->pos = base + offset;
   return f->pos;
}

static sf_count_t pf_read(void* ptr, sf_count_t count, void* user)
{
   patched_file* f = (patched_file*)user;
   if (count <= 0 || f->pos >= f->size)
      return 0;
   long long n = pread_full(f->fd, ptr, (size_t)std::min<long long>(count, f->size - f->pos), f->pos);
   if (n <= 0)
      return 0;
   f->hash->take(ptr, f->pos, n);
   unsigned char* p = (unsigned char*)ptr;
   for (long long k = 0; k < 8 && f->patch_at >= 0; k++)
      if (f->patch_at + k >= f->pos && f->patch_at + k < f->pos + n)
         p[f->patch_at + k - f->pos] = f->patch[k];
   f->pos += n;
   return n;
}

static sf_count_t pf_write(const void*, sf_count_t, void*)
{
   return 0;
}

static sf_count_t pf_tell(void* user)
{
   return ((patched_file*)user)->pos;
}

bool read_sndfile(const char* path, long long file_size, sound& out, bool info_only)
{
   std::unique_ptr<FILE, int (*)(FILE*)> fp(fopen(path, "rb"), fclose);
   struct stat st;
   if (!fp || fstat(fileno(fp.get()), &st) != 0)
      return false;
   declared_sound declared;
   walk_chunks(fp.get(), file_size, declared);
   walk_caf(fp.get(), file_size, declared);
   walk_ogg_tail(fp.get(), file_size, declared);

   // libsndfile reads through the view, so that the file's bytes are
   // hashed as they are decoded rather than read a second time; a file it
   // takes only by its name (a headerless kind told by its extension) is
   // opened by name and hashed afterwards.
   SF_INFO info{};
   SF_VIRTUAL_IO io = {pf_length, pf_seek, pf_read, pf_write, pf_tell};
   file_hash hash;
   patched_file view{fileno(fp.get()), file_size, 0, declared.patch_at, declared.patch, &hash};
   SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &view);
   if (!f && declared.patch_at < 0) {
      info = SF_INFO{};
      f = sf_open(path, SFM_READ, &info);
   }
   if (!f)
      return false;
   std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(f, sf_close);
   if (info.channels < 1 || info.samplerate < 1) {
      out.kind = KIND_UNKNOWN;
      return false;
   }
   // Opus's granule positions count at 48 kHz: decoded at that rate its
   // length (pre-skip and end trimming honoured by libsndfile) is exact,
   // and so is the length it is brought to at 11025 Hz (below).
   const bool opus = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
   const int told_rate = info.samplerate;  // what --info tells of it, as before
   int opus_rate = 48000;
   if (opus && sf_command(f, SFC_SET_ORIGINAL_SAMPLERATE, &opus_rate, sizeof opus_rate) == SF_TRUE)
      sf_command(f, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
   const std::pair<int, std::string*> tags[] = {
      {SF_STR_TITLE, &out.tags.title}, {SF_STR_ARTIST, &out.tags.artist}, {SF_STR_COMMENT, &out.tags.comment},
      {SF_STR_DATE, &out.tags.date},   {SF_STR_SOFTWARE, &out.tags.encoder},
   };
   for (const auto& tag : tags)
      if (const char* text = sf_get_string(f, tag.first))
         *tag.second = text;
   // libsndfile's count of the frames, when it knows one.
   const bool known = info.frames > 0 && info.frames < SF_COUNT_MAX;
   sf_count_t want = known ? info.frames : SF_COUNT_MAX;
   if (declared.frames >= 0 && declared.frames < want)
      want = declared.frames;
   out.kind = KIND_SNDFILE;
   out.format = sndfile_format_name(info.format);
   out.rate = told_rate;
   out.channels = info.channels;
   out.seconds = known ? (double)want / info.samplerate : 0;
   if (!declared.cut.empty()) {
      out.error = declared.cut;
      out.partial = true;
   }
   if (info_only)
      return true;
   if (info.samplerate < MIN_RATE || info.samplerate > MAX_RATE) {
      out.error = "a sample rate of " + std::to_string(info.samplerate) + " Hz: this program takes " +
                  std::to_string(MIN_RATE) + " to " + std::to_string(MAX_RATE) + " Hz";
      out.partial = false;
      return true;
   }

   sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
   // What the sound becomes at 11025 Hz, at most what a buffer takes, is
   // known before any memory is taken for it; a length that the file's size
   // cannot hold (a header that claims more) is not believed.
   double resampled = (double)want * SOUND_RATE / info.samplerate;
   if (known && want <= file_size)
      out.samples.reserve((size_t)std::min((double)SAMPLE_LIMIT, resampled + 64));
   to_buffer_rate sink(out.samples, info.samplerate);
   std::vector<float> in((size_t)CHUNK_FRAMES * info.channels), mono(CHUNK_FRAMES);
   sf_count_t got;
   sf_count_t done = 0;
   bool cancelled = false;
   // libsndfile tells of a fault (a FLAC cut short) on the read that still
   // gave samples, and forgets it at the next.
   std::string fault;
   while (fault.empty() && !sink.full && sink.error.empty() && done < want &&
          !(cancelled = tell_progress(done, known ? want : 1)) &&
          (got = sf_readf_float(f, in.data(), std::min<sf_count_t>(CHUNK_FRAMES, want - done))) > 0) {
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
   if (!sink.error.empty()) {
      out.error = "resampling failed: " + sink.error;
      out.partial = false;
   } else if (!fault.empty()) {
      out.error = fault + ": only the part before it was read";
      out.partial = true;
   } else if (out.error.empty() && known && done < want && !cancelled && !sink.full) {
      // A header that counts the frames (FLAC's, an MP3's, AIFF's) and a
      // file that ends before them.
      out.error = "cut short: it holds " + std::to_string(done) + " of the " + std::to_string(want) +
                  " frames it declares: only those were read";
      out.partial = true;
   }
   if (opus && out.error.empty() && !cancelled && !sink.full && info.samplerate != SOUND_RATE) {
      // The resampler's own rounding of the end set right: the sound as
      // long as the one the file was made from (what Save wrote, exactly).
      size_t whole = (size_t)llround((double)done * SOUND_RATE / info.samplerate);
      out.samples.resize(std::min(whole, (size_t)SAMPLE_LIMIT), 0x8000);
   }
   if (sink.full && out.error.empty()) {
      out.error = "too long for the sound buffer: only its start was read";
      out.partial = true;
   }
   if (!cancelled)
      identify(fileno(fp.get()), st, hash, out.identity);
   // A WAV file's cue points; any other file holds none.
   wav_read_cues(fp.get(), file_size, info.samplerate, out.marks);
   return true;
}
