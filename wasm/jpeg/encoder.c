/*
 * The page's JPEG encoder: the compressing half of the same libjpeg-turbo as decoder.c, behind a
 * few functions that the page's workers call.
 *
 * A whole picture of RGBA pixels (alpha is ignored: the pictures given are opaque) is encoded into
 * a buffer of the module's memory, which stays the encoder's until its next picture. The settings
 * are the web view's own encoder's (its files differ from these only by the colour profile it
 * adds): libjpeg's defaults (baseline, accurate integer DCT, a JFIF header) with the given quality,
 * 2 × 2 sampling of the colour planes and Huffman tables made for the picture.
 *
 * A fatal error of the library ends the call through the imported fail(), which throws in the
 * page; the module's stack is then left unwound, so the page drops the instance and makes a new
 * one.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jpeglib.h"
#include "jerror.h"

#define EXPORT(name) __attribute__((export_name(#name)))

__attribute__((import_module("ostrel"), import_name("fail"))) void page_fail(const char *message);

typedef struct encoder {
  struct jpeg_compress_struct cinfo; /* first: the library's callbacks get its address */
  struct jpeg_error_mgr error;
  unsigned char *output;
  unsigned long output_size;
  char error_text[JMSG_LENGTH_MAX];
} encoder;

static void encoder_error_exit(j_common_ptr cinfo) {
  encoder *e = (encoder *)cinfo;
  (*cinfo->err->format_message)(cinfo, e->error_text);
  page_fail(e->error_text);
  __builtin_unreachable();
}

/* Warnings and trace messages of the compressor say nothing the page could act on. */
static void encoder_emit_message(j_common_ptr cinfo, int level) { (void)cinfo, (void)level; }

static void encoder_output_message(j_common_ptr cinfo) { (void)cinfo; }

EXPORT(encoder_new) encoder *encoder_new(void) {
  encoder *e = calloc(1, sizeof(encoder));
  if (!e) return NULL;
  e->cinfo.err = jpeg_std_error(&e->error);
  e->error.error_exit = encoder_error_exit;
  e->error.emit_message = encoder_emit_message;
  e->error.output_message = encoder_output_message;
  jpeg_create_compress(&e->cinfo);
  return e;
}

static void release_output(encoder *e) {
  free(e->output);
  e->output = NULL;
  e->output_size = 0;
}

EXPORT(encoder_free) void encoder_free(encoder *e) {
  jpeg_destroy_compress(&e->cinfo);
  release_output(e);
  free(e);
}

/*
 * Encodes the `width` × `height` RGBA pixels at `rgba` (rows of width × 4 bytes, top to bottom)
 * at libjpeg quality `quality` (1 to 100). Returns the file's size; its bytes are at
 * encoder_output() until the next call.
 */
EXPORT(encoder_encode) unsigned long encoder_encode(encoder *e, const unsigned char *rgba, int width, int height, int quality) {
  struct jpeg_compress_struct *cinfo = &e->cinfo;
  release_output(e);
  jpeg_mem_dest(cinfo, &e->output, &e->output_size);
  cinfo->image_width = (JDIMENSION)width;
  cinfo->image_height = (JDIMENSION)height;
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->comp_info[0].h_samp_factor = 2;
  cinfo->comp_info[0].v_samp_factor = 2;
  cinfo->optimize_coding = TRUE;
  jpeg_start_compress(cinfo, TRUE);
  const size_t stride = (size_t)width * 4;
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = (JSAMPROW)(rgba + (size_t)cinfo->next_scanline * stride);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return e->output_size;
}

EXPORT(encoder_output) const unsigned char *encoder_output(encoder *e) { return e->output; }
