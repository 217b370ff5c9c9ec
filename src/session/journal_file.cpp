// The journal's file: its header and records written and read back (see
// journal_file.h, which describes the file).
#include "session/journal_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

const char MAGIC[8] = {'Q', 'R', 'B', 'J', 'R', 'N', 'L', '\n'};

void put_u32(unsigned char* p, unsigned int v)
{
   for (int i = 0; i < 4; i++)
      p[i] = (unsigned char)(v >> (8 * i));
}

unsigned int get_u32(const unsigned char* p)
{
   return p[0] | p[1] << 8 | p[2] << 16 | (unsigned int)p[3] << 24;
}

// Whether h is the header of a journal this program can read: its version
// and start. Version 1 differs from 2 in its version field alone.
bool read_header(const unsigned char* h, int* version, long long* start)
{
   unsigned char want[JOURNAL_HEADER_SIZE];
   journal_make_header(want, 0);
   *version = (int)get_u32(h + 8);
   if (memcmp(h, want, 8) != 0 || (*version != 1 && *version != JOURNAL_VERSION) ||
       memcmp(h + 12, want + 12, 12) != 0)
      return false;
   *start = (long long)((unsigned long long)get_u32(h + 24) | (unsigned long long)get_u32(h + 28) << 32);
   return true;
}

// What a journal's bytes after the header give. Version 1: the first
// buffer's whole samples. Version 2: the records replayed (see
// journal_file.h); *saved tells whether the last change was followed by a
// saved record.
void replay(int version, const char* p, size_t n, journal_contents* j, bool* saved)
{
   *saved = false;
   if (version == 1) {
      j->held[0].assign(p, p + (n & ~(size_t)1));
      return;
   }
   size_t at = 0;
   while (n - at >= JOURNAL_RECORD_HEAD) {
      const unsigned char* h = (const unsigned char*)p + at;
      unsigned int kind = get_u32(h), which = get_u32(h + 4), off = get_u32(h + 8);
      unsigned int removed = get_u32(h + 12), len = get_u32(h + 16);
      size_t body = n - at - JOURNAL_RECORD_HEAD;
      const char* data = p + at + JOURNAL_RECORD_HEAD;
      if (kind == JOURNAL_CHANGE && which < 2) {
         std::vector<char>& b = j->held[which];
         if (off > b.size() || removed > b.size() - off)
            return;
         if (len > body) {
            // Torn by the end of the file: a block at the end keeps what came.
            if (removed == 0 && off == b.size())
               b.insert(b.end(), data, data + (body & ~(size_t)1));
            return;
         }
         if ((size_t)len + (b.size() - removed) > INT_MAX)
            return;
         b.erase(b.begin() + off, b.begin() + off + removed);
         b.insert(b.begin() + off, data, data + len);
         *saved = false;
      } else if (kind == JOURNAL_CURSORS && (len == JOURNAL_CURSORS_SIZE || len == JOURNAL_SLIDERS_SIZE) &&
                 len <= body) {
         // The cursors and stretches are held to the buffers when they are
         // put back, and the sliders to their range.
         const unsigned char* u = (const unsigned char*)data;
         CURSORS& c = j->cursors;
         memset(&c, 0, sizeof c);
         for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
            (&c.pos[0][0])[k] = (int)get_u32(u + 4 * k);
         if (len == JOURNAL_CURSORS_SIZE) {
            for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
               (&c.sample[0][0])[k] = get_u32(u + 24 + 4 * k);
            for (int k = 0; k < HISTORY_BUFFERS * 2; k++)
               (&c.shown[0][0])[k] = get_u32(u + 48 + 4 * k);
            for (int k = 0; k < HISTORY_BUFFERS; k++)
               c.length[k] = get_u32(u + 64 + 4 * k);
            c.exact = 1;
         }
         j->has_cursors = true;
      } else if (kind == JOURNAL_SAVED && len == 0) {
         *saved = true;
      } else {
         return;
      }
      at += JOURNAL_RECORD_HEAD + len;
   }
}

}  // namespace

void journal_make_header(unsigned char* h, long long start)
{
   memcpy(h, MAGIC, 8);
   put_u32(h + 8, JOURNAL_VERSION);
   put_u32(h + 12, 11025);
   h[16] = 16, h[17] = 0;
   h[18] = 1, h[19] = 0;
   put_u32(h + 20, 1);
   put_u32(h + 24, (unsigned int)(unsigned long long)start);
   put_u32(h + 28, (unsigned int)((unsigned long long)start >> 32));
}

void journal_record_head(std::vector<char>& r, int kind, int which, int at, int removed, int n)
{
   unsigned char h[JOURNAL_RECORD_HEAD];
   put_u32(h, (unsigned int)kind);
   put_u32(h + 4, (unsigned int)which);
   put_u32(h + 8, (unsigned int)at);
   put_u32(h + 12, (unsigned int)removed);
   put_u32(h + 16, (unsigned int)n);
   r.insert(r.end(), h, h + sizeof h);
}

void journal_add_record(std::vector<char>& r, int kind, int which, int at, int removed, const char* data, int n)
{
   journal_record_head(r, kind, which, at, removed, n);
   if (n > 0)
      r.insert(r.end(), data, data + n);
}

void journal_add_cursors(std::vector<char>& r, const CURSORS& c)
{
   unsigned char data[JOURNAL_CURSORS_SIZE];
   // Sliders alone make the shorter record, which says just that.
   int size = c.exact ? JOURNAL_CURSORS_SIZE : JOURNAL_SLIDERS_SIZE;
   for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++) {
      put_u32(data + 4 * k, (unsigned int)(&c.pos[0][0])[k]);
      put_u32(data + 24 + 4 * k, (&c.sample[0][0])[k]);
   }
   for (int k = 0; k < HISTORY_BUFFERS * 2; k++)
      put_u32(data + 48 + 4 * k, (&c.shown[0][0])[k]);
   for (int k = 0; k < HISTORY_BUFFERS; k++)
      put_u32(data + 64 + 4 * k, c.length[k]);
   journal_add_record(r, JOURNAL_CURSORS, 0, 0, 0, (const char*)data, size);
}

bool journal_pwrite_all(int f, const char* p, size_t n, off_t offset)
{
   while (n > 0) {
      ssize_t w = pwrite(f, p, n, offset);
      if (w < 0 && errno == EINTR)
         continue;
      if (w <= 0)
         return false;
      p += w, n -= (size_t)w, offset += w;
   }
   return true;
}

size_t journal_pread_all(int f, char* p, size_t n, off_t offset)
{
   size_t got = 0;
   while (got < n) {
      ssize_t r = pread(f, p + got, n - got, offset + (off_t)got);
      if (r < 0 && errno == EINTR)
         continue;
      if (r <= 0)
         break;
      got += (size_t)r;
   }
   return got;
}

bool journal_read(int f, long long size, journal_contents* j, bool* saved)
{
   unsigned char h[JOURNAL_HEADER_SIZE], want[JOURNAL_HEADER_SIZE];
   size_t got = journal_pread_all(f, (char*)h, sizeof h, 0);
   journal_make_header(want, 0);
   long long start = 0;
   int version = 0;
   // A torn header is this program's when what there is of it is: the
   // version field may be either that this program reads.
   bool ours = got == sizeof h ? read_header(h, &version, &start)
                               : memcmp(h, want, std::min<size_t>(got, 8)) == 0 &&
                                    (got < 12 || get_u32(h + 8) == 1 || get_u32(h + 8) == JOURNAL_VERSION) &&
                                    (got <= 12 || memcmp(h + 12, want + 12, std::min<size_t>(got, 24) - 12) == 0);
   if (!ours)
      return false;
   j->start = start;
   j->has_cursors = false;
   *saved = false;
   if (got == sizeof h && size > JOURNAL_HEADER_SIZE) {
      std::vector<char> body((size_t)(size - JOURNAL_HEADER_SIZE));
      body.resize(journal_pread_all(f, body.data(), body.size(), JOURNAL_HEADER_SIZE));
      replay(version, body.data(), body.size(), j, saved);
   }
   return true;
}
