// The file commands: New, Open (also of the files named at start) and
// Save, in the program's own format and the others.
#include "screen/file_commands.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "platform/x11_window.h"
#include "screen/edit_commands.h"
#include "screen/dialog_records.h"
#include "screen/editor_rows.h"
#include "screen/nested.h"
#include "screen/progress.h"
#include "screen/view_stretch.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/journal.h"
#include "session/markers.h"
#include "session/unsaved.h"
#include "sound/marker_files.h"
#include "sound/safe_save.h"
#include "sound/sndhelp.h"
#include "sound/soundfile.h"
#include "sound/tell.h"

// The file selector as both commands use it: every file listed, a whole path
// (up to PATH_MAX bytes with its NUL), 640 by 480 pixels.
static int select_file(const char* title, char* filename)
{
   return nested_file_select_ex(title, filename, NULL, PATH_MAX, 640, 480);
}

// What Save writes beside the sound, as its options box left them: for
// this Save the title (empty: the file's name) and Vorbis in place of
// Speex for .ogg and .oga; each lossy format's quality (0: its default),
// kept for the run.
static char save_title[256];
static bool save_vorbis = false;
static double save_quality[SAVE_UNWRITABLE + 1];

// The quality Save writes fmt at, in the format's own measure.
static double quality_of(save_format fmt)
{
   double lowest, highest, fallback;
   const char* unit;
   quality_range(fmt, lowest, highest, fallback, &unit);
   return save_quality[fmt] != 0 ? save_quality[fmt] : fallback;
}

static bool save_options_key(int c, const char* name);

// Save's selector: the same, with the format of the name typed shown under
// it, Tab giving a name without an extension ".wav", and F2 the options box.
static int select_save_file(const char* title, char* filename)
{
   save_title[0] = '\0';
   save_vorbis = false;
   nested_field_key_hook = save_options_key;
   int r = nested_file_select_line(title, filename, NULL, PATH_MAX, 640, 480, save_format_line, ".wav");
   nested_field_key_hook = NULL;
   return r;
}

std::string save_format_line(const char* name)
{
   size_t n = strlen(name);
   if (n == 0 || name[n - 1] == '/')
      return "";
   save_format fmt = save_format_for(name, save_vorbis);
   char quality[64];
   snprintf(quality, sizeof quality, "%g", quality_of(fmt));
   switch (fmt) {
   case SAVE_FRAMES:
      return "Quorblet's own frames (only Quorblet reads these)";
   case SAVE_WAV:
      return "WAV, 16-bit mono, 11025 Hz";
   case SAVE_FLAC:
      return "FLAC, 16-bit mono, 11025 Hz";
   case SAVE_OGG_SPEEX:
      if (name_extension(name) != "spx")
         return "Ogg Speex, narrowband mono, 11025 Hz; F2: Vorbis";
      return "Ogg Speex, narrowband mono, 11025 Hz";
   case SAVE_OPUS:
      return std::string("Ogg Opus, mono, ") + quality + " kbit/s; F2: title, quality";
   case SAVE_MP3:
      return std::string("MP3, mono, 11025 Hz, ") + quality + " kbit/s; F2: title, quality";
   case SAVE_VORBIS:
      return std::string("Ogg Vorbis, mono, 11025 Hz, quality ") + quality + "; F2: Speex, title";
   case SAVE_UNWRITABLE:
      break;
   }
   return "Cannot save ." + name_extension(name) + " files";
}

// ---------------------------------------------------------------- Save's options box

static char options_quality[16], options_range[64], options_title[256];

enum options_row { OPT_FRAME, OPT_HEAD, OPT_TITLE_LABEL, OPT_TITLE, OPT_QUALITY_LABEL, OPT_QUALITY, OPT_RANGE,
                   OPT_VORBIS, OPT_OK, OPT_CANCEL, OPT_TABLE_END };

static DIALOG options_dialog[] = {
   /* proc             x    y    w    h    fg bg key flags   d1   d2 dp                          dp2   dp3 */
   { d_shadow_box_proc, 0,  0,   400, 130, 0, 0, 0,  0,      0,   0, NULL,                       NULL, NULL },
   { d_ctext_proc,     200, 8,   0,   0,   0, 0, 0,  0,      0,   0, TEXT("Save options"),       NULL, NULL },
   { d_text_proc,      16,  30,  0,   0,   0, 0, 0,  0,      0,   0, TEXT("Title"),              NULL, NULL },
   { d_edit_proc,      96,  28,  288, 12,  0, 0, 0,  D_EXIT, 255, 0, options_title,              NULL, NULL },
   { d_text_proc,      16,  48,  0,   0,   0, 0, 0,  0,      0,   0, TEXT("Quality"),            NULL, NULL },
   { d_edit_proc,      96,  46,  64,  12,  0, 0, 0,  D_EXIT, 8,   0, options_quality,            NULL, NULL },
   { d_text_proc,      168, 48,  0,   0,   0, 0, 0,  0,      0,   0, options_range,              NULL, NULL },
   { d_check_proc,     16,  66,  300, 12,  0, 0, 0,  0,      1,   0, TEXT("Vorbis for .ogg and .oga"), NULL, NULL },
   { d_button_proc,    90,  100, 90,  20,  0, 0, 0,  D_EXIT, 0,   0, TEXT("OK"),                 NULL, NULL },
   { d_button_proc,    220, 100, 90,  20,  0, 0, 0,  D_EXIT, 0,   0, TEXT("Cancel"),             NULL, NULL },
   { NULL,             0,   0,   0,   0,   0, 0, 0,  0,      0,   0, NULL,                       NULL, NULL },
};

// The options box for the name typed: its title (the file's name when
// left so), its quality and the choice of Vorbis. OK (or Enter in a field)
// keeps them; Cancel and Esc leave them as they were.
static void save_options_box(const char* name)
{
   save_format fmt = save_format_for(name, save_vorbis);
   snprintf(options_title, sizeof options_title, "%s",
            save_title[0] ? save_title : default_tags(name).title.c_str());
   double lowest, highest, fallback;
   const char* unit;
   bool lossy = quality_range(fmt, lowest, highest, fallback, &unit);
   snprintf(options_quality, sizeof options_quality, lossy ? "%g" : "", quality_of(fmt));
   if (lossy)
      snprintf(options_range, sizeof options_range, "%s%s%g to %g", unit, *unit ? ", " : "", lowest, highest);
   else
      snprintf(options_range, sizeof options_range, "(for .opus, .mp3, Vorbis)");
   options_dialog[OPT_QUALITY].flags = lossy ? D_EXIT : D_EXIT | D_DISABLED;
   options_dialog[OPT_VORBIS].flags = save_vorbis ? D_SELECTED : 0;
   set_dialog_color(options_dialog, gui_fg_color, gui_bg_color);
   centre_dialog(options_dialog);
   for (;;) {
      options_dialog[OPT_TITLE].d2 = (int)strlen(options_title);
      options_dialog[OPT_QUALITY].d2 = (int)strlen(options_quality);
      int r = nested_popup_dialog(options_dialog, OPT_TITLE);
      if (r != OPT_TITLE && r != OPT_QUALITY && r != OPT_OK)
         return;
      char* end = NULL;
      double q = lossy ? strtod(options_quality, &end) : 0;
      if (lossy && (end == options_quality || *end || !(q >= lowest && q <= highest))) {
         std::string range = std::string("The quality is ") + options_range;
         nested_alert("Save options", "", range.c_str(), "Ok", NULL, 0, 0);
         continue;
      }
      if (lossy)
         save_quality[fmt] = q;
      snprintf(save_title, sizeof save_title, "%s", options_title);
      save_vorbis = (options_dialog[OPT_VORBIS].flags & D_SELECTED) != 0;
      return;
   }
}

// F2 in Save's name field opens the options box.
static bool save_options_key(int c, const char* name)
{
   if ((c >> 8) != KEY_F2)
      return false;
   save_options_box(name);
   return true;
}

// An alert of the reader's own text with the button "Ok": one line, or two
// split after a colon when one line cannot hold it whole (a box shortens a
// longer line in its middle).
static void error_alert(const std::string& text)
{
   std::string line = text;
   if (!line.empty() && line[0] >= 'a' && line[0] <= 'z')
      line[0] = (char)(line[0] - 'a' + 'A');
   std::string first;
   size_t colon = line.size() > BOX_LINE_CHARS ? line.rfind(": ", BOX_LINE_CHARS - 1) : std::string::npos;
   if (colon != std::string::npos && line.size() - colon - 2 <= BOX_LINE_CHARS) {
      first = line.substr(0, colon + 1);
      line.erase(0, colon + 2);
   }
   nested_alert("Error", first.c_str(), line.c_str(), "Ok", NULL, 0, 0);
}

// What Open says of a file in which it finds no sound; the first buffer
// stays as it was.
static const char NOT_A_SOUND_FILE[] = "Not a sound file this program reads";
static const char NO_SOUND[] = "The file holds no sound";
static const char NO_MEMORY_TO_OPEN[] = "Not enough memory to open the file";

// Open's reading of a file of another format than the program's own (Ogg
// Speex, or anything libsndfile reads) into *opened (null before), as its
// samples at 11025 Hz, the file's identity into *id and its markers into
// *marks. *opened stays null when there is no sound.
static void read_other_format(const char* filename, char** opened, int* opened_size, file_identity* id,
                              std::vector<sound_mark>* marks)
{
   sound s;
   if (!read_sound_file(filename, s, false)) {
      if (!progress_cancelled())
         error_alert(s.error);
      return;
   }
   if (progress_cancelled())
      return;
   if (!sound_samples(s)) {
      error_alert(NO_MEMORY_TO_OPEN);
      return;
   }
   if (s.samples.empty()) {
      error_alert(NO_SOUND);
      return;
   }
   // The block the samples were decoded into becomes the buffer.
   size_t size = s.samples.size() * 2;
   *opened = (char*)s.samples.release();
   *opened_size = (int)size;
   *id = s.identity;
   marks->swap(s.marks);
   if (s.partial)
      error_alert(s.error);
}

// Open's reading into *opened (null before): the program's own format
// streamed from the file by its reader, the others by read_other_format.
// A file that is no sound file, holds no whole frame, only records of
// length 0 or no byte at all says so and leaves *opened null, as does
// every failure and a Cancel; a file that breaks after some frames gives
// them, with the reader's alert. *id is the identity of the file read
// (unknown when it cannot be had), *marks the markers it holds.
static void read_any_sound_file(const char* filename, char** opened, int* opened_size, file_identity* id,
                                std::vector<sound_mark>* marks)
{
   READ_FRAMES got;
   enum READ_FRAMES_RESULT r = read_frames_file(filename, READ_BUFFER_LIMIT, &got);
   if (r == FRAMES_OTHER) {
      read_other_format(filename, opened, opened_size, id, marks);
      return;
   }
   if (r != FRAMES_READ || got.whole == 0 || !got.block) {
      free(got.block);
      if (r != FRAMES_READ)
         return;  // not opened (the reader said so), or cancelled
      if (got.stop == STOP_NO_MEMORY)
         error_alert(NO_MEMORY_TO_OPEN);
      else
         error_alert(got.empty > 0 || got.file_size == 0 ? NO_SOUND : NOT_A_SOUND_FILE);
      return;
   }
   *opened = got.block;
   *opened_size = got.size;
   // The program's own files are small: read once more for their identity.
   identify_sound_file(filename, *id);
   if (got.stop != STOP_NONE)
      error_alert(frames_stop_text(got.stop));
}

// Save's writing of WAV, FLAC, Ogg Speex, Opus, MP3 and Vorbis: the whole
// file is made in memory, then put under the name as the program's own
// format is. The tags are the file's name as its title (or the one the
// options box took), today's date and this program as the encoder; a WAV
// file keeps the markers in its own chunks.
static void write_other_format(const char* filename, save_format fmt, const char* data, int size,
                               const std::vector<sound_mark>* marks)
{
   save_options opts;
   opts.tags = default_tags(filename);
   if (save_title[0])
      opts.tags.title = save_title;
   opts.quality = save_quality[fmt];
   if (safe_save_check(filename) != 0) {
      save_result_alert(SAFE_SAVE_UNTOUCHED);
      return;
   }
   std::vector<unsigned char> bytes;
   std::string error;
   const unsigned short* samples = (const unsigned short*)data;
   size_t n = (size_t)size / 2;
   if (!encode_sound_file(fmt, samples, n, bytes, error, &opts, marks)) {
      if (!progress_cancelled())
         save_result_alert(SAFE_SAVE_UNTOUCHED);
   } else
      save_result_alert(safe_save(filename, bytes.data(), bytes.size()));
}

// The base name of the file last opened or saved, for the window's title.
static std::string titled_file;

std::string window_title(const std::string& file, bool unsaved)
{
   if (file.empty())
      return unsaved ? "* - Quorblet" : "Quorblet";
   return file + (unsaved ? " *" : "") + " - Quorblet";
}

void update_window_title(void)
{
   static std::string shown = "Quorblet";
   std::string title = window_title(titled_file, session_unsaved());
   if (title != shown) {
      shown = title;
      x11_title_window(title.c_str());
   }
}

int newfile(void)
{
   if (!buffer || !unsaved_may_go(ED_UPPER_VIEW, "New empties the upper view"))
      return D_O_K;
   // New, Open and Capture work on the upper view: it becomes the current one.
   set_current_view(ED_UPPER_VIEW);
   // The whole block goes into the step: nothing to allocate.
   edit_view_buffer(ED_UPPER_VIEW, 0, buffer_size, NULL, 0, "Cannot empty the buffer");
   return D_O_K;
}

int openfile(void)
{
   char filename[PATH_MAX];
   memset(filename, 0, sizeof filename);
   if (!unsaved_may_go(ED_UPPER_VIEW, "Open puts a file in its place"))
      return D_O_K;
   if (!select_file("Open file", filename))
      return D_O_K;
   nested_alert("Selected file:", "", filename, "Ok", NULL, 0, 0);
   return open_sound_file(filename);
}

int open_sound_file(const char* filename)
{
   // The file is read into a block of its own, which takes the first
   // buffer's place only when the reading was not cancelled: a cancelled
   // Open leaves the first buffer and its view exactly as they were.
   char* opened = NULL;
   int opened_size = 0;
   file_identity id;
   std::vector<sound_mark> marks;
   progress_begin(PROGRESS_BOX, "Opening", filename);
   read_any_sound_file(filename, &opened, &opened_size, &id, &marks);
   // A file that holds no markers may have a label file beside it.
   if (opened && marks.empty())
      read_labels_file(labels_path(filename).c_str(), marks);
   bool cancelled = progress_cancelled();
   progress_end();
   if (cancelled) {
      free(opened);
      return D_O_K;
   }
   // A file that could not be read leaves the recording, and its journal.
   if (opened) {
      set_current_view(ED_UPPER_VIEW);
      CURSORS c;
      editor_cursors(&c);
      // The journal names the file rather than copying its sound, which
      // the file holds, until the sound is changed.
      journal_source src;
      char real[PATH_MAX];
      if (id.known && realpath(filename, real)) {
         src.path = real;
         src.identity = id;
         src.bytes = opened_size;
      }
      journal_source_next(0, &src);
      MARKERS in = {NULL, 0, 0};
      for (const sound_mark& m : marks)
         if (m.at <= (unsigned int)opened_size / 2)
            markers_add(&in, m.at, m.name.c_str());
      int replaced = history_replace_marked(0, opened, opened_size, &in, &c, false);
      markers_free(&in);
      journal_source_next(0, NULL);
      if (replaced == 0) {
         note_opened();
         note_session();
         titled_file = get_filename(filename);
      } else {
         free(opened);
         no_memory_alert("Cannot open");
      }
      history_warn();
   }
   view_buffer_changed(ED_UPPER_VIEW);
   return D_O_K;
}

// The files named on the command line, opened on the editor's first idle
// pass, so that the window is drawn beneath their boxes.
static std::vector<std::string> start_files;

void set_start_files(const std::vector<std::string>& files)
{
   start_files = files;
}

std::string files_not_opened(const std::vector<std::string>& files, size_t room)
{
   std::string line;
   for (size_t i = 1; i < files.size(); i++) {
      std::string more = (i > 1 ? ", " : "") + files[i];
      std::string rest = " and " + std::to_string(files.size() - i) + " more";
      // The first is named whatever its length, shortened to the room.
      if (i == 1)
         more = shorten_text(files[i], (int)std::min(room, (size_t)INT_MAX));
      if (line.size() + more.size() > room) {
         line += rest;
         break;
      }
      line += more;
   }
   return line;
}

int d_start_file_proc(int msg, DIALOG*, int)
{
   if (msg != MSG_IDLE || start_files.empty())
      return D_O_K;
   std::vector<std::string> files;
   files.swap(start_files);
   // Sound recovered at start is not replaced unasked.
   std::string doing = naming_line("", files[0], " would take its place", BOX_LINE_CHARS);
   if (!unsaved_may_go(ED_UPPER_VIEW, doing.c_str()))
      return D_O_K;
   open_sound_file(files[0].c_str());
   if (files.size() > 1) {
      std::string rest = "Not opened: " + files_not_opened(files, 60);
      nested_alert("Only the first file was opened.", "", rest.c_str(), "Ok", NULL, 0, 0);
   }
   return D_O_K;
}

const char SAVE_RECORDING_HINT[] = "To save the upper view, use File > Save recording... (Ctrl+Shift+S)";

// The replace question stays a box of moderate width whatever the name.
enum { REPLACE_LINE_CHARS = 64 };

std::string replace_question(const char* filename)
{
   return naming_line("", get_filename(filename), " exists. Replace it?", REPLACE_LINE_CHARS);
}

// Whether the save may go on under filename: a name of no file yet is
// named in the "Selected file:" box; a file already there is replaced only
// when the user says Yes to the question that names it (Esc is No).
static bool save_agreed(const char* filename)
{
   struct stat st;
   if (stat(filename, &st) != 0 || S_ISDIR(st.st_mode)) {
      nested_alert("Selected file:", "", filename, "Ok", NULL, 0, 0);
      return true;
   }
   return nested_alert(replace_question(filename).c_str(), NULL, NULL, "&Yes", "&No", 'y', 'n') == 1;
}

// The markers of buffer which as a file keeps them.
static std::vector<sound_mark> buffer_sound_marks(int which)
{
   std::vector<sound_mark> marks;
   const MARKERS& b = buffer_marks[which];
   for (int i = 0; i < b.count; i++) {
      sound_mark m;
      m.at = b.m[i].at;
      m.name = b.m[i].name;
      marks.push_back(m);
   }
   return marks;
}

// Save of the samples data, size bytes, through the file selector titled
// title: the name's format chosen by its extension, the file put under the
// name whole or not at all. Gives whether every byte reached the file.
static bool save_samples(const char* title, char* data, int size, int which)
{
   char filename[PATH_MAX];
   memset(filename, 0, sizeof filename);
   if (!select_save_file(title, filename))
      return false;
   // A cancelled Save has written nothing: the file under that name is as
   // it was.
   save_format fmt = save_format_for(filename, save_vorbis);
   if (fmt == SAVE_UNWRITABLE) {
      std::string refused = "Cannot save ." + name_extension(filename) + " files";
      std::string formats =
         std::string("Save writes ") + WRITTEN_EXTENSIONS + ", or its own format (" + OWN_FORMAT_NAMES + ")";
      nested_alert(refused.c_str(), "", formats.c_str(), "Ok", NULL, 0, 0);
      return false;
   }
   if (!save_agreed(filename))
      return false;
   // A buffer that the journal holds as the file about to be replaced
   // goes into the journal as its sound first.
   char real[PATH_MAX];
   if (realpath(filename, real))
      journal_source_overwritten(real);
   std::vector<sound_mark> marks = buffer_sound_marks(which);
   bool labels = false;
   if (!marks.empty() && fmt != SAVE_WAV) {
      // Only a WAV file has room for the markers; the others may have them beside.
      std::string question = naming_line("Write the markers to ", get_filename(labels_path(filename).c_str()), "?",
                                         REPLACE_LINE_CHARS);
      labels = nested_alert(question.c_str(), NULL, NULL, "&Yes", "&No", 'y', 'n') == 1;
   }
   int before = saves_done;
   progress_begin(PROGRESS_BOX, "Saving", filename);
   if (fmt == SAVE_FRAMES)
      write_buffer_to_file(filename, data, size);
   else
      write_other_format(filename, fmt, data, size, &marks);
   progress_end();
   if (saves_done == before)
      return false;
   if (labels) {
      std::string text = labels_text(marks), path = labels_path(filename);
      if (safe_save(path.c_str(), text.data(), text.size()) != SAFE_SAVE_DONE)
         nested_alert("Cannot write the label file", "", get_filename(path.c_str()), "Ok", NULL, 0, 0);
   }
   titled_file = get_filename(filename);
   return true;
}

int save(void)
{
   if (second_buffer_size == 0) {
      // With sound in the upper view only, the box names the command that
      // saves it.
      if (buffer_size > 0)
         nested_alert("Cannot save empty buffer", "", SAVE_RECORDING_HINT, "Ok", NULL, 0, 0);
      else
         nested_alert("Cannot save empty buffer", "", "Put some data in it first", "Ok I'll put some data in it",
                      NULL, 0, 0);
      return D_O_K;
   }
   if (save_samples("Save file", second_buffer, second_buffer_size, 1)) {
      note_saved();
      note_session();
   }
   return D_O_K;
}

int save_recording(void)
{
   if (buffer_size == 0) {
      nested_alert("Cannot save empty buffer", "", "Record or open some sound first", "Ok", NULL, 0, 0);
      return D_O_K;
   }
   // The first buffer saved is as a file holds it, as if just opened.
   if (save_samples("Save recording", buffer, buffer_size, 0)) {
      note_opened();
      note_session();
   }
   return D_O_K;
}

int save_key(void)
{
   return key_shifts & KB_SHIFT_FLAG ? save_recording() : save();
}
