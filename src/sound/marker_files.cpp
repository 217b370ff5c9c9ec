// Markers in and beside sound files (see marker_files.h): the WAV chunks
// read and written in the way of the RIFF walkers, every count checked
// against what is there, and the label file's lines.
#include "sound/marker_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// A cue chunk of more points than this is not believed.
const unsigned int MAX_CUES = 1u << 20;
// The text is read into memory whole, so this bounds what one file can take: 16777216 bytes.
const long long MAX_LABELS_FILE = 16LL << 20;

void put_tag(std::vector<unsigned char>& v, const char* tag)
{
   for (int k = 0; k < 4; k++)
      v.push_back((unsigned char)tag[k]);
}

// Least significant byte first whatever the machine's own order, as RIFF wants it; p must have
// four bytes to write to.
void set_le32(unsigned char* p, unsigned int u)
{
   p[0] = (unsigned char)u;
   p[1] = (unsigned char)(u >> 8);
   p[2] = (unsigned char)(u >> 16);
   p[3] = (unsigned char)(u >> 24);
}

bool read_exact(FILE* fp, void* p, size_t n)
{
   return fread(p, 1, n, fp) == n;
}

// Compares places and never names, so under stable_sort markers at one place keep the order they
// came in.
bool by_place(const sound_mark& a, const sound_mark& b)
{
   return a.at < b.at;
}

}  // namespace

// Both chunks are built in a buffer of their own and wav is touched only by the last steps, so
// every return of 0 leaves it as it was.
size_t wav_add_cues(std::vector<unsigned char>& wav, const std::vector<sound_mark>& marks)
{
   // An odd size is refused because chunks begin at even offsets and the new ones go straight
   // behind the last byte.
   if (marks.empty() || wav.size() < 12 || (wav.size() & 1) || memcmp(wav.data(), "RIFF", 4) != 0 ||
       memcmp(wav.data() + 8, "WAVE", 4) != 0 || get_le32(wav.data() + 4) != wav.size() - 8 ||
       marks.size() > MAX_CUES)
      return 0;
   size_t names = 0;
   // The most a labl entry takes: 12 bytes of tag, size and id, the name, its closing zero and
   // perhaps a pad byte.
   for (const sound_mark& m : marks)
      names += 12 + m.name.size() + 2;
   std::vector<unsigned char> add;
   add.reserve(12 + 24 * marks.size() + 12 + names);
   put_tag(add, "cue ");
   put_le32(add, (unsigned int)(4 + 24 * marks.size()));
   put_le32(add, (unsigned int)marks.size());
   for (size_t i = 0; i < marks.size(); i++) {
      put_le32(add, (unsigned int)i + 1);   // the point's id
      put_le32(add, marks[i].at);           // its place in the play order
      put_tag(add, "data");
      put_le32(add, 0);                     // chunk start and block start: the one data chunk
      put_le32(add, 0);
      put_le32(add, marks[i].at);           // the sample within it
   }
   // The LIST size is known only once the names are laid out, so a zero holds its place and this
   // offset finds it again.
   size_t list_at = add.size();
   put_tag(add, "LIST");
   put_le32(add, 0);
   put_tag(add, "adtl");
   for (size_t i = 0; i < marks.size(); i++) {
      const std::string& name = marks[i].name;
      put_tag(add, "labl");
      // The size counts the id, the name and its zero but not the pad: "ab" gives 7, and the entry
      // takes 8 + 7 + 1 = 16 bytes.
      put_le32(add, (unsigned int)(4 + name.size() + 1));
      put_le32(add, (unsigned int)i + 1);
      add.insert(add.end(), name.begin(), name.end());
      add.push_back(0);
      if (add.size() & 1)
         add.push_back(0);   // a chunk's body is padded to an even length
   }
   set_le32(add.data() + list_at + 4, (unsigned int)(add.size() - list_at - 8));
   // The RIFF size field has 32 bits. A chunk size cut short by the casts above would need more
   // bytes than this admits, so it never reaches wav.
   if (wav.size() - 8 + add.size() > 0xFFFFFFFFu)
      return 0;
   wav.insert(wav.end(), add.begin(), add.end());
   set_le32(wav.data() + 4, (unsigned int)(wav.size() - 8));
   return add.size();
}

size_t wav_read_cues(FILE* fp, long long file_size, int rate, std::vector<sound_mark>& marks)
{
   marks.clear();
   unsigned char h[12];
   if (rate <= 0 || fseeko(fp, 0, SEEK_SET) != 0 || !read_exact(fp, h, sizeof h) || memcmp(h, "RIFF", 4) != 0 ||
       memcmp(h + 8, "WAVE", 4) != 0)
      return 0;
   std::vector<std::pair<unsigned int, unsigned int>> cues;   // id, sample
   std::map<unsigned int, std::string> names;
   long long at = sizeof h;
   unsigned char chunk[8];
   // Seeks to each chunk afresh, so it does not matter how much of the one before was read.
   while (at + 8 <= file_size && fseeko(fp, at, SEEK_SET) == 0 && read_exact(fp, chunk, sizeof chunk)) {
      unsigned int size = get_le32(chunk + 4);
      long long body = at + 8;
      if (body + (long long)size > file_size)
         break;   // a chunk past the end: what it holds is not believed
      if (memcmp(chunk, "cue ", 4) == 0 && size >= 4) {
         std::vector<unsigned char> b(size);
         unsigned int n;
         // The product is made in 64 bits so that it cannot wrap: 2 points need a size of at least
         // 4 + 48 = 52. Of several valid chunks the last one counts.
         if (read_exact(fp, b.data(), size) && (n = get_le32(b.data())) <= MAX_CUES && 4 + 24ULL * n <= size) {
            cues.clear();
            for (unsigned int i = 0; i < n; i++) {
               const unsigned char* p = b.data() + 4 + 24 * i;
               cues.push_back({get_le32(p), get_le32(p + 20)});
            }
         }
      } else if (memcmp(chunk, "LIST", 4) == 0 && size >= 4) {
         std::vector<unsigned char> b(size);
         if (read_exact(fp, b.data(), size) && memcmp(b.data(), "adtl", 4) == 0) {
            for (size_t q = 4; q + 8 <= size;) {
               unsigned int len = get_le32(&b[q + 4]);
               // The loop's condition keeps size - q - 8 from going below zero. An entry that runs
               // past the list ends it, while the names already found stay.
               if (len > size - q - 8)
                  break;
               if (memcmp(&b[q], "labl", 4) == 0 && len >= 4) {
                  const char* text = (const char*)&b[q + 12];
                  // The closing zero may be absent, so the search for it stops at the entry's end.
                  size_t n = strnlen(text, len - 4);
                  names[get_le32(&b[q + 8])] = std::string(text, n);
               }
               q += 8 + len + (len & 1);
            }
         }
      }
      // An odd body has a pad byte that its size leaves out: a chunk at 100 with 7 bytes is
      // followed by one at 100 + 8 + 7 + 1 = 116.
      at = body + size + (size & 1);
   }
   // Names are joined only after the whole walk, so the LIST chunk may stand before or behind the
   // cue chunk.
   for (const auto& [id, sample] : cues) {
      sound_mark m;
      // At 44100 Hz sample 88200 becomes 88200 * 11025 / 44100 = 22050; at the buffers' own rate
      // the place is kept exactly.
      m.at = rate == SOUND_RATE ? sample : (unsigned int)llround((double)sample * SOUND_RATE / rate);
      auto name = names.find(id);
      if (name != names.end())
         m.name = name->second;
      marks.push_back(m);
   }
   std::stable_sort(marks.begin(), marks.end(), by_place);
   return marks.size();
}

std::string labels_path(const char* path)
{
   std::string p = path;
   size_t slash = p.rfind('/');
   size_t dot = p.rfind('.');
   size_t start = slash == std::string::npos ? 0 : slash + 1;
   // A dot in a folder's name ("a.b/take") or at the start of the file's name (".take") begins no
   // extension and stays.
   if (dot != std::string::npos && dot > start)
      p.erase(dot);
   return p + ".labels.txt";
}

std::string labels_text(const std::vector<sound_mark>& marks)
{
   std::string text;
   for (const sound_mark& m : marks) {
      char line[64];
      double s = (double)m.at / SOUND_RATE;
      // Six decimals put a place off by less than a hundredth of a sample, so labels_parse rounds
      // back to the same one. The name is added separately and may be longer than this buffer.
      snprintf(line, sizeof line, "%.6f\t%.6f\t", s, s);
      text += line;
      text += m.name;
      text += '\n';
   }
   return text;
}

size_t labels_parse(const std::string& text, std::vector<sound_mark>& marks)
{
   // Collected apart so that only the new markers are sorted; those already in marks stay in
   // front, untouched.
   std::vector<sound_mark> got;
   size_t pos = 0;
   while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos)
         end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r')
         line.pop_back();
      const char* s = line.c_str();
      char* after;
      errno = 0;
      double start = strtod(s, &after);
      // Written as !(start >= 0) so that NaN fails too. The upper bound keeps the rounded place
      // within 32 bits.
      if (after == s || errno != 0 || !(start >= 0) || start * SOUND_RATE > 4294967295.0)
         continue;
      std::string name;
      size_t tab = line.find('\t');
      if (tab != std::string::npos) {
         // The end is never read. All behind the second tab is the name, further tabs included:
         // "1.5<TAB>1.5<TAB>intro" gives place 16538 (16537.5 rounded up) and "intro".
         size_t second = line.find('\t', tab + 1);
         if (second != std::string::npos)
            name = line.substr(second + 1);
      }
      sound_mark m;
      m.at = (unsigned int)llround(start * SOUND_RATE);
      m.name = name;
      got.push_back(m);
   }
   std::stable_sort(got.begin(), got.end(), by_place);
   marks.insert(marks.end(), got.begin(), got.end());
   return got.size();
}

size_t read_labels_file(const char* path, std::vector<sound_mark>& marks)
{
   marks.clear();
   FILE* fp = fopen(path, "rb");
   if (!fp)
      return 0;
   struct stat st;
   std::string text;
   // The size sets how much is read below, so only a regular file will do.
   bool ok = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_LABELS_FILE;
   if (ok) {
      text.resize((size_t)st.st_size);
      ok = read_exact(fp, text.data(), text.size());
   }
   fclose(fp);
   // A short read gives no markers at all, not those of the part that was read.
   return ok ? labels_parse(text, marks) : 0;
}
