/*
 * PNG bands for the page's encoding workers: Up-filters straight-alpha RGBA rows into scanlines,
 * deflates them at level 1 as one part of a zlib stream that other parts continue, and wraps the
 * part into a whole IDAT chunk.
 *
 * One instance serves one worker, one band at a time. Its buffers are kept from band to band and
 * from picture to picture, grown when a band needs more, so steady work asks for no new memory.
 * Every function returns 0 (or a null pointer) when memory runs out; the caller reports it.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "libdeflate.h"

#define EXPORT(name) __attribute__((export_name(#name))) name

enum {
  /* The input starts with the row above the band's first row (the Up filter's prior row). */
  BAND_HAS_ABOVE = 1,
  /* The part opens the zlib stream: the two-byte zlib header goes first. */
  BAND_FIRST = 2,
  /* The part ends the stream: its last block is final. */
  BAND_LAST = 4,
};

/* Level 1 with the Up filter: measured in the web view about six times faster than its own PNG
 * encoder (libpng at level 6 trying all five filters), for files of about the same size. */
#define PNG_FILTER_UP 2
#define DEFLATE_LEVEL 1
/* IDAT chunk: length and type before the data, CRC after it. */
#define CHUNK_HEAD 8
#define CHUNK_TAIL 4
/* Deflate, 32 KiB window, "fastest" level hint; 0x7801 is a multiple of 31 as zlib requires. */
static const uint8_t ZLIB_HEADER[2] = {0x78, 0x01};
/* What the end of a part that is not last may add beyond libdeflate's bound. */
#define SYNC_FLUSH_EXTRA 8

struct buffer {
  uint8_t *bytes;
  size_t capacity;
};

static struct libdeflate_compressor *compressor;
static struct buffer input, scanlines, output;
static uint32_t last_adler;
static size_t last_scanline_bytes;

/* Makes room for `size` bytes; the old contents are not kept. */
static uint8_t *reserve(struct buffer *buffer, size_t size) {
  if (size <= buffer->capacity && buffer->bytes) return buffer->bytes;
  free(buffer->bytes);
  buffer->bytes = malloc(size ? size : 1);
  buffer->capacity = buffer->bytes ? size : 0;
  return buffer->bytes;
}

static int ready(void) {
  if (!compressor) compressor = libdeflate_alloc_compressor(DEFLATE_LEVEL);
  return compressor != NULL;
}

static void put_be32(uint8_t *at, uint32_t value) {
  at[0] = value >> 24;
  at[1] = value >> 16;
  at[2] = value >> 8;
  at[3] = value;
}

/* The buffer the next call's input goes into, `size` bytes long. */
uint8_t *EXPORT(band_input)(size_t size) { return reserve(&input, size); }

/* Where the last call's output (its chunk or its deflate part) begins. */
uint8_t *EXPORT(band_output)(void) { return output.bytes; }

/* Adler-32 and length of the bytes the last call deflated (the band's scanlines). */
uint32_t EXPORT(band_adler)(void) { return last_adler; }
size_t EXPORT(band_scanline_bytes)(void) { return last_scanline_bytes; }

/* Bytes of memory the buffers hold, for the caller's budget. */
size_t EXPORT(band_held_bytes)(void) { return input.capacity + scanlines.capacity + output.capacity; }

/*
 * Deflates `size` bytes at `data` as one part of a zlib stream into the output buffer, from
 * `offset` on (room before it is left for the caller), with the zlib header first when `flags`
 * has BAND_FIRST. A part that is not BAND_LAST ends on a byte boundary with no final block, so
 * the next part's blocks follow it. Returns the offset just past the part, or 0.
 */
static size_t deflate_part(const uint8_t *data, size_t size, uint32_t flags, size_t offset, size_t room_after) {
  if (!ready()) return 0;
  size_t header = (flags & BAND_FIRST) ? sizeof ZLIB_HEADER : 0;
  size_t bound = libdeflate_deflate_compress_bound(compressor, size) + SYNC_FLUSH_EXTRA;
  if (bound < size) return 0;
  size_t total = offset + header + bound + room_after;
  if (total < bound) return 0;
  /* `data` may lie in the input buffer, never in the output one. */
  uint8_t *out = reserve(&output, total);
  if (!out) return 0;
  if (header) memcpy(out + offset, ZLIB_HEADER, header);
  libdeflate_set_sync_flush_end(compressor, !(flags & BAND_LAST));
  size_t written = libdeflate_deflate_compress(compressor, data, size, out + offset + header, bound);
  if (!written) return 0;
  last_adler = (uint32_t)libdeflate_adler32(1, data, size);
  last_scanline_bytes = size;
  return offset + header + written;
}

/*
 * Deflates the `size` bytes of the input buffer as one part of a zlib stream (see deflate_part).
 * Returns the part's length in the output buffer, or 0.
 */
size_t EXPORT(band_deflate)(size_t size, uint32_t flags) {
  if (size > input.capacity) return 0;
  return deflate_part(input.bytes, size, flags, 0, 0);
}

/*
 * Encodes one band of `rows` rows of `width` straight-alpha RGBA pixels, given in the input
 * buffer (after the row above them when `flags` has BAND_HAS_ABOVE), as PNG scanlines of 3 or 4
 * `channels`, each with the Up filter; deflates them (see deflate_part) and wraps them into one
 * whole IDAT chunk in the output buffer. Returns the chunk's length, or 0.
 */
size_t EXPORT(band_encode)(uint32_t width, uint32_t rows, uint32_t channels, uint32_t flags) {
  if ((channels != 3 && channels != 4) || width == 0) return 0;
  size_t in_row = (size_t)width * 4;
  size_t out_row = (size_t)width * channels + 1;
  size_t above_rows = (flags & BAND_HAS_ABOVE) ? 1 : 0;
  if (in_row / 4 != width || (rows + above_rows) > input.capacity / in_row) return 0;
  size_t size = out_row * rows;
  if (rows && size / rows != out_row) return 0;
  uint8_t *lines = reserve(&scanlines, size);
  if (!lines) return 0;

  const uint8_t *pixels = input.bytes + above_rows * in_row;
  for (uint32_t y = 0; y < rows; y++) {
    const uint8_t *row = pixels + (size_t)y * in_row;
    const uint8_t *prior = (y > 0 || above_rows) ? row - in_row : NULL;
    uint8_t *out = lines + (size_t)y * out_row;
    *out++ = PNG_FILTER_UP;
    if (channels == 4) {
      if (prior) {
        for (size_t i = 0; i < in_row; i++) out[i] = (uint8_t)(row[i] - prior[i]);
      } else {
        memcpy(out, row, in_row);
      }
    } else if (prior) {
      for (size_t x = 0; x < width; x++) {
        out[3 * x] = (uint8_t)(row[4 * x] - prior[4 * x]);
        out[3 * x + 1] = (uint8_t)(row[4 * x + 1] - prior[4 * x + 1]);
        out[3 * x + 2] = (uint8_t)(row[4 * x + 2] - prior[4 * x + 2]);
      }
    } else {
      for (size_t x = 0; x < width; x++) {
        out[3 * x] = row[4 * x];
        out[3 * x + 1] = row[4 * x + 1];
        out[3 * x + 2] = row[4 * x + 2];
      }
    }
  }

  size_t end = deflate_part(lines, size, flags, CHUNK_HEAD, CHUNK_TAIL);
  if (!end) return 0;
  uint8_t *chunk = output.bytes;
  size_t data = end - CHUNK_HEAD;
  if (data > 0x7fffffffu) return 0;
  put_be32(chunk, (uint32_t)data);
  memcpy(chunk + 4, "IDAT", 4);
  put_be32(chunk + end, (uint32_t)libdeflate_crc32(0, chunk + 4, data + 4));
  return end + CHUNK_TAIL;
}
