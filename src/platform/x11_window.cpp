// The program's window on X: class, icon and scale.
//
// The scale is done beneath the library. The library keeps its 800x600
// screen and puts each changed area of it into the window through its
// window redrawer; ours enlarges that area from the library's own image of
// the screen and puts the enlarged area instead. The
// library draws some shapes straight into the window with X's own calls;
// with a scale those go through the redrawer too. The pointer's moves reach
// the library as steps in window pixels; ours add them up and hand on
// steps in screen pixels. So every object, text and hit test stays what it
// is at scale 1.
#include "platform/x11_window.h"

#include <allegro.h>
#include <xalleg.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/quorblet_icon.h"

static int window_scale = 1;
// The enlarged picture of the area being put, a band of rows of it at a
// time: BAND_BYTES, or one row of the whole screen enlarged when that is
// more.
#define BAND_BYTES (256 * 1024)
static unsigned char* enlarged = NULL;
static size_t enlarged_size = 0;
static void (*library_mouse_interrupt)(int, int, int, int, int) = NULL;
static void (*library_drawing_mode)(void) = NULL;

void x11_dress_window(void)
{
   if (!_xwin.display || !_xwin.wm_window)
      return;
   XLOCK();
   XClassHint* hint = XAllocClassHint();
   if (hint) {
      hint->res_name = (char*)"quorblet";
      hint->res_class = (char*)"Quorblet";
      XSetClassHint(_xwin.display, _xwin.wm_window, hint);
      XFree(hint);
   }
   XUNLOCK();
   // _NET_WM_ICON: width, height, then a pixel a long, ARGB.
   std::vector<unsigned long> data;
   data.reserve(2 + QUORBLET_ICON_SIZE * QUORBLET_ICON_SIZE);
   data.push_back(QUORBLET_ICON_SIZE);
   data.push_back(QUORBLET_ICON_SIZE);
   for (int i = 0; i < QUORBLET_ICON_SIZE * QUORBLET_ICON_SIZE; i++) {
      const unsigned char* p = quorblet_icon_rgba + 4 * i;
      data.push_back((unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]);
   }
   XLOCK();
   Atom icon = XInternAtom(_xwin.display, "_NET_WM_ICON", False);
   XChangeProperty(_xwin.display, _xwin.wm_window, icon, XA_CARDINAL, 32, PropModeReplace,
                   (const unsigned char*)data.data(), (int)data.size());
   // _NET_WM_PID means something only beside the host it was taken on.
   unsigned long pid = (unsigned long)getpid();
   Atom pid_atom = XInternAtom(_xwin.display, "_NET_WM_PID", False);
   XChangeProperty(_xwin.display, _xwin.wm_window, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                   (const unsigned char*)&pid, 1);
   char host[256];
   if (gethostname(host, sizeof host) == 0) {
      host[sizeof host - 1] = 0;
      char* list[1] = {host};
      XTextProperty text;
      if (XStringListToTextProperty(list, 1, &text)) {
         XSetWMClientMachine(_xwin.display, _xwin.wm_window, &text);
         XFree(text.value);
      }
   }
   XFlush(_xwin.display);
   XUNLOCK();
}

void x11_title_window(const char* title)
{
   if (!_xwin.display || !_xwin.wm_window)
      return;
   set_window_title(title);
   XLOCK();
   // WM_NAME as the library puts it holds Latin-1 only: the name goes there
   // again in the encoding X picks for its characters.
   XTextProperty text;
   char* list[1] = {(char*)title};
   if (Xutf8TextListToTextProperty(_xwin.display, list, 1, XStdICCTextStyle, &text) == Success) {
      XSetWMName(_xwin.display, _xwin.wm_window, &text);
      XSetWMIconName(_xwin.display, _xwin.wm_window, &text);
      XFree(text.value);
   }
   Atom utf8 = XInternAtom(_xwin.display, "UTF8_STRING", False);
   for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"}) {
      Atom a = XInternAtom(_xwin.display, name, False);
      XChangeProperty(_xwin.display, _xwin.wm_window, a, utf8, 8, PropModeReplace, (const unsigned char*)title,
                      (int)strlen(title));
   }
   XFlush(_xwin.display);
   XUNLOCK();
}

int choose_scale(int screen_w, int screen_h, int dpi)
{
   int by_w = screen_w * 4 / (5 * WINDOW_W);
   int by_h = screen_h * 4 / (5 * WINDOW_H);
   int s = by_w < by_h ? by_w : by_h;
   if (dpi > 0 && dpi / 96 < s)
      s = dpi / 96;
   return s < 1 ? 1 : s;
}

int xft_dpi_from_resources(const char* resources)
{
   for (const char* line = resources; line && *line;) {
      const char* end = strchr(line, '\n');
      size_t n = end ? (size_t)(end - line) : strlen(line);
      if (n > 8 && strncmp(line, "Xft.dpi:", 8) == 0) {
         char* stop = NULL;
         double dpi = strtod(line + 8, &stop);
         return stop != line + 8 && dpi > 0 && dpi < 10000 ? (int)dpi : 0;
      }
      line = end ? end + 1 : NULL;
   }
   return 0;
}

int x11_screen_scale(void)
{
   int w = 0, h = 0;
   if (get_desktop_resolution(&w, &h) != 0)
      return 1;
   int dpi = 0;
   if (_xwin.display) {
      XLOCK();
      dpi = xft_dpi_from_resources(XResourceManagerString(_xwin.display));
      XUNLOCK();
   }
   return choose_scale(w, h, dpi);
}

int x11_window_scale(void)
{
   return window_scale;
}

template <int BPP>
static void enlarge_pixels(const unsigned char* from, size_t from_pitch, int w, int h, int s, unsigned char* to,
                           size_t to_pitch)
{
   for (int r = 0; r < h; r++, from += from_pitch) {
      unsigned char* out = to + (size_t)r * s * to_pitch;
      unsigned char* o = out;
      const unsigned char* in = from;
      for (int c = 0; c < w; c++, in += BPP)
         for (int k = 0; k < s; k++, o += BPP)
            memcpy(o, in, BPP);
      for (int k = 1; k < s; k++)
         memcpy(out + k * to_pitch, out, (size_t)w * s * BPP);
   }
}

int enlarge_area(const unsigned char* from, size_t from_pitch, int bpp, int w, int h, int s, unsigned char* to,
                 size_t to_pitch)
{
   switch (bpp) {
   case 1: enlarge_pixels<1>(from, from_pitch, w, h, s, to, to_pitch); return 0;
   case 2: enlarge_pixels<2>(from, from_pitch, w, h, s, to, to_pitch); return 0;
   case 3: enlarge_pixels<3>(from, from_pitch, w, h, s, to, to_pitch); return 0;
   case 4: enlarge_pixels<4>(from, from_pitch, w, h, s, to, to_pitch); return 0;
   }
   return -1;
}

// The bytes of a row of w pixels of the picture from, its rows padded as
// the X server wants them.
static size_t row_pitch(const XImage* from, int w)
{
   const size_t pad = from->bitmap_pad > 0 ? (size_t)from->bitmap_pad : 8;
   return ((size_t)w * from->bits_per_pixel + pad - 1) / pad * pad / 8;
}

// Puts the area (x, y, w, h) of the screen, enlarged, into the window. The
// enlarged picture is made in a small buffer of the area's own width, a
// band of rows at a time: a blink's one-pixel lines then cost a few
// kilobytes that stay in the cache and go to the X server in one piece,
// instead of rows scattered through a picture of the whole window.
static void put_enlarged(int x, int y, int w, int h)
{
   const int s = window_scale;
   if (x < 0) { w += x; x = 0; }
   if (y < 0) { h += y; y = 0; }
   if (x + w > WINDOW_W) w = WINDOW_W - x;
   if (y + h > WINDOW_H) h = WINDOW_H - y;
   if (w <= 0 || h <= 0)
      return;
   XImage* from = _xwin.ximage;
   if (!from) {
      XFillRectangle(_xwin.display, _xwin.window, _xwin.gc, x * s, y * s, w * s, h * s);
      return;
   }
   const int bpp = from->bits_per_pixel / 8;
   const size_t pitch = row_pitch(from, w * s);
   // Rows of the screen a band: as many as fit in the buffer, which holds
   // one row of the whole screen at least.
   const int band = (int)(enlarged_size / (pitch * s));
   for (int r = y; r < y + h; r += band) {
      const int n = r + band < y + h ? band : y + h - r;
      const unsigned char* in = (const unsigned char*)from->data + (size_t)r * from->bytes_per_line + (size_t)x * bpp;
      if (enlarge_area(in, from->bytes_per_line, bpp, w, n, s, enlarged, pitch) != 0)
         return;
      XImage piece = *from;
      piece.width = w * s;
      piece.height = n * s;
      piece.xoffset = 0;
      piece.bytes_per_line = (int)pitch;
      piece.data = (char*)enlarged;
      piece.obdata = NULL;
      if (!XInitImage(&piece))
         return;
      XPutImage(_xwin.display, _xwin.window, _xwin.gc, &piece, 0, 0, x * s, r * s, w * s, n * s);
   }
}

// The library's redrawer is called with an area of the screen when it has
// drawn, and with an area of the window when X asks for a part of it again
// (an expose). Exposes are read by the library's input handler alone, so
// while that runs both readings are put (the second costs a scale-squared
// part of the first); any other call is a drawing, put once. A drawing that
// runs beside the handler is put twice: more work, never a wrong picture.
static std::atomic<int> handling_input{0};
static void (*library_input_handler)(void) = NULL;

static void enlarged_redraw(int x, int y, int w, int h)
{
   const int s = window_scale;
   put_enlarged(x, y, w, h);
   if (handling_input.load(std::memory_order_relaxed))
      put_enlarged(x / s, y / s, (x + w + s - 1) / s - x / s, (y + h + s - 1) / s - y / s);
}

static void scaled_input_handler(void)
{
   handling_input++;
   if (library_input_handler)
      library_input_handler();
   else
      _xwin_private_handle_input();
   handling_input--;
}

static int clamp(int v, int lo, int hi)
{
   return v < lo ? lo : v > hi ? hi : v;
}

// The library's X port hands on the pointer's moves as steps that are not
// always from where the pointer was (a button's press comes as a step of
// 0), so the pointer's place is asked of the X server, which the handler
// that calls this already holds, and the step handed on goes from the
// mouse to that place scaled back.
static void scaled_mouse_interrupt(int dx, int dy, int dz, int dw, int buttons)
{
   Window root, child;
   int root_x, root_y, win_x, win_y;
   unsigned int mask;
   if (!XQueryPointer(_xwin.display, _xwin.window, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
      library_mouse_interrupt(dx, dy, dz, dw, buttons);
      return;
   }
   int x = clamp(win_x / window_scale, 0, WINDOW_W - 1);
   int y = clamp(win_y / window_scale, 0, WINDOW_H - 1);
   library_mouse_interrupt(x - mouse_x, y - mouse_y, dz, dw, buttons);
}

// The library's driver takes every drawing_mode() (solid_mode() after the
// patterned scroll bar of a list, for one) as leave to draw lines and
// rectangles straight into the window again, at the screen's own
// coordinates, which in the enlarged window are the wrong place and size:
// each change of mode is followed here by taking that leave back.
static void scaled_drawing_mode(void)
{
   if (library_drawing_mode)
      library_drawing_mode();
   _xwin.drawing_mode_ok = 0;
}

int x11_scale_window(int scale)
{
   if (scale <= 1 || !_xwin.display || !_xwin.ximage || window_scale != 1)
      return scale <= 1 ? 0 : -1;
   const int w = WINDOW_W * scale, h = WINDOW_H * scale;
   XLOCK();
   const size_t row = row_pitch(_xwin.ximage, w) * scale;
   const size_t size = row > BAND_BYTES ? row : BAND_BYTES;
   enlarged = (unsigned char*)malloc(size);
   if (!enlarged || _xwin.ximage->bits_per_pixel % 8 != 0) {
      free(enlarged);
      enlarged = NULL;
      XUNLOCK();
      return -1;
   }
   enlarged_size = size;
   window_scale = scale;

   XSizeHints* hints = XAllocSizeHints();
   if (hints) {
      hints->flags = PSize | PMinSize | PMaxSize;
      hints->width = hints->min_width = hints->max_width = w;
      hints->height = hints->min_height = hints->max_height = h;
      XSetWMNormalHints(_xwin.display, _xwin.wm_window, hints);
      XFree(hints);
   }
   XResizeWindow(_xwin.display, _xwin.wm_window, w, h);
   if (_xwin.window != _xwin.wm_window)
      XResizeWindow(_xwin.display, _xwin.window, w, h);
   // Every drawing goes through the redrawer from now on.
   _xwin.drawing_mode_ok = 0;
   if (gfx_driver) {
      library_drawing_mode = gfx_driver->drawing_mode;
      gfx_driver->drawing_mode = scaled_drawing_mode;
   }
   _xwin_window_redrawer = enlarged_redraw;
   library_input_handler = _xwin_input_handler;
   _xwin_input_handler = scaled_input_handler;
   if (_xwin_mouse_interrupt) {
      library_mouse_interrupt = _xwin_mouse_interrupt;
      _xwin_mouse_interrupt = scaled_mouse_interrupt;
   }
   put_enlarged(0, 0, WINDOW_W, WINDOW_H);
   XFlush(_xwin.display);
   XUNLOCK();
   return 0;
}
