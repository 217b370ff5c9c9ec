// WAV, FLAC and the rest through libsndfile: read from a file, written
// through its virtual I/O into memory, and a WAV's data chunk checked by
// hand against the file's size.
#include "sound/sndfile_formats.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>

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

bool read_sndfile(const char* path, long long file_size, sound& out, bool info_only)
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

static unsigned int get_be32(const unsigned char* p)
{
   return (unsigned int)p[0] << 24 | (unsigned int)p[1] << 16 | (unsigned int)p[2] << 8 | (unsigned int)p[3];
}

bool wav_cut_short(FILE* fp, long long file_size, long long& declared, long long& present)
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
