// The views beyond the design's picture: the envelope, times, the pyramid,
// the stretch, and the cursors in samples through zoom and scroll.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "screen/capture.h"
#include "screen/edit_commands.h"
#include "screen/editor.h"
#include "fake_allegro.h"
#include "programs/main.h"
#include "picture_rows.h"
#include "screen/view_keys.h"
#include "screen/view_objects.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "screen/boxes.h"
#include "screen/loop.h"
#include "session/history.h"
#include "session/markers.h"
#include "screen/marker_commands.h"

namespace {

const int W = 700, H = 200;

int red() { return makecol(255, 0, 0); }
int pink() { return makecol(255, 170, 170); }
int grey() { return makecol(224, 224, 224); }

class Views : public ::testing::Test {
protected:
   DIALOG saved[ED_ROWS];

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      memcpy(saved, editor_dialog, sizeof saved);
      reset_views();
   }

   void TearDown() override
   {
      for (int row : {ED_UPPER_VIEW, ED_LOWER_VIEW})
         d_waveform_proc(MSG_END, &editor_dialog[row], 0);
      memcpy(editor_dialog, saved, sizeof saved);
      free_sound_buffers();
      reset_views();
      fake::reset();
   }

   // The first buffer: n samples of f(i).
   template <typename F> void fill(unsigned int n, F f)
   {
      buffer = static_cast<char*>(malloc((size_t)n * 2 + 2));
      for (unsigned int i = 0; i < n; i++)
         reinterpret_cast<unsigned short*>(buffer)[i] = f(i);
      buffer_size = (int)n * 2;
   }
};

// ---------------------------------------------------------------- envelope

TEST_F(Views, EnvelopeShowsEachColumnsRangeUnderTheBars)
{
   struct envelope_case {
      const char* what;
      unsigned int n;
      unsigned short (*sample)(unsigned int);
      int column;
      const char* tint_rows;  // of the envelope that shows beside the bar
      const char* bar_rows;
   };
   const envelope_case cases[] = {
      // Equal samples: the envelope is one pixel, inside the bar.
      {"silence", 7000, [](unsigned int) -> unsigned short { return 0x8000; }, 350, "none", "100..100"},
      // Full scale both ways: the envelope spans the column, and so does
      // the RMS bar over it (the mean would be a short bar at the centre).
      {"square wave", 7000, [](unsigned int i) -> unsigned short { return i % 2 ? 0xFFFF : 0x0000; }, 350,
       "0..199 but the bar", "0..199"},
      // A sine of 2000 units around silence over many periods: the envelope
      // from row (0x8000 - 2000) * 200 >> 16 = 93 to (0x8000 + 2000) * 200
      // >> 16 = 106, the bar inside it to the RMS of 1414 below the centre
      // (its lowest sample a unit further out than its highest): row
      // (0x8000 - 1414) * 200 >> 16 = 95, mirrored.
      {"sine", 70000,
       [](unsigned int i) -> unsigned short { return (unsigned short)(0x8000 + lround(2000 * sin(i * 0.3))); }, 350,
       "93..106 but the bar", "95..105"},
      // Fewer samples than columns: a column with one sample shows it alone,
      // one without shows the silence pixel, neither any tint.
      {"short buffer, a column with a sample", 100, [](unsigned int) -> unsigned short { return 0x0000; }, 6,
       "none", "0..199"},
      {"short buffer, a column without", 100, [](unsigned int) -> unsigned short { return 0x0000; }, 0, "none",
       "100..100"},
   };
   BITMAP* bmp = create_bitmap(W, H);
   for (const envelope_case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<unsigned short> s(c.n);
      for (unsigned int i = 0; i < c.n; i++)
         s[i] = c.sample(i);
      render_waveform(bmp, s.data(), c.n * 2, (unsigned int)red(), (unsigned int)grey());
      EXPECT_EQ(rows_in(bmp, c.column, red()), c.bar_rows);
      std::string tint = c.tint_rows;
      if (tint == "none") {
         EXPECT_EQ(rows_in(bmp, c.column, pink()), "none");
      } else {
         // The tint runs from its top to its bottom row, interrupted only
         // by the bar drawn over it.
         int lo = std::stoi(tint), hi = std::stoi(tint.substr(tint.find("..") + 2));
         for (int y = 0; y < H; y++) {
            int p = getpixel(bmp, c.column, y);
            int want = y >= lo && y <= hi ? pink() : grey();
            if (p != red()) {
               ASSERT_EQ(p, want) << "row " << y;
            }
         }
      }
   }
   EXPECT_EQ(envelope_colour(makecol(0, 0, 255)), makecol(170, 170, 255));
   destroy_bitmap(bmp);
}

// ---------------------------------------------------------------- times

TEST(Times, FormattedAtTheEdges)
{
   struct time_case {
      long long samples;
      const char* text;
   };
   const time_case cases[] = {
      {0, "0:00.000"},
      {1, "0:00.000"},
      {6, "0:00.001"},                   // 0.544 ms rounds up
      {661494, "0:59.999"},              // 59.99945 s
      {661495, "1:00.000"},              // 59.99955 s carries into the minute
      {452025, "0:41.000"},
      {39689994, "59:59.999"},           // 3599999.46 ms
      {39689999, "1:00:00.000"},         // 3599999.91 ms rounds into the hour
      {39690000, "1:00:00.000"},         // one hour
      {1073741823, "27:03:11.549"},      // the 2 GB cap: 2^31 - 1 bytes
   };
   for (const time_case& c : cases) {
      char out[32];
      format_time(out, sizeof out, samples_to_ms(c.samples));
      EXPECT_STREQ(out, c.text) << c.samples << " samples";
   }
   char out[32];
   format_time(out, sizeof out, -5);
   EXPECT_STREQ(out, "0:00.000");
}

// Tenths, as the questions name an amount of sound: rounded to the nearest,
// carrying into the minute and the hour.
TEST(Times, TenthsRoundAndCarry)
{
   struct tenths_case {
      long long ms;
      const char* text;
   };
   const tenths_case cases[] = {
      {-5, "0:00.0"},       {0, "0:00.0"},        {49, "0:00.0"},       {50, "0:00.1"},
      {51249, "0:51.2"},    {51250, "0:51.3"},    {59950, "1:00.0"},    {3599949, "59:59.9"},
      {3599950, "1:00:00.0"}, {97391549, "27:03:11.5"},
   };
   for (const tenths_case& c : cases) {
      char out[32];
      format_tenths(out, sizeof out, c.ms);
      EXPECT_STREQ(out, c.text) << c.ms << " ms";
   }
}

TEST(Times, ReadAsTheUserTypesThem)
{
   struct parse_case {
      const char* text;
      bool ok;
      long long samples;
   };
   const parse_case cases[] = {
      {"0:41.000", true, 452025},
      {"0:44", true, 485100},
      {"41.5", true, 457538},             // 457537.5 rounds up
      {"41", true, 452025},
      {" 1:00:00.000 ", true, 39690000},
      {"0:00.0001", true, 1},             // 1.1025 samples
      {"59:59.999", true, 39689989},
      {"", false, -1},
      {"abc", false, -1},
      {"1:5", false, -1},                 // seconds take two digits
      {"0:60", false, -1},
      {"1:2:03", false, -1},
      {"1:00:00:00", false, -1},
      {"4.", false, -1},
      {"-3", false, -1},
      {"3 s", false, -1},
      {"0.1234567891", false, -1},        // more than nine decimals
   };
   for (const parse_case& c : cases) {
      long long s = -1;
      EXPECT_EQ(parse_time(c.text, &s), c.ok) << c.text;
      EXPECT_EQ(s, c.samples) << c.text;
   }
}

TEST(Times, SelectBoxChecksBothTimesBeforeTakingThem)
{
   struct select_case {
      const char *start, *end;
      const char* wrong;  // null: taken
   };
   const unsigned int n = 39690000;
   const select_case cases[] = {
      {"0:41.000", "0:44.000", nullptr},
      {"0:41", "0:41", nullptr},
      {"0", "1:00:00.000", nullptr},
      {"x", "0:44", "The start is no time"},
      // An empty End, or "end", is the end of the sound; a comma is a point.
      {"0:41", "", nullptr},
      {"0:41", " End ", nullptr},
      {"41,5", "0:44,25", nullptr},
      {"0:41", "ends", "The end is no time"},
      {"end", "0:44", "The start is no time"},
      {"1:00:00.001", "1:00:00.001", "The start is past the end of the sound"},
      {"0:41", "2:00:00", "The end is past the end of the sound"},
      {"0:44", "0:41", "The end is before the start"},
   };
   for (const select_case& c : cases) {
      long long a = 0, b = 0;
      const char* wrong = check_select_times(c.start, c.end, n, &a, &b);
      if (c.wrong)
         EXPECT_STREQ(wrong, c.wrong) << c.start << " " << c.end;
      else
         EXPECT_EQ(wrong, nullptr) << c.start << " " << c.end << ": " << wrong;
   }
   long long a = 0, b = 0;
   ASSERT_EQ(check_select_times("0:41.000", "0:44.000", n, &a, &b), nullptr);
   EXPECT_EQ(b - a, 33075);
   ASSERT_EQ(check_select_times("41,5", "end", n, &a, &b), nullptr);
   EXPECT_EQ(a, 41 * 11025 + 5513);  // 41.5 s, to the nearest sample
   EXPECT_EQ(b, (long long)n);
}

TEST(Ruler, LabelsNeverRunIntoOneAnother)
{
   // From one sample a column to ten hours over the view's width.
   for (unsigned int span = W; span < 400000000u; span = span * 3 / 2) {
      for (unsigned int start : {0u, 123457u, 39690000u}) {
         STRETCH s{false, start, span};
         long long step = ruler_step(s, W);
         ASSERT_GT(step, 0);
         char label[32];
         ruler_label(label, sizeof label, (start + (long long)span) * 1000 / 11025 / step * step, step);
         double px = (double)step * 11025 / 1000 * W / span;
         EXPECT_GE(px, text_length(font, label) + 8) << "span " << span << " step " << step;
      }
   }
   char label[32];
   ruler_label(label, sizeof label, 41000, 1000);
   EXPECT_STREQ(label, "0:41");
   ruler_label(label, sizeof label, 41010, 10);
   EXPECT_STREQ(label, "0:41.010");
   ruler_label(label, sizeof label, 3600000, 600000);
   EXPECT_STREQ(label, "1:00:00");
}

// Each tick of the ruler stands over the column that holds its time: the
// column whose samples begin at or before the first sample of that time
// and end after it. Zoomed to one sample a column, to a little more than
// one (where the columns' widths alternate), and at the whole buffer.
TEST_F(Views, RulerTicksStandOverTheColumnOfTheirTime)
{
   fake::memory_screen scr;
   init_dialog_colors(editor_dialog);
   const unsigned int n = 441000;
   fill(n, [](unsigned int) { return (unsigned short)0x9000; });   // no clipped sample: no clip mark
   struct tick_case {
      const char* what;
      STRETCH s;
   };
   const tick_case cases[] = {
      {"the whole buffer", {true, 0, 0}},
      {"one sample a column", {false, 452025 - 350, 700}},
      {"1378 samples in 700 columns", {false, 100000, 1378}},
      {"1000 samples in 700 columns", {false, 12345, 1000}},
      {"an odd stretch", {false, 300001, 99999}},
   };
   const int black = makecol(0, 0, 0), ruler_y = 17;
   DIALOG& ruler = editor_dialog[ED_UPPER_RULER];
   for (const tick_case& c : cases) {
      SCOPED_TRACE(c.what);
      VIEWPLACE p = view_place(ED_UPPER_VIEW);
      p.stretch = c.s;
      set_view_place(ED_UPPER_VIEW, &p);
      const STRETCH s = fit_stretch(c.s, n);
      ASSERT_EQ(s.whole, c.s.whole);
      clear_to_color(screen, makecol(1, 2, 3));
      d_ruler_proc(MSG_DRAW, &ruler, 0);
      // The ticks, on the ruler's lowest row.
      std::vector<int> drawn, want;
      for (int x = 0; x < W; x++)
         if (getpixel(screen, ruler.x + x, ruler_y + ruler.h - 1) == black)
            drawn.push_back(x);
      const long long step = ruler_step(s, W);
      for (long long ms = 0;; ms += step) {
         long long first = (ms * 11025 + 999) / 1000;   // the first sample at or after ms
         if (first >= (long long)s.start + s.span)
            break;
         if (first < s.start)
            continue;
         int col = 0;
         while (col + 1 < W && column_start(s, (unsigned int)col + 1, W) <= first)
            col++;
         want.push_back(col);
      }
      ASSERT_GE(want.size(), 2u);
      EXPECT_EQ(drawn, want) << "step " << step << " ms";
   }
}

// ---------------------------------------------------------------- pyramid

TEST(Pyramid, GivesTheColumnsOfAFullScanForAnyStretch)
{
   const unsigned int n = 1000003;
   std::vector<unsigned short> s(n);
   unsigned int seed = 7;
   for (unsigned int i = 0; i < n; i++) {
      seed = seed * 1103515245u + 12345u;
      s[i] = (unsigned short)(0x8000 + (int)(20000 * sin(i * 0.001)) + (int)((seed >> 16) % 2001) - 1000);
   }
   PYRAMID p;
   build_pyramid(&p, s.data(), n, H, 0);
   EXPECT_LE(pyramid_bytes(&p) * 16, (size_t)n * 2) << "at most a sixteenth of the buffer";
   struct stretch_case {
      unsigned int start, span;
   };
   // Fewer samples than columns leave columns empty; a pyramid made for
   // the first part of the buffer reads the rest directly.
   const stretch_case cases[] = {{0, n}, {0, 700}, {5, 701}, {255, 257}, {1, n - 1}, {300000, 456789},
                                 {n - 700, 700}, {999, 65536 * 4 + 17}, {5, 300}, {n - 300, 300}};
   PYRAMID part;
   build_pyramid(&part, s.data(), n - 1000, H, 0);
   std::vector<COLUMN> want(W), got(W);
   for (const stretch_case& c : cases) {
      for (const PYRAMID* q : {&p, &part}) {
         SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.span) + (q == &p ? "" : ", made for less"));
         scan_columns(s.data(), c.start, c.span, W, H, want.data());
         pyramid_columns(q, s.data(), c.start, c.span, W, got.data());
         for (int i = 0; i < W; i++) {
            ASSERT_EQ(got[i].count, want[i].count) << "column " << i;
            ASSERT_EQ(got[i].sum, want[i].sum) << "column " << i;
            ASSERT_EQ(got[i].squares, want[i].squares) << "column " << i;
            ASSERT_EQ(got[i].lo, want[i].lo) << "column " << i;
            ASSERT_EQ(got[i].hi, want[i].hi) << "column " << i;
         }
      }
   }
}

// Holds the pyramid against the n samples of data it was made for: every
// node but the root holds from half of PYRAMID_FAN to PYRAMID_FAN children
// and their summary, all blocks stand at one depth, each block holds the
// summary of its own samples and from half a block to a block of them
// (fewer only in a buffer that short), and the blocks hold the whole buffer
// in order. Its columns at several stretches are those of the samples and
// of a pyramid made anew.
void expect_pyramid_of(const PYRAMID& p, const unsigned short* data, unsigned int n)
{
   auto same = [](const SUMMARY& a, unsigned int count, unsigned int sum, unsigned long long squares,
                  unsigned short lo, unsigned short hi) {
      return a.count == count && a.peaks.sum == sum && a.peaks.squares == squares &&
             (count == 0 || (a.peaks.lo == lo && a.peaks.hi == hi));
   };
   ASSERT_EQ(p.n, n);
   ASSERT_EQ(p.height == 0, n == 0);
   unsigned int next = 0;   // the first sample of the next block
   std::function<SUMMARY(unsigned int, unsigned int, bool)> walk = [&](unsigned int x, unsigned int ht,
                                                                       bool root) -> SUMMARY {
      const PYRAMID_NODE& nd = p.nodes[x];
      EXPECT_LE(nd.kids, (unsigned int)PYRAMID_FAN);
      EXPECT_GE(nd.kids, root ? 1u : (unsigned int)PYRAMID_FAN / 2) << "a node at height " << ht;
      COLUMN all{0, 0, 0, 0, 0};
      for (unsigned int k = 0; k < nd.kids; k++) {
         SUMMARY s;
         if (ht == 1) {
            s = p.blocks[nd.kid[k]];
            COLUMN c;
            scan_columns(data, next, s.count, 1, p.h, &c);
            EXPECT_TRUE(same(s, c.count, c.sum, c.squares, c.lo, c.hi)) << "the block at " << next;
            EXPECT_LE(s.count, (unsigned int)PYRAMID_BLOCK) << "the block at " << next;
            EXPECT_GE(s.count, n < PYRAMID_BLOCK / 2 ? n : (unsigned int)PYRAMID_BLOCK / 2)
                << "the block at " << next;
            next += s.count;
         } else {
            s = walk(nd.kid[k], ht - 1, false);
         }
         COLUMN c{s.count, s.peaks.sum, s.peaks.lo, s.peaks.hi, s.peaks.squares};
         if (all.count == 0 || c.lo < all.lo)
            all.lo = c.lo;
         if (all.count == 0 || c.hi > all.hi)
            all.hi = c.hi;
         all.count += c.count;
         all.sum += c.sum;
         all.squares += c.squares;
      }
      EXPECT_TRUE(same(nd.s, all.count, all.sum, all.squares, all.lo, all.hi)) << "a node at height " << ht;
      return nd.s;
   };
   if (p.height > 0)
      walk(p.root, p.height, true);
   ASSERT_EQ(next, n) << "the blocks hold the whole buffer";

   PYRAMID anew;
   build_pyramid(&anew, data, n, p.h, 0);
   std::vector<COLUMN> want(W), got(W), fresh(W);
   const unsigned int stretches[][2] = {{0, n}, {n / 3, n / 5 + 1}, {n > 700 ? n - 700 : 0, n > 700 ? 700 : n},
                                        {n / 2, n / 2 < 90000 ? n / 2 : 90000}};
   for (const auto& st : stretches) {
      scan_columns(data, st[0], st[1], W, p.h, want.data());
      pyramid_columns(&p, data, st[0], st[1], W, got.data());
      pyramid_columns(&anew, data, st[0], st[1], W, fresh.data());
      for (int i = 0; i < W; i++) {
         const COLUMN &a = want[i], &b = got[i], &f = fresh[i];
         ASSERT_TRUE(a.count == b.count && a.sum == b.sum && a.squares == b.squares && a.lo == b.lo && a.hi == b.hi)
             << "column " << i << " of " << st[0] << " + " << st[1];
         ASSERT_TRUE(f.count == b.count && f.sum == b.sum && f.squares == b.squares && f.lo == b.lo && f.hi == b.hi)
             << "column " << i << " of " << st[0] << " + " << st[1] << ", made anew";
      }
   }
}

// Any run of edits, from an empty buffer through growth, inserts and
// deletes large and small, of most of a long buffer too, to an empty one
// again: after each the pyramid
// holds its buffer as one made anew would, and only the blocks the edit
// touched were made anew (the nodes split and joined on the way).
TEST(Pyramid, FollowsAnyRunOfEditsMakingAnewOnlyWhatTheyTouch)
{
   std::vector<unsigned short> s;
   PYRAMID p;
   build_pyramid(&p, s.data(), 0, H, 0);
   unsigned int seed = 11;
   auto next = [&](unsigned int bound) {
      seed = seed * 1103515245u + 12345u;
      return bound ? (seed >> 8) % bound : 0u;
   };
   for (int step = 0; step < 400; step++) {
      SCOPED_TRACE("step " + std::to_string(step));
      unsigned int n = (unsigned int)s.size();
      unsigned int kind = next(10), at = next(n + 1), removed = 0, inserted = 0;
      if (kind < 3)                  // a Paste, of a few samples to many blocks
         inserted = 1 + next(kind == 0 ? 40 : 60000);
      else if (kind < 6)             // a Delete
         removed = next(n - at + 1) / (kind == 3 ? 50 : 1);
      else if (kind < 8)             // a few samples replaced
         removed = next(n - at < 300 ? n - at + 1 : 300), inserted = next(300);
      else if (kind == 8)            // something onto the end
         at = n, inserted = next(20000);
      else if (next(2))              // all but a little at each end deleted
         at = next(n < 2000 ? n + 1 : 2000), removed = n - at - next(n - at < 2000 ? n - at + 1 : 2000);
      else                           // the whole buffer, or a tail of it, deleted
         removed = n - (at = next(2) ? 0 : at);
      if (step == 0 || step == 200)  // a long buffer, of many nodes on many heights
         at = next(n + 1), removed = 0, inserted = 1200000;
      if (step == 399)
         at = 0, removed = n, inserted = 0;
      std::vector<unsigned short> in(inserted);
      for (unsigned short& u : in)
         u = (unsigned short)(0x8000 + (int)next(30001) - 15000 + (next(500) == 0 ? 0x7FFF : 0));
      s.erase(s.begin() + at, s.begin() + at + removed);
      s.insert(s.begin() + at, in.begin(), in.end());
      unsigned long long before = p.blocks_made;
      splice_pyramid(&p, s.data(), (unsigned int)s.size(), at, removed, inserted);
      expect_pyramid_of(p, s.data(), (unsigned int)s.size());
      if (HasFatalFailure())
         return;
      // The blocks that held what went, with a neighbour each side at
      // most, made anew with the blocks of what came.
      EXPECT_LE(p.blocks_made - before, inserted / PYRAMID_BLOCK + 4)
          << removed << " removed at " << at << ", " << inserted << " put in";
   }
   EXPECT_EQ(p.height, 0u);
}

// ---------------------------------------------------------------- stretch

TEST(Stretch, ZoomsByTwoDownToOneSampleAColumnAndBack)
{
   const unsigned int n = 39690000;
   STRETCH s = fit_stretch(STRETCH{true, 0, 0}, n);
   EXPECT_TRUE(s.whole);
   EXPECT_EQ(s.span, n);
   unsigned int anchor = 452025;
   int steps = 0;
   while (s.span > (unsigned int)W) {
      unsigned int col = (unsigned int)((unsigned long long)(anchor - s.start) * W / s.span);
      STRETCH z = zoom_stretch(s, n, true, anchor, W);
      EXPECT_FALSE(z.whole);
      EXPECT_EQ(z.span, s.span / 2 < (unsigned int)W ? (unsigned int)W : s.span / 2);
      // The anchor keeps its column, give or take the rounding of one.
      unsigned int zc = (unsigned int)((unsigned long long)(anchor - z.start) * W / z.span);
      EXPECT_LE(zc > col ? zc - col : col - zc, 1u) << "step " << steps;
      s = z;
      steps++;
   }
   EXPECT_EQ(steps, 16);
   EXPECT_EQ(zoom_stretch(s, n, true, anchor, W).span, (unsigned int)W) << "no further than a sample a column";
   for (int i = 0; i < steps; i++)
      s = zoom_stretch(s, n, false, anchor, W);
   EXPECT_TRUE(s.whole);
   // A buffer no wider than the view has nothing to zoom.
   EXPECT_TRUE(zoom_stretch(STRETCH{true, 0, 0}, 700, true, 0, W).whole);
   // Scrolling stays within the buffer.
   STRETCH z{false, 1000, 7000};
   EXPECT_EQ(scroll_stretch(z, n, -5000).start, 0u);
   EXPECT_EQ(scroll_stretch(z, n, (long long)n).start, n - 7000);
   EXPECT_EQ(column_of(z, 1000, W), 0u);
   EXPECT_EQ(column_of(z, 1010, W), 1u);
   EXPECT_EQ(column_of(z, 1009, W), 0u);
   EXPECT_EQ(column_start(z, 700, W), 8000u);
}

// ---------------------------------------------------------------- cursors

TEST_F(Views, AtTheWholeBufferTheAreaIsTheSliders)
{
   // Slider positions set as a user drags them: the area in samples is the
   // design's, for any order, and on short and long buffers.
   struct slider_case {
      int sela, selb;
   };
   const slider_case cases[] = {{0, 699}, {699, 0}, {5, 5}, {0, 0}, {699, 699}, {600, 5}, {5, 600}, {350, 351}};
   for (unsigned int n : {350u, 1001u, 11025u, 39690000u}) {
      fill(n < 100000 ? n : 100000, [](unsigned int i) { return (unsigned short)i; });
      buffer_size = (int)n * 2;  // the view reads no sample here
      for (const slider_case& c : cases) {
         SCOPED_TRACE(std::to_string(n) + " samples, sliders " + std::to_string(c.sela) + " " +
                      std::to_string(c.selb));
         editor_dialog[ED_UPPER_SELA].d2 = c.sela;
         editor_dialog[ED_UPPER_SELB].d2 = c.selb;
         unsigned int begin, end, want_begin, want_end;
         view_area(ED_UPPER_VIEW, &begin, &end);
         selection_area((unsigned int)c.sela, (unsigned int)c.selb, n, W, &want_begin, &want_end);
         EXPECT_EQ(begin, want_begin);
         EXPECT_EQ(end, want_end);
      }
      free(buffer);
      buffer = nullptr;
      buffer_size = 0;
   }
}

TEST_F(Views, CursorsStayThroughAnySequenceOfZoomAndScroll)
{
   fill(441000, [](unsigned int i) { return (unsigned short)(0x8000 + (i % 200) * 50); });
   const unsigned int n = 441000;
   set_current_view(ED_UPPER_VIEW);
   VIEWPLACE p = view_place(ED_UPPER_VIEW);
   p.sela = 452025 / 10;
   p.selb = 485100 / 10;
   p.playback = 12345;
   set_view_place(ED_UPPER_VIEW, &p);
   unsigned int seed = 99;
   auto next = [&seed](unsigned int k) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % k;
   };
   for (int step = 0; step < 300; step++) {
      switch (next(6)) {
         case 0: zoom_in(); break;
         case 1: zoom_out(); break;
         case 2: zoom_to_area(); break;
         case 3: if (next(4) == 0) zoom_whole(); break;
         default: {
            VIEWPLACE q = view_place(ED_UPPER_VIEW);
            q.stretch.start = next(n);
            set_view_place(ED_UPPER_VIEW, &q);
            break;
         }
      }
      // An idle pass reads the sliders back: they must give no new place.
      d_waveform_proc(MSG_IDLE, &editor_dialog[ED_UPPER_VIEW], 0);
      VIEWPLACE now = view_place(ED_UPPER_VIEW);
      ASSERT_EQ(now.sela, 45202u) << "step " << step;
      ASSERT_EQ(now.selb, 48510u) << "step " << step;
      ASSERT_EQ(now.playback, 12345u) << "step " << step;
      unsigned int begin, end;
      view_area(ED_UPPER_VIEW, &begin, &end);
      ASSERT_EQ(end - begin, 3308u);
      // Each slider shows its cursor: in its column, or at an end when outside.
      STRETCH s = fit_stretch(now.stretch, n);
      for (int k : {VIEW_SELA, VIEW_SELB}) {
         unsigned int x = k == VIEW_SELA ? now.sela : now.selb;
         int pos = editor_dialog[ED_UPPER_VIEW + k].d2;
         ASSERT_GE(pos, 0);
         ASSERT_LE(pos, SLIDER_MAX);
         if (x < s.start)
            ASSERT_EQ(pos, 0);
         else if (x > s.start + s.span)
            ASSERT_EQ(pos, SLIDER_MAX);
         else
            ASSERT_TRUE(column_start(s, (unsigned int)pos, W) == x || column_start(s, (unsigned int)pos + 1, W) == x
                        || column_of(s, x, W) == (unsigned int)pos)
                << "step " << step << " slider " << k << " at " << pos;
      }
   }
}

// Undo puts each view back as it was before the step, zoomed or not, with
// its cursors to the sample; Redo does the step again, and its view is as
// the step left it. The other view keeps its own place through both.
TEST_F(Views, UndoGivesTheViewsBackToTheSampleAtAnyZoom)
{
   const unsigned int n = 441000;
   fill(n, [](unsigned int i) { return (unsigned short)(0x8000 + (i % 200) * 50); });
   const std::vector<char> first(buffer, buffer + buffer_size);
   second_buffer = static_cast<char*>(malloc(20000));
   memset(second_buffer, 0x40, 20000);
   second_buffer_size = 20000;
   auto same = [](const VIEWPLACE& a, const VIEWPLACE& b) {
      return a.sela == b.sela && a.selb == b.selb && a.playback == b.playback &&
             a.stretch.whole == b.stretch.whole && (a.stretch.whole ||
             (a.stretch.start == b.stretch.start && a.stretch.span == b.stretch.span));
   };
   // The lower view zoomed in, its cursors by hand.
   set_current_view(ED_LOWER_VIEW);
   zoom_in();
   VIEWPLACE lower = view_place(ED_LOWER_VIEW);
   lower.sela = 1234, lower.selb = 4321, lower.playback = 2000;
   set_view_place(ED_LOWER_VIEW, &lower);
   lower = view_place(ED_LOWER_VIEW);
   ASSERT_FALSE(lower.stretch.whole);
   // The upper view zoomed to 3308 samples, and scrolled.
   set_current_view(ED_UPPER_VIEW);
   VIEWPLACE p = view_place(ED_UPPER_VIEW);
   p.sela = 45202, p.selb = 48510, p.playback = 12345;
   set_view_place(ED_UPPER_VIEW, &p);
   zoom_to_area();
   zoom_out();
   VIEWPLACE before = view_place(ED_UPPER_VIEW);
   ASSERT_FALSE(before.stretch.whole);

   ASSERT_EQ(delete_area(), D_O_K);
   ASSERT_EQ(buffer_size, (int)(n - 3308) * 2);
   const VIEWPLACE after = view_place(ED_UPPER_VIEW);
   // Elsewhere since: the whole buffer, other cursors.
   zoom_whole();
   set_view_cursor(ED_UPPER_VIEW, VIEW_SELA, 7);
   set_view_cursor(ED_UPPER_VIEW, VIEW_PLAYBACK, 99);

   ASSERT_EQ(undo(), D_O_K);
   EXPECT_EQ(std::vector<char>(buffer, buffer + buffer_size), first);
   EXPECT_TRUE(same(view_place(ED_UPPER_VIEW), before));
   EXPECT_TRUE(same(view_place(ED_LOWER_VIEW), lower));
   // An idle pass reads the sliders back: they give no new place.
   d_waveform_proc(MSG_IDLE, &editor_dialog[ED_UPPER_VIEW], 0);
   EXPECT_TRUE(same(view_place(ED_UPPER_VIEW), before));

   // Redo: the view as the Delete left it.
   ASSERT_EQ(redo(), D_O_K);
   EXPECT_EQ(buffer_size, (int)(n - 3308) * 2);
   EXPECT_TRUE(same(view_place(ED_UPPER_VIEW), after));
   EXPECT_TRUE(same(view_place(ED_LOWER_VIEW), lower));
   history_clear();
}

TEST_F(Views, KeysPlaceTheCursorBySampleAndByColumn)
{
   fill(441000, [](unsigned int) { return (unsigned short)0x8000; });
   set_current_view(ED_UPPER_VIEW);
   VIEWPLACE p = view_place(ED_UPPER_VIEW);
   p.sela = 1000;
   p.stretch = STRETCH{false, 0, 7000};  // ten samples a column
   set_view_place(ED_UPPER_VIEW, &p);
   DIALOG& keys = editor_dialog[ED_VIEW_KEYS];
   struct key_case {
      int key;
      bool shift;
      unsigned int sela;
   };
   const key_case cases[] = {
      {KEY_RIGHT << 8, false, 1010}, {KEY_RIGHT << 8, true, 1011}, {KEY_LEFT << 8, false, 1010},
      {KEY_LEFT << 8, true, 1009},   {KEY_LEFT << 8, false, 1000}, {KEY_HOME << 8, false, 0},
      {KEY_LEFT << 8, true, 0},      {KEY_END << 8, false, 441000}, {KEY_RIGHT << 8, true, 441000},
   };
   for (const key_case& c : cases) {
      key_shifts = c.shift ? KB_SHIFT_FLAG : 0;
      EXPECT_EQ(d_view_keys_proc(MSG_XCHAR, &keys, c.key), D_USED_CHAR);
      EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELA), c.sela);
   }
   key_shifts = 0;
   // The end of the buffer is in sight: the stretch followed the cursor.
   STRETCH s = view_place(ED_UPPER_VIEW).stretch;
   EXPECT_EQ(s.start + s.span, 441000u);
   // Letters that are not the views' go on to the other rows.
   EXPECT_EQ(d_view_keys_proc(MSG_XCHAR, &keys, 'x'), D_O_K);
}

// M puts a marker at Sel a (nothing plays), a step that Undo takes back;
// Alt+Left and Alt+Right move the Playback cursor from marker to marker;
// the ruler shows a flag over each marker's column and the view a dotted
// line through it.
TEST_F(Views, MarkersByKeysOnTheRulerAndThroughTheView)
{
   fake::memory_screen scr;
   init_dialog_colors(editor_dialog);
   fill(70000, [](unsigned int) { return (unsigned short)0x8000; });   // a hundred samples a column
   set_current_view(ED_UPPER_VIEW);
   DIALOG& keys = editor_dialog[ED_VIEW_KEYS];
   key_shifts = 0;
   for (unsigned int at : {30000u, 1000u, 52345u}) {
      set_view_cursor(ED_UPPER_VIEW, VIEW_SELA, at);
      EXPECT_EQ(d_view_keys_proc(MSG_XCHAR, &keys, 'm'), D_USED_CHAR);
   }
   const MARKERS& m = buffer_marks[0];
   ASSERT_EQ(m.count, 3);
   EXPECT_EQ(m.m[0].at, 1000u);
   EXPECT_STREQ(m.m[0].name, "Marker 2");
   EXPECT_EQ(m.m[2].at, 52345u);

   set_view_cursor(ED_UPPER_VIEW, VIEW_PLAYBACK, 40000);
   const std::pair<int, unsigned int> jumps[] = {
      {KEY_LEFT, 30000}, {KEY_LEFT, 1000}, {KEY_LEFT, 1000}, {KEY_RIGHT, 30000}, {KEY_RIGHT, 52345}, {KEY_RIGHT, 52345}};
   key_shifts = KB_ALT_FLAG;
   for (const auto& [key, at] : jumps) {
      EXPECT_EQ(d_view_keys_proc(MSG_XCHAR, &keys, key << 8), D_USED_CHAR);
      EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_PLAYBACK), at);
   }
   key_shifts = 0;
   EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELA), 52345u) << "the jumps leave Sel a";

   // The flags and lines, in the markers' colour, at columns 10, 300 and
   // 523, the cursors out of their way.
   set_view_cursor(ED_UPPER_VIEW, VIEW_SELA, 65000);
   set_view_cursor(ED_UPPER_VIEW, VIEW_PLAYBACK, 66000);
   const int orange = makecol(255, 128, 0);
   clear_to_color(screen, makecol(1, 2, 3));
   DIALOG& ruler = editor_dialog[ED_UPPER_RULER];
   d_ruler_proc(MSG_DRAW, &ruler, 0);
   d_waveform_proc(MSG_START, &editor_dialog[ED_UPPER_VIEW], 0);
   d_waveform_proc(MSG_DRAW, &editor_dialog[ED_UPPER_VIEW], 0);
   const DIALOG& view = editor_dialog[ED_UPPER_VIEW];
   std::vector<int> flags, lines;
   for (int x = 0; x < W; x++) {
      if (getpixel(screen, ruler.x + x, ruler.y + ruler.h - 1) == orange)
         flags.push_back(x);
      if (getpixel(screen, view.x + x, view.y + view.h / 2) == orange)
         lines.push_back(x);
   }
   EXPECT_EQ(flags, (std::vector<int>{10, 300, 523}));
   EXPECT_EQ(lines, (std::vector<int>{10, 300, 523}));

   CURSORS back;
   ASSERT_EQ(history_undo(&back), 1);
   EXPECT_EQ(m.count, 2);
}

// View > Markers...: Enter on the second marker renames it, Del on the
// first deletes it, a double click on the one left jumps the Playback
// cursor to it and closes the box; each change a step of the history.
TEST_F(Views, TheMarkersBoxRenamesDeletesAndJumps)
{
   fill(70000, [](unsigned int) { return (unsigned short)0x8000; });
   set_current_view(ED_UPPER_VIEW);
   markers_add(&buffer_marks[0], 1000, "Marker 1");
   markers_add(&buffer_marks[0], 30000, "Marker 2");
   std::vector<std::string> listed;
   int turn = 0;
   fake::dialog_script = [&](DIALOG* d, int) {
      bool list = d[1].dp && std::string((const char*)d[1].dp) == "Markers";
      if (!list) {   // the rename box: its field, then OK
         snprintf((char*)d[2].dp, 64, "%s", "the quote");
         return 3;
      }
      int size = 0;
      auto item = reinterpret_cast<char* (*)(int, int*)>(d[2].dp);
      item(-1, &size);
      for (int i = 0; i < size; i++)
         listed.push_back(item(i, &size));
      switch (turn++) {
         case 0: d[2].d1 = 1; return (d[2].proc(MSG_CHAR, &d[2], KEY_ENTER << 8) & D_CLOSE) ? 2 : -1;
         case 1: d[2].d1 = 0; return (d[2].proc(MSG_CHAR, &d[2], KEY_DEL << 8) & D_CLOSE) ? 2 : -1;
         case 2: d[2].d1 = 0; return (d[2].proc(MSG_DCLICK, &d[2], 0) & D_CLOSE) ? 2 : -1;
      }
      return -1;
   };
   markers_box();
   fake::dialog_script = nullptr;
   EXPECT_EQ(turn, 3);
   ASSERT_EQ(listed.size(), 5u);
   EXPECT_EQ(listed[0], "   1      0:00.091  Marker 1");
   EXPECT_EQ(listed[3], "   2      0:02.721  the quote");
   EXPECT_EQ(listed[4], "   1      0:02.721  the quote");
   ASSERT_EQ(buffer_marks[0].count, 1);
   EXPECT_STREQ(buffer_marks[0].m[0].name, "the quote");
   EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_PLAYBACK), 30000u);
   CURSORS back;
   ASSERT_EQ(history_undo(&back), 1);
   ASSERT_EQ(history_undo(&back), 1);
   EXPECT_EQ(buffer_marks[0].count, 2);
   EXPECT_STREQ(buffer_marks[0].m[1].name, "Marker 2");
}

// A scripted mouse for the views' tracking loops: each call of the
// library's gui_mouse_b answers the next step's buttons (0 once the script
// has run out), gui_mouse_x the column of the upper view of the step last
// answered.
struct mouse_step {
   int column, buttons;
};
std::vector<mouse_step> mouse_script;
size_t mouse_at = 0;
int script_x()
{
   size_t at = mouse_at == 0 ? 0 : mouse_at - 1;
   return 90 + mouse_script[at < mouse_script.size() ? at : mouse_script.size() - 1].column;
}
int script_b() { return mouse_at < mouse_script.size() ? mouse_script[mouse_at++].buttons : 0; }

TEST_F(Views, ClicksAndDragsPlaceTheSelection)
{
   fake::memory_screen scr;
   fill(70000, [](unsigned int) { return (unsigned short)0x8000; });  // a hundred samples a column
   init_dialog_colors(editor_dialog);
   d_waveform_proc(MSG_START, &editor_dialog[ED_UPPER_VIEW], 0);
   d_waveform_proc(MSG_START, &editor_dialog[ED_LOWER_VIEW], 0);
   int (*saved_x)(void) = gui_mouse_x, (*saved_b)(void) = gui_mouse_b;
   gui_mouse_x = script_x;
   gui_mouse_b = script_b;
   struct click_case {
      const char* what;
      std::vector<mouse_step> steps;  // the press first, then the tracking
      bool shift;
      unsigned int sela, selb;
   };
   const click_case cases[] = {
      {"left click", {{100, 1}, {100, 1}, {100, 0}}, false, 10000, 70000},
      {"right click", {{200, 2}, {200, 0}}, false, 10000, 20000},
      {"Shift and a left click", {{300, 1}, {300, 0}}, true, 10000, 30000},
      {"a pixel's wobble is still a click", {{150, 1}, {151, 1}, {151, 0}}, false, 15000, 30000},
      {"a drag to the right", {{400, 1}, {410, 1}, {450, 1}, {450, 0}}, false, 40000, 45000},
      {"a drag to the left", {{500, 1}, {490, 1}, {480, 1}, {480, 0}}, false, 50000, 48000},
   };
   for (const click_case& c : cases) {
      SCOPED_TRACE(c.what);
      mouse_script = c.steps;
      mouse_at = 0;
      key_shifts = c.shift ? KB_SHIFT_FLAG : 0;
      set_current_view(ED_LOWER_VIEW);
      EXPECT_EQ(d_waveform_proc(MSG_CLICK, &editor_dialog[ED_UPPER_VIEW], 0), D_O_K);
      EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELA), c.sela);
      EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELB), c.selb);
      EXPECT_EQ(current_view(), ED_UPPER_VIEW) << "the view clicked is current";
   }
   key_shifts = 0;
   gui_mouse_x = saved_x;
   gui_mouse_b = saved_b;
   unsigned int begin, end;
   view_area(ED_UPPER_VIEW, &begin, &end);
   EXPECT_EQ(begin, 48000u);
   EXPECT_EQ(end, 50000u);

   // The current view is framed a pixel clear of it and its scroll bar;
   // the other view's frame is cleared.
   int black = makecol(0, 0, 0), white = makecol(255, 255, 255);
   clear_to_color(screen, white);
   d_waveform_proc(MSG_DRAW, &editor_dialog[ED_UPPER_VIEW], 0);
   d_waveform_proc(MSG_DRAW, &editor_dialog[ED_LOWER_VIEW], 0);
   for (auto [x, y] : std::vector<std::pair<int, int>>{{88, 28}, {88, 130}, {791, 233}, {400, 28}, {400, 233}})
      EXPECT_EQ(getpixel(screen, x, y), black) << x << "," << y;
   for (auto [x, y] : std::vector<std::pair<int, int>>{{89, 130}, {400, 29}, {88, 298}, {400, 503}})
      EXPECT_EQ(getpixel(screen, x, y), white) << x << "," << y;

   // Zoomed in past Sel a, its cursor waits at the left end, dotted.
   VIEWPLACE p = view_place(ED_UPPER_VIEW);
   p.stretch = STRETCH{false, 60000, 7000};
   set_view_place(ED_UPPER_VIEW, &p);
   EXPECT_EQ(editor_dialog[ED_UPPER_SELA].d2, 0);
   EXPECT_EQ(editor_dialog[ED_UPPER_SELB].d2, 0);
   frame_counter = 1;
   d_waveform_proc(MSG_DRAW, &editor_dialog[ED_UPPER_VIEW], 0);
   EXPECT_EQ(getpixel(screen, 90, 30), white);
   EXPECT_NE(getpixel(screen, 90, 31), white);
   frame_counter = 0;
}

TEST_F(Views, WheelScrollsAndZoomsTheViewUnderThePointerAndTheBarMovesIt)
{
   fake::memory_screen scr;
   fill(441000, [](unsigned int) { return (unsigned short)0x8000; });
   DIALOG& keys = editor_dialog[ED_VIEW_KEYS];
   mouse_z = 0;
   d_view_keys_proc(MSG_START, &keys, 0);
   // Ctrl and a notch up over the upper view, at its column 350: zoomed in
   // by two about the sample there, which keeps its column.
   mouse_x = 90 + 350;
   mouse_y = 100;
   key_shifts = KB_CTRL_FLAG;
   mouse_z = 1;
   d_view_keys_proc(MSG_IDLE, &keys, 0);
   STRETCH s = fit_stretch(view_place(ED_UPPER_VIEW).stretch, 441000);
   EXPECT_FALSE(s.whole);
   EXPECT_EQ(s.span, 220500u);
   EXPECT_EQ(s.start, 220500u - 110250u);
   EXPECT_EQ(current_view(), ED_UPPER_VIEW);
   // Without Ctrl a notch down scrolls right by an eighth of the stretch.
   key_shifts = 0;
   mouse_z = 0;
   d_view_keys_proc(MSG_IDLE, &keys, 0);
   EXPECT_EQ(fit_stretch(view_place(ED_UPPER_VIEW).stretch, 441000).start, 110250u + 27562u);
   // Over the lower view (empty) the upper one stays where it is.
   mouse_y = 400;
   mouse_z = 3;
   d_view_keys_proc(MSG_IDLE, &keys, 0);
   EXPECT_EQ(fit_stretch(view_place(ED_UPPER_VIEW).stretch, 441000).start, 110250u + 27562u);
   EXPECT_EQ(current_view(), ED_LOWER_VIEW);

   // A click on the scroll bar centres the stretch where it was clicked:
   // column 100 of 700 is sample 63000.
   int (*saved_x)(void) = gui_mouse_x, (*saved_b)(void) = gui_mouse_b;
   gui_mouse_x = script_x;
   gui_mouse_b = script_b;
   mouse_script = {{100, 1}, {100, 0}};
   mouse_at = 0;
   gui_mouse_b();  // the press that brought the click
   d_scrollbar_proc(MSG_CLICK, &editor_dialog[ED_UPPER_SCROLLBAR], 0);
   gui_mouse_x = saved_x;
   gui_mouse_b = saved_b;
   EXPECT_EQ(fit_stretch(view_place(ED_UPPER_VIEW).stretch, 441000).start, 0u) << "held at the buffer's start";
   EXPECT_EQ(current_view(), ED_UPPER_VIEW);
   mouse_z = 0;
}

}  // namespace

namespace {

// ---------------------------------------------------------------- after an edit

TEST(Stretch, PlaceAfterAnEditStandsAtTheEditAndKeepsTheZoom)
{
   struct edit_case {
      const char* what;
      VIEWPLACE before;
      unsigned int n, at, removed, inserted;
      VIEWPLACE after;
   };
   const STRETCH whole{true, 0, 0};
   const edit_case cases[] = {
      // A Delete inside a zoomed stretch: the stretch stays, the cursors
      // meet where the area began, Playback after it moves back with it.
      {"delete in sight", {1000, 1200, 5000, {false, 500, 7000}}, 99800, 1000, 200, 0,
       {1000, 1000, 4800, {false, 500, 7000}}},
      // Playback inside the deleted area goes to the edit.
      {"playback in the area", {1000, 1200, 1100, {false, 500, 7000}}, 99800, 1000, 200, 0,
       {1000, 1000, 1000, {false, 500, 7000}}},
      // The area began before the stretch: the stretch is centred on the edit.
      {"delete out of sight", {2000, 60000, 0, {false, 50000, 7000}}, 42000, 2000, 58000, 0,
       {2000, 2000, 0, {false, 0, 7000}}},
      {"centred", {30000, 60000, 70000, {false, 50000, 7000}}, 70000, 30000, 30000, 0,
       {30000, 30000, 40000, {false, 26500, 7000}}},
      // Near the end the stretch ends by the buffer's end.
      {"at the end", {90000, 100000, 0, {false, 93000, 7000}}, 90000, 90000, 10000, 0,
       {90000, 90000, 0, {false, 83000, 7000}}},
      // A Paste at Sel a marks what was pasted; Playback after it moves on.
      {"paste", {4000, 4500, 4000, {false, 3000, 1400}}, 100300, 4000, 0, 300,
       {4000, 4300, 4300, {false, 3000, 1400}}},
      // The whole buffer stays the whole buffer.
      {"whole", {100, 900, 950, whole}, 9200, 100, 800, 0, {100, 100, 150, {true, 0, 9200}}},
      // A zoom of more than the buffer left becomes the whole buffer.
      {"shrunk below the span", {0, 9000, 0, {false, 0, 9500}}, 1000, 0, 9000, 0, {0, 0, 0, {true, 0, 1000}}},
   };
   for (const edit_case& c : cases) {
      SCOPED_TRACE(c.what);
      VIEWPLACE p = place_after_edit(c.before, c.n, c.at, c.removed, c.inserted);
      EXPECT_EQ(p.sela, c.after.sela);
      EXPECT_EQ(p.selb, c.after.selb);
      EXPECT_EQ(p.playback, c.after.playback);
      EXPECT_EQ(p.stretch.whole, c.after.stretch.whole);
      EXPECT_EQ(p.stretch.start, c.after.stretch.start);
      EXPECT_EQ(p.stretch.span, c.after.stretch.span);
   }
}

class ViewEdits : public Views {};

// Delete, Cut and Paste at Sel a leave the cursors at the edit and the
// stretch where it was, the sliders at the cursors' columns; Undo gives
// the place before, Redo the place after.
TEST_F(ViewEdits, CursorsStayAtTheEditAndTheZoomStays)
{
   const unsigned int n = 441000;
   fill(n, [](unsigned int i) { return (unsigned short)(0x8000 + (i % 1000)); });
   set_current_view(ED_UPPER_VIEW);
   VIEWPLACE p = view_place(ED_UPPER_VIEW);
   p.sela = 100000, p.selb = 101000, p.playback = 200000;
   p.stretch = STRETCH{false, 99000, 7000};  // ten samples a column
   set_view_place(ED_UPPER_VIEW, &p);
   auto slider = [](int k) { return view_slider(ED_UPPER_VIEW, k)->d2; };

   ASSERT_EQ(delete_area(), D_O_K);
   ASSERT_EQ(buffer_size, (int)(n - 1000) * 2);
   VIEWPLACE after = view_place(ED_UPPER_VIEW);
   EXPECT_EQ(after.sela, 100000u);
   EXPECT_EQ(after.selb, 100000u);
   EXPECT_EQ(after.playback, 199000u);
   EXPECT_FALSE(after.stretch.whole);
   EXPECT_EQ(after.stretch.start, 99000u);
   EXPECT_EQ(after.stretch.span, 7000u);
   EXPECT_EQ(slider(VIEW_SELA), 100);
   EXPECT_EQ(slider(VIEW_SELB), 100);
   EXPECT_EQ(slider(VIEW_PLAYBACK), SLIDER_MAX);  // past the stretch: at the end
   // An idle pass reads nothing new from the sliders.
   d_waveform_proc(MSG_IDLE, &editor_dialog[ED_UPPER_VIEW], 0);
   EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELA), 100000u);
   EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELB), 100000u);

   // Undo: the area and the place before; Redo: the place after again.
   ASSERT_EQ(undo(), D_O_K);
   VIEWPLACE back = view_place(ED_UPPER_VIEW);
   EXPECT_EQ(back.sela, 100000u);
   EXPECT_EQ(back.selb, 101000u);
   ASSERT_EQ(redo(), D_O_K);
   VIEWPLACE again = view_place(ED_UPPER_VIEW);
   EXPECT_EQ(again.sela, 100000u);
   EXPECT_EQ(again.selb, 100000u);
   EXPECT_EQ(again.stretch.start, 99000u);
   EXPECT_EQ(again.stretch.span, 7000u);

   // Cut 500 samples from 102000, then paste them at Sel a = 100000: the
   // area marks them, the stretch is the same.
   p = view_place(ED_UPPER_VIEW);
   p.sela = 102000, p.selb = 102500;
   set_view_place(ED_UPPER_VIEW, &p);
   ASSERT_EQ(cut(), D_O_K);
   EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELA), 102000u);
   EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELB), 102000u);
   p = view_place(ED_UPPER_VIEW);
   p.sela = p.selb = 100000;
   set_view_place(ED_UPPER_VIEW, &p);
   ASSERT_EQ(paste_at_sela(), D_O_K);
   ASSERT_EQ(buffer_size, (int)(n - 1000) * 2);
   VIEWPLACE pasted = view_place(ED_UPPER_VIEW);
   EXPECT_EQ(pasted.sela, 100000u);
   EXPECT_EQ(pasted.selb, 100500u);
   EXPECT_EQ(pasted.stretch.start, 99000u);
   EXPECT_EQ(slider(VIEW_SELA), 100);
   EXPECT_EQ(slider(VIEW_SELB), 150);
   // Redo of the paste marks it again.
   ASSERT_EQ(undo(), D_O_K);
   ASSERT_EQ(redo(), D_O_K);
   EXPECT_EQ(view_cursor(ED_UPPER_VIEW, VIEW_SELB), 100500u);
   history_clear();
}

// Delete, Cut, Paste at Sel a, their Undo and their Redo, at the start,
// inside the first block, in the middle, at the end, in either view: after
// each the view's pyramid holds its buffer as one made anew would, and only
// the blocks the step touched were made anew: for what was taken out, at
// most a neighbour each side; for what was put in, its own blocks.
TEST_F(ViewEdits, PyramidFollowsEveryEditItsUndoAndItsRedo)
{
   const unsigned int n = 3000017, clip = 11025;
   std::vector<unsigned short> first(n), second(n / 3), clipped(clip);
   unsigned int seed = 5;
   for (unsigned int i = 0; i < n; i++) {
      seed = seed * 1103515245u + 12345u;
      first[i] = (unsigned short)(0x8000 + (int)(16000 * sin(i * 0.0007)) + (int)((seed >> 16) % 4001) - 2000);
   }
   for (unsigned int i = 0; i < second.size(); i++)
      second[i] = (unsigned short)(0x8000 + (int)(i % 3000) * 7);
   for (unsigned int i = 0; i < clip; i++)
      clipped[i] = (unsigned short)(i % 2 ? 0xFFFF : 0x1000);
   struct edit_case {
      const char* name;
      int view;
      int (*command)(void);
      unsigned int sela, selb;
      unsigned int removed, inserted;   // samples, of the command
   };
   const unsigned int mid = n / 2 + 37, low = (unsigned int)second.size();
   const edit_case cases[] = {
      {"Delete of a second at the start", ED_UPPER_VIEW, delete_area, 0, 11025, 11025, 0},
      {"Delete inside the first block", ED_UPPER_VIEW, delete_area, 100, 110, 10, 0},
      {"Delete of a second from the middle", ED_UPPER_VIEW, delete_area, mid, mid + 11025, 11025, 0},
      {"Delete of three samples from the middle", ED_UPPER_VIEW, delete_area, mid, mid + 3, 3, 0},
      {"Delete to the end", ED_UPPER_VIEW, delete_area, n - 1000, n, 1000, 0},
      {"Delete of most of the buffer", ED_UPPER_VIEW, delete_area, 700, n - 700, n - 1400, 0},
      {"Cut from a third", ED_UPPER_VIEW, cut, n / 3, n / 3 + 5000, 5000, 0},
      {"Cut from the lower view's middle", ED_LOWER_VIEW, cut, low / 2, low / 2 + 20000, 20000, 0},
      {"Paste at Sel a at the start", ED_UPPER_VIEW, paste_at_sela, 0, 0, 0, clip},
      {"Paste at Sel a in the middle", ED_UPPER_VIEW, paste_at_sela, mid, mid, 0, clip},
      {"Paste at Sel a at the end", ED_UPPER_VIEW, paste_at_sela, n, n, 0, clip},
      {"Paste at Sel a in the lower view", ED_LOWER_VIEW, paste_at_sela, low / 3, low / 3, 0, clip},
   };
   for (int row : {ED_UPPER_VIEW, ED_LOWER_VIEW})
      d_waveform_proc(MSG_START, &editor_dialog[row], 0);
   for (const edit_case& c : cases) {
      SCOPED_TRACE(c.name);
      history_clear();
      free_sound_buffers();
      auto put = [](char*& data, int& size, const std::vector<unsigned short>& from) {
         size = (int)from.size() * 2;
         data = static_cast<char*>(malloc((size_t)size));
         memcpy(data, from.data(), (size_t)size);
      };
      put(buffer, buffer_size, first);
      put(second_buffer, second_buffer_size, second);
      put(clipboard_buffer, clipboard_buffer_size, clipped);
      view_buffer_changed(ED_UPPER_VIEW);
      view_buffer_changed(ED_LOWER_VIEW);
      set_current_view(c.view);
      set_view_cursor(c.view, VIEW_SELA, c.sela);
      set_view_cursor(c.view, VIEW_SELB, c.selb);
      const PYRAMID& p = state_of(c.view)->pyramid;
      const PYRAMID& other = state_of(c.view == ED_UPPER_VIEW ? ED_LOWER_VIEW : ED_UPPER_VIEW)->pyramid;
      const unsigned long long others = other.blocks_made;
      auto step = [&](const char* what, int (*command)(void), unsigned int put_in) {
         SCOPED_TRACE(what);
         unsigned long long before = p.blocks_made;
         ASSERT_EQ(command(), D_O_K);
         const char* data = c.view == ED_UPPER_VIEW ? buffer : second_buffer;
         unsigned int size = (unsigned int)(c.view == ED_UPPER_VIEW ? buffer_size : second_buffer_size) / 2;
         expect_pyramid_of(p, reinterpret_cast<const unsigned short*>(data), size);
         EXPECT_LE(p.blocks_made - before, put_in / PYRAMID_BLOCK + 4);
         EXPECT_EQ(other.blocks_made, others) << "the other view's pyramid stays";
      };
      step("the command", c.command, c.inserted);
      ASSERT_EQ((unsigned int)(c.view == ED_UPPER_VIEW ? buffer_size : second_buffer_size) / 2,
                (c.view == ED_UPPER_VIEW ? n : low) - c.removed + c.inserted);
      step("its Undo", undo, c.removed);
      step("its Redo", redo, c.inserted);
      step("its Undo again", undo, c.removed);
   }
   history_clear();
}

// After each key that moves a cursor its slider sits at the cursor's
// column, marked for redrawing so that the knob is drawn there.
TEST_F(ViewEdits, KnobsFollowTheCursorsKeys)
{
   fill(441000, [](unsigned int) { return (unsigned short)0x8000; });
   set_current_view(ED_UPPER_VIEW);
   DIALOG& keys = editor_dialog[ED_VIEW_KEYS];
   for (bool zoomed : {false, true}) {
      SCOPED_TRACE(zoomed ? "zoomed" : "whole");
      VIEWPLACE p = view_place(ED_UPPER_VIEW);
      p.sela = 220000;
      p.stretch = zoomed ? STRETCH{false, 217000, 7000} : STRETCH{true, 0, 0};
      set_view_place(ED_UPPER_VIEW, &p);
      state_of(ED_UPPER_VIEW)->last_placed = VIEW_SELA;
      for (int key : {KEY_END, KEY_LEFT, KEY_HOME, KEY_RIGHT}) {
         for (bool shift : {false, true}) {
            DIALOG* s = view_slider(ED_UPPER_VIEW, VIEW_SELA);
            s->flags = 0;
            int before = s->d2;
            key_shifts = shift ? KB_SHIFT_FLAG : 0;
            d_view_keys_proc(MSG_XCHAR, &keys, key << 8);
            STRETCH shown = view_place(ED_UPPER_VIEW).stretch;
            unsigned int x = view_cursor(ED_UPPER_VIEW, VIEW_SELA);
            // The column that holds the cursor, or the one it ends.
            bool at_column = s->d2 == (int)column_of(shown, x, VIEW_WIDTH) ||
                             column_start(shown, (unsigned int)s->d2 + 1, VIEW_WIDTH) == x;
            EXPECT_TRUE(at_column) << key << " " << shift << ": " << s->d2 << " for " << x;
            if (s->d2 != before) {
               EXPECT_TRUE(s->flags & D_DIRTY) << key << " " << shift;
            }
         }
      }
   }
   key_shifts = 0;
}

}  // namespace
