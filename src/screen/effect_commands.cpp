// The Effects menu's commands: their boxes, their progress with Cancel, and
// each change as one step of the history.
//
// An effect on the whole buffer makes a new block and hands it to the
// history in the old one's place (history_replace), which keeps the old
// block as its undo record: the command's memory is the buffer's bytes
// once more and no copy. An effect on a marked area makes a block of the
// area and splices it in (history_splice), which copies the area out.
#include "screen/effect_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/dialog_records.h"
#include "screen/boxes.h"
#include "screen/edit_commands.h"
#include "screen/editor_rows.h"
#include "screen/nested.h"
#include "screen/progress.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "session/history.h"
#include "session/settings.h"

// ---------------------------------------------------------------- the area

namespace {

// What a command works on: the view, its buffer's number for the history,
// and the Samples [begin, end) of its buffer; whole when that is all of it.
struct TARGET {
   // The view is its row in editor_dialog; which is 0 for the upper buffer and 1 for the lower.
   int view, which;
   unsigned int begin, end;
   // Decides in put_back between replacing the buffer's block and splicing an area, so it must
   // agree with begin and end.
   bool whole;
};

// Reads the marked area of the view edited and falls back to the whole buffer when the area is
// empty. Marking everything by hand counts as whole too. With no Samples and nothing marked, begin
// and end are both 0, which has_sound then refuses.
TARGET effect_target(void)
{
   TARGET t;
   t.view = edit_view();
   t.which = t.view == ED_LOWER_VIEW ? 1 : 0;
   unsigned int n = samples_of(t.view);
   view_area(t.view, &t.begin, &t.end);
   if (t.begin >= t.end) {
      t.begin = 0;
      t.end = n;
   }
   t.whole = t.begin == 0 && t.end == n;
   return t;
}

const unsigned short* target_samples(const TARGET& t)
{
   // Points into the view's own buffer, not at a copy, so it must not be used once put_back has
   // changed that buffer. The cast comes before the addition so that begin counts Samples and not
   // bytes.
   return (const unsigned short*)data_of(t.view) + t.begin;
}

size_t target_length(const TARGET& t)
{
   // The subtraction is unsigned and needs begin <= end, which effect_target sees to: a marked
   // area is taken only when begin < end, and otherwise the range is 0 to n.
   return t.end - t.begin;
}

// The box's line that says what the command works on.
std::string target_line(const TARGET& t)
{
   char amount[32];
   format_tenths(amount, sizeof amount, samples_to_ms(target_length(t)));
   return std::string(t.whole ? "On the whole buffer, " : "On the marked area, ") + amount;
}

// An empty buffer is refused as Copy refuses it; true when there is sound.
bool has_sound(const TARGET& t, const char* title)
{
   if (target_length(t) > 0)
      return true;
   nested_alert(title, "", "Put some data in it first", "Ok I'll put some data in it", NULL, 0, 0);
   return false;
}

// A block for n Samples; null (the alert given under title) without memory.
unsigned short* new_block(size_t n, const char* title)
{
   // A Sample takes two bytes. For n 0 two bytes are still asked for, because malloc(0) may give
   // null, and null must mean here that memory ran out.
   unsigned short* b = (unsigned short*)malloc(n ? n * 2 : 2);
   if (!b)
      no_memory_alert(title);
   return b;
}

// The block of n Samples in the place of the target's Samples, as one step;
// the block is taken (or freed). The view's cursors stay at the change and
// its zoom stays. Gives whether the step was made.
bool put_back(const TARGET& t, unsigned short* block, size_t n, const char* title)
{
   CURSORS c;
   editor_cursors(&c);
   // The view's place and the old size are taken before the history touches the buffer, as
   // samples_of would afterwards give the new length. The history and view_edited count in bytes:
   // an area from Sample 1000 to 3000 gives at 2000 and removed 4000.
   VIEWPLACE before = view_place(t.view);
   int old_size = (int)samples_of(t.view) * 2, at = (int)t.begin * 2, removed = (int)target_length(t) * 2;
   int r;
   if (t.whole) {
      // On success the history owns the block, which is now the buffer itself, and it must not be
      // freed here. Only on failure is it still ours to free.
      r = history_replace(t.which, (char*)block, (int)n * 2, &c, false);
      if (r != 0)
         free(block);
   } else {
      // The splice only reads the block during the call, so it is freed whether the step was made
      // or not.
      r = history_splice(t.which, at, removed, (const char*)block, (int)n * 2, &c, false);
      free(block);
   }
   // By now the block is freed or handed over on both paths, so a caller must not free or read it
   // after put_back, even when it gives false.
   if (r != 0) {
      no_memory_alert(title);
      return false;
   }
   view_edited(t.view, &before, at, removed, (int)n * 2, old_size);
   history_warn();
   return true;
}

// Runs work (an effect result) under the progress box titled title.
template <typename F>
int with_progress(const TARGET& t, const char* title, F work)
{
   // The box is closed again before the result is returned, so an alert that the caller gives for
   // a failure opens after the progress box has gone. The result of work is passed on unchanged,
   // and telling EFFECT_CANCELLED from a failure is left to the caller.
   progress_begin(PROGRESS_BOX, title, t.view == ED_LOWER_VIEW ? "lower view" : "upper view");
   int r = work();
   progress_end();
   return r;
}

// ---------------------------------------------------------------- settings

double setting_number(const char* key, double lo, double hi)
{
   // atof gives 0 for text that is no number. Where 0 is out of range, as for a loudness within
   // -70 to -5, that leads to the default; for a gain within -40 to 40 it stands as 0 dB. The
   // isfinite test is needed because NaN passes both comparisons.
   double v = atof(setting(key).c_str());
   if (!std::isfinite(v) || v < lo || v > hi)
      v = atof(default_settings()[key].c_str());
   return v;
}

// Keeps the values for the next run; one alert when the file cannot be
// written (they hold for this run all the same).
void keep_settings(std::initializer_list<std::pair<const char*, std::string>> values)
{
   std::string why;
   for (const auto& [key, value] : values) {
      // Values are compared as text, and an unchanged one is not handed to change_setting at all.
      // Confirming a box without altering anything therefore changes no setting and can bring no
      // alert.
      if (setting(key) == value)
         continue;
      // A failure does not end the loop, so the remaining values still take effect for this run.
      // Only the first reason is kept for the alert.
      std::string w = change_setting(key, value);
      if (why.empty())
         why = w;
   }
   if (!why.empty())
      nested_alert("The choice is not kept for the next run", "", why.c_str(), "Ok", NULL, 0, 0);
}

std::string number_text(double v, const char* format)
{
   // The format must take exactly one double. With "%.1f" a value is rounded to tenths, 3.14 to
   // "3.1", while "%g" drops needless zeros and shows -19 as "-19".
   char t[32];
   snprintf(t, sizeof t, format, v);
   return t;
}

// A number typed in a field (a decimal comma taken too) within [lo, hi].
bool read_number(const char* text, double lo, double hi, double* v)
{
   // The work is done on a copy so that the field keeps what was typed when the box opens again.
   char copy[64];
   snprintf(copy, sizeof copy, "%s", text);
   for (char* c = copy; *c; c++)
      if (*c == ',')
         *c = '.';
   char* end = NULL;
   // strtod sets errno on a range error but does not clear it, so an old value would refuse a good
   // number.
   errno = 0;
   double x = strtod(copy, &end);
   while (end && *end == ' ')
      end++;
   // Refuses text without a number, anything but spaces after it, overflow, infinity and NaN. So
   // "-3,5 " gives -3.5, while "3 dB", "1e999" and an empty field are refused. On refusal *v is
   // left as it was.
   if (end == copy || !end || *end || errno || !std::isfinite(x) || x < lo || x > hi)
      return false;
   *v = x;
   return true;
}

// ---------------------------------------------------------------- the boxes

char area_text[64];

// A box's table opened over the editor with focus on focus; gives the row
// that closed it (-1 for Esc).
int run_box(DIALOG* box, int focus)
{
   // Colours and position are set at each opening, so a box that is opened again after a wrong
   // entry is centred anew.
   set_dialog_color(box, gui_fg_color, gui_bg_color);
   centre_dialog(box);
   return nested_popup_dialog(box, focus);
}

// Fills an edit row's text and puts its cursor, which d_edit_proc keeps in d2, at the end. The
// length is that of the text as cut to size, not of value, so the cursor cannot lie beyond the
// terminator.
void set_field(DIALOG* d, char* text, size_t size, const std::string& value)
{
   snprintf(text, size, "%s", value.c_str());
   d->d2 = (int)strlen(text);
}

}  // namespace

// ---------------------------------------------------------------- Amplify

enum amplify_row { AMP_FRAME, AMP_TITLE, AMP_AREA, AMP_LABEL, AMP_GAIN, AMP_RANGE, AMP_CLIP, AMP_OK, AMP_CANCEL,
                   AMP_END };

// The edit row writes here directly through its dp. Being static, the text outlives the box, so a
// refused entry is still there to correct.
static char gain_text[16];

// The rows must stand in the order of amplify_row, by which amplify finds the field, the check box
// and the button that closed the box. D_EXIT on the edit row makes Enter in it close the box as
// well.
static DIALOG amplify_dialog[] = {
   /* proc              x    y    w    h    fg bg key flags   d1  d2 dp                        dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   320, 130, 0, 0, 0,  0,      0,  0, NULL,                     NULL, NULL },
   { d_ctext_proc,      160, 8,   0,   0,   0, 0, 0,  0,      0,  0, TEXT("Amplify"),          NULL, NULL },
   { d_text_proc,       16,  26,  0,   0,   0, 0, 0,  0,      0,  0, area_text,                NULL, NULL },
   { d_text_proc,       16,  46,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("Gain (dB)"),        NULL, NULL },
   { d_edit_proc,       104, 44,  80,  12,  0, 0, 0,  D_EXIT, 8,  0, gain_text,                NULL, NULL },
   { d_text_proc,       192, 46,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("-40 to +40"),       NULL, NULL },
   { d_check_proc,      16,  66,  160, 12,  0, 0, 0,  0,      1,  0, TEXT("allow clipping"),   NULL, NULL },
   { d_button_proc,     60,  100, 90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("OK"),               NULL, NULL },
   { d_button_proc,     170, 100, 90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("Cancel"),           NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0,  0, NULL,                     NULL, NULL },
};

// Asks for a gain, applies it to a new block and puts that in the target's place only if nothing
// clipped or clipping is allowed. Each way out before put_back leaves the buffer as it was and
// makes no step in the history.
int amplify(void)
{
   const char* title = "Cannot amplify";
   TARGET t = effect_target();
   if (!has_sound(t, title))
      return D_O_K;
   snprintf(area_text, sizeof area_text, "%s", target_line(t).c_str());
   set_field(&amplify_dialog[AMP_GAIN], gain_text, sizeof gain_text,
             number_text(setting_number(SETTING_AMPLIFY_DB, -40, 40), "%.1f"));
   if (setting(SETTING_ALLOW_CLIPPING) == "yes")
      amplify_dialog[AMP_CLIP].flags |= D_SELECTED;
   else
      amplify_dialog[AMP_CLIP].flags &= ~D_SELECTED;
   double db;
   for (;;) {
      int r = run_box(amplify_dialog, AMP_GAIN);
      // Enter in the gain field counts as OK. Cancel and Esc (-1) leave without keeping the
      // settings.
      if (r != AMP_OK && r != AMP_GAIN)
         return D_O_K;
      if (read_number(gain_text, -40, 40, &db))
         break;
      nested_alert("Amplify", "", "The gain must be a number from -40 to +40 dB", "Ok", NULL, 0, 0);
   }
   bool allow = amplify_dialog[AMP_CLIP].flags & D_SELECTED;
   // Kept before the gain is tried, so the values typed are offered again next time even when this
   // gain is refused for clipping.
   keep_settings({{SETTING_AMPLIFY_DB, number_text(db, "%.1f")}, {SETTING_ALLOW_CLIPPING, allow ? "yes" : "no"}});
   // One pass: the gain, and whether a Sample clipped.
   unsigned short* block = new_block(target_length(t), title);
   if (!block)
      return D_O_K;
   // The samples are read from the buffer and written to the block, so a gain that clips is
   // dropped by freeing the block, with nothing to undo.
   if (apply_gain(target_samples(t), block, target_length(t), db) > 0 && !allow) {
      free(block);
      double room = headroom_db(sample_peak(target_samples(t), target_length(t)));
      char why[BOX_LINE_CHARS + 1];
      // Rounded down to a tenth, so that the gain offered does not itself exceed the headroom:
      // 3.27 dB is shown as +3.2, where plain rounding would give +3.3.
      snprintf(why, sizeof why, "A gain of %+.1f dB would clip: at most %+.1f dB here", db, floor(room * 10) / 10);
      nested_alert(title, why, "unless \"allow clipping\" is ticked", "Ok", NULL, 0, 0);
      return D_O_K;
   }
   put_back(t, block, target_length(t), title);
   return D_O_K;
}

// ---------------------------------------------------------------- Normalize

enum normalize_row { NOR_FRAME, NOR_TITLE, NOR_AREA, NOR_PEAK, NOR_PEAK_LEVEL, NOR_PEAK_UNIT, NOR_LOUD,
                     NOR_LUFS, NOR_LUFS_UNIT, NOR_19, NOR_16, NOR_23, NOR_CEILING_LABEL, NOR_CEILING,
                     NOR_CEILING_UNIT, NOR_OK, NOR_CANCEL, NOR_END };

static char peak_text[16], lufs_text[16], ceiling_text[16];

// The buttons that offer the usual targets put theirs in the field and
// choose Loudness.
static int offer_target(DIALOG* d);

// The rows follow normalize_row. The two radio buttons share group 1 (d1), so choosing one clears
// the other. The three small buttons carry offer_target in dp3, and their captions serve as the
// values it enters.
static DIALOG normalize_dialog[] = {
   /* proc              x    y    w    h    fg bg key flags   d1  d2 dp                         dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   360, 176, 0, 0, 0,  0,      0,  0, NULL,                      NULL, NULL },
   { d_ctext_proc,      180, 8,   0,   0,   0, 0, 0,  0,      0,  0, TEXT("Normalize"),         NULL, NULL },
   { d_text_proc,       16,  26,  0,   0,   0, 0, 0,  0,      0,  0, area_text,                 NULL, NULL },
   { d_radio_proc,      16,  46,  130, 12,  0, 0, 0,  0,      1,  0, TEXT("Peak level"),        NULL, NULL },
   { d_edit_proc,       160, 46,  64,  12,  0, 0, 0,  D_EXIT, 6,  0, peak_text,                 NULL, NULL },
   { d_text_proc,       232, 48,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("dBFS"),              NULL, NULL },
   { d_radio_proc,      16,  66,  130, 12,  0, 0, 0,  0,      1,  0, TEXT("Loudness"),          NULL, NULL },
   { d_edit_proc,       160, 66,  64,  12,  0, 0, 0,  D_EXIT, 6,  0, lufs_text,                 NULL, NULL },
   { d_text_proc,       232, 68,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("LUFS"),              NULL, NULL },
   { my_button_proc_ex, 160, 84,  40,  14,  0, 0, 0,  D_EXIT, 0,  0, TEXT("-19"),               NULL, BUTTON_CMD(offer_target) },
   { my_button_proc_ex, 206, 84,  40,  14,  0, 0, 0,  D_EXIT, 0,  0, TEXT("-16"),               NULL, BUTTON_CMD(offer_target) },
   { my_button_proc_ex, 252, 84,  40,  14,  0, 0, 0,  D_EXIT, 0,  0, TEXT("-23"),               NULL, BUTTON_CMD(offer_target) },
   { d_text_proc,       36,  110, 0,   0,   0, 0, 0,  0,      0,  0, TEXT("True peak at most"), NULL, NULL },
   { d_edit_proc,       184, 108, 64,  12,  0, 0, 0,  D_EXIT, 6,  0, ceiling_text,              NULL, NULL },
   { d_text_proc,       256, 110, 0,   0,   0, 0, 0,  0,      0,  0, TEXT("dBTP"),              NULL, NULL },
   { d_button_proc,     80,  146, 90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("OK"),                NULL, NULL },
   { d_button_proc,     190, 146, 90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("Cancel"),            NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0,  0, NULL,                      NULL, NULL },
};

// The caption is the value: the button "-16" puts "-16" in the loudness field, so a caption must
// be a number that read_number takes there. The radio flags are set by hand, as no radio button
// was clicked, and D_REDRAW has the field and both buttons drawn again.
static int offer_target(DIALOG* d)
{
   set_field(&normalize_dialog[NOR_LUFS], lufs_text, sizeof lufs_text, (const char*)d->dp);
   normalize_dialog[NOR_PEAK].flags &= ~D_SELECTED;
   normalize_dialog[NOR_LOUD].flags |= D_SELECTED;
   return D_REDRAW;
}

// Normalizes to a peak level or to a loudness under a true-peak ceiling.
static void normalize_target(const TARGET& t, bool to_loudness, double level, double ceiling)
{
   const char* title = "Cannot normalize";
   const unsigned short* in = target_samples(t);
   size_t n = target_length(t);
   double gain;
   bool lowered = false;
   LOUDNESS l;
   if (to_loudness) {
      // Measuring only reads the buffer, so a cancel can simply return. Any other result but
      // EFFECT_DONE is told as lack of memory.
      int r = with_progress(t, "Measuring the loudness", [&] { return measure_loudness(in, n, false, &l); });
      if (r == EFFECT_CANCELLED)
         return;
      if (r != EFFECT_DONE) {
         no_memory_alert(title);
         return;
      }
      // Without a finite loudness there is no distance to the level asked for, and the gain
      // computed from it would be no usable number.
      if (!std::isfinite(l.integrated)) {
         nested_alert(title, "", "The sound is too quiet to measure its loudness", "Ok", NULL, 0, 0);
         return;
      }
      gain = loudness_gain(l, level, ceiling, &lowered);
   } else {
      unsigned int peak = sample_peak(in, n);
      // Silence has no finite level in decibels and no gain can raise it, so it is refused before
      // amplitude_to_db is asked.
      if (peak == 0) {
         nested_alert(title, "", "The sound is silence", "Ok", NULL, 0, 0);
         return;
      }
      // The gain is the distance from the present peak to the level wanted: a peak at -7 dBFS and
      // a level of -1 give +6 dB.
      gain = level - amplitude_to_db(peak);
      // 0 dBFS is the most a Sample holds.
      gain = std::fmin(gain, headroom_db(peak));
   }
   unsigned short* block = new_block(n, title);
   if (!block)
      return;
   // The count of clipped Samples is not looked at here, since the gain was already held by the
   // headroom or worked out under the true-peak ceiling.
   apply_gain(in, block, n, gain);
   // lowered can be true only after a loudness was measured, so the lines below read l only where
   // it was filled. Nothing is told when the step was not made.
   if (!put_back(t, block, n, title) || !lowered)
      return;
   char s1[BOX_LINE_CHARS + 1], s3[BOX_LINE_CHARS + 1];
   snprintf(s1, sizeof s1, "The true peak would pass %.1f dBTP at %.1f LUFS:", ceiling, level);
   // A gain in dB moves the loudness by as many LU, so the level reached is a plain sum: -30 LUFS
   // with +8.5 dB gives -21.5 LUFS.
   snprintf(s3, sizeof s3, "the gain was lowered to %+.1f dB, to %.1f LUFS", gain, l.integrated + gain);
   nested_alert(s1, "", s3, "Ok", NULL, 0, 0);
}

// Shows the kept choices in the box, checks and keeps the new ones, and leaves the measuring and
// the change to normalize_target. The loop ends only with three valid numbers or with the command
// given up.
int normalize(void)
{
   TARGET t = effect_target();
   if (!has_sound(t, "Cannot normalize"))
      return D_O_K;
   snprintf(area_text, sizeof area_text, "%s", target_line(t).c_str());
   // Anything but "peak" in the setting means loudness.
   bool loud = setting(SETTING_NORMALIZE_TO) != "peak";
   normalize_dialog[NOR_PEAK].flags = loud ? 0 : D_SELECTED;
   normalize_dialog[NOR_LOUD].flags = loud ? D_SELECTED : 0;
   set_field(&normalize_dialog[NOR_PEAK_LEVEL], peak_text, sizeof peak_text,
             number_text(setting_number(SETTING_NORMALIZE_PEAK, -60, 0), "%.1f"));
   set_field(&normalize_dialog[NOR_LUFS], lufs_text, sizeof lufs_text,
             number_text(setting_number(SETTING_NORMALIZE_LUFS, -70, -5), "%g"));
   set_field(&normalize_dialog[NOR_CEILING], ceiling_text, sizeof ceiling_text,
             number_text(setting_number(SETTING_TRUE_PEAK, -60, 0), "%.1f"));
   double peak, lufs, ceiling;
   for (;;) {
      // The focus goes to the field of the kind chosen. As loud is read back after the box closes,
      // a box opened again after a wrong entry follows the choice just made.
      int r = run_box(normalize_dialog, loud ? NOR_LUFS : NOR_PEAK_LEVEL);
      if (r != NOR_OK && r != NOR_PEAK_LEVEL && r != NOR_LUFS && r != NOR_CEILING)
         return D_O_K;
      loud = normalize_dialog[NOR_LOUD].flags & D_SELECTED;
      // The three fields are checked whichever kind is chosen, because all three are kept as
      // settings below. The chain stops at the first wrong one, so later values may be unset until
      // a pass finds nothing wrong.
      const char* wrong = !read_number(peak_text, -60, 0, &peak)          ? "The peak level must be from -60 to 0 dBFS"
                          : !read_number(lufs_text, -70, -5, &lufs)       ? "The loudness must be from -70 to -5 LUFS"
                          : !read_number(ceiling_text, -60, 0, &ceiling) ? "The true peak must be from -60 to 0 dBTP"
                                                                          : NULL;
      if (!wrong)
         break;
      nested_alert("Normalize", "", wrong, "Ok", NULL, 0, 0);
   }
   keep_settings({{SETTING_NORMALIZE_TO, loud ? "loudness" : "peak"},
                  {SETTING_NORMALIZE_PEAK, number_text(peak, "%.1f")},
                  {SETTING_NORMALIZE_LUFS, number_text(lufs, "%g")},
                  {SETTING_TRUE_PEAK, number_text(ceiling, "%.1f")}});
   normalize_target(t, loud, loud ? lufs : peak, ceiling);
   return D_O_K;
}

// ---------------------------------------------------------------- Loudness

std::string loudness_line(const LOUDNESS& l, int line)
{
   char t[80];
   switch (line) {
      case 0:
         // Levels that are not finite get words, since printf would otherwise show them as "inf"
         // or "nan".
         if (!std::isfinite(l.integrated))
            return "Integrated loudness: too quiet to measure";
         snprintf(t, sizeof t, "Integrated loudness: %.1f LUFS", l.integrated);
         break;
      case 1:
         snprintf(t, sizeof t, "Loudness range: %.1f LU", l.range);
         break;
      case 2:
         if (!std::isfinite(l.true_peak))
            return "True peak: silence";
         snprintf(t, sizeof t, "True peak: %.1f dBTP", l.true_peak);
         break;
      default:
         if (!std::isfinite(l.sample_peak))
            return "Sample peak: silence";
         snprintf(t, sizeof t, "Sample peak: %.1f dBFS", l.sample_peak);
         break;
   }
   return t;
}

// The text rows of loudness_dialog point at these four lines, so loudness must fill them before it
// opens the box.
static char loudness_lines[4][64];

static DIALOG loudness_dialog[] = {
   /* proc              x    y    w    h    fg bg key flags   d1  d2 dp                   dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   320, 130, 0, 0, 0,  0,      0,  0, NULL,                NULL, NULL },
   { d_ctext_proc,      160, 8,   0,   0,   0, 0, 0,  0,      0,  0, TEXT("Loudness"),    NULL, NULL },
   { d_text_proc,       16,  26,  0,   0,   0, 0, 0,  0,      0,  0, area_text,           NULL, NULL },
   { d_text_proc,       16,  46,  0,   0,   0, 0, 0,  0,      0,  0, loudness_lines[0],   NULL, NULL },
   { d_text_proc,       16,  58,  0,   0,   0, 0, 0,  0,      0,  0, loudness_lines[1],   NULL, NULL },
   { d_text_proc,       16,  70,  0,   0,   0, 0, 0,  0,      0,  0, loudness_lines[2],   NULL, NULL },
   { d_text_proc,       16,  82,  0,   0,   0, 0, 0,  0,      0,  0, loudness_lines[3],   NULL, NULL },
   { d_button_proc,     115, 100, 90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("OK"),          NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0,  0, NULL,                NULL, NULL },
};

// Measures and shows, and changes nothing: there is no block, no put_back and no step in the
// history. l is read only after EFFECT_DONE, since a cancelled or failed run may not have filled
// it.
int loudness(void)
{
   TARGET t = effect_target();
   if (!has_sound(t, "Cannot measure the loudness"))
      return D_O_K;
   LOUDNESS l;
   int r = with_progress(t, "Measuring the loudness",
                         [&] { return measure_loudness(target_samples(t), target_length(t), true, &l); });
   if (r == EFFECT_CANCELLED)
      return D_O_K;
   if (r != EFFECT_DONE) {
      no_memory_alert("Cannot measure the loudness");
      return D_O_K;
   }
   snprintf(area_text, sizeof area_text, "%s", target_line(t).c_str());
   for (int i = 0; i < 4; i++)
      snprintf(loudness_lines[i], sizeof loudness_lines[i], "%s", loudness_line(l, i).c_str());
   run_box(loudness_dialog, 7);
   return D_O_K;
}

// ---------------------------------------------------------------- Reduce noise

enum noise_row { NOI_FRAME, NOI_TITLE, NOI_AREA, NOI_LABEL, NOI_15, NOI_25, NOI_35, NOI_OK, NOI_CANCEL, NOI_END };

// In the order of the rows NOI_15, NOI_25 and NOI_35, which the command pairs with it by index. A
// changed strength also needs its caption in noise_dialog and its case in kept_strength.
static const int STRENGTHS[3] = {-15, -25, -35};

static DIALOG noise_dialog[] = {
   /* proc              x    y    w    h    fg bg key flags   d1  d2 dp                       dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   320, 120, 0, 0, 0,  0,      0,  0, NULL,                    NULL, NULL },
   { d_ctext_proc,      160, 8,   0,   0,   0, 0, 0,  0,      0,  0, TEXT("Reduce noise"),    NULL, NULL },
   { d_text_proc,       16,  26,  0,   0,   0, 0, 0,  0,      0,  0, area_text,               NULL, NULL },
   { d_text_proc,       16,  46,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("Suppression"),     NULL, NULL },
   { d_radio_proc,      120, 46,  64,  12,  0, 0, 0,  0,      2,  0, TEXT("-15 dB"),          NULL, NULL },
   { d_radio_proc,      120, 60,  64,  12,  0, 0, 0,  0,      2,  0, TEXT("-25 dB"),          NULL, NULL },
   { d_radio_proc,      120, 74,  64,  12,  0, 0, 0,  0,      2,  0, TEXT("-35 dB"),          NULL, NULL },
   { d_button_proc,     60,  92,  90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("OK"),              NULL, NULL },
   { d_button_proc,     170, 92,  90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("Cancel"),          NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0,  0, NULL,                    NULL, NULL },
};

// The suppression last used, one of STRENGTHS.
static int kept_strength(void)
{
   // Text that is no number gives 0 from atoi and, like a strength not offered such as -20,
   // becomes -25. One radio button is therefore always selected when the box opens.
   int db = atoi(setting(SETTING_NOISE_DB).c_str());
   return db == -15 || db == -35 ? db : -25;
}

// Lets the user choose one of the three strengths, then filters the target into a new block under
// the progress box. The buffer itself changes only in put_back, so a cancel on the way leaves it
// as it was.
int reduce_noise_command(void)
{
   const char* title = "Cannot reduce noise";
   TARGET t = effect_target();
   if (!has_sound(t, title))
      return D_O_K;
   snprintf(area_text, sizeof area_text, "%s", target_line(t).c_str());
   int db = kept_strength();
   for (int i = 0; i < 3; i++)
      noise_dialog[NOI_15 + i].flags = STRENGTHS[i] == db ? D_SELECTED : 0;
   // The box has no edit field, so the OK row is the only one that means yes.
   if (run_box(noise_dialog, NOI_OK) != NOI_OK)
      return D_O_K;
   for (int i = 0; i < 3; i++)
      if (noise_dialog[NOI_15 + i].flags & D_SELECTED)
         db = STRENGTHS[i];
   keep_settings({{SETTING_NOISE_DB, std::to_string(db)}});
   size_t n = target_length(t);
   unsigned short* block = new_block(n, title);
   if (!block)
      return D_O_K;
   int r = with_progress(t, "Reducing noise", [&] { return reduce_noise(target_samples(t), block, n, db); });
   // The block may be partly written after a cancel or a failure, so it is freed in both cases.
   // Only a failure gets an alert, as the user knows of the cancel.
   if (r != EFFECT_DONE) {
      free(block);
      if (r == EFFECT_FAILED)
         no_memory_alert(title);
      return D_O_K;
   }
   put_back(t, block, n, title);
   return D_O_K;
}

// ---------------------------------------------------------------- fades and silence

static int ramp_or_silence(int kind, const char* title)
{
   // kind is 0 for a fade in, 1 for a fade out and 2 for silence. The length stays the same, and
   // there is neither a box nor a progress display. apply_silence needs only the block, while a
   // fade reads the target's Samples and writes the result to the block.
   TARGET t = effect_target();
   if (!has_sound(t, title))
      return D_O_K;
   size_t n = target_length(t);
   unsigned short* block = new_block(n, title);
   if (!block)
      return D_O_K;
   if (kind == 2)
      apply_silence(block, n);
   else
      apply_fade(target_samples(t), block, n, kind == 0);
   put_back(t, block, n, title);
   return D_O_K;
}

int fade_in(void)
{
   return ramp_or_silence(0, "Cannot fade in");
}

int fade_out(void)
{
   return ramp_or_silence(1, "Cannot fade out");
}

int silence_area(void)
{
   return ramp_or_silence(2, "Cannot silence");
}

// ---------------------------------------------------------------- silences

static unsigned int threshold_level(void)
{
   // Works from the kept setting, not from what a box holds, so a command that lets the user
   // change the level must call keep_settings first.
   return (unsigned int)lround(db_to_amplitude(setting_number(SETTING_SILENCE_DB, -90, -10)));
}

// Adding 0.5 before the cast rounds to the nearest Sample, where the cast alone would drop a
// fraction.
static const size_t MIN_SILENCE = (size_t)(SILENCE_MIN_SECONDS * SOUND_RATE + 0.5);

int trim_silence(void)
{
   const char* title = "Cannot trim silence";
   // The start and the end of the whole buffer, whatever is marked.
   TARGET t = effect_target();
   // The target still gives the view and the buffer's number. whole must be set along with the
   // range, so that put_back replaces the buffer in one step instead of splicing an area.
   t.begin = 0;
   t.end = samples_of(t.view);
   t.whole = true;
   if (!has_sound(t, title))
      return D_O_K;
   size_t n = target_length(t), from, to;
   std::vector<QUIET_RUN> runs = quiet_runs(target_samples(t), n, threshold_level(), MIN_SILENCE);
   char level[32];
   snprintf(level, sizeof level, "%g dBFS", setting_number(SETTING_SILENCE_DB, -90, -10));
   // A false result means that no sound is left to keep, and from and to are not read then. The
   // margin, in Samples, is what may stay of the quiet next to the sound.
   if (!trim_range(runs, n, (size_t)(TRIM_MARGIN_SECONDS * SOUND_RATE + 0.5), &from, &to)) {
      nested_alert(title, "", (std::string("The whole buffer is below ") + level).c_str(), "Ok", NULL, 0, 0);
      return D_O_K;
   }
   // Nothing would be cut, so the command says so instead of making a step that changes nothing.
   if (from == 0 && to == n) {
      nested_alert("Trim silence", "", (std::string("No silence below ") + level + " at the start or the end").c_str(),
                   "Ok", NULL, 0, 0);
      return D_O_K;
   }
   unsigned short* block = new_block(to - from, title);
   if (!block)
      return D_O_K;
   // Only the middle part is copied: with from 5000 and to 90000 that is 85000 Samples, or 170000
   // bytes. Both ends thus go in a single step of the history.
   memcpy(block, target_samples(t) + from, (to - from) * 2);
   put_back(t, block, to - from, title);
   return D_O_K;
}

enum pause_row { PAU_FRAME, PAU_TITLE, PAU_AREA, PAU_LABEL, PAU_SECONDS, PAU_UNIT, PAU_LEVEL_LABEL, PAU_LEVEL,
                 PAU_LEVEL_UNIT, PAU_OK, PAU_CANCEL, PAU_END };

static char pause_text[16], level_text[16];

// The rows follow pause_row. Both fields have D_EXIT, so Enter in either closes the box, and
// shorten_pauses takes that as OK.
static DIALOG pause_dialog[] = {
   /* proc              x    y    w    h    fg bg key flags   d1  d2 dp                             dp2   dp3 */
   { d_shadow_box_proc, 0,   0,   400, 120, 0, 0, 0,  0,      0,  0, NULL,                          NULL, NULL },
   { d_ctext_proc,      200, 8,   0,   0,   0, 0, 0,  0,      0,  0, TEXT("Shorten pauses"),        NULL, NULL },
   { d_text_proc,       16,  26,  0,   0,   0, 0, 0,  0,      0,  0, area_text,                     NULL, NULL },
   { d_text_proc,       16,  46,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("Pauses longer than"),    NULL, NULL },
   { d_edit_proc,       168, 44,  56,  12,  0, 0, 0,  D_EXIT, 5,  0, pause_text,                    NULL, NULL },
   { d_text_proc,       232, 46,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("s become that long"),    NULL, NULL },
   { d_text_proc,       16,  66,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("Silence below"),         NULL, NULL },
   { d_edit_proc,       168, 64,  56,  12,  0, 0, 0,  D_EXIT, 5,  0, level_text,                    NULL, NULL },
   { d_text_proc,       232, 66,  0,   0,   0, 0, 0,  0,      0,  0, TEXT("dBFS"),                  NULL, NULL },
   { d_button_proc,     90,  92,  90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("OK"),                    NULL, NULL },
   { d_button_proc,     220, 92,  90,  20,  0, 0, 0,  D_EXIT, 0,  0, TEXT("Cancel"),                NULL, NULL },
   { NULL,              0,   0,   0,   0,   0, 0, 0,  0,      0,  0, NULL,                          NULL, NULL },
};

// Finds the quiet runs of the target, takes out what each has beyond the length asked for, and
// tells how much went. The threshold typed here becomes the setting that trim_silence and
// clean_up_voice use as well.
int shorten_pauses(void)
{
   const char* title = "Cannot shorten pauses";
   TARGET t = effect_target();
   if (!has_sound(t, title))
      return D_O_K;
   snprintf(area_text, sizeof area_text, "%s", target_line(t).c_str());
   set_field(&pause_dialog[PAU_SECONDS], pause_text, sizeof pause_text,
             number_text(setting_number(SETTING_PAUSE_SECONDS, 0.1, 60), "%.1f"));
   set_field(&pause_dialog[PAU_LEVEL], level_text, sizeof level_text,
             number_text(setting_number(SETTING_SILENCE_DB, -90, -10), "%g"));
   double seconds, level;
   for (;;) {
      int r = run_box(pause_dialog, PAU_SECONDS);
      if (r != PAU_OK && r != PAU_SECONDS && r != PAU_LEVEL)
         return D_O_K;
      const char* wrong = !read_number(pause_text, 0.1, 60, &seconds) ? "The pause must be from 0.1 to 60 s"
                          : !read_number(level_text, -90, -10, &level) ? "The silence must be from -90 to -10 dBFS"
                                                                      : NULL;
      if (!wrong)
         break;
      nested_alert("Shorten pauses", "", wrong, "Ok", NULL, 0, 0);
   }
   // Must come before the search below, because threshold_level reads the level back from the
   // settings.
   keep_settings({{SETTING_PAUSE_SECONDS, number_text(seconds, "%.1f")}, {SETTING_SILENCE_DB, number_text(level, "%g")}});
   const unsigned short* in = target_samples(t);
   size_t n = target_length(t), keep = (size_t)lround(seconds * SOUND_RATE);
   // When the pause asked for is shorter than MIN_SILENCE, keep becomes the least length searched
   // for. Otherwise runs longer than keep but shorter than MIN_SILENCE would not be found and
   // would stay too long.
   std::vector<QUIET_RUN> cuts = pause_cuts(quiet_runs(in, n, threshold_level(), std::min(MIN_SILENCE, keep)), keep);
   char s3[BOX_LINE_CHARS + 1];
   snprintf(s3, sizeof s3, "No pause longer than %.1f s", seconds);
   if (cuts.empty()) {
      nested_alert("Shorten pauses", "", s3, "Ok", NULL, 0, 0);
      return D_O_K;
   }
   size_t removed = 0;
   // The block is sized exactly: cuts of 3000 and 5000 Samples from 100000 leave 92000. This needs
   // cuts that lie within the target and do not overlap.
   for (const QUIET_RUN& c : cuts)
      removed += c.length;
   unsigned short* block = new_block(n - removed, title);
   if (!block)
      return D_O_K;
   remove_cuts(in, n, cuts, block);
   // From here on in must not be read, as the buffer it points into has changed; the message below
   // uses only counts.
   if (!put_back(t, block, n - removed, title))
      return D_O_K;
   char amount[32];
   format_tenths(amount, sizeof amount, samples_to_ms(removed));
   snprintf(s3, sizeof s3, "%zu %s shortened to %.1f s: %s taken out", cuts.size(),
            cuts.size() == 1 ? "pause" : "pauses", seconds, amount);
   nested_alert("Shorten pauses", "", s3, "Ok", NULL, 0, 0);
   return D_O_K;
}

// ---------------------------------------------------------------- Clean up a voice

int clean_up_voice(void)
{
   const char* title = "Cannot clean up";
   TARGET t = effect_target();
   if (!has_sound(t, title))
      return D_O_K;
   // The command opens no box: strength, pause and threshold come from the settings of the other
   // commands, while the loudness of -19 and the ceiling of -1 are fixed here, whatever Normalize
   // was last given.
   CLEANING c;
   c.reduce_noise = true;
   c.suppress_db = kept_strength();
   c.shorten = true;
   c.pause_seconds = setting_number(SETTING_PAUSE_SECONDS, 0.1, 60);
   c.threshold_db = setting_number(SETTING_SILENCE_DB, -90, -10);
   c.normalize = true;
   c.lufs = -19;
   c.ceiling_dbtp = -1;
   size_t n = target_length(t), got = 0;
   // As long as the target, which is enough because cleaning can shorten the sound but not
   // lengthen it; got receives the length really used.
   unsigned short* block = new_block(n, title);
   if (!block)
      return D_O_K;
   std::string told;
   int r = with_progress(t, "Cleaning up", [&] { return clean_samples(target_samples(t), n, block, &got, c, &told); });
   if (r != EFFECT_DONE) {
      free(block);
      // The first four characters of told are replaced by "The ", so a failure must leave a reason
      // of at least that length. A cancel is passed over in silence.
      if (r == EFFECT_FAILED)
         nested_alert(title, "", shorten_text("The " + told.substr(4), BOX_LINE_CHARS).c_str(), "Ok", NULL, 0, 0);
      return D_O_K;
   }
   // A block that cannot shrink stays as it is, a little too large.
   unsigned short* fitted = got < n ? (unsigned short*)realloc(block, got ? got * 2 : 2) : NULL;
   // fitted is null when nothing was removed or when realloc failed, and block is then still
   // valid. After a successful realloc only fitted may be used. put_back takes whichever it is,
   // with got as the length in either case.
   put_back(t, fitted ? fitted : block, got, title);
   return D_O_K;
}

int copy_key(void)
{
   // Ctrl+C comes with the same key code with or without Shift, so the modifier state at this
   // moment tells Clean up a voice from Copy.
   return key_shifts & KB_SHIFT_FLAG ? clean_up_voice() : copy();
}
