// WAV, FLAC and the rest through libsndfile: read from a file, written
// through its virtual I/O into memory; what a file's container declares of
// its length (a WAV's or AIFF's chunks, a CAF's data chunk, an Ogg file's
// last page) checked by hand against what is there.
#include "sound/sndfile_formats.h"

#include <ogg/ogg.h>
#include <sndfile.h>

#include <algorithm>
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

bool wav_or_flac_bytes(save_format fmt, const unsigned short* samples, size_t n,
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

// A file seen through libsndfile's virtual I/O with some of its bytes
// replaced.
struct patched_file {
   FILE* fp;
   long long size;
   long long pos = 0;
   long long patch_at;
   const unsigned char* patch;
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
   if (count <= 0 || f->pos >= f->size || fseeko(f->fp, f->pos, SEEK_SET) != 0)
      return 0;
   sf_count_t n = (sf_count_t)fread(ptr, 1, (size_t)std::min<long long>(count, f->size - f->pos), f->fp);
   unsigned char* p = (unsigned char*)ptr;
   for (long long k = 0; k < 8; k++)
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
   if (!fp)
      return false;
   declared_sound declared;
   walk_chunks(fp.get(), file_size, declared);
   walk_caf(fp.get(), file_size, declared);
   walk_ogg_tail(fp.get(), file_size, declared);

   SF_INFO info{};
   SF_VIRTUAL_IO io = {pf_length, pf_seek, pf_read, pf_write, pf_tell};
   patched_file view{fp.get(), file_size, 0, declared.patch_at, declared.patch};
   SNDFILE* f = declared.patch_at >= 0 ? sf_open_virtual(&io, SFM_READ, &info, &view) : sf_open(path, SFM_READ, &info);
   if (!f)
      return false;
   std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(f, sf_close);
   if (info.channels < 1 || info.samplerate < 1) {
      out.kind = KIND_UNKNOWN;
      return false;
   }
   // libsndfile's count of the frames, when it knows one.
   const bool known = info.frames > 0 && info.frames < SF_COUNT_MAX;
   sf_count_t want = known ? info.frames : SF_COUNT_MAX;
   if (declared.frames >= 0 && declared.frames < want)
      want = declared.frames;
   out.kind = KIND_SNDFILE;
   out.format = sndfile_format_name(info.format);
   out.rate = info.samplerate;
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
   if (sink.full && out.error.empty()) {
      out.error = "too long for the sound buffer: only its start was read";
      out.partial = true;
   }
   // A WAV file's cue points; any other file holds none.
   wav_read_cues(fp.get(), file_size, info.samplerate, out.marks);
   return true;
}
