// The waveform views: the rendered picture of a buffer, and the view object
// that copies it to the screen and draws its three cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "screen/capture.h"
#include "screen/editor.h"
#include "screen/view_objects.h"
#include "screen/view_stretch.h"
#include "fake_allegro.h"
#include "picture_rows.h"
#include "programs/main.h"
#include "screen/nested.h"
#include "screen/boxes.h"
#include "screen/loop.h"

namespace {

const int W = 700, H = 200;

int red() { return makecol(255, 0, 0); }
int blue() { return makecol(0, 0, 255); }
int grey() { return makecol(224, 224, 224); }
int white() { return makecol(255, 255, 255); }
int green() { return makecol(0, 255, 0); }
int marker() { return makecol(1, 2, 3); }

// Every pixel of column x is fg or bg (nothing left of what was there before).
bool only_fg_and_bg(BITMAP* bmp, int x, int fg, int bg)
{
   for (int y = 0; y < bmp->h; y++) {
      int p = getpixel(bmp, x, y);
      if (p != fg && p != bg)
         return false;
   }
   return true;
}

// The row, in a view 200 high, that the bar of samples [s1, s2) reaches:
// the RMS about the centre, rounded, on the side that the column's lowest
// and highest samples lean to.
unsigned int rms_row(const std::vector<unsigned short>& s, unsigned int s1, unsigned int s2)
{
   double squares = 0;
   unsigned int lo = 0xFFFF, hi = 0;
   for (unsigned int k = s1; k < s2; k++) {
      squares += ((double)s[k] - 32768) * ((double)s[k] - 32768);
      lo = std::min<unsigned int>(lo, s[k]);
      hi = std::max<unsigned int>(hi, s[k]);
   }
   long r = lround(sqrt(squares / (s2 - s1)));
   long level = lo + hi >= 0x10000 ? std::min(32768 + r, 65535L) : std::max(32768 - r, 0L);
   return (unsigned int)((level * 200) >> 16);
}

// The rows that a column whose bar reaches row v covers in a view 200 high.
std::string bar(unsigned int v)
{
   unsigned int lo = v < H - v ? v : H - v, hi = v < H - v ? H - v : v;
   if (hi > H - 1)
      hi = H - 1;
   return std::to_string(lo) + ".." + std::to_string(hi);
}

class Waveform : public ::testing::Test {
protected:
   DIALOG saved[ED_ROWS];
   BITMAP* bmp = nullptr;

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      memcpy(saved, editor_dialog, sizeof saved);
      bmp = create_bitmap(W, H);
      clear_to_color(bmp, marker());
   }

   void TearDown() override
   {
      for (int row : {ED_UPPER_VIEW, ED_LOWER_VIEW})
         d_waveform_proc(MSG_END, &editor_dialog[row], 0);
      memcpy(editor_dialog, saved, sizeof saved);
      destroy_bitmap(bmp);
      free_sound_buffers();
      frame_counter = 0;
      redraw_every_pass = false;
      fake::reset();
   }

   void render(std::vector<unsigned short>& samples)
   {
      render_waveform(bmp, samples.data(), (unsigned int)(samples.size() * 2), (unsigned int)red(),
                      (unsigned int)grey());
   }
};

// ---------------------------------------------------------------- render_waveform

TEST_F(Waveform, LevelsOfAViewTwoHundredHigh)
{
   struct level_case {
      unsigned short sample;
      const char* rows;
   };
   const level_case cases[] = {
      {0x8000, "100..100"},  // silence: the centre pixel only
      {0x0000, "0..199"},    // row 200 is clipped
      {0xFFFF, "1..199"},
      {32767, "99..101"},
   };
   for (const level_case& c : cases) {
      SCOPED_TRACE("sample " + std::to_string(c.sample));
      for (size_t n : {(size_t)W, (size_t)2 * W, (size_t)11025}) {
         SCOPED_TRACE(std::to_string(n) + " samples");
         std::vector<unsigned short> samples(n, c.sample);
         clear_to_color(bmp, marker());
         render(samples);
         for (int x = 0; x < W; x++) {
            ASSERT_EQ(rows_in(bmp, x, red()), c.rows) << "column " << x;
            ASSERT_TRUE(only_fg_and_bg(bmp, x, red(), grey())) << "column " << x;
         }
      }
   }
}

TEST_F(Waveform, SevenHundredSamplesGiveOneSamplePerColumn)
{
   std::vector<unsigned short> samples(W);
   for (int i = 0; i < W; i++)
      samples[i] = (unsigned short)(i * 93 + 7);
   render(samples);
   for (int x = 0; x < W; x++)
      ASSERT_EQ(rows_in(bmp, x, red()), bar((samples[x] * 200u) >> 16)) << "column " << x;
}

TEST_F(Waveform, FourteenHundredSamplesShowTheRmsOfTwoTerms)
{
   std::vector<unsigned short> samples(2 * W);
   for (int i = 0; i < 2 * W; i++)
      samples[i] = (unsigned short)(i * 4099 + 11);
   // Column 0: both samples near the bottom, RMS 32605 below the centre:
   // the full column, as the design's mean shows it.
   samples[0] = 0x0000;
   samples[1] = 0x0148;
   // Column 1: the two extremes, whose mean is the centre: the RMS is full
   // scale (the mean would show the centre's three rows).
   samples[2] = 0x0000;
   samples[3] = 0xFFFF;
   // Column 2: a half-scale cycle about the centre, RMS 16384: half the
   // height, where the mean shows nothing.
   samples[4] = 0x4000;
   samples[5] = 0xC000;
   render(samples);
   EXPECT_EQ(rows_in(bmp, 0, red()), "0..199");
   EXPECT_EQ(rows_in(bmp, 1, red()), "0..199");
   EXPECT_EQ(rows_in(bmp, 2, red()), "50..150");
   for (int x = 0; x < W; x++)
      ASSERT_EQ(rows_in(bmp, x, red()), bar(rms_row(samples, 2 * x, 2 * x + 2))) << "column " << x;
}

TEST_F(Waveform, ASineShowsItsRmsInsideItsPeaks)
{
   // A sine about the centre at amplitude A, many cycles a column: the bar
   // reaches A / sqrt(2) each side, inside the envelope's A.
   struct sine_case {
      int amplitude;
      const char* bar;
   };
   const sine_case cases[] = {{0, "100..100"}, {3277, "93..107"}, {32767, "30..170"}};
   for (const sine_case& c : cases) {
      SCOPED_TRACE("amplitude " + std::to_string(c.amplitude));
      std::vector<unsigned short> samples((size_t)W * 100);
      for (size_t i = 0; i < samples.size(); i++)
         samples[i] = (unsigned short)(32768 + lround(c.amplitude * sin(i * 2 * M_PI / 25)));
      clear_to_color(bmp, marker());
      render(samples);
      for (int x = 0; x < W; x++)
         ASSERT_EQ(rows_in(bmp, x, red()), c.bar) << "column " << x;
   }
}

TEST_F(Waveform, ColumnsDivideALongBufferWithoutGapOrOverlap)
{
   // 1001 samples: columns of one and two samples. Mark each sample's column
   // by making exactly one sample loud; its column alone shows a full bar.
   const unsigned int n = 1001;
   for (unsigned int loud : {0u, 1u, 2u, 500u, 999u, 1000u}) {
      SCOPED_TRACE("loud sample " + std::to_string(loud));
      std::vector<unsigned short> samples(n, 0x8000);
      samples[loud] = 0x0000;
      clear_to_color(bmp, marker());
      render(samples);
      int full = 0;
      for (int x = 0; x < W; x++) {
         unsigned int s1 = xtosample(x, n, W), s2 = xtosample(x + 1, n, W);
         bool mine = loud >= s1 && loud < s2;
         full += mine;
         unsigned int v = mine ? rms_row(samples, s1, s2) : 100;
         ASSERT_EQ(rows_in(bmp, x, red()), bar(v)) << "column " << x;
      }
      EXPECT_EQ(full, 1);
   }
}

TEST_F(Waveform, ShortBufferShowsSilenceInColumnsWithoutSamples)
{
   // 100 loud samples over 700 columns: most columns hold no sample and
   // show the centre pixel; a buffer of 0 or 1 byte leaves every column so.
   for (unsigned int bytes : {200u, 2u, 1u, 0u}) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes");
      std::vector<unsigned short> samples(100, 0x0000);
      clear_to_color(bmp, marker());
      render_waveform(bmp, samples.data(), bytes, (unsigned int)red(), (unsigned int)grey());
      unsigned int n = bytes / 2;
      int with_samples = 0;
      for (int x = 0; x < W; x++) {
         bool has = xtosample(x, n, W) < xtosample(x + 1, n, W);
         with_samples += has;
         ASSERT_EQ(rows_in(bmp, x, red()), has ? "0..199" : "100..100") << "column " << x;
         ASSERT_TRUE(only_fg_and_bg(bmp, x, red(), grey()));
      }
      EXPECT_EQ(with_samples, (int)n);
   }
}

TEST_F(Waveform, NullDataGivesPlainBackgroundAndNullBitmapNothing)
{
   render_waveform(bmp, nullptr, 100000, (unsigned int)red(), (unsigned int)grey());
   for (int x = 0; x < W; x++)
      ASSERT_EQ(rows_in(bmp, x, grey()), "0..199");

   std::vector<unsigned short> samples(W, 0);
   render_waveform(nullptr, samples.data(), W * 2, (unsigned int)red(), (unsigned int)grey());
   render_waveform(nullptr, nullptr, 0, (unsigned int)red(), (unsigned int)grey());
}

TEST_F(Waveform, PictureOfAnyHeightIsMirroredAboutItsCentre)
{
   // A smaller picture: h = 90, centre row 45.
   BITMAP* small = create_bitmap(10, 90);
   std::vector<unsigned short> samples(10);
   for (int i = 0; i < 10; i++)
      samples[i] = (unsigned short)(i * 7000);
   render_waveform(small, samples.data(), 20, (unsigned int)blue(), (unsigned int)white());
   for (int x = 0; x < 10; x++) {
      unsigned int v = (samples[x] * 90u) >> 16;
      unsigned int lo = v < 90 - v ? v : 90 - v, hi = v < 90 - v ? 90 - v : v;
      if (hi > 89)
         hi = 89;
      EXPECT_EQ(rows_in(small, x, blue()), std::to_string(lo) + ".." + std::to_string(hi));
   }
   destroy_bitmap(small);
}

TEST_F(Waveform, ClippedColumnsAreThoseHoldingAFullScaleSample)
{
   struct clip_case {
      const char* what;
      size_t n;
      std::vector<size_t> at;       // samples set to full scale
      std::vector<int> columns;     // the columns marked
   };
   const clip_case cases[] = {
      {"one sample a column", W, {0, 350, 699}, {0, 350, 699}},
      {"two samples a column", 2 * W, {1, 2, 1399}, {0, 1, 699}},
      {"long buffer", 11025, {5000}, {(int)(5000ull * W / 11025)}},
      {"shorter than the view", 3, {2}, {699}},  // the last column holds the last sample
      {"none", 11025, {}, {}},
   };
   for (const clip_case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<unsigned short> samples(c.n, 0x8001);
      for (size_t k = 0; k < c.at.size(); k++)
         samples[c.at[k]] = k % 2 ? 0x0000 : 0xFFFF;
      unsigned char out[W];
      clipped_columns(samples.data(), (unsigned int)(c.n * 2), W, out);
      std::vector<int> marked;
      for (int x = 0; x < W; x++)
         if (out[x])
            marked.push_back(x);
      EXPECT_EQ(marked, c.columns);
   }
   unsigned char out[W];
   memset(out, 7, sizeof out);
   clipped_columns(nullptr, 0, W, out);
   EXPECT_EQ(std::count(out, out + W, 0), W);
}

// ---------------------------------------------------------------- d_waveform_proc

class View : public Waveform {
protected:
   void start_views()
   {
      init_dialog_colors(editor_dialog);
      for (int row : {ED_UPPER_VIEW, ED_LOWER_VIEW})
         ASSERT_EQ(d_waveform_proc(MSG_START, &editor_dialog[row], 0), D_O_K);
   }
};

TEST_F(View, StartsRedAboveBlueBelowFromItsBuffer)
{
   // Upper: 700 samples of 0 (full bars); lower: 700 of silence.
   buffer = static_cast<char*>(malloc(W * 2));
   memset(buffer, 0, W * 2);
   buffer_size = W * 2;
   second_buffer = static_cast<char*>(malloc(W * 2));
   for (int i = 0; i < W; i++)
      reinterpret_cast<unsigned short*>(second_buffer)[i] = 0x8000;
   second_buffer_size = W * 2;
   start_views();

   DIALOG& upper = editor_dialog[ED_UPPER_VIEW];
   DIALOG& lower = editor_dialog[ED_LOWER_VIEW];
   EXPECT_EQ(upper.fg, red());
   EXPECT_EQ(lower.fg, blue());
   EXPECT_EQ(upper.bg, grey());
   EXPECT_EQ(lower.bg, grey());
   BITMAP* up = static_cast<BITMAP*>(upper.dp);
   BITMAP* low = static_cast<BITMAP*>(lower.dp);
   ASSERT_NE(up, nullptr);
   ASSERT_NE(low, nullptr);
   EXPECT_EQ(up->w, W);
   EXPECT_EQ(up->h, H);
   EXPECT_EQ(rows_in(up, 350, red()), "0..199");
   EXPECT_EQ(rows_in(low, 350, blue()), "100..100");
   EXPECT_EQ(rows_in(low, 350, grey(), 0, 100), "0..99");

   // MSG_END gives the pictures back.
   int destroyed = fake::bitmaps_destroyed;
   d_waveform_proc(MSG_END, &upper, 0);
   d_waveform_proc(MSG_END, &lower, 0);
   EXPECT_EQ(fake::bitmaps_destroyed - destroyed, 2);
}

// One idle pass of a view as the dialog manager runs it: MSG_IDLE, then
// MSG_DRAW when the view asked for it. Returns whether it asked.
bool idle_pass(DIALOG& v)
{
   v.flags &= ~D_DIRTY;
   EXPECT_EQ(d_waveform_proc(MSG_IDLE, &v, 0), D_O_K);
   if (!(v.flags & D_DIRTY))
      return false;
   v.flags &= ~D_DIRTY;
   d_waveform_proc(MSG_DRAW, &v, 0);
   return true;
}

// The view's rectangle on the screen, pixel by pixel.
std::vector<int> on_screen(const DIALOG& v)
{
   std::vector<int> px;
   for (int y = v.y; y < v.y + v.h; y++)
      for (int x = v.x; x < v.x + v.w; x++)
         px.push_back(getpixel(screen, x, y));
   return px;
}

TEST_F(View, RedrawsWhenWhatItShowsChangedAndIgnoresInput)
{
   fake::memory_screen scr;
   buffer = static_cast<char*>(malloc(W * 2));
   memset(buffer, 0, W * 2);
   buffer_size = W * 2;
   start_views();
   DIALOG& v = editor_dialog[ED_UPPER_VIEW];
   DIALOG& lower = editor_dialog[ED_LOWER_VIEW];
   frame_counter = 1;
   EXPECT_TRUE(idle_pass(v)) << "a view that never drew";
   EXPECT_FALSE(idle_pass(v)) << "nothing changed";

   // Each change, then a pass that redraws, then one that does not. The
   // blink alone is drawn by the pass itself, asking for no redraw.
   struct change_case {
      const char* what;
      std::function<void()> change;
      bool drawn_at_once = false;
   };
   const change_case cases[] = {
      {"Sel a moved", [] { editor_dialog[ED_UPPER_SELA].d2 = 123; }},
      {"Sel b moved", [] { editor_dialog[ED_UPPER_SELB].d2 = 456; }},
      {"Playback moved", [] { editor_dialog[ED_UPPER_PLAYBACK].d2 = 5; }},
      {"the cursors went dark", [] { frame_counter = 2; }, true},
      {"the cursors lit again", [] { frame_counter = 3; }, true},
      {"picture rendered anew, same buffer", [&v] {
          for (int i = 0; i < W; i++)
             reinterpret_cast<unsigned short*>(buffer)[i] = 0x8000;
          render_waveform(static_cast<BITMAP*>(v.dp), reinterpret_cast<unsigned short*>(buffer),
                          (unsigned int)buffer_size, (unsigned int)v.fg, (unsigned int)v.bg);
       }},
      {"buffer grew", [] { buffer_size -= 2; }},
      {"a box closed over the views", [] { nested_alert("Box", "", "over the views", "Ok", NULL, 0, 0); }},
      {"buffer moved", [] {
          char* other = static_cast<char*>(malloc((size_t)buffer_size));
          memcpy(other, buffer, (size_t)buffer_size);
          free(buffer);
          buffer = other;
       }},
   };
   for (const change_case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<int> before = on_screen(v);
      c.change();
      EXPECT_EQ(idle_pass(v), !c.drawn_at_once);
      if (c.drawn_at_once) {
         EXPECT_NE(on_screen(v), before);
      }
      EXPECT_FALSE(idle_pass(v));
   }
   // The other view's sliders and the other half of the counter are not this view's.
   idle_pass(lower);
   editor_dialog[ED_LOWER_SELA].d2 = 77;
   frame_counter = frame_counter + 2;
   EXPECT_FALSE(idle_pass(v));
   EXPECT_TRUE(idle_pass(lower));

   // With the switch, every pass redraws, as the views did before the test.
   redraw_every_pass = true;
   EXPECT_TRUE(idle_pass(v));
   EXPECT_TRUE(idle_pass(v));
   redraw_every_pass = false;

   // Never wants the focus, uses no key or click.
   for (int msg : {MSG_WANTFOCUS, MSG_CLICK, MSG_CHAR, MSG_XCHAR, MSG_KEY, MSG_GOTFOCUS}) {
      v.flags = 0;
      EXPECT_EQ(d_waveform_proc(msg, &v, 'x'), D_O_K) << "message " << msg;
      EXPECT_EQ(v.flags, 0);
   }
}

TEST_F(View, PassWithoutARedrawLeavesWhatARedrawWouldShow)
{
   // A run of changes of every kind, a few at a time, with passes between:
   // after each pass, forcing a redraw must not change one pixel of the view.
   fake::memory_screen scr;
   second_buffer = static_cast<char*>(malloc(W * 4));
   for (int i = 0; i < 2 * W; i++)
      reinterpret_cast<unsigned short*>(second_buffer)[i] = (unsigned short)(i * 97);
   second_buffer_size = W * 4;
   start_views();
   DIALOG& v = editor_dialog[ED_LOWER_VIEW];
   unsigned int seed = 12345;
   auto next = [&seed](unsigned int n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
   };
   int redraws = 0;
   for (int step = 0; step < 400; step++) {
      switch (next(6)) {
         // Cursors often on one column: a line covered by the next.
         case 0: editor_dialog[ED_LOWER_SELA + next(3)].d2 = next(2) ? (int)next(700) : (int)next(3) * 7; break;
         case 1: frame_counter = frame_counter + 1; break;
         case 2:
            reinterpret_cast<unsigned short*>(second_buffer)[next(2 * W)] = (unsigned short)next(65536);
            render_waveform(static_cast<BITMAP*>(v.dp), reinterpret_cast<unsigned short*>(second_buffer),
                            (unsigned int)second_buffer_size, (unsigned int)v.fg, (unsigned int)v.bg);
            break;
         default: break;  // a pass with nothing new
      }
      redraws += idle_pass(v);
      std::vector<int> shown = on_screen(v);
      d_waveform_proc(MSG_DRAW, &v, 0);
      ASSERT_EQ(on_screen(v), shown) << "step " << step;
   }
   EXPECT_LT(redraws, 400);
}

TEST_F(View, PlaybackLineMovingOnRedrawsOnlyTheColumnsItLeftAndReached)
{
   // A playing view moves its Playback line at every refill: the column it
   // left shows the picture again (with the band, where it lies in it),
   // and the rest of the view is not drawn again. A pixel planted on the
   // screen in a column no line touches tells which it was.
   fake::memory_screen scr;
   buffer = static_cast<char*>(malloc(W * 2));
   for (int i = 0; i < W; i++)
      reinterpret_cast<unsigned short*>(buffer)[i] = (unsigned short)(0x8000 + (i % 50) * 300);
   buffer_size = W * 2;
   start_views();
   DIALOG& v = editor_dialog[ED_UPPER_VIEW];
   frame_counter = 1;
   editor_dialog[ED_UPPER_SELA].d2 = 100;
   editor_dialog[ED_UPPER_SELB].d2 = 300;
   editor_dialog[ED_UPPER_PLAYBACK].d2 = 150;
   ASSERT_TRUE(idle_pass(v));
   struct move_case {
      const char* what;
      std::function<void()> change;
      bool whole;  // the whole view drawn again
   };
   const move_case cases[] = {
      {"within the band", [] { editor_dialog[ED_UPPER_PLAYBACK].d2 = 160; }, false},
      {"out of the band", [] { editor_dialog[ED_UPPER_PLAYBACK].d2 = 400; }, false},
      {"moved and blinked", [] { editor_dialog[ED_UPPER_PLAYBACK].d2 = 410; frame_counter = 2; }, false},
      {"onto Sel b", [] { editor_dialog[ED_UPPER_PLAYBACK].d2 = 300; frame_counter = 3; }, false},
      {"off Sel b", [] { editor_dialog[ED_UPPER_PLAYBACK].d2 = 310; }, false},
      {"Sel a moved too: the band changed", [] {
          editor_dialog[ED_UPPER_PLAYBACK].d2 = 320;
          editor_dialog[ED_UPPER_SELA].d2 = 120;
       }, true},
   };
   const int planted = 90 + 650;
   for (const move_case& c : cases) {
      SCOPED_TRACE(c.what);
      putpixel(screen, planted, 100, marker());
      c.change();
      ASSERT_TRUE(idle_pass(v));
      EXPECT_EQ(getpixel(screen, planted, 100) == marker(), !c.whole);
      std::vector<int> shown = on_screen(v);
      d_waveform_proc(MSG_DRAW, &v, 0);
      std::vector<int> whole = on_screen(v);
      shown[(100 - v.y) * v.w + (planted - v.x)] = whole[(100 - v.y) * v.w + (planted - v.x)];
      ASSERT_EQ(shown, whole) << "the view differs from one drawn whole";
   }
}

TEST_F(View, DrawCopiesThePictureAndBlinksTheCursorsInOrder)
{
   fake::memory_screen scr;
   buffer = static_cast<char*>(malloc(W * 2));
   memset(buffer, 0, W * 2);  // full bars: red everywhere in the upper picture
   buffer_size = W * 2;
   start_views();
   DIALOG& v = editor_dialog[ED_UPPER_VIEW];
   struct cursor_case {
      int sela, selb, playback;
      int frame;
      int at_sela, at_selb, at_playback;  // colours on screen
   };
   const int k = 0;
   const cursor_case cases[] = {
      {10, 20, 30, 1, white(), white(), green()},
      {10, 20, 30, 2, k, k, k},
      {10, 20, 30, 3, white(), white(), green()},
      {0, 699, 0, 1, white(), white(), white()},  // Sel a covers Playback at the left edge
      {0, 699, 0, 0, k, k, k},
      {5, 5, 5, 1, white(), white(), white()},    // Playback is drawn first
      {600, 5, 600, 1, white(), white(), white()},
      {10, 20, 20, 1, white(), white(), white()},  // Sel b covers Playback
   };
   for (const cursor_case& c : cases) {
      SCOPED_TRACE("sliders " + std::to_string(c.sela) + " " + std::to_string(c.selb) + " " +
                   std::to_string(c.playback) + ", frame " + std::to_string(c.frame));
      clear_to_color(screen, marker());
      editor_dialog[ED_UPPER_SELA].d2 = c.sela;
      editor_dialog[ED_UPPER_SELB].d2 = c.selb;
      editor_dialog[ED_UPPER_PLAYBACK].d2 = c.playback;
      frame_counter = c.frame;
      EXPECT_EQ(d_waveform_proc(MSG_DRAW, &v, 0), D_O_K);
      EXPECT_EQ(rows_in(screen, 90 + c.playback, c.at_playback, 30, H), "0..199");
      EXPECT_EQ(rows_in(screen, 90 + c.selb, c.at_selb, 30, H), "0..199");
      EXPECT_EQ(rows_in(screen, 90 + c.sela, c.at_sela, 30, H), "0..199");
      // The picture fills the view's rectangle, and nothing is drawn outside it.
      for (int x = 0; x < W; x++) {
         if (x == c.sela || x == c.selb || x == c.playback)
            continue;
         ASSERT_EQ(rows_in(screen, 90 + x, red(), 30, H), "0..199") << "column " << x;
      }
      for (int x : {89, 90, 440, 789}) {
         EXPECT_EQ(getpixel(screen, x, 29), marker());
         EXPECT_EQ(getpixel(screen, x, 230), marker());
      }
      for (int y : {30, 229})
         EXPECT_EQ(getpixel(screen, 790, y), marker());
   }
}

TEST_F(View, ClippedColumnsAreMarkedInTheRulerAfterEachChange)
{
   fake::memory_screen scr;
   buffer = static_cast<char*>(malloc(W * 2));
   buffer_size = W * 2;
   unsigned short* s = reinterpret_cast<unsigned short*>(buffer);
   for (int i = 0; i < W; i++)
      s[i] = 0x9000;
   s[100] = 0xFFFF;
   start_views();
   view_buffer_changed(ED_UPPER_VIEW);
   DIALOG& ruler = editor_dialog[ED_UPPER_RULER];
   clear_to_color(screen, marker());
   d_ruler_proc(MSG_DRAW, &ruler, 0);
   // The ruler's lowest three rows, 25..27: red over column 100, the
   // editor's background elsewhere; rows 28 and 29 left alone.
   EXPECT_EQ(rows_in(screen, 90 + 100, red(), 0, 30), "25..27");
   EXPECT_EQ(rows_in(screen, 90 + 101, white(), 17, 30), "0..10");
   EXPECT_EQ(getpixel(screen, 90 + 100, 28), marker());
   // The buffer changed: the marks follow it.
   s[100] = 0x9000;
   s[600] = 0x0000;
   view_buffer_changed(ED_UPPER_VIEW);
   EXPECT_EQ(ruler.proc(MSG_IDLE, &ruler, 0), D_O_K);
   EXPECT_TRUE(ruler.flags & D_DIRTY) << "a buffer rendered anew redraws its ruler";
   d_ruler_proc(MSG_DRAW, &ruler, 0);
   EXPECT_EQ(rows_in(screen, 90 + 100, white(), 17, 30), "0..10");
   EXPECT_EQ(rows_in(screen, 90 + 600, red(), 0, 30), "25..27");
}

TEST_F(View, LowerViewDrawsAtItsPlaceWithItsOwnSliders)
{
   fake::memory_screen scr;
   clear_to_color(screen, marker());
   start_views();
   DIALOG& v = editor_dialog[ED_LOWER_VIEW];
   editor_dialog[ED_UPPER_SELA].d2 = 100;  // not this view's
   editor_dialog[ED_LOWER_SELA].d2 = 200;
   editor_dialog[ED_LOWER_SELB].d2 = 300;
   editor_dialog[ED_LOWER_PLAYBACK].d2 = 400;
   frame_counter = 1;
   d_waveform_proc(MSG_DRAW, &v, 0);
   EXPECT_EQ(rows_in(screen, 90 + 200, white(), 300, H), "0..199");
   EXPECT_EQ(rows_in(screen, 90 + 300, white(), 300, H), "0..199");
   EXPECT_EQ(rows_in(screen, 90 + 400, green(), 300, H), "0..199");
   EXPECT_EQ(rows_in(screen, 90 + 100, grey(), 300, H), "0..199");  // empty buffer: background
   EXPECT_EQ(getpixel(screen, 90 + 200, 299), marker());
   EXPECT_EQ(getpixel(screen, 90 + 200, 500), marker());
}

TEST_F(View, DrawingNeverRenders)
{
   fake::memory_screen scr;
   buffer = static_cast<char*>(malloc(W * 2));
   memset(buffer, 0, W * 2);
   buffer_size = W * 2;
   start_views();
   // The buffer changes without a command re-rendering: the view keeps
   // showing what it rendered at the start.
   for (int i = 0; i < W; i++)
      reinterpret_cast<unsigned short*>(buffer)[i] = 0x8000;
   editor_dialog[ED_UPPER_SELA].d2 = editor_dialog[ED_UPPER_SELB].d2 = 0;
   d_waveform_proc(MSG_DRAW, &editor_dialog[ED_UPPER_VIEW], 0);
   EXPECT_EQ(rows_in(screen, 90 + 350, red(), 30, H), "0..199");
}

TEST_F(View, WithoutAPictureOnlyTheCursorsAreDrawn)
{
   fake::memory_screen scr;
   buffer = static_cast<char*>(malloc(W * 2));
   memset(buffer, 0, W * 2);
   buffer_size = W * 2;
   fake::refuse_bitmaps = true;
   start_views();
   DIALOG& v = editor_dialog[ED_UPPER_VIEW];
   EXPECT_EQ(v.dp, nullptr);

   // A command that re-renders the view finds no picture and does nothing.
   render_waveform(static_cast<BITMAP*>(v.dp), reinterpret_cast<unsigned short*>(buffer), W * 2,
                   (unsigned int)v.fg, (unsigned int)v.bg);

   clear_to_color(screen, marker());
   editor_dialog[ED_UPPER_SELA].d2 = 10;
   editor_dialog[ED_UPPER_SELB].d2 = 20;
   editor_dialog[ED_UPPER_PLAYBACK].d2 = 30;
   frame_counter = 1;
   EXPECT_EQ(d_waveform_proc(MSG_DRAW, &v, 0), D_O_K);
   EXPECT_EQ(rows_in(screen, 100, white(), 30, H), "0..199");
   EXPECT_EQ(rows_in(screen, 110, white(), 30, H), "0..199");
   EXPECT_EQ(rows_in(screen, 120, green(), 30, H), "0..199");
   for (int x : {90, 99, 101, 350, 789})
      EXPECT_EQ(rows_in(screen, x, marker(), 30, H), "0..199") << "column " << x;

   int destroyed = fake::bitmaps_destroyed;
   d_waveform_proc(MSG_END, &v, 0);
   EXPECT_EQ(fake::bitmaps_destroyed, destroyed);
}

}  // namespace
