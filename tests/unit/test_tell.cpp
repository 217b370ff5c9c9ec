// Texts bound for a box: a user's long text shortened in its middle to what
// a line shows, whole characters kept; and every alert's lines held to that.
#include <gtest/gtest.h>

#include <string>

#include "fake_allegro.h"
#include "screen/nested.h"
#include "sound/tell.h"

namespace {

// Characters of s as shorten_text counts them: bytes that do not continue
// a UTF-8 character.
size_t chars(const std::string& s)
{
   size_t n = 0;
   for (unsigned char c : s)
      n += (c & 0xC0) != 0x80;
   return n;
}

TEST(ShortenText, CutInTheMiddleToWholeCharacters)
{
   const std::string e = "\xc3\xa9";          // é, two bytes
   const std::string euro = "\xe2\x82\xac";   // €, three bytes
   const std::string clef = "\xf0\x9d\x84\x9e";  // 𝄞, four bytes
   std::string e20;
   for (int i = 0; i < 20; i++)
      e20 += e;
   struct text_case {
      const char* what;
      std::string text;
      int max;
      std::string want;
   } cases[] = {
      {"empty", "", 10, ""},
      {"short", "hw:1,0", 10, "hw:1,0"},
      {"exactly the limit", "abcdefghij", 10, "abcdefghij"},
      {"one over: the start one longer than the end", "abcdefghijk", 10, "abcd...ijk"},
      {"long ASCII", std::string(200, 'a') + "middle" + std::string(200, 'z'), 11,
       "aaaa...zzzz"},
      {"two-byte characters counted as one each", e20, 20, e20},
      {"two-byte characters cut between them", e20, 9, e + e + e + "..." + e + e + e},
      {"a cut that would fall inside a character", "ab" + euro + "cdefgh" + clef + "ij", 9,
       "ab" + euro + "..." + clef + "ij"},
      {"below five: the start alone", "abcdefghij", 4, "abcd"},
      {"below five, whole characters", euro + euro + euro, 2, euro + euro},
      {"nothing", "abc", 0, ""},
   };
   for (const text_case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string got = shorten_text(c.text, c.max);
      EXPECT_EQ(got, c.want);
      EXPECT_LE(chars(got), (size_t)c.max);
   }
}

TEST(ShortenText, AnyBytesGiveABoundedText)
{
   // Ten MiB of one letter, of bytes that continue no character, of bytes
   // that are no UTF-8 at all: each comes back within the limit, in whole
   // characters of at most four bytes.
   const std::string texts[] = {
      std::string(10 << 20, 'x'),
      std::string(10 << 20, '\x80'),
      std::string(10 << 20, '\xff'),
      "\xe2\x82" + std::string(1000, 'y') + "\xe2",
   };
   for (const std::string& t : texts) {
      std::string got = shorten_text(t, BOX_LINE_CHARS);
      EXPECT_LE(got.size(), 4u * BOX_LINE_CHARS);
      EXPECT_NE(got.find("..."), std::string::npos);
      EXPECT_EQ(got.substr(got.size() - 8), t.substr(t.size() - 8)) << "its end kept";
   }
}

TEST(ShortenText, NameWithinAFixedLine)
{
   const std::string name(200, 'n');
   std::string line = naming_line("Cannot record from \"", name, "\"", BOX_LINE_CHARS);
   EXPECT_EQ(line.size(), (size_t)BOX_LINE_CHARS);
   EXPECT_EQ(line.rfind("Cannot record from \"nnn", 0), 0u);
   EXPECT_EQ(line.substr(line.size() - 4), "nnn\"");
   EXPECT_NE(line.find("..."), std::string::npos);
   EXPECT_EQ(naming_line("Cannot play on \"", "hw:1", "\"", BOX_LINE_CHARS), "Cannot play on \"hw:1\"");
   // Fixed parts longer than the line leave the name nothing, never less.
   EXPECT_EQ(naming_line(std::string(100, 'a'), "name", "", BOX_LINE_CHARS), std::string(100, 'a'));
}

TEST(ShortenText, EveryAlertLineFitsTheWindow)
{
   fake::reset();
   const std::string huge(10 << 20, 'x');
   nested_alert(huge.c_str(), "", huge.c_str(), "Ok", NULL, 0, 0);
   nested_alert3("Recover?", NULL, huge.c_str(), "Recover", "Discard", NULL, 'r', 'd', 0);
   nested_alert("Selected file:", "", "/home/me/take.spx", "Ok", NULL, 0, 0);
   nested_alert("Selected file:", "", ("/home/me/rock & roll/" + std::string(200, 'n') + "&.spx").c_str(), "Ok",
                NULL, 0, 0);
   ASSERT_EQ(fake::alerts.size(), 4u);
   const std::string cut = shorten_text(huge, BOX_LINE_CHARS);
   EXPECT_EQ(cut.size(), (size_t)BOX_LINE_CHARS);
   // Sizes first: a line left whole would not be printed in full.
   EXPECT_EQ(fake::alerts[0].s1.size(), cut.size());
   EXPECT_EQ(fake::alerts[0].s3.size(), cut.size());
   EXPECT_EQ(fake::alerts[1].s3.size(), cut.size());
   EXPECT_TRUE(fake::alerts[0].s1 == cut && fake::alerts[0].s3 == cut && fake::alerts[1].s3 == cut);
   EXPECT_EQ(fake::alerts[0].s2, "");
   EXPECT_EQ(fake::alerts[1].s2, "(null)") << "a missing line stays missing";
   EXPECT_EQ(fake::alerts[2].s3, "/home/me/take.spx") << "a short line as it is";
   // '&' shows as itself, not as the underline of the next letter: doubled
   // after the line is shortened.
   EXPECT_EQ(fake::alerts[3].s3,
             "/home/me/rock && roll/" + std::string(26, 'n') + "..." + std::string(41, 'n') + "&&.spx");
}

}  // namespace
