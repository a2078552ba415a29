/* Watches a window from outside, as its user sees it: prints a line for every repaint of it that
 * reaches the X server ("<ms since start> <rrggbb>", the colour of one pixel of the window just
 * after that repaint). The gaps between lines are the gaps between the frames the user saw; the
 * colour tells when something covering that point (the loading overlay) shows. The first line is
 * the pixel as the watch starts.
 *
 * Usage: screen_watch WINDOW-ID X Y   (runs until it is ended) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static volatile sig_atomic_t stop = 0;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s WINDOW-ID X Y\n", argv[0]);
    return 2;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  int x = atoi(argv[2]), y = atoi(argv[3]);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int event_base, error_base;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
    fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 1;
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  Damage damage = XDamageCreate(dpy, window, XDamageReportNonEmpty);
  const double start = now_ms();
  int fd = ConnectionNumber(dpy);
  int repainted = 1;  // the first line: the pixel as it is now
  while (!stop) {
    if (repainted) {
      XDamageSubtract(dpy, damage, None, None);
      unsigned long pixel = 0;
      XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
      if (image) {
        pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
      }
      printf("%.1f %06lx\n", now_ms() - start, pixel);
      fflush(stdout);
      repainted = 0;
    }
    if (!XPending(dpy)) {
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(fd, &fds);
      struct timeval tv = {0, 100000};
      if (select(fd + 1, &fds, NULL, NULL, &tv) <= 0) continue;
    }
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == event_base + XDamageNotify) repainted = 1;
    }
  }
  XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);
  return 0;
}
