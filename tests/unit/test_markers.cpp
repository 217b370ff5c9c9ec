// The markers of a buffer: the set's own splices, and the markers carried
// by the history's steps (Delete, Paste at Sel a, a change of the same
// length, Open, a recording's growth, a marker put or renamed) through Undo
// and Redo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_allegro.h"
#include "screen/editor.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/journal_file.h"
#include "session/markers.h"

namespace {

using places = std::vector<std::pair<unsigned int, std::string>>;

places of(const MARKERS& s)
{
   places p;
   for (int i = 0; i < s.count; i++)
      p.push_back({s.m[i].at, s.m[i].name});
   return p;
}

MARKERS make(const places& p)
{
   MARKERS s = {NULL, 0, 0};
   for (const auto& [at, name] : p)
      markers_add(&s, at, name.c_str());
   return s;
}

TEST(Markers, AddKeepsOrderAndNamesAreCutAtACharacter)
{
   MARKERS s = make({{50, "c"}, {10, "a"}, {50, "d"}, {20, "b"}});
   EXPECT_EQ(of(s), (places{{10, "a"}, {20, "b"}, {50, "c"}, {50, "d"}}));
   EXPECT_EQ(markers_find(&s, 50, "d"), 3);
   EXPECT_EQ(markers_find(&s, 50, "x"), -1);
   EXPECT_EQ(markers_before(&s, 20), 0);
   EXPECT_EQ(markers_before(&s, 10), -1);
   EXPECT_EQ(markers_after(&s, 20), 2);
   EXPECT_EQ(markers_after(&s, 50), -1);
   // 62 bytes of 'x' and a two-byte character: the character does not fit whole.
   std::string long_name(62, 'x');
   long_name += "\xc3\xa9tail";
   markers_rename(&s, 0, long_name.c_str());
   EXPECT_EQ(std::string(s.m[0].name), std::string(62, 'x'));
   markers_remove(&s, 0);
   markers_remove(&s, 7);
   EXPECT_EQ(s.count, 3);
   markers_free(&s);
}

// Each row: a splice of the set {10 a, 20 b, 30 c, 40 d} and what it leaves
// and takes out.
struct splice_case {
   const char* what;
   unsigned int at, removed, inserted;
   places in, left, out;
};

TEST(Markers, SplicesMoveTakeAndBring)
{
   const splice_case cases[] = {
      {"delete over b and c", 15, 20, 0, {}, {{10, "a"}, {20, "d"}}, {{5, "b"}, {15, "c"}}},
      {"delete ending at c: c moves to its start", 15, 15, 0, {}, {{10, "a"}, {15, "c"}, {25, "d"}}, {{5, "b"}}},
      {"insert at b: b goes with the sound after it", 20, 0, 5, {}, {{10, "a"}, {25, "b"}, {35, "c"}, {45, "d"}}, {}},
      {"insert with markers", 25, 0, 10, {{0, "p"}, {9, "q"}},
       {{10, "a"}, {20, "b"}, {25, "p"}, {34, "q"}, {40, "c"}, {50, "d"}}, {}},
      {"replace longer", 10, 1, 4, {}, {{23, "b"}, {33, "c"}, {43, "d"}}, {{0, "a"}}},
      {"after every marker", 41, 5, 0, {}, {{10, "a"}, {20, "b"}, {30, "c"}, {40, "d"}}, {}},
   };
   for (const splice_case& k : cases) {
      SCOPED_TRACE(k.what);
      MARKERS s = make({{10, "a"}, {20, "b"}, {30, "c"}, {40, "d"}});
      MARKERS in = make(k.in), out = {NULL, 0, 0};
      ASSERT_EQ(markers_splice(&s, k.at, k.removed, k.inserted, &in, &out), 0);
      EXPECT_EQ(of(s), k.left);
      EXPECT_EQ(of(out), k.out);
      markers_free(&s);
      markers_free(&in);
      markers_free(&out);
   }
}

class MarkedHistory : public ::testing::Test {
protected:
   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      free_sound_buffers();
      told[0] = told[1] = 0;
      history_marks_listener = [](int which) { told[which]++; };
      // Ten seconds of silence in the first buffer, marked at 1 s, 3 s, 5 s and 7 s.
      buffer_size = 2 * 110250;
      buffer = (char*)calloc((size_t)buffer_size, 1);
      buffer_marks[0] = make({{11025, "one"}, {33075, "three"}, {55125, "five"}, {77175, "seven"}});
      memset(&c, 0, sizeof c);
   }
   void TearDown() override
   {
      history_marks_listener = nullptr;
      free_sound_buffers();
      fake::reset();
   }
   static int told[2];
   CURSORS c;
};
int MarkedHistory::told[2];

places all_four = {{11025, "one"}, {33075, "three"}, {55125, "five"}, {77175, "seven"}};

// A command and the markers after it, after its Undo and after its Redo.
struct step_case {
   const char* what;
   int (*command)(const CURSORS* c);
   places done;
};

TEST_F(MarkedHistory, DeletePasteReplaceAndOpenThroughUndoAndRedo)
{
   static const std::vector<char> ten(2 * 11025 * 10, 0);
   static MARKERS pasted = make({{100, "pasted"}});
   const step_case cases[] = {
      {"Delete of 2 s..4 s", [](const CURSORS* c) { return history_splice(0, 2 * 22050, 2 * 22050, NULL, 0, c, false); },
       {{11025, "one"}, {33075, "five"}, {55125, "seven"}}},
      {"Delete of the whole buffer", [](const CURSORS* c) { return history_splice(0, 0, buffer_size, NULL, 0, c, false); },
       {}},
      {"Paste at Sel a 3 s of 1 s with a marker",
       [](const CURSORS* c) { return history_splice_marked(0, 2 * 33075, 0, ten.data(), 2 * 11025, &pasted, c, false); },
       {{11025, "one"}, {33175, "pasted"}, {44100, "three"}, {66150, "five"}, {88200, "seven"}}},
      {"an effect over 2 s..6 s keeps the length",
       [](const CURSORS* c) { return history_splice(0, 2 * 22050, 2 * 44100, ten.data(), 2 * 44100, c, false); },
       all_four},
      {"an effect over the whole buffer keeps the length",
       [](const CURSORS* c) {
          char* block = (char*)calloc((size_t)buffer_size, 1);
          return history_replace(0, block, buffer_size, c, false);
       },
       all_four},
      {"Open of a file with one marker",
       [](const CURSORS* c) {
          char* block = (char*)calloc(2000, 1);
          MARKERS opened = make({{500, "opened"}});
          int r = history_replace_marked(0, block, 2000, &opened, c, false);
          markers_free(&opened);
          return r;
       },
       {{500, "opened"}}},
      {"New", [](const CURSORS* c) { return history_replace(0, NULL, 0, c, false); }, {}},
   };
   for (const step_case& k : cases) {
      SCOPED_TRACE(k.what);
      const places& done = k.done;
      ASSERT_EQ(k.command(&c), 0);
      EXPECT_EQ(of(buffer_marks[0]), done) << "done";
      CURSORS back;
      ASSERT_GT(history_undo(&back), 0);
      EXPECT_EQ(of(buffer_marks[0]), all_four) << "undone";
      ASSERT_GT(history_redo(&back), 0);
      EXPECT_EQ(of(buffer_marks[0]), done) << "redone";
      ASSERT_GT(history_undo(&back), 0);
      EXPECT_EQ(of(buffer_marks[0]), all_four) << "undone again";
   }
   markers_free(&pasted);
}

// A marker at the buffer's very end (M at a recording's end) goes with
// an area that reaches the end (Delete of the end, Clear, New, Open) and
// comes back with Undo; a Paste at the end moves it to the new end; the
// recording it ends goes and comes with it. Each row: the step, and the
// markers after it (Undo and Redo checked against the two lists).
TEST_F(MarkedHistory, AMarkerAtTheEndThroughEveryStepThatReachesIt)
{
   static const std::vector<char> second(2 * 11025, 0);
   const unsigned int end = (unsigned int)buffer_size / 2;
   const struct {
      const char* what;
      int (*step)(const CURSORS* c);
      places done;
   } cases[] = {
      {"Delete of the last 2 s", [](const CURSORS* c) { return history_splice(0, 2 * 88200, 2 * 22050, NULL, 0, c, false); },
       {{11025, "one"}, {33075, "three"}, {55125, "five"}, {77175, "seven"}}},
      {"Clear", [](const CURSORS* c) { return history_splice(0, 0, buffer_size, NULL, 0, c, false); }, {}},
      {"New", [](const CURSORS* c) { return history_replace(0, NULL, 0, c, false); }, {}},
      {"Open", [](const CURSORS* c) { return history_replace_marked(0, (char*)calloc(4000, 1), 4000, NULL, c, false); },
       {}},
      {"Paste at the end", [](const CURSORS* c) { return history_splice(0, buffer_size, 0, second.data(), 2 * 11025, c, false); },
       {{11025, "one"}, {33075, "three"}, {55125, "five"}, {77175, "seven"}, {121275, "end"}}},
      {"a second of recording, marked at its end",
       [](const CURSORS* c) {
          int old = buffer_size;
          buffer = (char*)realloc(buffer, (size_t)old + 2 * 11025);
          memset(buffer + old, 0, 2 * 11025);
          buffer_size = old + 2 * 11025;
          markers_add(&buffer_marks[0], (unsigned int)buffer_size / 2, "recorded");
          return history_appended(0, old, c, false);
       },
       {{11025, "one"}, {33075, "three"}, {55125, "five"}, {77175, "seven"}, {110250, "end"}, {121275, "recorded"}}},
   };
   markers_add(&buffer_marks[0], end, "end");
   const places before = of(buffer_marks[0]);
   for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      ASSERT_EQ(k.step(&c), 0);
      EXPECT_EQ(of(buffer_marks[0]), k.done) << "done";
      CURSORS back;
      ASSERT_EQ(history_undo(&back), 1);
      EXPECT_EQ(of(buffer_marks[0]), before) << "undone";
      ASSERT_EQ(history_redo(&back), 1);
      EXPECT_EQ(of(buffer_marks[0]), k.done) << "redone";
      ASSERT_EQ(history_undo(&back), 1);
      EXPECT_EQ(of(buffer_marks[0]), before) << "undone again";
      // The next row's step replaces this one.
   }

   // A recording into an empty buffer: its markers, the one at its end
   // among them, go with its Undo and come back with its Redo.
   history_replace(0, NULL, 0, &c, false);
   buffer_size = 2 * 11025;
   buffer = (char*)calloc((size_t)buffer_size, 1);
   markers_add(&buffer_marks[0], 5000, "a");
   markers_add(&buffer_marks[0], 11025, "end of take");
   ASSERT_EQ(history_appended(0, 0, &c, false), 0);
   CURSORS back;
   ASSERT_EQ(history_undo(&back), 1);
   EXPECT_EQ(of(buffer_marks[0]), places{});
   ASSERT_EQ(history_redo(&back), 1);
   EXPECT_EQ(of(buffer_marks[0]), (places{{5000, "a"}, {11025, "end of take"}}));
}

TEST_F(MarkedHistory, MarkersPutRenamedAndDeletedAreStepsOfTheirOwn)
{
   unsigned long before = history_state(0);
   MARKER put = {22050, "two"};
   ASSERT_EQ(history_mark(0, NULL, &put, &c), 0);
   EXPECT_NE(history_state(0), before) << "a marker makes the buffer unsaved";
   MARKER renamed = put;
   strcpy(renamed.name, "the quote");
   ASSERT_EQ(history_mark(0, &put, &renamed, &c), 0);
   MARKER five = {55125, "five"};
   ASSERT_EQ(history_mark(0, &five, NULL, &c), 0);
   EXPECT_EQ(of(buffer_marks[0]), (places{{11025, "one"}, {22050, "the quote"}, {33075, "three"}, {77175, "seven"}}));
   EXPECT_EQ(told[0], 3);
   MARKER absent = {1, "none"};
   EXPECT_EQ(history_mark(0, &absent, NULL, &c), -1);
   EXPECT_EQ(history_mark(0, NULL, NULL, &c), -1);

   CURSORS back;
   for (int k = 0; k < 3; k++)
      ASSERT_EQ(history_undo(&back), 1);
   EXPECT_EQ(of(buffer_marks[0]), all_four);
   EXPECT_EQ(history_state(0), before);
   for (int k = 0; k < 2; k++)
      ASSERT_EQ(history_redo(&back), 1);
   EXPECT_EQ(of(buffer_marks[0]), (places{{11025, "one"}, {22050, "the quote"}, {33075, "three"}, {55125, "five"},
                                         {77175, "seven"}}));
}

TEST_F(MarkedHistory, ARecordingsMarkersGoWithItsUndoAndTheListenerHearsOnlyMoves)
{
   int old_size = buffer_size;
   buffer_size += 2 * 11025;
   buffer = (char*)realloc(buffer, (size_t)buffer_size);
   markers_add(&buffer_marks[0], 115000, "while recording");
   ASSERT_EQ(history_appended(0, old_size, &c, false), 0);
   CURSORS back;
   ASSERT_EQ(history_undo(&back), 1);
   EXPECT_EQ(of(buffer_marks[0]), all_four);
   ASSERT_EQ(history_redo(&back), 1);
   EXPECT_EQ(buffer_marks[0].count, 5);

   // A delete after every marker moves none: the journal hears nothing.
   told[0] = 0;
   ASSERT_EQ(history_splice(0, 2 * 115500, 200, NULL, 0, &c, false), 0);
   EXPECT_EQ(told[0], 0);
   ASSERT_EQ(history_splice(0, 0, 200, NULL, 0, &c, false), 0);
   EXPECT_EQ(told[0], 1);
   EXPECT_EQ(buffer_marks[0].m[0].at, 11025u - 100);
}

}  // namespace

namespace {

// A journal of a change and the markers of both buffers, read back; a
// marker record whose names overrun it is damage, and the markers before
// it stand.
TEST(MarkersJournal, TheLastMarkerRecordOfEachBufferIsReadBack)
{
   MARKERS first = make({{5, "one"}, {900, "the quote"}}), later = make({{7, "only"}}), second = make({{3, ""}});
   std::vector<char> file(JOURNAL_HEADER_SIZE);
   journal_make_header((unsigned char*)file.data(), 1700000000);
   std::vector<char> samples(2000, 1);
   journal_add_record(file, JOURNAL_CHANGE, 0, 0, 0, samples.data(), (int)samples.size());
   journal_add_markers(file, 0, first);
   journal_add_markers(file, 1, second);
   size_t good = file.size();
   journal_add_markers(file, 0, later);

   for (bool damaged : {false, true}) {
      SCOPED_TRACE(damaged ? "the last record damaged" : "whole");
      std::vector<char> bytes = file;
      if (damaged)
         bytes[good + JOURNAL_RECORD_HEAD + 4] = 40;   // a name longer than its record
      FILE* f = tmpfile();
      ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      fflush(f);
      journal_contents j{};
      bool saved = true;
      ASSERT_TRUE(journal_read(fileno(f), (long long)bytes.size(), &j, &saved));
      fclose(f);
      EXPECT_EQ(j.damaged, damaged);
      EXPECT_EQ(j.held[0].size(), samples.size());
      MARKERS got[2] = {{NULL, 0, 0}, {NULL, 0, 0}};
      for (int w = 0; w < 2; w++)
         for (const MARKER& m : j.marks[w])
            markers_add(&got[w], m.at, m.name);
      EXPECT_EQ(of(got[0]), damaged ? of(first) : of(later));
      EXPECT_EQ(of(got[1]), of(second));
      markers_free(&got[0]);
      markers_free(&got[1]);
   }
   markers_free(&first);
   markers_free(&later);
   markers_free(&second);
}

}  // namespace
