// The screen's side of the hooks by which the rooms below it tell the user
// something or reach what is shown.
#pragma once

// Sets every such hook: the alerts and the progress of the sound and
// session layers (sound/tell.h) go to the boxes over the editor and the
// progress box; a box opened over the editor holds the playing views still
// and has the views drawn anew once it has closed (nested.h). The program
// calls it at start-up, before anything can tell; calling it again changes
// nothing.
void install_screen_hooks(void);
