// The clipboard commands (Copy, Paste) and the file commands (New, Open,
// Save), with the fake file selector and real files in a folder of the test's
// own.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "screen/capture.h"
#include "screen/edit_commands.h"
#include "screen/editor.h"
#include "screen/file_commands.h"
#include "fake_allegro.h"
#include "session/history.h"
#include "session/markers.h"
#include "sound/sndhelp.h"
#include "sound/tell.h"
#include "screen/boxes.h"
#include "screen/view_stretch.h"
#include "session/unsaved.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<unsigned char>;

// The i >> 8 term shifts each block of 256 bytes by one, so bytes taken from an offset wrong by
// 256 do not compare equal: b[0] is 1 with the default seed, and b[256] is 1792 + 1 + 1, cut to 2.
// A shorter pattern of the same seed is a prefix of a longer one.
bytes pattern(size_t n, unsigned seed = 1)
{
   bytes b(n);
   for (size_t i = 0; i < n; i++)
      b[i] = (unsigned char)(i * 7 + seed + (i >> 8));
   return b;
}

// The left operand is taken by value and extended, so a chain such as clip + clip leaves its
// operands as they were.
bytes operator+(bytes a, const bytes& b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

// Replaces a global buffer and its size together. The old pointer must be null or come from
// malloc, because it is freed here; an empty b leaves null and size 0.
void set(char*& data, int& size, const bytes& b)
{
   free(data);
   data = b.empty() ? nullptr : static_cast<char*>(malloc(b.size()));
   if (!b.empty())
      memcpy(data, b.data(), b.size());
   size = (int)b.size();
}

// Null gives no bytes whatever the size says. Otherwise size is trusted, so it must not exceed the
// real block.
bytes get(char* data, int size) { return data ? bytes(data, data + size) : bytes(); }

// A function and not a constant, because Allegro's makecol depends on the colour depth in force:
// it is called only once init_library() has run.
int marker() { return makecol(1, 2, 3); }

const alert_call empty_copy = {"Cannot copy empty buffer", "", "Put some data in it first",
                               "Ok I'll put some data in it", "(null)", 0, 0};
const alert_call empty_paste = {"Cannot paste empty buffer", "", "Put some data in it first",
                                "Ok I'll put some data in it", "(null)", 0, 0};
const alert_call empty_save = {"Cannot save empty buffer", "", "Put some data in it first",
                               "Ok I'll put some data in it", "(null)", 0, 0};
// The box that names the file chosen: a long path shortened in its middle.
alert_call selected(const std::string& path)
{
   return {"Selected file:", "", shorten_text(path, BOX_LINE_CHARS), "Ok", "(null)", 0, 0};
}

// An alert in the house style: three lines, the middle one "", one button.
void expect_house_style(const alert_call& a)
{
   // "(null)" and "" are different results here: the first and third lines must be given, the
   // middle one must be given but empty, and the second button must be absent.
   EXPECT_NE(a.s1, "(null)");
   EXPECT_EQ(a.s2, "");
   EXPECT_NE(a.s3, "(null)");
   EXPECT_NE(a.b1, "(null)");
   EXPECT_EQ(a.b2, "(null)");
   EXPECT_EQ(a.c1, 0);
   EXPECT_EQ(a.c2, 0);
}

class Commands : public ::testing::Test {
protected:
   DIALOG saved[ED_ROWS];
   BITMAP* upper = nullptr;
   BITMAP* lower = nullptr;
   fs::path dir;

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      // Each test starts as the editor does: no step to undo, both views
      // at the whole buffer, the upper one current.
      history_clear();
      reset_views();
      memcpy(saved, editor_dialog, sizeof saved);
      // The views as the running editor has them: colours and pictures.
      init_dialog_colors(editor_dialog);
      editor_dialog[ED_UPPER_VIEW].fg = makecol(255, 0, 0);
      editor_dialog[ED_LOWER_VIEW].fg = makecol(0, 0, 255);
      upper = create_bitmap(700, 200);
      lower = create_bitmap(700, 200);
      clear_to_color(upper, marker());
      clear_to_color(lower, marker());
      editor_dialog[ED_UPPER_VIEW].dp = upper;
      editor_dialog[ED_LOWER_VIEW].dp = lower;
      char tmpl[] = "/tmp/quorblet-commands-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }

   void TearDown() override
   {
      history_clear();
      reset_views();
      memcpy(editor_dialog, saved, sizeof saved);
      destroy_bitmap(upper);
      destroy_bitmap(lower);
      free_sound_buffers();
      fs::remove_all(dir);
      fake::reset();
   }

   // Positions are view columns, 0 to 699, and may be given in either order.
   void sliders(int sela, int selb)
   {
      editor_dialog[ED_UPPER_SELA].d2 = sela;
      editor_dialog[ED_UPPER_SELB].d2 = selb;
   }

   // The pixels of a view's picture that differ from the picture of these
   // bytes drawn afresh, sample by sample, as render_waveform draws it.
   int pixels_off(BITMAP* view, int row, char* data, int size)
   {
      BITMAP* expected = create_bitmap(700, 200);
      render_waveform(expected, reinterpret_cast<unsigned short*>(data), (unsigned int)size,
                      (unsigned int)editor_dialog[row].fg, (unsigned int)editor_dialog[row].bg);
      int off = 0;
      for (int y = 0; y < 200; y++)
         for (int x = 0; x < 700; x++)
            off += getpixel(view, x, y) != getpixel(expected, x, y);
      destroy_bitmap(expected);
      return off;
   }
   bool shows(BITMAP* view, int row, char* data, int size) { return pixels_off(view, row, data, size) == 0; }
   bool untouched(BITMAP* view) { return getpixel(view, 0, 0) == marker() && getpixel(view, 699, 199) == marker(); }

   // Whether the sound-file writer writes files yet.
   bool writer_writes()
   {
      // Tries the writer on 640 bytes, which is 320 samples or two frames of 160. The alerts are
      // cleared and the probe removed afterwards, because the caller goes on to compare the exact
      // list of boxes and to count the files in the folder.
      bytes b = pattern(640);
      std::string probe = (dir / "probe").string();
      write_buffer_to_file(probe.c_str(), reinterpret_cast<char*>(b.data()), (int)b.size());
      fake::alerts.clear();
      bool written = fs::exists(probe) && fs::file_size(probe) > 0;
      fs::remove(probe);
      return written;
   }
};

// ---------------------------------------------------------------- Copy

TEST_F(Commands, CopyOfAnEmptyBufferKeepsTheClipboard)
{
   set(clipboard_buffer, clipboard_buffer_size, pattern(30));
   // The pointer is checked as well as the bytes, so a clipboard freed and rebuilt with equal
   // content would fail.
   char* held = clipboard_buffer;
   EXPECT_EQ(copy(), D_O_K);
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{empty_copy});
   EXPECT_EQ(clipboard_buffer, held);
   EXPECT_EQ(get(clipboard_buffer, clipboard_buffer_size), pattern(30));
}

TEST_F(Commands, CopyTakesTheSamplesBetweenTheSliders)
{
   struct copy_case {
      int bytes, sela, selb;
      // A half-open range: end is the first sample not copied. Byte offsets are twice these.
      unsigned int begin, end;  // samples
   };
   // With n samples, begin is low * n / 700 and end is (high + 1) * n / 700, both rounded down.
   // For 22050 bytes n is 11025, so sliders 100 and 400 give 1575 and 401 * 15.75 = 6315.75, cut
   // to 6315.
   const copy_case cases[] = {
      {20000, 0, 699, 0, 10000},    // start positions: the whole buffer
      {20000, 699, 0, 0, 10000},    // swapped
      {2800, 0, 0, 0, 2},           // one column of 1400 samples
      {2800, 699, 699, 1398, 1400},
      {22050, 100, 400, 1575, 6315},
      {22050, 400, 100, 1575, 6315},
      {2801, 0, 699, 0, 1400},      // the odd last byte is no sample
      {2, 0, 699, 0, 1},
   };
   for (const copy_case& c : cases) {
      SCOPED_TRACE(std::to_string(c.bytes) + " bytes, sliders " + std::to_string(c.sela) + " " +
                   std::to_string(c.selb));
      // Drops the boxes of earlier rows. The clipboard is deliberately not emptied, so each copy
      // also has to replace the one before.
      fake::reset();
      const bytes b = pattern((size_t)c.bytes);
      set(buffer, buffer_size, b);
      sliders(c.sela, c.selb);
      EXPECT_EQ(copy(), D_O_K);
      EXPECT_TRUE(fake::alerts.empty());
      EXPECT_EQ(clipboard_buffer_size, (int)(c.end - c.begin) * 2);
      EXPECT_EQ(get(clipboard_buffer, clipboard_buffer_size),
                bytes(b.begin() + c.begin * 2, b.begin() + c.end * 2));
      // The source must stay whole, including the odd last byte that the copy leaves out.
      EXPECT_EQ(get(buffer, buffer_size), b);
      EXPECT_EQ(editor_dialog[ED_UPPER_SELA].d2, c.sela);
      EXPECT_EQ(editor_dialog[ED_UPPER_SELB].d2, c.selb);
      EXPECT_TRUE(untouched(upper));
      EXPECT_TRUE(untouched(lower));
   }
}

TEST_F(Commands, CopyTwiceReplacesTheClipboard)
{
   const bytes b = pattern(22050);
   set(buffer, buffer_size, b);
   sliders(0, 699);
   copy();
   // One column of 11025 samples: 350 * 15.75 = 5512.5 and 351 * 15.75 = 5528.25, both rounded
   // down. The 16 samples are 32 bytes, far fewer than the first copy, so appending or keeping the
   // old size would show.
   sliders(350, 350);  // samples 5512 up to 5528
   copy();
   EXPECT_EQ(clipboard_buffer_size, 32);
   EXPECT_EQ(get(clipboard_buffer, clipboard_buffer_size), bytes(b.begin() + 11024, b.begin() + 11056));
}

TEST_F(Commands, CopyOfAnAreaWithoutSamplesEmptiesTheClipboardQuietly)
{
   set(buffer, buffer_size, pattern(700));  // 350 samples: column 0 holds none
   set(clipboard_buffer, clipboard_buffer_size, pattern(64));
   // Column 0 runs from 0 to 350 / 700, which rounds down to 0, so the selection is empty although
   // the buffer is not. That is no "empty buffer" error, yet the 64 old bytes must go.
   sliders(0, 0);
   EXPECT_EQ(copy(), D_O_K);
   EXPECT_TRUE(fake::alerts.empty());
   EXPECT_EQ(clipboard_buffer_size, 0);
   // Confirms that a clipboard emptied this way counts as empty for Paste too.
   EXPECT_EQ(paste(), D_O_K);
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{empty_paste});
   EXPECT_EQ(second_buffer_size, 0);
   EXPECT_TRUE(untouched(lower));
}

TEST_F(Commands, CopyWithoutMemoryForTheClipboardReportsIt)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "needs a limit on the address space, which AddressSanitizer cannot run under";
#endif
   // 64 MB selected, 16 MB of address space to spare.
   const size_t size = 64 << 20;
   buffer = static_cast<char*>(malloc(size));
   // Fatal, because the memset below would write through null.
   ASSERT_NE(buffer, nullptr);
   memset(buffer, 0x5A, size);
   buffer_size = (int)size;
   set(clipboard_buffer, clipboard_buffer_size, pattern(30));
   sliders(0, 699);
   // The block is allocated and filled before the limit applies, so only the 64 MB that copy()
   // asks for cannot be had. The lambda returns a different number for each failed check, and r
   // then tells which one it was.
   int r = fake::with_little_memory(16 << 20, [&] {
      if (copy() != D_O_K)
         return 1;
      if (fake::alerts.size() != 1)
         return 2;
      if (!(fake::alerts[0] == alert_call{"Cliboard error", "", "Not enough memory for that operation",
                                          "I'll free some memory", "(null)", 0, 0}))
         return 3;
      // The old clipboard was discarded before the new block was asked for.
      if (clipboard_buffer != nullptr || clipboard_buffer_size != 0)
         return 4;
      // First and last byte stand for the whole 64 MB block.
      if (buffer_size != (int)size || buffer[0] != 0x5A || buffer[size - 1] != 0x5A)
         return 5;
      return 0;
   });
   EXPECT_EQ(r, 0);
}

// ---------------------------------------------------------------- Paste

TEST_F(Commands, PasteOfAnEmptyClipboardChangesNothing)
{
   set(second_buffer, second_buffer_size, pattern(10));
   // Size 0 must count as empty both without a block and with one. The block of 8 bytes comes from
   // malloc, as whatever frees the clipboard later expects.
   for (bool null_block : {true, false}) {
      SCOPED_TRACE(null_block ? "null clipboard" : "clipboard block of size 0");
      fake::reset();
      free(clipboard_buffer);
      clipboard_buffer = null_block ? nullptr : static_cast<char*>(malloc(8));
      clipboard_buffer_size = 0;  // the size, not the pointer, tells
      EXPECT_EQ(paste(), D_O_K);
      EXPECT_EQ(fake::alerts, std::vector<alert_call>{empty_paste});
      EXPECT_EQ(get(second_buffer, second_buffer_size), pattern(10));
      EXPECT_TRUE(untouched(lower));
   }
}

TEST_F(Commands, PasteAppendsTheClipboardAndRedrawsTheLowerView)
{
   // 1400 bytes are 700 samples, one for each column of the view.
   const bytes clip = pattern(1400, 9);
   set(clipboard_buffer, clipboard_buffer_size, clip);
   EXPECT_EQ(paste(), D_O_K);
   EXPECT_EQ(get(second_buffer, second_buffer_size), clip);
   EXPECT_TRUE(shows(lower, ED_LOWER_VIEW, second_buffer, second_buffer_size));
   EXPECT_EQ(paste(), D_O_K);
   EXPECT_EQ(get(second_buffer, second_buffer_size), clip + clip);
   EXPECT_TRUE(shows(lower, ED_LOWER_VIEW, second_buffer, second_buffer_size));
   // The clipboard stays, and the upper view is not touched.
   EXPECT_EQ(get(clipboard_buffer, clipboard_buffer_size), clip);
   EXPECT_TRUE(untouched(upper));
   EXPECT_TRUE(fake::alerts.empty());

   // Copy, then Paste, from the first buffer onto what the second held.
   const bytes first = pattern(20000, 3);
   set(buffer, buffer_size, first);
   // Swapped sliders over 10000 samples: columns 350 to 699 are samples 5000 to 10000, hence the
   // bytes from 10000 on below.
   sliders(699, 350);
   copy();
   paste();
   EXPECT_EQ(get(second_buffer, second_buffer_size),
             clip + clip + bytes(first.begin() + 10000, first.end()));
}

TEST_F(Commands, PastePastTwoGigabytesIsRefused)
{
   // A real block of 16 bytes that claims to be nearly 2 GB: the refusal must
   // come before any allocation, copy or read.
   set(second_buffer, second_buffer_size, pattern(16));
   char* held = second_buffer;
   // Adding the 100 clipboard bytes would pass INT_MAX by 90, so a plain int sum would overflow.
   second_buffer_size = INT_MAX - 10;
   set(clipboard_buffer, clipboard_buffer_size, pattern(100));
   EXPECT_EQ(paste(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 1u);
   // Only the style of this box is fixed, not its wording.
   expect_house_style(fake::alerts[0]);
   EXPECT_EQ(second_buffer, held);
   EXPECT_EQ(second_buffer_size, INT_MAX - 10);
   EXPECT_TRUE(untouched(lower));
   // The true size has to be back before get() reads the block, or it would run far past the 16
   // bytes.
   second_buffer_size = 16;
   EXPECT_EQ(get(second_buffer, second_buffer_size), pattern(16));
   EXPECT_EQ(get(clipboard_buffer, clipboard_buffer_size), pattern(100));
}

TEST_F(Commands, PasteWithoutMemoryKeepsTheSecondBuffer)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "needs a limit on the address space, which AddressSanitizer cannot run under";
#endif
   set(second_buffer, second_buffer_size, pattern(4096));
   const size_t size = 64 << 20;
   clipboard_buffer = static_cast<char*>(malloc(size));
   ASSERT_NE(clipboard_buffer, nullptr);
   memset(clipboard_buffer, 0x33, size);
   clipboard_buffer_size = (int)size;
   // The clipboard exists before the limit applies; what fails is the room for 4096 bytes plus 64
   // MB. Unlike Copy, which gives up the old clipboard first, Paste must keep the old second
   // buffer, at the same address.
   int r = fake::with_little_memory(16 << 20, [&] {
      char* held = second_buffer;
      if (paste() != D_O_K)
         return 1;
      if (fake::alerts.size() != 1)
         return 2;
      const alert_call& a = fake::alerts[0];
      if (a.s2 != "" || a.b2 != "(null)" || a.s3 == "(null)")
         return 3;
      if (second_buffer != held || get(second_buffer, second_buffer_size) != pattern(4096))
         return 4;
      if (!untouched(lower))
         return 5;
      return 0;
   });
   EXPECT_EQ(r, 0);
}

// ---------------------------------------------------------------- New

TEST_F(Commands, NewWithoutAFirstBufferDoesNothing)
{
   EXPECT_EQ(newfile(), D_O_K);
   EXPECT_EQ(buffer, nullptr);
   EXPECT_TRUE(untouched(upper));  // not even redrawn
   EXPECT_TRUE(fake::alerts.empty());
}

TEST_F(Commands, NewEmptiesTheFirstBufferOnly)
{
   // Size 0 here still has a block behind it. The previous test leaves the view alone when the
   // pointer is null; this one expects the block dropped and the view redrawn, so the pointer
   // decides and not the size.
   for (size_t size : {(size_t)3000, (size_t)0}) {
      SCOPED_TRACE(std::to_string(size) + " bytes");
      // The first pass leaves plain background, which would satisfy shows() in the second pass
      // even without a redraw.
      clear_to_color(upper, marker());
      set(buffer, buffer_size, pattern(3000));
      buffer_size = (int)size;  // a block of size 0, as an empty file leaves it
      set(second_buffer, second_buffer_size, pattern(500, 2));
      set(clipboard_buffer, clipboard_buffer_size, pattern(200, 3));
      char* second = second_buffer;
      char* clip = clipboard_buffer;
      // Values other than the start positions, so that a reset of the sliders would be noticed.
      sliders(17, 33);
      editor_dialog[ED_UPPER_PLAYBACK].d2 = 44;
      EXPECT_EQ(newfile(), D_O_K);
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(buffer_size, 0);
      EXPECT_TRUE(shows(upper, ED_UPPER_VIEW, nullptr, 0));  // plain background
      EXPECT_EQ(second_buffer, second);
      EXPECT_EQ(get(second_buffer, second_buffer_size), pattern(500, 2));
      EXPECT_EQ(clipboard_buffer, clip);
      EXPECT_EQ(get(clipboard_buffer, clipboard_buffer_size), pattern(200, 3));
      EXPECT_EQ(editor_dialog[ED_UPPER_SELA].d2, 17);
      EXPECT_EQ(editor_dialog[ED_UPPER_SELB].d2, 33);
      EXPECT_EQ(editor_dialog[ED_UPPER_PLAYBACK].d2, 44);
      EXPECT_TRUE(untouched(lower));
      EXPECT_TRUE(fake::alerts.empty());
   }
   // The first buffer is then empty for Copy too.
   copy();
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{empty_copy});
}

// ---------------------------------------------------------------- Save and Open

TEST_F(Commands, SaveRefusesAnEmptySecondBufferBeforeAnySelector)
{
   for (bool null_block : {true, false}) {
      fake::reset();
      free(second_buffer);
      second_buffer = null_block ? nullptr : static_cast<char*>(malloc(8));
      second_buffer_size = 0;
      // A choice is waiting, so a selector opened by mistake would be answered and could lead to a
      // file; the two checks on file_selects and the folder catch either.
      fake::file_choices = {{true, (dir / "x").string()}};
      EXPECT_EQ(save(), D_O_K);
      EXPECT_EQ(fake::alerts, std::vector<alert_call>{empty_save});
      EXPECT_TRUE(fake::file_selects.empty());
      EXPECT_TRUE(fs::is_empty(dir));
   }
}

TEST_F(Commands, EmptyBufferBoxesNameWhatCanBeSaved)
{
   // (first buffer's bytes, command, the one box, or none when the
   // selector opens.)
   const alert_call hint = {"Cannot save empty buffer", "", SAVE_RECORDING_HINT, "Ok", "(null)", 0, 0};
   const alert_call no_recording = {"Cannot save empty buffer", "", "Record or open some sound first", "Ok",
                                    "(null)", 0, 0};
   const struct {
      int first;
      int (*command)(void);
      std::vector<alert_call> boxes;
      size_t selects;
   } cases[] = {
      {0, save, {empty_save}, 0},
      {640, save, {hint}, 0},
      {0, save_recording, {no_recording}, 0},
      {640, save_recording, {}, 1},
   };
   for (const auto& c : cases) {
      fake::reset();
      set(buffer, buffer_size, pattern(c.first));
      set(second_buffer, second_buffer_size, pattern(0));
      fake::file_choices = {{false, ""}};
      EXPECT_EQ(c.command(), D_O_K);
      EXPECT_EQ(fake::alerts, c.boxes) << c.first;
      EXPECT_EQ(fake::file_selects.size(), c.selects) << c.first;
      ASSERT_EQ(fake::file_selects.size(), c.selects);
      if (c.selects) {
         EXPECT_EQ(fake::file_selects[0].title, "Save recording");
      }
      EXPECT_TRUE(fs::is_empty(dir));
   }
}

TEST_F(Commands, SelectorStartsEmptyEveryTime)
{
   set(second_buffer, second_buffer_size, pattern(640));
   const std::string a = (dir / "first").string(), b = (dir / "second").string();
   // Answers are used in order, two by Save and three by Open. Later selectors thus follow both an
   // accepted path and a cancelled one, and a path left over from either would show up as the
   // initial text.
   fake::file_choices = {{true, a}, {false, ""}, {true, b}, {false, ""}, {true, a}};
   save();
   save();
   openfile();
   openfile();
   openfile();
   ASSERT_EQ(fake::file_selects.size(), 5u);
   const char* titles[] = {"Save file", "Save file", "Open file", "Open file", "Open file"};
   for (size_t i = 0; i < 5; i++) {
      SCOPED_TRACE("selector " + std::to_string(i + 1));
      const fake::file_select_call& s = fake::file_selects[i];
      EXPECT_EQ(s.title, titles[i]);
      EXPECT_EQ(s.initial, "");
      EXPECT_TRUE(s.ext_null);
      // Room in the library's edit field (size / uwidth_max - 1 characters)
      // for every character of a whole path, and one more.
      EXPECT_GE(s.size / uwidth_max(U_CURRENT) - 1, PATH_MAX);
      EXPECT_EQ(s.w, 640);
      EXPECT_EQ(s.h, 480);
   }
}

TEST_F(Commands, CancelledSelectorChangesNothing)
{
   set(buffer, buffer_size, pattern(1000));
   set(second_buffer, second_buffer_size, pattern(640, 5));
   char* first = buffer;
   // One cancel for Save and one for Open.
   fake::file_choices = {{false, ""}, {false, ""}};
   EXPECT_EQ(save(), D_O_K);
   EXPECT_EQ(openfile(), D_O_K);
   EXPECT_EQ(fake::file_selects.size(), 2u);
   EXPECT_TRUE(fake::alerts.empty());
   EXPECT_TRUE(fs::is_empty(dir));
   EXPECT_EQ(buffer, first);
   EXPECT_EQ(get(buffer, buffer_size), pattern(1000));
   EXPECT_EQ(get(second_buffer, second_buffer_size), pattern(640, 5));
   EXPECT_TRUE(untouched(upper));
}

TEST_F(Commands, ChosenFileIsShownBeforeItIsWrittenOrRead)
{
   set(buffer, buffer_size, pattern(1000));
   set(second_buffer, second_buffer_size, pattern(3200, 5));
   // A path of PATH_MAX - 1 bytes, the most the selector may return.
   fs::path deep = dir;
   // Each round adds a slash and 200 letters while the result stays under 4095 bytes. The test
   // folder's name has 29 bytes, so 20 rounds give 4049, and the file name below gets 45 letters:
   // 4049 + 1 + 45 = 4095. Splitting the path keeps each component within the limit for one name.
   while (deep.string().size() + 1 + 200 < PATH_MAX - 1)
      deep /= std::string(200, 'd');
   fs::create_directories(deep);
   const std::string longest = (deep / std::string(PATH_MAX - 1 - deep.string().size() - 1, 'n')).string();
   ASSERT_EQ(longest.size(), (size_t)PATH_MAX - 1);
   struct choice {
      bool save;
      std::string path;
   };
   const choice choices[] = {
      {true, (dir / "take").string()},
      {true, (dir / "no such folder" / "take").string()},  // cannot be written
      {false, (dir / "missing").string()},                 // cannot be read
      {false, dir.string()},                               // a folder
      {true, longest},
   };
   for (const choice& c : choices) {
      const std::string& path = c.path;
      SCOPED_TRACE((c.save ? "Save to " : "Open from ") + path);
      fake::reset();
      fake::file_choices = {{true, path}};
      bool existed = false;
      // Stays empty if the "Selected file:" box never comes up, so the comparison with
      // pattern(1000) also proves that the hook ran.
      bytes first_at_box;
      fake::on_alert = [&](const alert_call& a) {
         if (a.s1 == "Selected file:") {
            // Folders are left out because one of the choices is the test folder itself, which
            // does exist.
            existed = fs::exists(path) && !fs::is_directory(path);
            first_at_box = get(buffer, buffer_size);
         }
      };
      EXPECT_EQ(c.save ? save() : openfile(), D_O_K);
      // At least one, since a path that cannot be written or read may bring a further box after
      // the first.
      ASSERT_GE(fake::alerts.size(), 1u);
      EXPECT_EQ(fake::alerts[0], selected(path));
      EXPECT_FALSE(existed);
      EXPECT_EQ(first_at_box, pattern(1000));
      EXPECT_EQ(get(second_buffer, second_buffer_size), pattern(3200, 5));
      if (!c.save) {
         // A file that cannot be read leaves the first buffer, and the view
         // is redrawn all the same.
         EXPECT_EQ(get(buffer, buffer_size), pattern(1000));
         EXPECT_TRUE(shows(upper, ED_UPPER_VIEW, buffer, buffer_size));
      }
      // The hook refers to locals of this round and must not outlive them.
      fake::on_alert = nullptr;
   }
   EXPECT_TRUE(untouched(lower));
}

TEST_F(Commands, TypedPathIsTakenWholeOrRefused)
{
   // A path typed into the selector comes back whole, however many of its
   // characters are, up to PATH_MAX - 1 bytes; one longer is refused with a
   // box and nothing is written or read.
   set(buffer, buffer_size, pattern(1000));
   set(second_buffer, second_buffer_size, pattern(3200, 5));
   const fs::path folder = dir / std::string(200, 'f');
   fs::create_directories(folder);
   // A path of n bytes whose last ones tell it from any shorter path, so
   // that the box, which shows its start and its end, shows it taken whole.
   const std::string end = "_the_end";
   auto of_bytes = [&](size_t n, const std::string& unit) {
      std::string p = (folder / "").string();
      while (p.size() + unit.size() + end.size() <= n)
         p += unit;
      return p + std::string(n - end.size() - p.size(), 'x') + end;
   };
   const std::string e_acute = "\xc3\xa9";
   const alert_call too_long = {"Name too long", "", "A path may have at most 4095 bytes", "Ok", "(null)", 0, 0};
   static_assert(PATH_MAX == 4096);
   const struct {
      const char* name;
      std::string path;
      bool taken;
   } cases[] = {
      {"300 characters, past the library's 254", of_bytes(300, "n"), true},
      {"PATH_MAX - 1 bytes", of_bytes(PATH_MAX - 1, "n"), true},
      {"PATH_MAX - 1 bytes of two-byte characters", of_bytes(PATH_MAX - 1, e_acute), true},
      {"PATH_MAX bytes", of_bytes(PATH_MAX, "n"), false},
      {"PATH_MAX bytes in fewer characters", of_bytes(PATH_MAX, e_acute), false},
      {"more characters than the field takes", of_bytes(2 * PATH_MAX, "n"), false},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Open first: it reads what Save wrote.
      for (bool saving : {false, true}) {
         SCOPED_TRACE(saving ? "Save" : "Open");
         fake::reset();
         fake::file_choices = {{true, c.path}};
         EXPECT_EQ(saving ? save() : openfile(), D_O_K);
         ASSERT_FALSE(fake::alerts.empty());
         if (c.taken) {
            EXPECT_EQ(fake::alerts[0], selected(c.path));
         } else {
            EXPECT_EQ(fake::alerts, std::vector<alert_call>{too_long});
            expect_house_style(fake::alerts[0]);
         }
      }
      std::error_code ec;
      EXPECT_EQ(fs::exists(c.path, ec), c.taken && c.path.size() - folder.string().size() <= NAME_MAX + 1);
      EXPECT_EQ(get(buffer, buffer_size), pattern(1000));
      EXPECT_EQ(get(second_buffer, second_buffer_size), pattern(3200, 5));
      for (auto& e : fs::directory_iterator(folder))
         fs::remove(e.path());
   }
}

TEST_F(Commands, SavedFileOpensIntoTheFirstBufferUnderItsExactName)
{
   if (!writer_writes())
      GTEST_SKIP() << "the sound-file writer does not write files yet";
   const bytes second = pattern(3200, 5);  // 10 frames of 160 samples
   set(second_buffer, second_buffer_size, second);
   set(buffer, buffer_size, pattern(100));
   const std::string path = (dir / "take").string();
   const std::string older = "an older file of that name";
   {
      std::ofstream(path) << older;
   }
   const alert_call question = {"take exists. Replace it?", "(null)", "(null)", "&Yes", "&No", 'y', 'n'};
   // No (and Esc, which the box takes as its second button) leaves the
   // older file byte for byte, and asks nothing more.
   fake::file_choices = {{true, path}};
   fake::alert_answers = {2};
   save();
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{question});
   {
      std::ifstream f(path, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), older);
   }

   // Yes: no extension added, the older file replaced.
   fake::reset();
   fake::file_choices = {{true, path}};
   fake::alert_answers = {1};
   save();
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{question});
   EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
   EXPECT_GT(fs::file_size(path), 0u);
   EXPECT_NE(fs::file_size(path), older.size());

   fake::reset();
   fake::file_choices = {{true, path}};
   openfile();
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{selected(path)});
   EXPECT_EQ(buffer_size, 3200);
   EXPECT_TRUE(shows(upper, ED_UPPER_VIEW, buffer, buffer_size));
   EXPECT_EQ(get(second_buffer, second_buffer_size), second);
   EXPECT_TRUE(untouched(lower));
}

// Save of a marked second buffer: a WAV file keeps the markers itself, a
// FLAC file has them beside it when the user says Yes to the question
// (not asked for WAV), and Open reads them back either way.
TEST_F(Commands, SavedMarkersOpenAgain)
{
   if (!writer_writes())
      GTEST_SKIP() << "the sound-file writer writes nothing yet";
   auto places = [](const MARKERS& s) {
      std::vector<std::pair<unsigned int, std::string>> p;
      for (int i = 0; i < s.count; i++)
         p.push_back({s.m[i].at, s.m[i].name});
      return p;
   };
   set(second_buffer, second_buffer_size, pattern(22050, 9));
   markers_add(&buffer_marks[1], 100, "first");
   markers_add(&buffer_marks[1], 11025, "the quote");
   const auto want = places(buffer_marks[1]);
   for (const char* name : {"marked.wav", "marked.flac"}) {
      SCOPED_TRACE(name);
      bool wav = std::string(name).find(".wav") != std::string::npos;
      std::string path = (dir / name).string();
      fake::reset();
      fake::file_choices = {{true, path}};
      save();
      std::vector<alert_call> shown = fake::alerts;
      ASSERT_EQ(shown.size(), wav ? 1u : 2u);
      if (!wav) {
         EXPECT_EQ(shown[1].s1, "Write the markers to marked.labels.txt?");
      }
      EXPECT_EQ(fs::exists(dir / "marked.labels.txt"), !wav);

      fake::reset();
      fake::file_choices = {{true, path}};
      openfile();
      EXPECT_EQ(places(buffer_marks[0]), want);
      fs::remove(dir / "marked.labels.txt");
   }
   // A FLAC file opened without its label file has no markers, and Open
   // takes away those the first buffer had.
   fake::reset();
   fake::file_choices = {{true, (dir / "marked.flac").string()}};
   openfile();
   EXPECT_EQ(buffer_marks[0].count, 0);
}

TEST(ReplaceQuestion, NamesTheBaseNameShortenedToOneLine)
{
   EXPECT_EQ(replace_question("/home/me/memo.wav"), "memo.wav exists. Replace it?");
   EXPECT_EQ(replace_question("memo"), "memo exists. Replace it?");
   const std::string longname = std::string(150, 'a') + ".wav";
   const std::string q = replace_question(("/tmp/" + longname).c_str());
   EXPECT_EQ(q.size(), 64u);
   EXPECT_EQ(q, shorten_text(longname, 44) + " exists. Replace it?");
}

// ---------------------------------------------------------------- Edit

// Each command of the Edit menu on the view edited (the upper view), then
// Undo and Redo: Undo gives back the buffers and the sliders as they were
// before the command, byte for byte, Redo the state after it. A first
// buffer of 1400 samples gives two samples to a column.
TEST_F(Commands, EditCommandsUndoAndRedoExactly)
{
   struct edit_case {
      const char* name;
      int (*command)(void);
      int sela, selb;
      size_t cut_at, cut_bytes;        // bytes of the first buffer taken out
      size_t put_at;                   // where the clipboard goes into it
      bool into_second, to_clipboard;  // the clipboard appended to the second buffer; the cut copied
   };
   const size_t none = (size_t)-1;
   const edit_case cases[] = {
      {"Delete", delete_area, 100, 199, 400, 400, none, false, false},
      {"Delete, sliders swapped", delete_area, 199, 100, 400, 400, none, false, false},
      {"Delete of the last column", delete_area, 699, 699, 2796, 4, none, false, false},
      {"Cut", cut, 0, 349, 0, 1400, none, false, true},
      {"Clear", clear_buffer, 10, 20, 0, 2800, none, false, false},
      {"New", newfile, 10, 20, 0, 2800, none, false, false},
      {"Paste at Sel a", paste_at_sela, 350, 699, 0, 0, 1400, false, false},
      {"Paste at Sel a, the first column", paste_at_sela, 0, 699, 0, 0, 0, false, false},
      {"Paste", paste, 350, 20, 0, 0, none, true, false},
   };
   const bytes first = pattern(2800, 3), second = pattern(600, 4), clip = pattern(40, 5);
   for (const edit_case& c : cases) {
      SCOPED_TRACE(c.name);
      fake::reset();
      free_sound_buffers();
      set(buffer, buffer_size, first);
      set(second_buffer, second_buffer_size, second);
      set(clipboard_buffer, clipboard_buffer_size, clip);
      // Both buffers as opened and saved: New and Clear ask nothing.
      note_opened();
      note_saved();
      sliders(c.sela, c.selb);
      editor_dialog[ED_LOWER_SELA].d2 = 5;
      // The views have seen both sliders move; the upper view is the one edited.
      view_cursor(ED_LOWER_VIEW, VIEW_SELA);
      view_cursor(ED_UPPER_VIEW, VIEW_SELA);
      set_current_view(ED_UPPER_VIEW);
      CURSORS before;
      editor_cursors(&before);

      bytes want_first = first, want_second = second, want_clip = clip;
      if (c.cut_bytes) {
         want_first.erase(want_first.begin() + (long)c.cut_at, want_first.begin() + (long)(c.cut_at + c.cut_bytes));
         if (c.to_clipboard)
            want_clip = bytes(first.begin() + (long)c.cut_at, first.begin() + (long)(c.cut_at + c.cut_bytes));
      }
      if (c.put_at != none)
         want_first.insert(want_first.begin() + (long)c.put_at, clip.begin(), clip.end());
      if (c.into_second)
         want_second = second + clip;

      EXPECT_EQ(c.command(), D_O_K);
      EXPECT_TRUE(fake::alerts.empty());
      EXPECT_EQ(get(buffer, buffer_size), want_first);
      EXPECT_EQ(get(second_buffer, second_buffer_size), want_second);
      EXPECT_EQ(get(clipboard_buffer, clipboard_buffer_size), want_clip);
      EXPECT_TRUE(shows(c.into_second ? lower : upper, c.into_second ? ED_LOWER_VIEW : ED_UPPER_VIEW,
                        c.into_second ? second_buffer : buffer, c.into_second ? second_buffer_size : buffer_size));

      // The sliders moved since: Undo puts them back.
      sliders(600, 650);
      editor_dialog[ED_LOWER_SELB].d2 = 7;
      EXPECT_EQ(undo(), D_O_K);
      EXPECT_EQ(get(buffer, buffer_size), first);
      EXPECT_EQ(get(second_buffer, second_buffer_size), second);
      CURSORS after_undo;
      editor_cursors(&after_undo);
      EXPECT_EQ(memcmp(&after_undo, &before, sizeof before), 0);
      EXPECT_TRUE(shows(c.into_second ? lower : upper, c.into_second ? ED_LOWER_VIEW : ED_UPPER_VIEW,
                        c.into_second ? second_buffer : buffer, c.into_second ? second_buffer_size : buffer_size));
      EXPECT_NE(editor_dialog[ED_UPPER_SELA].flags & D_DIRTY, 0);
      EXPECT_FALSE(history_can_undo());

      EXPECT_EQ(redo(), D_O_K);
      EXPECT_EQ(get(buffer, buffer_size), want_first);
      EXPECT_EQ(get(second_buffer, second_buffer_size), want_second);
      EXPECT_TRUE(shows(c.into_second ? lower : upper, c.into_second ? ED_LOWER_VIEW : ED_UPPER_VIEW,
                        c.into_second ? second_buffer : buffer, c.into_second ? second_buffer_size : buffer_size));
      EXPECT_FALSE(history_can_redo());
      EXPECT_TRUE(fake::alerts.empty());
   }
}

TEST_F(Commands, EditCommandsOnEmptyBuffersSayWhy)
{
   struct refusal {
      int (*command)(void);
      const char* first_line;   // null: nothing happens, nothing is said
   };
   const refusal cases[] = {
      {delete_area, "Cannot delete empty buffer"}, {cut, "Cannot copy empty buffer"},
      {copy, "Cannot copy empty buffer"},          {paste_at_sela, "Cannot paste empty buffer"},
      {clear_buffer, nullptr},                     {undo, nullptr},
      {redo, nullptr},
   };
   for (const refusal& c : cases) {
      fake::reset();
      EXPECT_EQ(c.command(), D_O_K);
      if (c.first_line) {
         ASSERT_EQ(fake::alerts.size(), 1u);
         EXPECT_EQ(fake::alerts[0].s1, c.first_line);
         expect_house_style(fake::alerts[0]);
      } else {
         EXPECT_TRUE(fake::alerts.empty());
      }
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(clipboard_buffer_size, 0);
      EXPECT_FALSE(history_can_undo());
      EXPECT_TRUE(untouched(upper));
   }
}

TEST_F(Commands, CutThenPasteAtSelAMovesAnArea)
{
   const bytes first = pattern(2800, 6);
   set(buffer, buffer_size, first);
   sliders(100, 199);   // samples 200..399
   cut();
   sliders(350, 699);   // sample 600 of the 1200 left
   paste_at_sela();
   bytes want(first.begin(), first.begin() + 400);
   want.insert(want.end(), first.begin() + 800, first.begin() + 1600);
   want.insert(want.end(), first.begin() + 400, first.begin() + 800);
   want.insert(want.end(), first.begin() + 1600, first.end());
   EXPECT_EQ(get(buffer, buffer_size), want);
   undo();
   undo();
   EXPECT_EQ(get(buffer, buffer_size), first);
}

// The markers go with the area: Cut takes the one inside it onto the
// clipboard, Paste at Sel a and Paste put it in again, and the Undos give
// every place back.
TEST_F(Commands, MarkersFollowCutPasteAtSelAAndPaste)
{
   set(buffer, buffer_size, pattern(2800, 6));
   auto places = [](const MARKERS& s) {
      std::vector<unsigned int> p;
      for (int i = 0; i < s.count; i++)
         p.push_back(s.m[i].at);
      return p;
   };
   for (unsigned int at : {100u, 250u, 900u})
      markers_add(&buffer_marks[0], at, "m");
   sliders(100, 199);   // samples 200..399
   cut();
   EXPECT_EQ(places(clipboard_marks), (std::vector<unsigned int>{50}));
   EXPECT_EQ(places(buffer_marks[0]), (std::vector<unsigned int>{100, 700}));
   sliders(350, 699);   // sample 600 of the 1200 left
   paste_at_sela();
   EXPECT_EQ(places(buffer_marks[0]), (std::vector<unsigned int>{100, 650, 900}));
   paste();
   EXPECT_EQ(places(buffer_marks[1]), (std::vector<unsigned int>{50}));
   undo();
   undo();
   EXPECT_EQ(places(buffer_marks[1]), (std::vector<unsigned int>{}));
   EXPECT_EQ(places(buffer_marks[0]), (std::vector<unsigned int>{100, 700}));
   undo();
   EXPECT_EQ(places(buffer_marks[0]), (std::vector<unsigned int>{100, 250, 900}));
}

// Long buffers of steady levels in steps, so that a column of the whole
// view holds several blocks of the view's pyramid and a block kept from the
// buffer before an edit shows (a square wave's mean is silence everywhere,
// which would hide it).
bytes steps_of_levels(unsigned int samples, unsigned int step, int level)
{
   bytes b((size_t)samples * 2);
   for (unsigned int i = 0; i < samples; i++) {
      unsigned short s = (unsigned short)(0x8000 - 12000 + level + (int)(i / step % 17) * 1400);
      b[2 * i] = (unsigned char)(s & 0xFF);
      b[2 * i + 1] = (unsigned char)(s >> 8);
   }
   return b;
}

// Delete, Cut, Clear and Paste at Sel a on the current view, the upper or
// the lower: the current view's buffer changes, the other view keeps its
// buffer and its picture; and after the command, its Undo and its Redo the
// view edited shows, pixel for pixel, the picture of its buffer drawn
// afresh.
TEST_F(Commands, EditsActOnTheCurrentViewAndShowItsNewBufferToThePixel)
{
   struct edit_case {
      const char* name;
      int (*command)(void);
      int sela, selb;
      bool removes, inserts, to_clipboard;   // the area taken out; the clipboard put in at Sel a
   };
   const edit_case cases[] = {
      {"Delete in the first half", delete_area, 100, 199, true, false, false},
      {"Delete, sliders swapped", delete_area, 260, 150, true, false, false},
      {"Cut in the first half", cut, 150, 260, true, false, true},
      {"Clear", clear_buffer, 10, 20, false, false, false},
      {"Paste at Sel a in the first half", paste_at_sela, 120, 699, false, true, false},
   };
   const unsigned int n = 441000;   // 630 samples a column
   const bytes first = steps_of_levels(n, 3000, 0), second = steps_of_levels(n, 2333, 700),
               clip = steps_of_levels(20000, 20000, 9000);
   for (int view : {ED_UPPER_VIEW, ED_LOWER_VIEW}) {
      const int other = view == ED_UPPER_VIEW ? ED_LOWER_VIEW : ED_UPPER_VIEW;
      const int sela = view == ED_UPPER_VIEW ? ED_UPPER_SELA : ED_LOWER_SELA;
      const int other_sela = other == ED_UPPER_VIEW ? ED_UPPER_SELA : ED_LOWER_SELA;
      BITMAP* picture = view == ED_UPPER_VIEW ? upper : lower;
      BITMAP* other_picture = view == ED_UPPER_VIEW ? lower : upper;
      char*& data = view == ED_UPPER_VIEW ? buffer : second_buffer;
      int& size = view == ED_UPPER_VIEW ? buffer_size : second_buffer_size;
      char*& other_data = view == ED_UPPER_VIEW ? second_buffer : buffer;
      int& other_size = view == ED_UPPER_VIEW ? second_buffer_size : buffer_size;
      for (const edit_case& c : cases) {
         SCOPED_TRACE(std::string(c.name) + (view == ED_UPPER_VIEW ? ", upper view" : ", lower view"));
         fake::reset();
         history_clear();
         free_sound_buffers();
         reset_views();
         const bytes& mine = view == ED_UPPER_VIEW ? first : second;
         const bytes& theirs = view == ED_UPPER_VIEW ? second : first;
         set(buffer, buffer_size, first);
         set(second_buffer, second_buffer_size, second);
         set(clipboard_buffer, clipboard_buffer_size, clip);
         note_opened();
         note_saved();
         editor_dialog[sela].d2 = c.sela;
         editor_dialog[sela + 1].d2 = c.selb;
         // The other view's sliders mark an area of their own, which an
         // edit of the wrong buffer would take.
         editor_dialog[other_sela].d2 = 300;
         editor_dialog[other_sela + 1].d2 = 400;
         // Both views show their buffers, as after an Open; the one edited
         // is current.
         view_buffer_changed(ED_UPPER_VIEW);
         view_buffer_changed(ED_LOWER_VIEW);
         set_current_view(view);
         BITMAP* other_before = create_bitmap(700, 200);
         blit(other_picture, other_before, 0, 0, 0, 0, 700, 200);

         unsigned int begin, end;
         selection_area((unsigned int)c.sela, (unsigned int)c.selb, n, 700, &begin, &end);
         bytes want = mine, want_clip = clip;
         if (c.removes) {
            want.erase(want.begin() + 2 * begin, want.begin() + 2 * end);
            if (c.to_clipboard)
               want_clip = bytes(mine.begin() + 2 * begin, mine.begin() + 2 * end);
         } else if (c.inserts) {
            want.insert(want.begin() + 2 * xtosample((unsigned int)c.sela, n, 700), clip.begin(), clip.end());
         } else {
            want.clear();
         }

         EXPECT_EQ(c.command(), D_O_K);
         EXPECT_TRUE(fake::alerts.empty());
         EXPECT_TRUE(get(data, size) == want) << "the current view's buffer: " << size << " bytes";
         EXPECT_TRUE(get(other_data, other_size) == theirs) << "the other view's buffer: " << other_size << " bytes";
         EXPECT_TRUE(get(clipboard_buffer, clipboard_buffer_size) == want_clip);
         EXPECT_EQ(pixels_off(picture, view, data, size), 0) << "after " << c.name;
         EXPECT_EQ(pixels_off(other_picture, other, other_data, other_size), 0);
         int changed = 0;
         for (int y = 0; y < 200; y++)
            for (int x = 0; x < 700; x++)
               changed += getpixel(other_picture, x, y) != getpixel(other_before, x, y);
         EXPECT_EQ(changed, 0) << "pixels of the other view's picture changed";
         destroy_bitmap(other_before);

         EXPECT_EQ(undo(), D_O_K);
         EXPECT_TRUE(get(data, size) == mine) << "undone: " << size << " bytes";
         EXPECT_TRUE(get(other_data, other_size) == theirs);
         EXPECT_EQ(pixels_off(picture, view, data, size), 0) << "after the Undo";
         EXPECT_EQ(redo(), D_O_K);
         EXPECT_TRUE(get(data, size) == want) << "redone: " << size << " bytes";
         EXPECT_EQ(pixels_off(picture, view, data, size), 0) << "after the Redo";
         EXPECT_TRUE(fake::alerts.empty());
      }
   }
}

TEST_F(Commands, ShiftWithCtrlZRedoes)
{
   set(clipboard_buffer, clipboard_buffer_size, pattern(64));
   paste();
   key_shifts = 0;
   undo_key();
   EXPECT_EQ(second_buffer_size, 0);
   key_shifts = KB_SHIFT_FLAG | KB_CTRL_FLAG;
   undo_key();
   key_shifts = 0;
   EXPECT_EQ(get(second_buffer, second_buffer_size), pattern(64));
}

TEST_F(Commands, TheEditMenuGreysWhatCannotAct)
{
   // Undo, Redo, Cut, Copy, Paste, Paste at Sel a, Delete, Clear, Select all.
   auto enabled = [] {
      update_edit_menu();
      std::string s;
      for (int i = 0; i < EDIT_END; i++)
         s += editmenu[i].flags & D_DISABLED ? '-' : '+';
      return s;
   };
   EXPECT_EQ(enabled(), "---------");
   set(buffer, buffer_size, pattern(2800));
   EXPECT_EQ(enabled(), "--++--+++");
   copy();
   EXPECT_EQ(enabled(), "--+++++++");
   paste();
   EXPECT_EQ(enabled(), "+-+++++++");
   undo();
   EXPECT_EQ(enabled(), "-++++++++");
   newfile();   // the first buffer emptied; the redo is dropped
   EXPECT_EQ(enabled(), "+---++---");
}

TEST_F(Commands, UndoOfOpenGivesTheFirstBufferBack)
{
   if (!writer_writes())
      GTEST_SKIP() << "the sound-file writer does not write files yet";
   const std::string path = (dir / "take").string();
   const bytes saved = pattern(3200, 7);
   write_buffer_to_file(path.c_str(), (char*)saved.data(), (int)saved.size());
   const bytes recorded = pattern(5000, 8);
   set(buffer, buffer_size, recorded);
   fake::file_choices = {{true, path}};
   openfile();
   ASSERT_EQ(buffer_size, 3200);
   const bytes opened = get(buffer, buffer_size);
   undo();
   EXPECT_EQ(get(buffer, buffer_size), recorded);
   EXPECT_TRUE(shows(upper, ED_UPPER_VIEW, buffer, buffer_size));
   redo();
   EXPECT_EQ(get(buffer, buffer_size), opened);
}

// What the session holds unsaved, step by step: the first buffer counts
// unless empty or just as opened, the second unless empty or as saved; an
// undo or a redo back to such a state counts as that state.
// New, Open and Clear replace a buffer that holds unsaved sound only after
// a Yes to "Throw away m:ss.t of unsaved sound?"; a buffer as opened or
// saved goes without a question.
TEST_F(Commands, ReplacingUnsavedSoundAsksFirst)
{
   if (!writer_writes())
      GTEST_SKIP() << "the sound-file writer does not write files yet";
   const std::string file = (dir / "file").string();
   const bytes in_file = pattern(640, 2);
   write_buffer_to_file(file.c_str(), (char*)in_file.data(), (int)in_file.size());
   struct command_case {
      const char* name;
      int (*command)(void);
      int view;
      const char* doing;
   };
   const command_case commands[] = {
      {"New", newfile, ED_UPPER_VIEW, "New empties the upper view"},
      {"Open", openfile, ED_UPPER_VIEW, "Open puts a file in its place"},
      {"Clear, upper view", clear_buffer, ED_UPPER_VIEW, "Clear empties the upper view"},
      {"Clear, lower view", clear_buffer, ED_LOWER_VIEW, "Clear empties the lower view"},
   };
   const bytes held = pattern(2 * 11025 * 2 + 2 * 2756, 7);   // 2.25 s
   for (const command_case& c : commands) {
      for (bool unsaved : {false, true}) {
         for (int answer : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (unsaved ? ", unsaved" : ", as opened") + ", answer " +
                         std::to_string(answer));
            fake::reset();
            free_sound_buffers();
            reset_views();
            const int which = c.view == ED_UPPER_VIEW ? 0 : 1;
            CURSORS cur;
            editor_cursors(&cur);
            ASSERT_EQ(history_splice(which, 0, 0, (const char*)held.data(), (int)held.size(), &cur, false), 0);
            if (!unsaved) {
               note_opened();
               note_saved();
            }
            set_current_view(c.view);
            fake::alert_answers = {answer};
            fake::file_choices = {{true, file}};
            EXPECT_EQ(c.command(), D_O_K);
            const bool asked = unsaved, done = !unsaved || answer == 1;
            const std::string question = "Throw away 0:02.3 of unsaved sound?";
            EXPECT_EQ(!fake::alerts.empty() && fake::alerts[0].s1 == question, asked);
            if (asked) {
               EXPECT_EQ(fake::alerts[0].s3, c.doing);
               EXPECT_EQ(fake::alerts[0].b1, "&Yes");
               EXPECT_EQ(fake::alerts[0].b2, "&No");
            }
            bytes now = which == 0 ? get(buffer, buffer_size) : get(second_buffer, second_buffer_size);
            if (!done)
               EXPECT_TRUE(now == held) << "kept: " << now.size() << " bytes";
            else if (c.command == openfile)
               EXPECT_EQ(now.size(), in_file.size()) << "the file's frames, decoded";
            else
               EXPECT_TRUE(now.empty());
         }
      }
   }
}

TEST_F(Commands, TheSessionKnowsWhatIsUnsaved)
{
   if (!writer_writes())
      GTEST_SKIP() << "the sound-file writer does not write files yet";
   const std::string take = (dir / "take").string(), saved = (dir / "saved").string();
   const bytes b = pattern(3200, 9);
   write_buffer_to_file(take.c_str(), (char*)b.data(), (int)b.size());
   struct step {
      const char* what;
      std::function<void()> act;
      bool unsaved;
   };
   const step steps[] = {
      {"nothing yet", [] {}, false},
      {"Open", [&] { fake::file_choices = {{true, take}}; openfile(); }, false},
      {"Paste", [] { copy(); paste(); }, true},
      {"Save", [&] { fake::file_choices = {{true, saved}}; save(); }, false},
      {"Undo of the Paste: the second buffer empty", [] { undo(); }, false},
      {"Redo: as saved", [] { redo(); }, false},
      {"Delete in the first buffer", [this] { sliders(100, 199); delete_area(); }, true},
      {"Undo: as opened", [] { undo(); }, false},
      {"Paste again", [] { paste(); }, true},
      {"Clear of the first buffer: the second still unsaved", [] { clear_buffer(); }, true},
      {"Undo twice: as saved and as opened", [] { undo(); undo(); }, false},
   };
   for (const step& k : steps) {
      SCOPED_TRACE(k.what);
      k.act();
      EXPECT_EQ(session_unsaved(), k.unsaved);
   }
}

}  // namespace

TEST(SaveBoxTexts, FormatLineAndTitle)
{
   const struct {
      const char* name;
      const char* line;
   } lines[] = {
      {"/home/me/memo.wav", "WAV, 16-bit mono, 11025 Hz"},
      {"/home/me/memo", "Quorblet's own frames (only Quorblet reads these)"},
      {"/home/me.d/memo", "Quorblet's own frames (only Quorblet reads these)"},
      {"memo.Flac", "FLAC, 16-bit mono, 11025 Hz"},
      {"memo.oga", "Ogg Speex, narrowband mono, 11025 Hz; F2: Vorbis"},
      {"memo.spx", "Ogg Speex, narrowband mono, 11025 Hz"},
      {"memo.mp3", "MP3, mono, 11025 Hz, 64 kbit/s; F2: title, quality"},
      {"memo.OPUS", "Ogg Opus, mono, 24 kbit/s; F2: title, quality"},
      {"memo.m4a", "Cannot save .m4a files"},
      {"/home/me/", ""},
      {"", ""},
   };
   for (const auto& c : lines)
      EXPECT_EQ(save_format_line(c.name), c.line) << c.name;
   EXPECT_EQ(window_title("memo.wav", true), "memo.wav * - Quorblet");
   EXPECT_EQ(window_title("memo.wav", false), "memo.wav - Quorblet");
   EXPECT_EQ(window_title("", true), "* - Quorblet");
   EXPECT_EQ(window_title("", false), "Quorblet");
}
