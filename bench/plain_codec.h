// The baselines of the codec's benchmarks: plain libspeex loops that encode
// and decode the program's frames with nothing around them (no file, no
// records kept, no progress), as the program's own loops are measured
// against.
#pragma once

#include <speex/speex.h>

#include <cstring>

#include "sound/sndhelp.h"

// Encodes every whole frame, keeping nothing but the number of bytes.
static inline long long encode_plain(const unsigned short* s, int n)
{
   void* enc = speex_encoder_init(&speex_nb_mode);
   int quality = 8;
   speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
   SpeexBits bits;
   speex_bits_init(&bits);
   long long total = 0;
   for (int pos = 0; pos + 160 <= n; pos += 160) {
      float in[160];
      char data[256];
      for (int i = 0; i < 160; i++)
         in[i] = (float)((int)s[pos + i] - 32768);
      speex_bits_reset(&bits);
      speex_encode(enc, in, &bits);
      total += 4 + speex_bits_write(&bits, data, 256);
   }
   speex_encoder_destroy(enc);
   speex_bits_destroy(&bits);
   return total;
}

// Decodes a file held in memory into out, which has room for every frame.
// Gives the number of samples.
static inline long long decode_plain(const unsigned char* file, size_t size, unsigned short* out)
{
   void* dec = speex_decoder_init(&speex_nb_mode);
   int enh = 1;
   speex_decoder_ctl(dec, SPEEX_SET_ENH, &enh);
   SpeexBits bits;
   speex_bits_init(&bits);
   long long n = 0;
   for (size_t pos = 0; pos + 4 <= size;) {
      int len;
      memcpy(&len, file + pos, 4);  // little-endian, as this machine
      pos += 4;
      if (len < 0 || len > 200 || pos + (size_t)len > size)
         break;
      float f[160];
      speex_bits_read_from(&bits, (char*)file + pos, len);
      speex_decode(dec, &bits, f);
      pos += (size_t)len;
      for (int i = 0; i < 160; i++)
         out[n + i] = codec_to_sample(f[i]);
      n += 160;
   }
   speex_decoder_destroy(dec);
   speex_bits_destroy(&bits);
   return n;
}
