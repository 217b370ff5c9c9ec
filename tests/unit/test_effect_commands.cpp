// The Effects menu's commands on the editor's buffers, with the fake
// library: each on the marked area or the whole buffer, one step that Undo
// takes back to the very bytes and Redo makes again, heard by the journal's
// listener; refusals and Cancel leave the buffer as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fake_allegro.h"
#include "screen/boxes.h"
#include "screen/edit_commands.h"
#include "screen/editor.h"
#include "screen/effect_commands.h"
#include "screen/view_stretch.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/settings.h"
#include "sound/effects.h"
#include "sound/tell.h"
#include "synthetic_speech.h"

namespace fs = std::filesystem;

namespace {

using samples = std::vector<unsigned short>;

samples buffer_samples(void)
{
   samples s((size_t)buffer_size / 2);
   if (buffer_size)
      memcpy(s.data(), buffer, (size_t)buffer_size);
   return s;
}

void set_buffer(const samples& s)
{
   free(buffer);
   buffer = (char*)malloc(s.size() * 2);
   memcpy(buffer, s.data(), s.size() * 2);
   buffer_size = (int)s.size() * 2;
}

// The changes the journal hears.
struct heard_change {
   int which, at, removed, n;
   samples data;
};
std::vector<heard_change> heard;
void listen(int which, int at, int removed, const char* data, int n)
{
   samples d((size_t)n / 2);
   if (n)
      memcpy(d.data(), data, (size_t)n);
   heard.push_back({which, at, removed, n, d});
}

class EffectCommands : public ::testing::Test {
protected:
   DIALOG saved[ED_ROWS];
   fs::path dir;
   samples sound;

   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      history_clear();
      reset_views();
      memcpy(saved, editor_dialog, sizeof saved);
      init_dialog_colors(editor_dialog);
      char tmpl[] = "/tmp/quorblet-effect-commands-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      ASSERT_EQ(load_settings((dir / "settings").string()), "");
      // Three seconds of speech, a pause of two, speech again, at a level
      // that leaves room to amplify.
      sound.assign(3 * 11025, 0x8000);
      synthetic::speech(sound.data(), sound.size(), 3);
      sound.insert(sound.end(), 2 * 11025, 0x8000);
      samples more(3 * 11025);
      synthetic::speech(more.data(), more.size(), 4);
      sound.insert(sound.end(), more.begin(), more.end());
      apply_gain(sound.data(), sound.data(), sound.size(), -10);
      set_buffer(sound);
      view_buffer_changed(ED_UPPER_VIEW);
      heard.clear();
      history_listener = listen;
   }

   void TearDown() override
   {
      history_listener = nullptr;
      tell_progress_hook = nullptr;
      history_clear();
      reset_views();
      memcpy(editor_dialog, saved, sizeof saved);
      free_sound_buffers();
      fs::remove_all(dir);
      fake::reset();
   }

   // Marks [a, b) of the upper view; a == b marks nothing.
   void mark(unsigned int a, unsigned int b)
   {
      VIEWPLACE p = view_place(ED_UPPER_VIEW);
      p.sela = a;
      p.selb = b;
      set_view_place(ED_UPPER_VIEW, &p);
   }

};

// The box of the next command answered: its field rows filled with the
// texts given, closed by row ok.
void answer_box(std::vector<std::pair<int, std::string>> fields, int ok)
{
   fake::dialog_script = [fields, ok](DIALOG* d, int) {
      for (const auto& [row, text] : fields)
         strcpy((char*)d[row].dp, text.c_str());
      return ok;
   };
}

// The area's Samples replaced as f makes them, the rest as it was.
samples with_area(const samples& s, size_t a, size_t b, const std::function<samples(const samples&)>& f)
{
   samples area(s.begin() + (long)a, s.begin() + (long)b), out(s.begin(), s.begin() + (long)a);
   samples done = f(area);
   out.insert(out.end(), done.begin(), done.end());
   out.insert(out.end(), s.begin() + (long)b, s.end());
   return out;
}

TEST_F(EffectCommands, EachIsOneStepThatUndoGivesBackExactly)
{
   const double gain = 6.0;
   struct {
      const char* what;
      std::function<void()> box;  // answers the command's box, if any
      int (*command)(void);
      std::function<samples(const samples&)> effect;
   } cases[] = {
      {"Fade in", nullptr, fade_in,
       [](const samples& s) { samples o(s.size()); apply_fade(s.data(), o.data(), s.size(), true); return o; }},
      {"Fade out", nullptr, fade_out,
       [](const samples& s) { samples o(s.size()); apply_fade(s.data(), o.data(), s.size(), false); return o; }},
      {"Silence", nullptr, silence_area, [](const samples& s) { return samples(s.size(), 0x8000); }},
      {"Amplify", [] { answer_box({{4, "6,0"}}, 7); }, amplify,
       [&](const samples& s) { samples o(s.size()); apply_gain(s.data(), o.data(), s.size(), gain); return o; }},
      {"Reduce noise", [] { answer_box({}, 7); }, reduce_noise_command,
       [](const samples& s) { samples o(s.size()); reduce_noise(s.data(), o.data(), s.size(), -25); return o; }},
      {"Shorten pauses", [] { answer_box({{4, "0.5"}}, 9); }, shorten_pauses,
       [](const samples& s) {
          samples o(s.size());
          size_t keep = (size_t)lround(0.5 * 11025);
          auto cuts = pause_cuts(quiet_runs(s.data(), s.size(), 184, std::min<size_t>(3308, keep)), keep);
          o.resize(remove_cuts(s.data(), s.size(), cuts, o.data()));
          return o;
       }},
      {"Clean up a voice", nullptr, clean_up_voice, [](const samples& s) {
          CLEANING c;
          c.reduce_noise = c.shorten = c.normalize = true;
          // The pause of Shorten pauses as last used.
          c.pause_seconds = atof(setting(SETTING_PAUSE_SECONDS).c_str());
          samples o(s.size());
          size_t n = 0;
          std::string told;
          clean_samples(s.data(), s.size(), o.data(), &n, c, &told);
          o.resize(n);
          return o;
       }},
   };
   // The whole buffer (nothing marked), and an area with the pause in it.
   const size_t areas[2][2] = {{0, 0}, {2 * 11025, 6 * 11025}};
   for (auto& c : cases) {
      for (auto& area : areas) {
         SCOPED_TRACE(std::string(c.what) + (area[1] ? " on an area" : " on the whole buffer"));
         history_clear();
         set_buffer(sound);
         view_buffer_changed(ED_UPPER_VIEW);
         mark((unsigned int)area[0], (unsigned int)area[1]);
         heard.clear();
         fake::alerts.clear();
         if (c.box)
            c.box();
         size_t a = area[0], b = area[1] ? area[1] : sound.size();
         samples want = with_area(sound, a, b, c.effect);
         EXPECT_EQ(c.command(), D_O_K);
         fake::dialog_script = nullptr;
         samples got = buffer_samples();
         ASSERT_EQ(got.size(), want.size());
         EXPECT_TRUE(got == want);
         // One step, which the journal heard with its bytes.
         ASSERT_EQ(heard.size(), 1u);
         EXPECT_EQ(heard[0].which, 0);
         EXPECT_EQ(heard[0].at, (int)a * 2);
         EXPECT_EQ(heard[0].removed, (int)(b - a) * 2);
         EXPECT_TRUE(heard[0].data == samples(want.begin() + (long)a, want.end() - (long)(sound.size() - b)));
         EXPECT_EQ(history_steps(), 1);
         EXPECT_EQ(undo(), D_O_K);
         EXPECT_TRUE(buffer_samples() == sound);
         EXPECT_EQ(redo(), D_O_K);
         EXPECT_TRUE(buffer_samples() == want);
         EXPECT_EQ(undo(), D_O_K);
         EXPECT_TRUE(buffer_samples() == sound);
         // Shorten pauses tells what it took out; nothing else says a word.
         EXPECT_EQ(fake::alerts.size(), std::string(c.what) == "Shorten pauses" ? 1u : 0u);
      }
   }
}

TEST_F(EffectCommands, TrimSilenceKeepsAMarginAtTheEnds)
{
   samples padded(11025, 0x8000);
   padded.insert(padded.end(), sound.begin(), sound.end());
   padded.insert(padded.end(), 11025 / 2, 0x8000);
   set_buffer(padded);
   view_buffer_changed(ED_UPPER_VIEW);
   mark(100, 200);  // the whole buffer's ends, whatever is marked
   EXPECT_EQ(trim_silence(), D_O_K);
   auto runs = quiet_runs(padded.data(), padded.size(), 184, 3308);
   size_t from = 0, to = 0;
   ASSERT_TRUE(trim_range(runs, padded.size(), 1654, &from, &to));
   EXPECT_TRUE(buffer_samples() == samples(padded.begin() + (long)from, padded.begin() + (long)to));
   EXPECT_GT(from, 11025u - 1654 - 1);
   EXPECT_EQ(undo(), D_O_K);
   EXPECT_TRUE(buffer_samples() == padded);
   // Nothing to trim, and nothing but silence, are told and change nothing.
   history_clear();
   set_buffer(sound);
   view_buffer_changed(ED_UPPER_VIEW);
   fake::alerts.clear();
   EXPECT_EQ(trim_silence(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s3, "No silence below -45 dBFS at the start or the end");
   set_buffer(samples(11025, 0x8000));
   view_buffer_changed(ED_UPPER_VIEW);
   EXPECT_EQ(trim_silence(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 2u);
   EXPECT_EQ(fake::alerts[1].s3, "The whole buffer is below -45 dBFS");
   EXPECT_EQ(history_steps(), 0);
}

TEST_F(EffectCommands, RefusalsAndCancelLeaveTheBufferAsItWas)
{
   // A gain that would clip, without "allow clipping".
   answer_box({{4, "30"}}, 7);
   EXPECT_EQ(amplify(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s1, "Cannot amplify");
   EXPECT_EQ(fake::alerts[0].s3, "unless \"allow clipping\" is ticked");
   EXPECT_NE(fake::alerts[0].s2.find("A gain of +30.0 dB would clip: at most +"), std::string::npos);
   EXPECT_TRUE(buffer_samples() == sound);
   // Ticked, it clips.
   fake::dialog_script = [](DIALOG* d, int) {
      strcpy((char*)d[4].dp, "30");
      d[6].flags |= D_SELECTED;
      return 7;
   };
   EXPECT_EQ(amplify(), D_O_K);
   samples want(sound.size());
   EXPECT_GT(apply_gain(sound.data(), want.data(), sound.size(), 30), 0u);
   EXPECT_TRUE(buffer_samples() == want);
   EXPECT_EQ(setting(SETTING_ALLOW_CLIPPING), "yes");
   EXPECT_EQ(setting(SETTING_AMPLIFY_DB), "30.0");
   undo();
   // A gain out of range is told, and the box comes again: Cancel.
   fake::alerts.clear();
   int round = 0;
   fake::dialog_script = [&round](DIALOG* d, int) {
      strcpy((char*)d[4].dp, "41");
      return round++ == 0 ? 7 : 8;
   };
   EXPECT_EQ(amplify(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s3, "The gain must be a number from -40 to +40 dB");
   // Cancel of the progress: nothing changes, no step.
   history_clear();
   heard.clear();
   tell_progress_hook = [](long long, long long) { return 1; };
   answer_box({}, 7);
   EXPECT_EQ(reduce_noise_command(), D_O_K);
   EXPECT_EQ(clean_up_voice(), D_O_K);
   answer_box({}, 15);
   EXPECT_EQ(normalize(), D_O_K);
   tell_progress_hook = nullptr;
   EXPECT_TRUE(buffer_samples() == sound);
   EXPECT_EQ(history_steps(), 0);
   EXPECT_TRUE(heard.empty());
   // An empty buffer is refused as Copy refuses it.
   free_sound_buffers();
   view_buffer_changed(ED_UPPER_VIEW);
   fake::alerts.clear();
   EXPECT_EQ(fade_in(), D_O_K);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s1, "Cannot fade in");
   EXPECT_EQ(fake::alerts[0].s3, "Put some data in it first");
}

TEST_F(EffectCommands, NormalizeToLoudnessSaysWhenTheCeilingHoldsItBack)
{
   // The loudness target, -16 offered by its button, is more than the
   // ceiling allows this speech.
   answer_box({{7, "-16"}, {13, "-6"}}, 15);
   EXPECT_EQ(normalize(), D_O_K);
   LOUDNESS l;
   samples got = buffer_samples();
   ASSERT_EQ(measure_loudness(got.data(), got.size(), false, &l), EFFECT_DONE);
   EXPECT_LE(l.true_peak, -6 + 0.05);
   ASSERT_EQ(fake::alerts.size(), 1u);
   EXPECT_EQ(fake::alerts[0].s1, "The true peak would pass -6.0 dBTP at -16.0 LUFS:");
   EXPECT_NE(fake::alerts[0].s3.find("the gain was lowered to +"), std::string::npos);
   EXPECT_EQ(setting(SETTING_NORMALIZE_LUFS), "-16");
   EXPECT_EQ(setting(SETTING_TRUE_PEAK), "-6.0");
   // To a peak level.
   undo();
   fake::alerts.clear();
   fake::dialog_script = [](DIALOG* d, int) {
      d[3].flags |= D_SELECTED;
      d[6].flags &= ~D_SELECTED;
      strcpy((char*)d[4].dp, "-3");
      return 15;
   };
   EXPECT_EQ(normalize(), D_O_K);
   got = buffer_samples();
   EXPECT_NEAR(amplitude_to_db(sample_peak(got.data(), got.size())), -3, 0.01);
   EXPECT_TRUE(fake::alerts.empty());
   EXPECT_EQ(setting(SETTING_NORMALIZE_TO), "peak");
}

TEST_F(EffectCommands, CtrlCCopiesAndWithShiftCleansUp)
{
   key_shifts = 0;
   EXPECT_EQ(copy_key(), D_O_K);
   EXPECT_EQ(clipboard_buffer_size, buffer_size);
   EXPECT_TRUE(buffer_samples() == sound);
   key_shifts = KB_SHIFT_FLAG | KB_CTRL_FLAG;
   EXPECT_EQ(copy_key(), D_O_K);
   key_shifts = 0;
   EXPECT_LT(buffer_samples().size(), sound.size());  // the pause of two seconds shortened
   LOUDNESS l;
   samples got = buffer_samples();
   ASSERT_EQ(measure_loudness(got.data(), got.size(), false, &l), EFFECT_DONE);
   EXPECT_LE(l.true_peak, -1 + 0.05);
   EXPECT_EQ(history_steps(), 1);
}

TEST(LoudnessBox, Lines)
{
   LOUDNESS l = {-19.04, 4.25, -1.01, -1.96};
   EXPECT_EQ(loudness_line(l, 0), "Integrated loudness: -19.0 LUFS");
   EXPECT_EQ(loudness_line(l, 1), "Loudness range: 4.2 LU");
   EXPECT_EQ(loudness_line(l, 2), "True peak: -1.0 dBTP");
   EXPECT_EQ(loudness_line(l, 3), "Sample peak: -2.0 dBFS");
   LOUDNESS quiet = {-HUGE_VAL, 0, -HUGE_VAL, -HUGE_VAL};
   EXPECT_EQ(loudness_line(quiet, 0), "Integrated loudness: too quiet to measure");
   EXPECT_EQ(loudness_line(quiet, 2), "True peak: silence");
   EXPECT_EQ(loudness_line(quiet, 3), "Sample peak: silence");
}

}  // namespace
