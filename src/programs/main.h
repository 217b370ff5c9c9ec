// Start-up and main flow: brings up the library's services, runs the editor
// window, shuts down.
#pragma once

// Brings up the library, the 800x600 window (enlarged on a large screen), sound output and input, timer,
// keyboard, mouse and the tick. On a failure it shows the library's error
// text and ends the process with status -1; it never returns half done.
void init(void);

// Empties the keyboard buffer; the library's own shut-down runs at exit.
void deinit(void);

// The main routine: reads the command line (--help and --version print and
// return 0 before anything is opened; a wrong command line prints the usage
// on standard error and returns 2) and the settings (the devices of
// --input and --output taken for this run when they can be opened), then
// init, the editor window with the files named, deinit. Returns 0.
int quorblet_main(int argc, char** argv);
