/* Baseline for the codec benchmark: a table-driven G.711 A-law codec in C (a 65536-entry
 * encode table and a 256-entry decode table, the usual fast C form), timed on the same kind of
 * frames as the page's codec: 1024 different 160-sample frames of a speech-like signal, cycled
 * so that no single frame sits in the cache. Prints one JSON line of CPU nanoseconds per frame.
 * Build: cc -O2 -o g711_table g711_table.c -lm */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#include <time.h>

#define FRAME 160
#define FRAMES 1024

static uint8_t encode_table[65536];
static int16_t decode_table[256];

static int alaw_encode_rule(int x) {
  if (x == -32768) x = -32767;
  int sign = x >= 0 ? 0x80 : 0x00;
  int magnitude = x >= 0 ? x : -x;
  if (magnitude > 32635) magnitude = 32635;
  int value;
  if (magnitude >= 256) {
    int exponent = 32 - __builtin_clz((unsigned)(magnitude >> 8));
    value = (exponent << 4) | ((magnitude >> (exponent + 3)) & 0x0f);
  } else {
    value = magnitude >> 4;
  }
  return value ^ sign ^ 0x55;
}

static int alaw_decode_rule(int code) {
  int c = code ^ 0x55;
  int positive = c & 0x80;
  c &= 0x7f;
  int exponent = (c >> 4) & 7, mantissa = c & 0x0f;
  int v = exponent == 0 ? (mantissa << 1) | 1
                        : (1 << (exponent + 4)) | (mantissa << exponent) | (1 << (exponent - 1));
  return positive ? 8 * v : -8 * v;
}

/* The same per-frame contract as the page's codec: a new array for every call. */
static uint8_t* encode(const int16_t* samples, size_t count) {
  uint8_t* codes = malloc(count);
  for (size_t i = 0; i < count; i++) codes[i] = encode_table[(uint16_t)(samples[i] + 32768)];
  return codes;
}
static int16_t* decode(const uint8_t* codes, size_t count) {
  int16_t* samples = malloc(count * sizeof *samples);
  for (size_t i = 0; i < count; i++) samples[i] = decode_table[codes[i]];
  return samples;
}

/* CPU time of this thread: the page benchmark reports the CPU time of the page's main thread,
 * so that both sides are compared unaffected by other work on a shared machine. */
static double now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

/* Deterministic speech-like test signal: two drifting tones under a syllable envelope, plus
 * noise from a small LCG. The same generator is used by the page benchmark. */
static void make_frames(int16_t frames[FRAMES][FRAME]) {
  uint32_t seed = 12345;
  for (int f = 0; f < FRAMES; f++) {
    for (int i = 0; i < FRAME; i++) {
      double t = (f * FRAME + i) / 8000.0;
      double envelope = 0.2 + 0.8 * (0.5 + 0.5 * sin(2 * 3.14159265 * 3 * t));
      seed = seed * 1103515245u + 12345u;
      double noise = ((seed >> 16) & 0x7fff) / 32768.0 - 0.5;
      double x = envelope * (0.5 * sin(2 * 3.14159265 * (180 + 40 * sin(t)) * t) +
                             0.25 * sin(2 * 3.14159265 * 1100 * t)) + 0.05 * noise;
      frames[f][i] = (int16_t)(x * 30000);
    }
  }
}

int main(int argc, char** argv) {
  long iterations = argc > 1 ? atol(argv[1]) : 400000;
  for (int x = -32768; x <= 32767; x++) encode_table[x + 32768] = (uint8_t)alaw_encode_rule(x);
  for (int c = 0; c < 256; c++) decode_table[c] = (int16_t)alaw_decode_rule(c);
  static int16_t frames[FRAMES][FRAME];
  static uint8_t codes[FRAMES][FRAME];
  make_frames(frames);
  for (int f = 0; f < FRAMES; f++) {
    uint8_t* c = encode(frames[f], FRAME);
    memcpy(codes[f], c, FRAME);
    free(c);
  }

  volatile unsigned sink = 0;
  double best_encode = 1e18, best_decode = 1e18, best_both = 1e18;
  for (int round = 0; round < 5; round++) {
    double start = now_ns();
    for (long k = 0; k < iterations; k++) {
      uint8_t* c = encode(frames[k & (FRAMES - 1)], FRAME);
      sink += c[k % FRAME];
      free(c);
    }
    double encode_ns = (now_ns() - start) / iterations;
    start = now_ns();
    for (long k = 0; k < iterations; k++) {
      int16_t* s = decode(codes[k & (FRAMES - 1)], FRAME);
      sink += (unsigned)s[k % FRAME];
      free(s);
    }
    double decode_ns = (now_ns() - start) / iterations;
    start = now_ns();
    for (long k = 0; k < iterations; k++) {
      uint8_t* c = encode(frames[k & (FRAMES - 1)], FRAME);
      int16_t* s = decode(codes[k & (FRAMES - 1)], FRAME);
      sink += c[k % FRAME] + (unsigned)s[k % FRAME];
      free(c);
      free(s);
    }
    double both_ns = (now_ns() - start) / iterations;
    if (encode_ns < best_encode) best_encode = encode_ns;
    if (decode_ns < best_decode) best_decode = decode_ns;
    if (both_ns < best_both) best_both = both_ns;
  }
  printf("{\"encodeNs\":%.1f,\"decodeNs\":%.1f,\"encodeDecodeNs\":%.1f,\"sink\":%u}\n", best_encode,
         best_decode, best_both, (unsigned)sink);
  return 0;
}
