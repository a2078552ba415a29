/*
 * The page's PNG decoder: libpng behind a few functions that the page's workers call.
 *
 * A picture is decoded row by row into a buffer the caller gives, so that no whole copy of it is
 * needed besides the caller's own. The transforms are the ones the web view's own decoder asks of
 * the same library (palettes and low bit depths expanded, transparency chunks turned into alpha,
 * 16 bits cut to 8, grey made RGB, its gamma handling), so the rows are the web view's; they come
 * out as straight RGBA, alpha 255 where the file has none.
 *
 * A fatal error of the library ends the call through the imported fail(), which throws in the page;
 * the module's stack is then left unwound, so the page drops the instance and makes a new one.
 */
#include <stdlib.h>
#include <string.h>

#include "png.h"

#define EXPORT(name) __attribute__((export_name(#name)))

__attribute__((import_module("ostrel"), import_name("fail"))) void page_fail(const char *message);

/* The web view's gamma settings: a display of gamma 2.2, files without gamma taken as 1/2.2. */
#define DISPLAY_GAMMA 2.2
#define DEFAULT_FILE_GAMMA 0.45455
#define MAX_FILE_GAMMA 21474.83

typedef struct decoder {
  png_structp png;
  png_infop info;
  const unsigned char *data;
  size_t size;
  size_t offset;
  unsigned width;
  unsigned height;
  unsigned row;
  int channels;    /* 3 or 4: what libpng gives after the transforms */
  png_bytep line;  /* one row as libpng gives it, when that is RGB */
} decoder;

static void on_error(png_structp png, png_const_charp message) {
  (void)png;
  page_fail(message);
  __builtin_unreachable();
}

/* As the web view: a transparency chunk before the palette is an error; other warnings are not. */
static void on_warning(png_structp png, png_const_charp message) {
  if (strncmp(message, "Missing PLTE before tRNS", 24) == 0) png_error(png, message);
}

static void read_bytes(png_structp png, png_bytep out, size_t length) {
  decoder *d = (decoder *)png_get_io_ptr(png);
  if (length > d->size - d->offset) png_error(png, "The file ends before the picture does");
  memcpy(out, d->data + d->offset, length);
  d->offset += length;
}

EXPORT(buffer_alloc) void *buffer_alloc(size_t size) { return malloc(size); }

EXPORT(buffer_free) void buffer_free(void *buffer) { free(buffer); }

EXPORT(decoder_new) decoder *decoder_new(void) { return calloc(1, sizeof(decoder)); }

static void release(decoder *d) {
  if (d->png) png_destroy_read_struct(&d->png, &d->info, NULL);
  d->png = NULL;
  d->info = NULL;
  free(d->line);
  d->line = NULL;
}

EXPORT(decoder_free) void decoder_free(decoder *d) {
  release(d);
  free(d);
}

/*
 * Reads the chunks before the image data of the `size` bytes at `data` (which must stay until the
 * picture is done) and gets ready to give rows. Returns 1, or 0 for an interlaced file, whose rows
 * are only known once every pass is read (the caller leaves it to the web view).
 */
EXPORT(decoder_start) int decoder_start(decoder *d, const unsigned char *data, size_t size) {
  release(d);
  d->data = data;
  d->size = size;
  d->offset = 0;
  d->row = 0;
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, on_error, on_warning);
  if (!d->png) page_fail("Not enough memory for the PNG decoder");
  d->info = png_create_info_struct(d->png);
  if (!d->info) page_fail("Not enough memory for the PNG decoder");
  png_set_read_fn(d->png, d, read_bytes);
  png_structp png = d->png;
  png_infop info = d->info;
  png_read_info(png, info);

  png_uint_32 width, height;
  int depth, colour, interlace, compression, filter;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, &compression, &filter);
  if (interlace != PNG_INTERLACE_NONE) return 0;
  if (colour == PNG_COLOR_TYPE_PALETTE || (colour == PNG_COLOR_TYPE_GRAY && depth < 8)) png_set_expand(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  double gamma;
  if (png_get_gAMA(png, info, &gamma)) {
    if (gamma <= 0.0 || gamma > MAX_FILE_GAMMA) {
      gamma = DEFAULT_FILE_GAMMA;
      png_set_gAMA(png, info, gamma);
    }
    png_set_gamma(png, DISPLAY_GAMMA, gamma);
  } else {
    png_set_gamma(png, DISPLAY_GAMMA, DEFAULT_FILE_GAMMA);
  }
  png_read_update_info(png, info);
  d->channels = png_get_channels(png, info);
  if (d->channels != 3 && d->channels != 4) png_error(png, "Unexpected channels after the transforms");
  d->width = width;
  d->height = height;
  if (d->channels == 3) {
    d->line = malloc((size_t)width * 3);
    if (!d->line) png_error(png, "Not enough memory for a row");
  }
  return 1;
}

EXPORT(decoder_width) int decoder_width(decoder *d) { return (int)d->width; }

EXPORT(decoder_height) int decoder_height(decoder *d) { return (int)d->height; }

/* 1 when the rows carry an alpha channel of their own (the file's, or its transparency chunk's). */
EXPORT(decoder_has_alpha) int decoder_has_alpha(decoder *d) { return d->channels == 4; }

/*
 * Decodes up to `rows` further rows of straight RGBA into `out` (rows × width × 4 bytes), top to
 * bottom. Returns how many it gave: fewer only at the picture's end.
 */
EXPORT(decoder_read) int decoder_read(decoder *d, unsigned char *out, int rows) {
  const size_t stride = (size_t)d->width * 4;
  int done = 0;
  while (done < rows && d->row < d->height) {
    unsigned char *target = out + (size_t)done * stride;
    if (d->channels == 4) {
      png_read_row(d->png, target, NULL);
    } else {
      png_read_row(d->png, d->line, NULL);
      const unsigned char *from = d->line;
      for (unsigned x = 0; x < d->width; x++, from += 3, target += 4) {
        target[0] = from[0];
        target[1] = from[1];
        target[2] = from[2];
        target[3] = 255;
      }
    }
    d->row++;
    done++;
  }
  return done;
}

/*
 * Ends the picture: when every row was given, reads the chunks after the image data up to its end,
 * as the web view does before it takes the picture as complete (a damaged chunk there fails it).
 */
EXPORT(decoder_finish) void decoder_finish(decoder *d) {
  if (d->png && d->row >= d->height && d->height > 0) png_read_end(d->png, NULL);
  release(d);
}
