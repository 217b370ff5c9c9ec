// Does what a window manager does when its close button is clicked: sends
// the window a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
//
//   close_window WINDOW
//
// WINDOW is the window's id, in decimal or 0x hexadecimal, on the display
// that DISPLAY names. Exit status: 0 when the message was sent; 1 for a bad
// command line; 2 when the display cannot be opened; 3 when the window does
// not take the protocol (it never asked for WM_DELETE_WINDOW).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: close_window WINDOW\n");
      return 1;
   }
   char* end = nullptr;
   Window w = strtoul(argv[1], &end, 0);
   if (!end || *end || w == 0) {
      fprintf(stderr, "close_window: not a window id: %s\n", argv[1]);
      return 1;
   }
   Display* dpy = XOpenDisplay(nullptr);
   if (!dpy) {
      fprintf(stderr, "close_window: cannot open the display\n");
      return 2;
   }
   Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
   Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);

   // The window manager sends it only to a window that asked for it.
   Atom* list = nullptr;
   int n = 0;
   bool asked = false;
   if (XGetWMProtocols(dpy, w, &list, &n)) {
      for (int i = 0; i < n; i++)
         asked = asked || list[i] == delete_window;
      XFree(list);
   }
   if (!asked) {
      fprintf(stderr, "close_window: window 0x%lx does not take WM_DELETE_WINDOW\n", w);
      XCloseDisplay(dpy);
      return 3;
   }

   XEvent ev = {};
   ev.xclient.type = ClientMessage;
   ev.xclient.window = w;
   ev.xclient.message_type = protocols;
   ev.xclient.format = 32;
   ev.xclient.data.l[0] = (long)delete_window;
   ev.xclient.data.l[1] = CurrentTime;
   XSendEvent(dpy, w, False, NoEventMask, &ev);
   XSync(dpy, False);
   XCloseDisplay(dpy);
   return 0;
}
