// The program's window on X: its class and icon, so that a dock or a task
// bar can match it with its launcher, and its scale on a large screen.
// Platform glue over the library's X11 port.
#pragma once

#include <cstddef>

// The window as the program draws it, at scale 1.
#define WINDOW_W 800
#define WINDOW_H 600

// Names the window's class "quorblet", "Quorblet" (WM_CLASS), puts the
// program's 48-pixel icon on it (_NET_WM_ICON) and tells the desktop which
// process owns it (_NET_WM_PID, with the host in WM_CLIENT_MACHINE). Does
// nothing when there is no window; a refused property changes nothing.
void x11_dress_window(void);

// Puts title (UTF-8) on the window: as _NET_WM_NAME and _NET_WM_ICON_NAME
// (UTF8_STRING) for desktops that read those, and as WM_NAME and
// WM_ICON_NAME in the encoding X chooses for its characters (Latin-1 when
// they are all Latin-1). Does nothing when there is no window.
void x11_title_window(const char* title);

// The scale that suits the screen: the largest whole factor at which the
// 800x600 window fits in 80% of the screen, or the X resources' Xft.dpi
// divided by 96 when that is set and smaller; at least 1. Reads the
// screen; changes nothing.
int x11_screen_scale(void);

// The same from given figures (dpi 0 when the resources do not say).
int choose_scale(int screen_w, int screen_h, int dpi);

// Xft.dpi from the text of the X resources (XResourceManagerString), or 0
// when it is not there or not a number.
int xft_dpi_from_resources(const char* resources);

// Enlarges the w by h pixels at from (rows from_pitch bytes apart, bpp
// bytes a pixel) s times each way into to (rows to_pitch bytes apart, at
// least w * s * bpp): each pixel becomes an s by s block. Returns 0, or -1
// for a pixel size other than 1 to 4 bytes, writing nothing.
int enlarge_area(const unsigned char* from, size_t from_pitch, int bpp, int w, int h, int s, unsigned char* to,
                 size_t to_pitch);

// Shows the 800x600 screen enlarged scale times, pixel for pixel, and
// scales the pointer's place back, so that the program and the library
// see the same 800x600 screen and mouse as at scale 1. Call once, after
// the window and the mouse are installed. Scale 1 changes nothing.
// Returns 0, or -1 when the enlarged picture cannot be had (the window
// then stays as it was).
int x11_scale_window(int scale);

// The scale in use: 1 until x11_scale_window has enlarged the window.
int x11_window_scale(void);
