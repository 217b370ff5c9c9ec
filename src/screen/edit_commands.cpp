// The commands that edit what a view shows: Copy, Paste, Paste at Sel a,
// Cut, Delete, Clear, Undo and Redo, each one step of the history.
#include "screen/edit_commands.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "screen/editor_rows.h"
#include "screen/nested.h"
#include "screen/view_stretch.h"
#include "screen/view_times.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/markers.h"
#include "session/unsaved.h"

static const int VIEW_ROWS[HISTORY_BUFFERS] = {ED_UPPER_VIEW, ED_LOWER_VIEW};

int edit_view(void)
{
   return current_view();
}

// The history's number for the buffer of a view, and the buffer itself.
static int buffer_of(int view)
{
   return view == ED_LOWER_VIEW ? 1 : 0;
}

static char* view_data(int view)
{
   return *(char**)editor_dialog[view].dp2;
}

static int view_size(int view)
{
   return *(int*)editor_dialog[view].dp3;
}

// The splices an Undo or a Redo made, in order, as the history told them.
typedef struct SPLICE {
   int which, at, removed, n, old_size;
} SPLICE;
static std::vector<SPLICE> told;
static void (*told_before)(int which, int at, int removed, const char* data, int n);

static void note_splice(int which, int at, int removed, const char* data, int n)
{
   if (which >= 0 && which < HISTORY_BUFFERS)
      told.push_back(SPLICE{which, at, removed, n, view_size(VIEW_ROWS[which]) - n + removed});
   if (told_before)
      told_before(which, at, removed, data, n);
}

// The views of the buffers whose bits are set in changed (1 the upper, 2
// the lower) show them anew, their pictures following the splices told.
static void show_changed(int changed)
{
   for (const SPLICE& s : told)
      view_buffer_spliced(VIEW_ROWS[s.which], s.at, s.removed, s.n, s.old_size);
   for (int v = 0; v < HISTORY_BUFFERS; v++)
      if (changed & (1 << v))
         view_buffer_followed(VIEW_ROWS[v]);
}

// The area between the view's Sel a and Sel b, in bytes of its buffer.
static void edit_area(int view, int* at, int* length)
{
   unsigned int begin, end;
   view_area(view, &begin, &end);
   *at = (int)begin * 2;
   *length = (int)(end - begin) * 2;
}

bool unsaved_may_go(int view, const char* doing)
{
   if (!buffer_unsaved(buffer_of(view)))
      return true;
   char amount[32], question[80];
   format_tenths(amount, sizeof amount, samples_to_ms(view_size(view) / 2));
   snprintf(question, sizeof question, "Throw away %s of unsaved sound?", amount);
   return nested_alert(question, NULL, doing, "&Yes", "&No", 'y', 'n') == 1;
}

void no_memory_alert(const char* title)
{
   nested_alert(title, "", "Not enough memory for that operation", "Ok", NULL, 0, 0);
}

static void empty_buffer_alert(const char* first)
{
   nested_alert(first, "", "Put some data in it first", "Ok I'll put some data in it", NULL, 0, 0);
}

// The area of view that Copy and Delete take, in bytes of its buffer; an
// empty buffer is told under title, and false given.
static bool marked_area(int view, const char* title, int* at, int* length)
{
   if (view_size(view) == 0) {
      empty_buffer_alert(title);
      return false;
   }
   edit_area(view, at, length);
   return true;
}

// One step on the buffer of view, as edit_view_buffer; with at_edit set the
// view's cursors stay at the edit and its zoom stays (view_edited), else it
// shows its whole new buffer.
static bool splice_view(int view, int at, int removed, const char* data, int n, const MARKERS* marks, const char* title,
                        bool at_edit)
{
   CURSORS c;
   editor_cursors(&c);
   VIEWPLACE before = view_place(view);
   int old_size = view_size(view);
   if (history_splice_marked(buffer_of(view), at, removed, data, n, marks, &c, false) != 0) {
      no_memory_alert(title);
      return false;
   }
   // The view keeps what it knew of the bytes before the edit.
   if (at_edit) {
      view_edited(view, &before, at, removed, n, old_size);
   } else {
      view_buffer_spliced(view, at, removed, n, old_size);
      view_buffer_followed(view);
   }
   history_warn();
   return true;
}

bool edit_view_buffer(int view, int at, int removed, const char* data, int n, const char* title)
{
   return splice_view(view, at, removed, data, n, NULL, title, false);
}

// An insert of the clipboard into the buffer of view at byte offset at;
// at_edit as for splice_view.
static int paste_into(int view, int at, bool at_edit)
{
   if (clipboard_buffer_size == 0) {
      empty_buffer_alert("Cannot paste empty buffer");
      return D_O_K;
   }
   // The buffer stays as it was when it cannot grow.
   if (view_size(view) > INT_MAX - clipboard_buffer_size) {
      nested_alert("Cannot paste", "", "The buffer would grow past 2 GB", "Ok", NULL, 0, 0);
      return D_O_K;
   }
   // The markers that Copy took come in with the samples.
   splice_view(view, at, 0, clipboard_buffer, clipboard_buffer_size, &clipboard_marks, "Cannot paste", at_edit);
   return D_O_K;
}

int copy(void)
{
   int view = edit_view(), at, length;
   if (!marked_area(view, "Cannot copy empty buffer", &at, &length))
      return D_O_K;

   free(clipboard_buffer);
   clipboard_buffer = NULL;
   clipboard_buffer_size = 0;
   clipboard_marks.count = 0;
   // An area without samples (a buffer shorter than the view) leaves the
   // clipboard empty; malloc(0) may give null, which is no lack of memory.
   if (length == 0)
      return D_O_K;
   clipboard_buffer = (char*)malloc((size_t)length);
   if (!clipboard_buffer) {
      nested_alert("Cliboard error", "", "Not enough memory for that operation", "I'll free some memory", NULL,
                   0, 0);
      return D_O_K;
   }
   // The area's markers go along; without the memory for them the samples
   // are copied all the same.
   if (markers_copy(&buffer_marks[buffer_of(view)], (unsigned int)at / 2, (unsigned int)length / 2, &clipboard_marks) != 0)
      clipboard_marks.count = 0;
   clipboard_buffer_size = length;
   memcpy(clipboard_buffer, view_data(view) + at, (size_t)length);
   return D_O_K;
}

int paste(void)
{
   return paste_into(ED_LOWER_VIEW, second_buffer_size, false);
}

int paste_at_sela(void)
{
   int view = edit_view();
   unsigned int n = (unsigned int)(view_size(view) / 2);
   unsigned int at = view_cursor(view, VIEW_SELA);
   return paste_into(view, (int)(at < n ? at : n) * 2, true);
}

int delete_area(void)
{
   int view = edit_view(), at, length;
   if (!marked_area(view, "Cannot delete empty buffer", &at, &length))
      return D_O_K;
   if (length > 0)
      splice_view(view, at, length, NULL, 0, NULL, "Cannot delete", true);
   return D_O_K;
}

int cut(void)
{
   copy();
   // Copy has said why when it took nothing.
   if (clipboard_buffer_size > 0)
      delete_area();
   return D_O_K;
}

int clear_buffer(void)
{
   int view = edit_view();
   if (view_size(view) > 0
       && unsaved_may_go(view, view == ED_UPPER_VIEW ? "Clear empties the upper view" : "Clear empties the lower view"))
      edit_view_buffer(view, 0, view_size(view), NULL, 0, "Cannot clear");
   return D_O_K;
}

// Whether a Redo's one splice was a Delete or Cut of the area c held, or a
// Paste at its Sel a: then the view follows it as the command itself left
// it, the cursors at the edit. Puts the view's place before the step in *p.
static bool redone_at_edit(const CURSORS* c, int* view, VIEWPLACE* p)
{
   if (told.size() != 1 || !c->exact)
      return false;
   const SPLICE& redone = told[0];
   int v = redone.which;
   unsigned int a = c->sample[v][0], b = c->sample[v][1];
   unsigned int lo = a < b ? a : b, hi = a < b ? b : a;
   bool deleted = redone.n == 0 && redone.removed > 0 && (unsigned int)redone.at == lo * 2 &&
                  (unsigned int)redone.removed == (hi - lo) * 2;
   bool pasted = redone.removed == 0 && redone.n > 0 && (unsigned int)redone.at == a * 2 &&
                 !(v == 1 && a == c->length[v]);
   if (!deleted && !pasted)
      return false;
   *view = VIEW_ROWS[v];
   *p = VIEWPLACE{c->sample[v][0], c->sample[v][1], c->sample[v][2],
                  STRETCH{c->shown[v][1] == 0, c->shown[v][0], c->shown[v][1]}};
   return true;
}

// Undo or Redo: the buffers as the history gives them back. Undo puts both
// views back as they were before the step, to the sample and at their
// zoom; Redo does the step again, and the view of each buffer it changes
// follows it as it did then: after a Delete, a Cut or a Paste at Sel a the
// cursors at the edit and the zoom kept, else the sliders as the step
// found them, read at the whole buffer. The other view stays as it is.
static int take_back(int (*turn)(CURSORS*), const char* title, bool exact)
{
   CURSORS c;
   told_before = history_listener;
   history_listener = note_splice;
   told.clear();
   int changed = turn(&c);
   history_listener = told_before;
   int view;
   VIEWPLACE before;
   if (changed < 0) {
      no_memory_alert(title);
   } else if (changed > 0 && !exact && redone_at_edit(&c, &view, &before)) {
      view_edited(view, &before, told[0].at, told[0].removed, told[0].n, told[0].old_size);
   } else if (changed > 0) {
      if (exact) {
         show_changed(changed);
         set_editor_cursors(&c);
      } else {
         // The views read the sliders as they take in their new buffers.
         put_sliders_back(&c, changed);
         show_changed(changed);
      }
   }
   history_warn();
   return D_O_K;
}

int undo(void)
{
   return take_back(history_undo, "Cannot undo", true);
}

int redo(void)
{
   return take_back(history_redo, "Cannot redo", false);
}

int undo_key(void)
{
   return key_shifts & KB_SHIFT_FLAG ? redo() : undo();
}
