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

void put_u64(unsigned char* p, unsigned long long v)
{
   put_u32(p, (unsigned int)v);
   put_u32(p + 4, (unsigned int)(v >> 32));
}

unsigned long long get_u64(const unsigned char* p)
{
   return get_u32(p) | (unsigned long long)get_u32(p + 4) << 32;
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

// A buffer as the replay builds it: pieces of the file's bytes, in order,
// kept in runs of at most RUN_MAX pieces with the bytes of each run, so that
// finding a place costs the runs and one run's pieces rather than the bytes
// before it. Nothing is copied until the last record is read.
struct piece {
   const char* p;
   size_t n;
};

const size_t RUN_MAX = 128;

struct piece_buffer {
   std::vector<std::vector<piece>> runs;
   std::vector<size_t> run_bytes;
   size_t size = 0;
};

// Where the byte at of b lies: its run, its piece in that run and how far
// into that piece (at most b.size: the end, after the last piece).
struct place {
   size_t run, index, into;
};

place find(const piece_buffer& b, size_t at)
{
   size_t r = 0;
   while (r < b.runs.size() && at >= b.run_bytes[r] && r + 1 < b.runs.size())
      at -= b.run_bytes[r++];
   if (b.runs.empty())
      return {0, 0, 0};
   const std::vector<piece>& run = b.runs[r];
   size_t i = 0;
   while (i < run.size() && at >= run[i].n)
      at -= run[i++].n;
   return {r, i, at};
}

// Splits a run grown past RUN_MAX in two; drops one left empty.
void tidy_run(piece_buffer& b, size_t r)
{
   std::vector<piece>& run = b.runs[r];
   if (run.empty() && b.runs.size() > 1) {
      b.runs.erase(b.runs.begin() + (long)r);
      b.run_bytes.erase(b.run_bytes.begin() + (long)r);
   } else if (run.size() > RUN_MAX) {
      std::vector<piece> upper(run.begin() + (long)(run.size() / 2), run.end());
      run.resize(run.size() / 2);
      size_t moved = 0;
      for (const piece& q : upper)
         moved += q.n;
      b.run_bytes[r] -= moved;
      b.runs.insert(b.runs.begin() + (long)r + 1, std::move(upper));
      b.run_bytes.insert(b.run_bytes.begin() + (long)r + 1, moved);
   }
}

// Takes out the n bytes from at of b (all within it).
void remove_bytes(piece_buffer& b, size_t at, size_t n)
{
   while (n > 0) {
      place w = find(b, at);
      std::vector<piece>& run = b.runs[w.run];
      piece& q = run[w.index];
      size_t cut = std::min(n, q.n - w.into);
      if (w.into == 0 && cut == q.n) {
         run.erase(run.begin() + (long)w.index);
      } else if (w.into == 0) {
         q.p += cut, q.n -= cut;
      } else if (w.into + cut == q.n) {
         q.n = w.into;
      } else {
         piece rest = {q.p + w.into + cut, q.n - w.into - cut};
         q.n = w.into;
         run.insert(run.begin() + (long)w.index + 1, rest);
      }
      b.run_bytes[w.run] -= cut;
      b.size -= cut;
      n -= cut;
      tidy_run(b, w.run);
   }
}

// Puts the n bytes at p in b before its byte at (at most b.size).
void insert_bytes(piece_buffer& b, size_t at, const char* p, size_t n)
{
   if (n == 0)
      return;
   if (b.runs.empty()) {
      b.runs.emplace_back();
      b.run_bytes.push_back(0);
   }
   place w = at == b.size ? place{b.runs.size() - 1, b.runs.back().size(), 0} : find(b, at);
   std::vector<piece>& run = b.runs[w.run];
   if (w.into > 0) {
      // Inside a piece: its end goes after the new bytes.
      piece& q = run[w.index];
      piece rest = {q.p + w.into, q.n - w.into};
      q.n = w.into;
      run.insert(run.begin() + (long)w.index + 1, rest);
      w.index++;
   }
   run.insert(run.begin() + (long)w.index, piece{p, n});
   b.run_bytes[w.run] += n;
   b.size += n;
   tidy_run(b, w.run);
}

void take_bytes(const piece_buffer& b, std::vector<char>* out)
{
   out->reserve(b.size);
   for (const std::vector<piece>& run : b.runs)
      for (const piece& q : run)
         out->insert(out->end(), q.p, q.p + q.n);
}

// The markers of a record's n bytes at p into *out; false when they do not
// fill the record exactly (*out then unchanged).
bool read_markers(const unsigned char* p, size_t n, std::vector<MARKER>* into)
{
   std::vector<MARKER> got, *out = &got;
   size_t at = 0;
   while (at < n) {
      if (n - at < 8)
         return false;
      unsigned int place = get_u32(p + at), len = get_u32(p + at + 4);
      at += 8;
      if (len > n - at || len >= MARKER_NAME)
         return false;
      MARKER m;
      m.at = place;
      memcpy(m.name, p + at, len);
      m.name[len] = '\0';
      out->push_back(m);
      at += len;
   }
   into->swap(got);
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
   piece_buffer held[2];
   journal_source* source = j->source;   // held[w] follows source[w].bytes
   size_t at = 0;
   while (n - at >= JOURNAL_RECORD_HEAD) {
      const unsigned char* h = (const unsigned char*)p + at;
      unsigned int kind = get_u32(h), which = get_u32(h + 4), off = get_u32(h + 8);
      unsigned int removed = get_u32(h + 12), len = get_u32(h + 16);
      size_t body = n - at - JOURNAL_RECORD_HEAD;
      const char* data = p + at + JOURNAL_RECORD_HEAD;
      if (kind == JOURNAL_CHANGE && which < 2) {
         piece_buffer& b = held[which];
         size_t from = (size_t)source[which].bytes;
         // A change that removes all of the file's bytes from the start drops
         // the file; any other that reaches into them no program wrote.
         bool drops = from > 0 && off == 0 && removed >= from;
         if (drops)
            removed -= (unsigned int)from;
         else if (from > 0 && off < from) {
            j->damaged = true;
            break;
         } else
            off -= (unsigned int)from;
         // Out of the buffer, or splitting a sample: no program wrote it.
         if (off > b.size || removed > b.size - off || ((off | removed | len) & 1)) {
            j->damaged = true;
            break;
         }
         if (len > body) {
            // Torn by the end of the file: a block at the end keeps what came.
            if (removed == 0 && off == b.size && !drops)
               insert_bytes(b, off, data, body & ~(size_t)1);
            break;
         }
         if ((size_t)len + (b.size - removed) + (drops ? 0 : from) > INT_MAX)
            break;
         if (drops)
            source[which] = journal_source{};
         remove_bytes(b, off, removed);
         insert_bytes(b, off, data, len);
         *saved = false;
      } else if (kind == JOURNAL_SOURCE && which < 2) {
         piece_buffer& b = held[which];
         if (len > body)
            break;   // torn
         const unsigned char* u = (const unsigned char*)data;
         unsigned int bytes = len >= JOURNAL_SOURCE_HEAD ? get_u32(u) : 0;
         // It takes the place of all the buffer held, with sound of its own.
         if (len <= JOURNAL_SOURCE_HEAD || off != 0 || removed != b.size + source[which].bytes || bytes == 0 ||
             (bytes & 1) || bytes > INT_MAX) {
            j->damaged = true;
            break;
         }
         remove_bytes(b, 0, b.size);
         journal_source& f = source[which];
         f.bytes = (int)bytes;
         f.identity.known = true;
         f.identity.size = (long long)get_u64(u + 4);
         f.identity.mtime_sec = (long long)get_u64(u + 12);
         f.identity.mtime_nsec = get_u32(u + 20);
         f.identity.hash = get_u64(u + 24);
         f.path.assign(data + JOURNAL_SOURCE_HEAD, data + len);
         *saved = false;
      } else if (kind == JOURNAL_CURSORS && (len == JOURNAL_CURSORS_SIZE || len == JOURNAL_SLIDERS_SIZE) &&
                 len <= body) {
         // The cursors and stretches are held to the buffers when they are
         // put back, and the sliders to their range.
         const unsigned char* u = (const unsigned char*)data;
         CURSORS& c = j->cursors;
         memset(&c, 0, sizeof c);
         for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
            c.pos[k / HISTORY_SLIDERS][k % HISTORY_SLIDERS] = (int)get_u32(u + 4 * k);
         if (len == JOURNAL_CURSORS_SIZE) {
            for (int k = 0; k < HISTORY_BUFFERS * HISTORY_SLIDERS; k++)
               c.sample[k / HISTORY_SLIDERS][k % HISTORY_SLIDERS] = get_u32(u + 24 + 4 * k);
            for (int k = 0; k < HISTORY_BUFFERS * 2; k++)
               c.shown[k / 2][k % 2] = get_u32(u + 48 + 4 * k);
            for (int k = 0; k < HISTORY_BUFFERS; k++)
               c.length[k] = get_u32(u + 64 + 4 * k);
            c.exact = 1;
         }
         j->has_cursors = true;
      } else if (kind == JOURNAL_MARKERS && which < 2 && len <= body) {
         if (!read_markers((const unsigned char*)data, len, &j->marks[which])) {
            j->damaged = true;
            break;
         }
      } else if (kind == JOURNAL_SAVED && len == 0) {
         *saved = true;
      } else {
         break;
      }
      at += JOURNAL_RECORD_HEAD + len;
   }
   for (int w = 0; w < 2; w++)
      take_bytes(held[w], &j->held[w]);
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

void journal_add_source(std::vector<char>& r, int which, int removed, const journal_source& src)
{
   unsigned char h[JOURNAL_SOURCE_HEAD];
   put_u32(h, (unsigned int)src.bytes);
   put_u64(h + 4, (unsigned long long)src.identity.size);
   put_u64(h + 12, (unsigned long long)src.identity.mtime_sec);
   put_u32(h + 20, (unsigned int)src.identity.mtime_nsec);
   put_u64(h + 24, src.identity.hash);
   journal_record_head(r, JOURNAL_SOURCE, which, 0, removed, (int)(JOURNAL_SOURCE_HEAD + src.path.size()));
   r.insert(r.end(), h, h + sizeof h);
   r.insert(r.end(), src.path.begin(), src.path.end());
}

bool journal_pwrite_all(int f, const char* p, size_t n, off_t offset)
{
   while (n > 0) {
      ssize_t w = pwrite(f, p, n, offset);
      if (w < 0 && errno == EINTR)
         continue;
      if (w == 0)
         errno = ENOSPC;   // nothing more goes in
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
   j->source[0] = j->source[1] = journal_source{};
   j->has_cursors = false;
   j->damaged = false;
   *saved = false;
   if (got == sizeof h && size > JOURNAL_HEADER_SIZE) {
      std::vector<char> body((size_t)(size - JOURNAL_HEADER_SIZE));
      body.resize(journal_pread_all(f, body.data(), body.size(), JOURNAL_HEADER_SIZE));
      replay(version, body.data(), body.size(), j, saved);
   }
   return true;
}

void journal_add_markers(std::vector<char>& r, int which, const MARKERS& s)
{
   size_t n = 0;
   for (int i = 0; i < s.count; i++)
      n += 8 + strlen(s.m[i].name);
   journal_record_head(r, JOURNAL_MARKERS, which, 0, 0, (int)n);
   size_t at = r.size();
   r.resize(at + n);
   unsigned char* p = (unsigned char*)r.data() + at;
   for (int i = 0; i < s.count; i++) {
      size_t len = strlen(s.m[i].name);
      put_u32(p, s.m[i].at);
      put_u32(p + 4, (unsigned int)len);
      memcpy(p + 8, s.m[i].name, len);
      p += 8 + len;
   }
}
