// Sound files of other formats, and the program's frame records in memory.
//
// A read ends in one of two forms: the program's own frame records (its
// format, or Ogg Speex that carries such frames one a packet, which are
// copied, never decoded and encoded again), or Samples at 11025 Hz (anything
// else, mixed to mono and resampled with libsoxr at high quality).
#include "sound/soundfile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/version.h"
#include "sound/marker_files.h"
#include "sound/ogg_speex.h"
#include "sound/sndfile_formats.h"
#include "sound/sndhelp.h"
#include "sound/tell.h"

// ---------------------------------------------------------------- small pieces

bool starts_as_frames(const unsigned char* head, size_t n)
{
   if (n == 0)
      return true;
   if (n < 4)
      return false;
   int length = (int)get_le32(head);
   return length >= 0 && length <= RECORD_DATA_LIMIT;
}

const char WRITTEN_EXTENSIONS[] = ".wav, .flac, .spx, .ogg, .oga, .opus, .mp3";
const char OWN_FORMAT_NAMES[] = ".qbt or no extension";

std::string name_extension(const char* filename)
{
   const char* slash = strrchr(filename, '/');
   const char* base = slash ? slash + 1 : filename;
   const char* dot = strrchr(base, '.');
   if (dot == base)
      dot = nullptr;  // a hidden file's name, not an extension
   std::string ext;
   for (const char* p = dot ? dot + 1 : ""; *p; p++)
      ext += (char)(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
   return ext;
}

save_format save_format_for(const char* filename, bool vorbis)
{
   std::string ext = name_extension(filename);
   if (ext == "wav")
      return SAVE_WAV;
   if (ext == "flac")
      return SAVE_FLAC;
   if (ext == "opus")
      return SAVE_OPUS;
   if (ext == "mp3")
      return SAVE_MP3;
   if (vorbis && (ext == "ogg" || ext == "oga"))
      return SAVE_VORBIS;
   if (ext == "spx" || ext == "ogg" || ext == "oga")
      return SAVE_OGG_SPEEX;
   // Any other extension would give a file of the program's own format
   // under a name that promises another (.mp4, .wave, .raw): refused.
   if (ext == "qbt" || ext.empty())
      return SAVE_FRAMES;
   return SAVE_UNWRITABLE;
}

sound_tags default_tags(const char* filename)
{
   sound_tags t;
   const char* slash = strrchr(filename, '/');
   t.title = slash ? slash + 1 : filename;
   std::string ext = name_extension(filename);
   if (!ext.empty())
      t.title.erase(t.title.size() - ext.size() - 1);
   char day[16] = "";
   time_t now = time(nullptr);
   struct tm local;
   if (localtime_r(&now, &local))
      strftime(day, sizeof day, "%Y-%m-%d", &local);
   t.date = day;
   t.encoder = std::string("Quorblet ") + QUORBLET_VERSION;
   return t;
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

// ---------------------------------------------------------------- the program's records

// Walks the frame records of the program's format in fp, from its first
// byte, streaming: counts them and their frame bytes, and (unless
// info_only) keeps in out.records the records the program's reader takes,
// a record cut short by the end of the file padded with zeros, as that
// reader decodes it. A record of length 0 holds no frame and is neither
// counted nor kept: a file of nothing else holds no sound and takes no
// memory, however long. A record longer than the reader takes, or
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
   long long frame_bytes = 0, pos = 0, report = 0;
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
         record += skip_empty_records(fp, EMPTY_RUN_PIECE, &pos);
         continue;
      }
      if (out.frames >= most) {
         out.error = too_long;
         out.partial = true;
         break;
      }
      if (!info_only) {
         if (out.records.empty())
            out.records.reserve((size_t)std::min(file_size - at + READ_DATA_SIZE, 64LL << 20));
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

// ---------------------------------------------------------------- reading

// libsndfile decodes Opus at one of the codec's own rates (8000 to 48000
// Hz) and gives that one; the stream's header records the rate of the
// sound it was made from (the input sample rate), which is the file's rate
// as its maker had it. Sets out.rate to that where the header records one
// (not 0); leaves it otherwise, and when the file cannot be opened again.
static void recorded_opus_rate(const char* path, sound& out)
{
   SF_INFO info{};
   SNDFILE* f = sf_open(path, SFM_READ, &info);
   if (!f)
      return;
   int rate = 0;
   if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS &&
       sf_command(f, SFC_GET_ORIGINAL_SAMPLERATE, &rate, sizeof rate) == SF_TRUE && rate > 0)
      out.rate = rate;
   sf_close(f);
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
   if (starts_as_frames(head, head_size)) {
      if (fseeko(fp.get(), 0, SEEK_SET) != 0 || !read_records(fp.get(), (long long)size, out, info_only)) {
         out.error = strerror(EIO);
         return false;
      }
   } else if ((r = walk_ogg_speex(fp.get(), head, head_size, size, st, out.error)) > 0) {
      read_ogg_speex(st, out, info_only);
      if (!st.ended && out.error.empty()) {
         out.error = "its Ogg stream stops before its last page (cut short or broken): only the part before was read";
         out.partial = true;
      }
   } else if (r < 0)
      return false;
   else {
      fp.reset();
      if (!read_sndfile(path, (long long)size, out, info_only)) {
         out.kind = KIND_UNKNOWN;
         out.error = "not a sound file this program reads";
         return false;
      }
      if (out.format.find("Opus") != std::string::npos)
         recorded_opus_rate(path, out);
   }
   if (!out.error.empty() && !out.partial)
      return false;
   // The records' files are small: read once more for their identity.
   if (fp && !info_only && !tell_cancelled())
      identify_file(fileno(fp.get()), out.identity);
   if (out.partial && !info_only && out.records.empty() && out.samples.empty()) {
      out.error += ", and that holds no sound";
      return false;
   }
   return true;
}

bool identify_sound_file(const char* path, file_identity& id)
{
   id = file_identity{};
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0)
      return false;
   bool known = identify_file(fd, id);
   close(fd);
   return known;
}

bool read_sound_file(const char* path, sound& out, bool info_only)
{
   try {
      return read_any(path, out, info_only);
   } catch (const std::bad_alloc&) {
      out.records = std::vector<unsigned char>();
      out.samples = sample_block();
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
   s.samples.erase_front(skip);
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
                       std::vector<unsigned char>& out, std::string& error, const save_options* opts,
                       const std::vector<sound_mark>* marks)
{
   try {
      if (fmt != SAVE_OGG_SPEEX) {
         bool made = sndfile_bytes(fmt, samples, n, opts ? *opts : save_options{}, out, error);
         // A WAV file keeps the markers in its own chunks.
         if (made && fmt == SAVE_WAV && marks)
            wav_add_cues(out, *marks);
         return made;
      }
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
