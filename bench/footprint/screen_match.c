// Watches one rectangle of the X screen, for the start-up figure of the footprint benchmark.
//   screen_match save X Y W H FILE          writes the rectangle's pixels to FILE
//   screen_match wait X Y W H FILE LIMIT_MS prints "drawn <CLOCK_MONOTONIC ns>" as soon as the
//                                           rectangle shows what FILE holds (exit 0), or exits 1
// "Shows" allows a blinking caret and a few pixels of anti-aliasing: at least 99.5 % of the
// pixels within 24 levels per colour of the saved ones.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// The rectangle as 0x00RRGGBB words, or NULL when it cannot be read (yet).
static uint32_t* grab(Display* dpy, int x, int y, int w, int h) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, (unsigned)w, (unsigned)h, AllPlanes,
                            ZPixmap);
  if (!image) return NULL;
  uint32_t* pixels = malloc((size_t)w * (size_t)h * sizeof *pixels);
  for (int row = 0; row < h; row++)
    for (int col = 0; col < w; col++)
      pixels[(size_t)row * (size_t)w + (size_t)col] =
          (uint32_t)XGetPixel(image, col, row) & 0xffffffu;
  XDestroyImage(image);
  return pixels;
}

static int close_enough(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    int d = (int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff);
    if (d > 24 || d < -24) return 0;
  }
  return 1;
}

static int ignore_errors(Display* dpy, XErrorEvent* error) {
  (void)dpy;
  (void)error;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: screen_match save|wait X Y W H FILE [LIMIT_MS]\n");
    return 2;
  }
  const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
  const size_t count = (size_t)w * (size_t)h;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "screen_match: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);

  if (strcmp(argv[1], "save") == 0) {
    uint32_t* pixels = grab(dpy, x, y, w, h);
    FILE* out = fopen(argv[6], "wb");
    if (!pixels || !out || fwrite(pixels, sizeof *pixels, count, out) != count) return 2;
    fclose(out);
    return 0;
  }

  uint32_t* wanted = malloc(count * sizeof *wanted);
  FILE* in = fopen(argv[6], "rb");
  if (!in || fread(wanted, sizeof *wanted, count, in) != count) {
    fprintf(stderr, "screen_match: cannot read %s\n", argv[6]);
    return 2;
  }
  fclose(in);
  const int64_t deadline = now_ns() + (argc > 7 ? atoll(argv[7]) : 30000) * 1000000;
  printf("watching\n");
  fflush(stdout);
  const size_t needed = count - count / 200;
  while (now_ns() < deadline) {
    uint32_t* pixels = grab(dpy, x, y, w, h);
    const int64_t seen = now_ns();
    if (pixels) {
      size_t same = 0;
      for (size_t i = 0; i < count; i++) same += (size_t)close_enough(pixels[i], wanted[i]);
      free(pixels);
      if (same >= needed) {
        printf("drawn %lld\n", (long long)seen);
        return 0;
      }
    }
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  printf("timeout\n");
  return 1;
}
