// The markers' commands: M in a view and in the capture window, Alt+Left
// and Alt+Right, and View > Markers..., the list of the current view's
// markers.
#pragma once

// M in a view: a marker at the sample sounding while the view plays, else
// at its Sel a, as one step of the history, named "Marker N" (N its count
// then). An empty buffer takes none; without memory the user is told and
// nothing changes. Always D_O_K.
int put_marker(int view_row);

// M in the capture window while recording: a marker at the recording's
// end, the first buffer's last sample so far (it becomes the recording's
// step when the capture ends). Without memory it is not put, silently.
void mark_recording_end(void);

// Alt+Left (next false) and Alt+Right: the Playback cursor of the view to
// the last marker before it, or the first after it (before or after the
// sample sounding while the view plays, which then goes on from there).
// Nothing when there is none. Always D_O_K.
int jump_to_marker(int view_row, bool next);

// View > Markers...: a box listing the current view's markers (number,
// time, name); Enter renames the chosen one, Del deletes it (each a step
// of the history) and a double click moves the Playback cursor to it, and
// closes the box. Always D_O_K.
int markers_box(void);
