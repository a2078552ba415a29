// Telling a damaged JPEG file from a whole one by its structure. The web view's decoders differ on
// such a file (the page's <img> shows the part that decodes, a bitmap decoding shows nothing, the
// WebAssembly decoder pads it with grey), so a damaged file is decoded the page's way everywhere,
// for its thumbnail and its export alike, and the user is told which file it is.

const SOI = 0xd8;
const EOI = 0xd9;
const SOS = 0xda;

/** Standalone markers: no length follows them. */
function standalone(marker: number): boolean {
  return marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}

/**
 * Why the JPEG file `bytes` is damaged ("the file ends early", "its image data is broken"), or null
 * when its segments and image data run whole to the end-of-image marker. Data after that marker
 * (phones append videos and other data) is no damage. Not a JPEG file at all: null as well.
 */
export function jpegDamage(bytes: Uint8Array): string | null {
  if (bytes.length < 2 || bytes[0] !== 0xff || bytes[1] !== SOI) return null;
  const ENDS_EARLY = 'the file ends early';
  let offset = 2;
  while (true) {
    if (offset + 2 > bytes.length) return ENDS_EARLY;
    if (bytes[offset] !== 0xff) return 'its image data is broken';
    const marker = bytes[offset + 1];
    if (marker === 0xff) {
      offset += 1; // fill byte before a marker
      continue;
    }
    if (marker === EOI) return null;
    if (marker === SOI) return 'its image data is broken';
    if (standalone(marker)) {
      offset += 2;
      continue;
    }
    if (offset + 4 > bytes.length) return ENDS_EARLY;
    const length = (bytes[offset + 2] << 8) | bytes[offset + 3];
    if (length < 2) return 'its image data is broken';
    offset += 2 + length;
    if (offset > bytes.length) return ENDS_EARLY;
    if (marker !== SOS) continue;
    // Entropy-coded data: a 0xFF in it is followed by a stuffed zero or a restart marker; any other
    // marker ends it.
    while (true) {
      const at = bytes.indexOf(0xff, offset);
      if (at < 0 || at + 1 >= bytes.length) return ENDS_EARLY;
      const next = bytes[at + 1];
      if (next === 0x00 || (next >= 0xd0 && next <= 0xd7)) {
        offset = at + 2;
        continue;
      }
      if (next === 0xff) {
        offset = at + 1;
        continue;
      }
      offset = at;
      break;
    }
  }
}

/** The bytes at the end of a whole JPEG file: its end-of-image marker. */
function endsWithEoi(tail: Uint8Array): boolean {
  return tail.length === 2 && tail[0] === 0xff && tail[1] === EOI;
}

/**
 * Why the picture file is a damaged JPEG file, or null. A JPEG file ending in its end-of-image
 * marker is taken as whole without reading it all; others are read through.
 */
export async function pictureDamage(file: Blob): Promise<string | null> {
  if (file.size < 4) return null;
  const head = new Uint8Array(await file.slice(0, 2).arrayBuffer());
  if (!startsJpeg(head)) return null;
  if (endsWithEoi(new Uint8Array(await file.slice(file.size - 2).arrayBuffer()))) return null;
  return jpegDamage(new Uint8Array(await file.arrayBuffer()));
}

/** As pictureDamage, for a file already read whole. */
export function fileDamage(bytes: Uint8Array): string | null {
  if (bytes.length < 4 || !startsJpeg(bytes)) return null;
  if (endsWithEoi(bytes.subarray(bytes.length - 2))) return null;
  return jpegDamage(bytes);
}

function startsJpeg(head: Uint8Array): boolean {
  return head[0] === 0xff && head[1] === SOI;
}

/**
 * How a JPEG file that its decoder could still read is damaged, from the decoder's warning: the
 * file ends early, or its image data is corrupt. Null when the decoder gave no warning.
 */
export function decoderDamage(warning: { endedEarly: boolean } | null | undefined): string | null {
  if (!warning) return null;
  return warning.endedEarly ? 'the file ends early' : 'its image data is corrupt';
}

/** The console line that tells the user which file is damaged and how. */
export function damageNotice(name: string, damage: string): string {
  return `ostrel: ${name} is damaged: ${damage}`;
}
