// A plain libspeex loop, independent of the program's sources, that the
// end-to-end tests hold the program's compressed sound files against.
//
//   speex_encode_loop        < samples > file
//   speex_encode_loop -d     < file    > samples
//
// Samples are raw unsigned 16-bit little-endian values, 0x8000 silence, as
// the program keeps them in its buffers.
//
// Encoding: every whole 160 samples become one narrowband frame at quality 8,
// with one encoder state and one bit buffer for the whole stream; each frame
// is written as its length (4 bytes, little-endian, signed) and then the
// bytes that speex_bits_write delivered into a 256-byte array. A trailing
// part of fewer than 160 samples is dropped.
//
// Decoding (-d): one decoder state with the perceptual enhancement on; each
// record with frame bytes gives 160 samples (a record of length 0 holds no
// frame and gives none), each float truncated toward zero, its low 16 bits
// taken and their top bit inverted (NaN or a value beyond 32 bits gives
// 0x8000). A record whose length is negative or above 200 ends the decoding;
// a frame cut short by the end of the input is padded with zero bytes.
//
// Exit status: 0 when all input was used and all output written; 1 for a bad
// command line; 2 when writing the output failed; 3 when the codec could not
// be set up; 4 when decoding stopped at a broken record.
#include <speex/speex.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

enum { FRAME_SAMPLES = 160, ENCODE_BYTES = 256, DECODE_BYTES = 200, QUALITY = 8 };

// Reads up to n bytes; returns the count read (less only at the end of the input).
static size_t read_all(unsigned char* p, size_t n)
{
   size_t done = 0;
   while (done < n) {
      size_t r = fread(p + done, 1, n - done, stdin);
      if (r == 0)
         break;
      done += r;
   }
   return done;
}

// Writes n bytes; returns the count written (less only on a failure).
static size_t write_all(const unsigned char* p, size_t n)
{
   size_t done = 0;
   while (done < n) {
      size_t w = fwrite(p + done, 1, n - done, stdout);
      if (w == 0)
         break;
      done += w;
   }
   return done;
}

static unsigned short float_to_sample(float value)
{
   if (std::isnan(value) || value >= 2147483648.0f || value < -2147483648.0f)
      return 0x8000;
   int32_t t = (int32_t)value;  // toward zero
   return (unsigned short)(((uint32_t)t & 0xFFFFu) ^ 0x8000u);
}

// Returns the number of frames written, or -1 when the output failed.
static long encode(void)
{
   void* enc_state = speex_encoder_init(&speex_nb_mode);
   if (!enc_state)
      return -3;
   int tmp = QUALITY;
   speex_encoder_ctl(enc_state, SPEEX_SET_QUALITY, &tmp);
   SpeexBits bits;
   speex_bits_init(&bits);

   unsigned char raw[FRAME_SAMPLES * 2];
   float input[FRAME_SAMPLES];
   char data[ENCODE_BYTES];
   long frames = 0;
   while (read_all(raw, sizeof raw) == sizeof raw) {
      for (int i = 0; i < FRAME_SAMPLES; i++) {
         unsigned int u = (unsigned int)raw[2 * i] | ((unsigned int)raw[2 * i + 1] << 8);
         input[i] = (float)((int)u - 32768);
      }
      speex_bits_reset(&bits);
      speex_encode(enc_state, input, &bits);
      int numbytes = speex_bits_write(&bits, data, ENCODE_BYTES);
      uint32_t n = (uint32_t)numbytes;
      unsigned char length[4] = {(unsigned char)n, (unsigned char)(n >> 8), (unsigned char)(n >> 16),
                                 (unsigned char)(n >> 24)};
      if (write_all(length, 4) != 4
          || write_all((const unsigned char*)data, (size_t)numbytes) != (size_t)numbytes) {
         frames = -1;
         break;
      }
      frames++;
   }
   speex_encoder_destroy(enc_state);
   speex_bits_destroy(&bits);
   return frames;
}

// Returns the number of records decoded, -1 when the output failed, -4 at a
// broken record.
static long decode(void)
{
   void* dec_state = speex_decoder_init(&speex_nb_mode);
   if (!dec_state)
      return -3;
   int tmp = 1;
   speex_decoder_ctl(dec_state, SPEEX_SET_ENH, &tmp);
   SpeexBits bits;
   speex_bits_init(&bits);

   unsigned char length[4];
   char data[DECODE_BYTES];
   float output[FRAME_SAMPLES];
   unsigned char raw[FRAME_SAMPLES * 2];
   long records = 0;
   while (read_all(length, 4) == 4) {
      int32_t numbytes = (int32_t)((uint32_t)length[0] | ((uint32_t)length[1] << 8)
                                   | ((uint32_t)length[2] << 16) | ((uint32_t)length[3] << 24));
      if (numbytes < 0 || numbytes > DECODE_BYTES) {
         records = -4;
         break;
      }
      if (numbytes == 0)
         continue;
      memset(data, 0, sizeof data);
      read_all((unsigned char*)data, (size_t)numbytes);
      speex_bits_read_from(&bits, data, numbytes);
      speex_decode(dec_state, &bits, output);
      for (int i = 0; i < FRAME_SAMPLES; i++) {
         unsigned short s = float_to_sample(output[i]);
         raw[2 * i] = (unsigned char)(s & 0xFF);
         raw[2 * i + 1] = (unsigned char)(s >> 8);
      }
      if (write_all(raw, sizeof raw) != sizeof raw) {
         records = -1;
         break;
      }
      records++;
   }
   speex_decoder_destroy(dec_state);
   speex_bits_destroy(&bits);
   return records;
}

int main(int argc, char** argv)
{
   bool decoding = false;
   if (argc == 2 && !strcmp(argv[1], "-d"))
      decoding = true;
   else if (argc != 1) {
      fprintf(stderr, "usage: speex_encode_loop [-d] < input > output\n");
      return 1;
   }
   long r = decoding ? decode() : encode();
   if (fflush(stdout) != 0)
      r = -1;
   if (r == -1) {
      fprintf(stderr, "speex_encode_loop: writing the output failed\n");
      return 2;
   }
   if (r == -3) {
      fprintf(stderr, "speex_encode_loop: the codec could not be set up\n");
      return 3;
   }
   if (r == -4) {
      fprintf(stderr, "speex_encode_loop: a record of a bad length ends the input\n");
      return 4;
   }
   return 0;
}
