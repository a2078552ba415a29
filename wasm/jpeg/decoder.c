/*
 * The page's JPEG decoder: libjpeg-turbo behind a few functions that the page's workers call.
 *
 * A picture is decoded row by row into a buffer the caller gives, so that the first rows can be
 * used while the rest is still being decoded. The options are the ones the web view's own decoder
 * sets (accurate integer inverse DCT, smooth upsampling of the colour planes, block smoothing,
 * RGBA output), so the pixels are the web view's.
 *
 * A fatal error of the library ends the call through the imported fail(), which throws in the
 * page; the module's stack is then left unwound, so the page drops the instance and makes a new
 * one. Warnings (a file that ends early, corrupt data) are counted and the first is kept, for the
 * page to report.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jpeglib.h"
#include "jerror.h"

#define EXPORT(name) __attribute__((export_name(#name)))

__attribute__((import_module("ostrel"), import_name("fail"))) void page_fail(const char *message);

/* Rows handed to one jpeg_read_scanlines call at most. */
#define ROWS_PER_CALL 16

typedef struct decoder {
  struct jpeg_decompress_struct cinfo; /* first: the library's callbacks get its address */
  struct jpeg_error_mgr error;
  int warnings;
  int first_warning;
  int ended_early;
  char warning_text[JMSG_LENGTH_MAX];
  char error_text[JMSG_LENGTH_MAX];
} decoder;

static void error_exit(j_common_ptr cinfo) {
  decoder *d = (decoder *)cinfo;
  (*cinfo->err->format_message)(cinfo, d->error_text);
  page_fail(d->error_text);
  __builtin_unreachable();
}

/* Level -1 is a warning; higher levels are trace messages, which are dropped. */
static void emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  decoder *d = (decoder *)cinfo;
  if (d->warnings == 0) {
    d->first_warning = cinfo->err->msg_code;
    (*cinfo->err->format_message)(cinfo, d->warning_text);
  }
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) d->ended_early = 1;
  d->warnings++;
  cinfo->err->num_warnings++;
}

static void output_message(j_common_ptr cinfo) { (void)cinfo; }

EXPORT(buffer_alloc) void *buffer_alloc(size_t size) { return malloc(size); }

EXPORT(buffer_free) void buffer_free(void *buffer) { free(buffer); }

EXPORT(decoder_new) decoder *decoder_new(void) {
  decoder *d = calloc(1, sizeof(decoder));
  if (!d) return NULL;
  d->cinfo.err = jpeg_std_error(&d->error);
  d->error.error_exit = error_exit;
  d->error.emit_message = emit_message;
  d->error.output_message = output_message;
  jpeg_create_decompress(&d->cinfo);
  return d;
}

EXPORT(decoder_free) void decoder_free(decoder *d) {
  jpeg_destroy_decompress(&d->cinfo);
  free(d);
}

/*
 * Reads the headers of the `size` bytes at `data` (which must stay until the picture is done) and
 * gets ready to give rows at 1/`scale_denom` of the picture's size (1, 2, 4 or 8). Returns 1, or 0
 * for colour spaces the web view converts otherwise (CMYK and YCCK), which this decoder leaves to
 * it.
 */
EXPORT(decoder_start) int decoder_start(decoder *d, const unsigned char *data, unsigned long size, int scale_denom) {
  struct jpeg_decompress_struct *cinfo = &d->cinfo;
  d->warnings = 0;
  d->first_warning = 0;
  d->ended_early = 0;
  d->warning_text[0] = '\0';
  d->error.num_warnings = 0;
  jpeg_mem_src(cinfo, data, size);
  jpeg_read_header(cinfo, TRUE);
  if (cinfo->jpeg_color_space != JCS_GRAYSCALE && cinfo->jpeg_color_space != JCS_YCbCr &&
      cinfo->jpeg_color_space != JCS_RGB) {
    jpeg_abort_decompress(cinfo);
    return 0;
  }
  cinfo->out_color_space = JCS_EXT_RGBA;
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  cinfo->dither_mode = JDITHER_NONE;
  cinfo->quantize_colors = FALSE;
  cinfo->scale_num = 1;
  cinfo->scale_denom = (unsigned int)scale_denom;
  jpeg_start_decompress(cinfo);
  return 1;
}

EXPORT(decoder_width) int decoder_width(decoder *d) { return (int)d->cinfo.output_width; }

EXPORT(decoder_height) int decoder_height(decoder *d) { return (int)d->cinfo.output_height; }

/* The rows given so far. */
EXPORT(decoder_row) int decoder_row(decoder *d) { return (int)d->cinfo.output_scanline; }

/*
 * Decodes up to `rows` further rows of RGBA into `out` (rows × width × 4 bytes), top to bottom.
 * Returns how many it gave: fewer only at the picture's end.
 */
EXPORT(decoder_read) int decoder_read(decoder *d, unsigned char *out, int rows) {
  struct jpeg_decompress_struct *cinfo = &d->cinfo;
  const size_t stride = (size_t)cinfo->output_width * 4;
  int done = 0;
  while (done < rows && cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW pointers[ROWS_PER_CALL];
    int ask = rows - done < ROWS_PER_CALL ? rows - done : ROWS_PER_CALL;
    for (int i = 0; i < ask; i++) pointers[i] = out + (size_t)(done + i) * stride;
    JDIMENSION got = jpeg_read_scanlines(cinfo, pointers, (JDIMENSION)ask);
    if (got == 0) break;
    done += (int)got;
  }
  return done;
}

/*
 * Ends the picture: reads what follows its last row up to the end marker (which may bring further
 * warnings) when every row was given, and lets it go otherwise. The decoder can then start another.
 */
EXPORT(decoder_finish) void decoder_finish(decoder *d) {
  if (d->cinfo.global_state != 0 && d->cinfo.output_scanline >= d->cinfo.output_height && d->cinfo.output_height > 0) {
    jpeg_finish_decompress(&d->cinfo);
  } else {
    jpeg_abort_decompress(&d->cinfo);
  }
}

EXPORT(decoder_warnings) int decoder_warnings(decoder *d) { return d->warnings; }

EXPORT(decoder_first_warning) int decoder_first_warning(decoder *d) { return d->first_warning; }

EXPORT(decoder_warning_text) const char *decoder_warning_text(decoder *d) { return d->warning_text; }

EXPORT(decoder_ended_early) int decoder_ended_early(decoder *d) { return d->ended_early; }
