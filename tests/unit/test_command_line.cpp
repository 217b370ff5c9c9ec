// The program's command line and the window's scale: what is read from
// argv, and the factor chosen from the screen's size and its resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/command_line.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "platform/x11_window.h"
#include "sound/tell.h"

namespace {

// Checks plain functions by feeding them fixed inputs and comparing what they return or write. The
// command line rows run through one loop, which puts the program's name in front of each row's
// arguments and compares the options only when the parse is expected to succeed. The scale tests
// follow a window's factor from the resource text or the typed value, through the choice made for
// a screen, to the enlarged pixels. The last test covers the line naming the files that were given
// but not opened.
struct parse_case {
   std::vector<const char*> args;
   bool ok;
   int scale;
   std::vector<std::string> files;
   const char* error;  // a part of the message when not ok
};

TEST(CommandLine, Table)
{
   // A scale of 0 in a good row means that none was given, since only 1 to 8 are taken. After "--"
   // even "--scale" is a file name, and so is a lone "-".
   const parse_case cases[] = {
      {{}, true, 0, {}, ""},
      {{"memo.wav"}, true, 0, {"memo.wav"}, ""},
      {{"a.wav", "b.flac"}, true, 0, {"a.wav", "b.flac"}, ""},
      {{"--scale", "2", "a.wav"}, true, 2, {"a.wav"}, ""},
      {{"--scale=3"}, true, 3, {}, ""},
      {{"--", "--scale"}, true, 0, {"--scale"}, ""},
      {{"-"}, true, 0, {"-"}, ""},
      {{"--scale"}, false, 0, {}, "--scale needs a value"},
      {{"--scale", "1"}, true, 1, {}, ""},
      {{"--scale", "8"}, true, 8, {}, ""},   // the largest taken
      {{"--scale", "0"}, false, 0, {}, "from 1 to 8"},
      {{"--scale", "9"}, false, 0, {}, "from 1 to 8"},
      {{"--scale", "2x"}, false, 0, {}, "not '2x'"},
      {{"--scalex"}, false, 0, {}, "unknown option '--scalex'"},
      {{"-x", "a.wav"}, false, 0, {}, "unknown option '-x'"},
   };
   for (const parse_case& c : cases) {
      // No null pointer closes this argv, so the parser has to stop at argc: for a lone "--scale",
      // argc is 2 and argv[2] lies past the vector's end.
      std::vector<char*> argv{(char*)"quorblet"};
      for (const char* a : c.args)
         argv.push_back((char*)a);
      // Fresh for each row, so that a scale or file left by one row cannot make the next one pass.
      start_options o;
      std::string error;
      SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
      EXPECT_EQ(parse_command_line((int)argv.size(), argv.data(), &o, &error), c.ok);
      if (c.ok) {
         EXPECT_EQ(o.scale, c.scale);
         EXPECT_EQ(o.files, c.files);
      } else
         EXPECT_NE(error.find(c.error), std::string::npos) << error;
   }
}

TEST(CommandLine, HelpAndVersion)
{
   // Both flags must come out set, so the first one met does not end the parsing.
   char* argv[] = {(char*)"quorblet", (char*)"--version", (char*)"--help"};
   start_options o;
   std::string error;
   ASSERT_TRUE(parse_command_line(3, argv, &o, &error));
   EXPECT_TRUE(o.help);
   EXPECT_TRUE(o.version);
}

TEST(WindowScale, ChosenFromTheScreen)
{
   // A dpi of 0 stands for none known, and the size alone decides. On 3840x2160, 96 dpi gives 1
   // and 192 gives 2, but 288 still gives 2, the factor the size gives by itself.
   struct {
      int w, h, dpi, scale;
   } cases[] = {
      {800, 600, 0, 1},      {1024, 768, 0, 1},   {1920, 1080, 0, 1},  {2560, 1440, 0, 1},
      {3840, 2160, 0, 2},    {3840, 2160, 96, 1}, {3840, 2160, 192, 2}, {3840, 2160, 288, 2},
      {5120, 2880, 0, 3},    {5120, 2880, 200, 2}, {640, 480, 0, 1},    {7680, 4320, 0, 5},
   };
   for (auto& c : cases)
      EXPECT_EQ(choose_scale(c.w, c.h, c.dpi), c.scale) << c.w << "x" << c.h << " at " << c.dpi;
}

TEST(WindowScale, DpiFromResources)
{
   EXPECT_EQ(xft_dpi_from_resources(NULL), 0);
   EXPECT_EQ(xft_dpi_from_resources(""), 0);
   EXPECT_EQ(xft_dpi_from_resources("Xft.dpi:\t192\n"), 192);
   // The entry is found between others, and 144.5 comes out as 144.
   EXPECT_EQ(xft_dpi_from_resources("Xcursor.size:\t24\nXft.dpi:\t144.5\nXft.hinting:\t1\n"), 144);
   EXPECT_EQ(xft_dpi_from_resources("Xft.dpi:\tlots\n"), 0);
   // The name has to match from the start of its line; a leading "*" makes it another resource.
   EXPECT_EQ(xft_dpi_from_resources("*Xft.dpi:\t192\n"), 0);
   EXPECT_EQ(parse_scale("3"), 3);
   // QUORBLET_SCALE takes the same edges as --scale.
   EXPECT_EQ(parse_scale("8"), 8);
   // 0 can report a refusal because it is never a valid scale.
   EXPECT_EQ(parse_scale("9"), 0);
   EXPECT_EQ(parse_scale(""), 0);
   EXPECT_EQ(parse_scale("-1"), 0);
}

// Every pixel of a small picture with padded rows becomes a block of its
// own colour, for each pixel size; the padding of the rows written is left
// as it was.
TEST(WindowScale, EachPixelBecomesABlock)
{
   const int w = 3, h = 2, from_pitch = 16;
   for (int bpp = 1; bpp <= 4; bpp++)
      for (int s = 2; s <= 3; s++) {
         // The widest source row is 3 * 4 = 12 bytes of 16, so each has padding. Pixel bytes run
         // from 1 to 28, so neither filler, 0xEE or 0x55, can pass for one.
         std::vector<unsigned char> from(from_pitch * h, 0xEE);
         for (int y = 0; y < h; y++)
            for (int x = 0; x < w * bpp; x++)
               from[y * from_pitch + x] = (unsigned char)(16 * y + x + 1);
         // Five spare bytes make a pitch that need not be a multiple of the pixel size: 3 * 3 * 4
         // + 5 = 41.
         const size_t to_pitch = w * s * bpp + 5;
         std::vector<unsigned char> to(to_pitch * h * s, 0x55);
         ASSERT_EQ(enlarge_area(from.data(), from_pitch, bpp, w, h, s, to.data(), to_pitch), 0);
         for (int y = 0; y < h * s; y++) {
            // The integer division comes first and finds the source pixel: at scale 3, x = 5 reads
            // pixel 1.
            for (int x = 0; x < w * s; x++)
               for (int b = 0; b < bpp; b++)
                  ASSERT_EQ(to[y * to_pitch + x * bpp + b], from[y / s * from_pitch + x / s * bpp + b])
                     << bpp << " bytes a pixel at scale " << s << ", pixel " << x << "," << y;
            for (size_t b = w * s * bpp; b < to_pitch; b++)
               ASSERT_EQ(to[y * to_pitch + b], 0x55) << "the padding of row " << y;
         }
      }
   // Five bytes a pixel is refused with -1 before anything is written.
   std::vector<unsigned char> from(64, 1), to(64, 0);
   EXPECT_EQ(enlarge_area(from.data(), 8, 5, 1, 1, 2, to.data(), 16), -1);
   EXPECT_EQ(to, std::vector<unsigned char>(64, 0));
}

TEST(StartFiles, NamesOfTheFilesNotOpened)
{
   // The first name is the file that was opened, so it is left out, and one name alone gives an
   // empty line.
   EXPECT_EQ(files_not_opened({"a.wav"}, 60), "");
   EXPECT_EQ(files_not_opened({"a.wav", "b.wav", "c.flac"}, 60), "b.wav, c.flac");
   std::vector<std::string> many{"first.wav"};
   for (int i = 0; i < 20; i++)
      many.push_back("take" + std::to_string(i) + ".wav");
   // The room of 40 limits the names, not the count after them: three names take 31 characters, a
   // fourth would make 42, and " and 17 more" brings the line to 43.
   std::string line = files_not_opened(many, 40);
   EXPECT_EQ(line, "take0.wav, take1.wav, take2.wav and 17 more");
   // A first name too long for the room is named all the same, shortened
   // in its middle, with the count of the others after it.
   const std::string long_name = "/music/" + std::string(200, 'n') + ".wav";
   EXPECT_EQ(files_not_opened({"a.wav", long_name}, 60), shorten_text(long_name, 60));
   EXPECT_EQ(files_not_opened({"a.wav", long_name, "c.wav", "d.wav"}, 60),
             shorten_text(long_name, 60) + " and 2 more");
}

}  // namespace
