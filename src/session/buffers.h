// The three sound buffers: mono 16-bit samples at 11025 Hz, unsigned with
// 0x8000 for silence, each a heap block and its size in bytes (null and 0
// when empty). Every room above reads and changes them in place; the
// history changes the first two, the capture grows the first, Copy makes
// the clipboard.
#pragma once

// The first buffer: what was captured or opened; shown in the upper view.
extern char* buffer;
extern int buffer_size;

// The second buffer: receives pastes, saved to file; shown in the lower
// view. And the clipboard: the samples of the last Copy.
extern char* second_buffer;
extern int second_buffer_size;
extern char* clipboard_buffer;
extern int clipboard_buffer_size;
