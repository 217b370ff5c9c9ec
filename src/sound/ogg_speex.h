// Ogg Speex, with libogg and libspeex: a file's Speex stream read (its
// packets, and from its granule positions the delay to skip and the length
// to keep; every link of a chain in turn), and the program's frames written
// as such a stream.
#pragma once

#include <speex/speex_header.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "sound/sound_read.h"
#include "sound/sndhelp.h"

// The longest frame the program's reader takes: a record longer than this
// is broken.
enum {
   RECORD_DATA_LIMIT = READ_DATA_SIZE,
};

// The first Speex stream of a file, as walk_ogg_speex gathers it.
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
   // Where the next link of a chain begins (streams that begin after this
   // one has ended), -1 when none does; and the file it is read from.
   long long next_link = -1;
   FILE* fp = nullptr;
   size_t size = 0;
};

// Gives 0 when the bytes are no Ogg stream that begins a Speex stream; 1
// with the header and every audio packet of the first Speex stream among
// the streams that begin the file (a skeleton or any other stream beside it
// is passed over; the stream's end, or the end of the bytes, ends it); -1
// with `error` when its Speex header is one this reader cannot decode.
// libogg finds the pages and checks them; their packets are taken from the
// pages' segment tables here (a packet cut by a missing page is dropped).
// When streams begin again after the Speex stream's end (a chain, as
// `cat a.spx b.spx` makes), st.next_link is where, and st.fp the file that
// read_ogg_speex reads them from. head holds the file's first head_size bytes, already read from fp; the
// rest is read from where fp stands. size is the file's size in bytes.
int walk_ogg_speex(FILE* fp, const unsigned char* head, size_t head_size, size_t size, ogg_speex& st,
                   std::string& error);

// Fills in `out` for the stream that walk_ogg_speex gathered in st: its
// kind (KIND_OGG_SPEEX), what --info tells, the delay to skip and the
// length to keep, and has_records when it carries the program's own frames.
// Unless info_only, the sound as well: those frames moved out of st.packets
// into out.records as they are; or else every frame decoded and brought to
// 11025 Hz in out.samples, reporting the progress (when the user cancels,
// the decoding ends there), with out.error set when the decoder cannot be
// had or resampling fails, and out.partial as well when a broken packet
// ended it. A chain is read link after link from st.fp, each decoded with
// its own delay and length and all of them in order in out.samples (never
// as records); a link that is no Speex stream, or a broken one, ends it
// with out.error and out.partial, what came before kept; st.ended then
// tells of the last link read. Never shows anything.
void read_ogg_speex(ogg_speex& st, sound& out, bool info_only);

// The bytes of an Ogg Speex file holding the frame records of `size`
// bytes at `records` (whole records, as read_sound_file or the program's
// writer gives them), each frame's bytes one packet: a Speex header packet
// (narrowband, 11025 Hz, mono, one frame a packet, not VBR), a comment
// packet naming the program, then the frames, the last page marking the
// stream's end. The granule positions count samples of the sound the
// frames were encoded from, as speexenc counts them: the first page's
// allow for the encoder's look-ahead, so that speexdec drops the codec's
// delay, and the last is `length` (at most what the frames hold after that
// delay), so that it plays exactly that many samples. The first frame has
// a page of its own and the last two share one. The same records and
// length always give the same bytes. Never fails.
void ogg_speex_bytes(const unsigned char* records, size_t size, long long length, std::vector<unsigned char>& out);

// How many frames the Ogg Speex writer encodes for n Samples: enough that
// the decoder, after the codec's delay, gives back all n (the last frame
// padded with silence); none for none.
long long ogg_speex_frames(size_t n);
