// Makes gallery thumbnails off the page's thread: one picture per message, encoded as JPEG. A plain
// JPEG file is decoded by the page's own JPEG decoder straight at a fraction of its size, turned,
// reduced and encoded by the page's own code, with no canvas; a very large plain PNG file is
// decoded by the page's own PNG decoder row by row and reduced as the rows come, never whole; every
// other file is decoded by the web view's own decoder and drawn exactly as the page would draw it
// from an <img>. A picture whose decoding would not fit in the machine's free memory is refused
// before any of it is decoded.
import { THUMBNAIL_JPEG_QUALITY, THUMBNAIL_QUALITY, THUMBNAIL_TYPE, thumbnailSize } from './thumbnail';
import { inverseOrientation, orientationTransform, readJpegOrientation, swapsSides } from '../picture/jpegOrientation';
import { compileJpegDecoder, useJpegDecoderModule } from '../picture/jpegDecoder';
import { jpegThumbnailSource } from './jpegThumbnail';
import { dataUrl, withoutColorProfile } from './thumbnailJpeg';
import type { ThumbnailAnswer, ThumbnailModule, ThumbnailRequest } from './thumbnailWorkers';
import type { Numbered, NumberedAnswer } from '../workers/workerSlots';
import { fileDamage, pictureDamage } from '../picture/jpegDamage';
import { fileHead, PictureTooLarge, refuseBeyondMemory } from '../picture/decodePicture';
import { declaredPictureSize } from '../picture/pictureSize';
import { openPlainPng, plainPngSize, preparePngDecoder } from '../picture/pngDecode';
import { reduceRows } from './rowThumbnail';
import { encodeJpeg, prepareJpegEncoder } from './jpegEncoder';
import { shrinkPicture } from './shrinkPicture';

// Available in workers; the page's type library does not declare it.
declare const FileReaderSync: { new (): { readAsDataURL(blob: Blob): string } };

type Context = OffscreenCanvasRenderingContext2D;

function context(canvas: OffscreenCanvas): Context {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Canvas context failed');
  return ctx;
}

/**
 * The picture as stored in its file, from the decoded one (which the decoder has already turned
 * as its EXIF orientation says): turned back pixel for pixel.
 */
function storedPicture(shown: ImageBitmap, orientation: number): ImageBitmap {
  const swap = swapsSides(orientation);
  const stored = new OffscreenCanvas(swap ? shown.height : shown.width, swap ? shown.width : shown.height);
  const ctx = context(stored);
  ctx.setTransform(...orientationTransform(inverseOrientation(orientation), stored.width, stored.height));
  ctx.drawImage(shown, 0, 0);
  return stored.transferToImageBitmap();
}

/** Encodes the thumbnail canvas as a JPEG data URL. */
async function encode(canvas: OffscreenCanvas): Promise<string> {
  const jpeg = await canvas.convertToBlob({ type: THUMBNAIL_TYPE, quality: THUMBNAIL_QUALITY });
  return new FileReaderSync().readAsDataURL(jpeg);
}

/** Encodes the thumbnail canvas as a JPEG data URL without a colour profile (see thumbnailJpeg). */
async function encodeUntagged(canvas: OffscreenCanvas): Promise<string> {
  const jpeg = await canvas.convertToBlob({ type: THUMBNAIL_TYPE, quality: THUMBNAIL_QUALITY });
  return dataUrl(THUMBNAIL_TYPE, withoutColorProfile(new Uint8Array(await jpeg.arrayBuffer())));
}

/**
 * The thumbnail of a plain JPEG file from its reduced decoding, turned as its EXIF orientation says,
 * reduced and encoded here; null when the file needs the web view's decoder.
 */
async function jpegThumbnail(file: Blob | Uint8Array): Promise<ThumbnailAnswer | null> {
  const source = await jpegThumbnailSource(file);
  if (!source) return null;
  const { size, orientation } = source;
  const pixels = shrinkPicture(source.data, source.width, source.height, orientation, size);
  const jpeg = await encodeJpeg(pixels, size.canvasWidth, size.canvasHeight, THUMBNAIL_JPEG_QUALITY);
  return { dataUrl: dataUrl(THUMBNAIL_TYPE, jpeg), warning: source.warning };
}

/**
 * Plain PNG pictures above this many pixels are reduced row by row: the web view's decoding would
 * hold two to three full-size copies of them at once. Smaller ones keep the web view's own drawing,
 * which the page's thumbnails have always been.
 */
export const ROW_THUMBNAIL_PIXELS = 64_000_000;
/**
 * Full-size copies of a picture that making its thumbnail holds: the web view's bitmap and the
 * drawing's own (the web process's peak measured at 2.2 times the decoded picture).
 */
const COPIES_FOR_WEB_VIEW_THUMBNAIL = 2.5;

/** The thumbnail of a very large plain PNG file, reduced from its rows; null when it is none. */
async function pngThumbnail(file: Blob, head: Uint8Array): Promise<ThumbnailAnswer | null> {
  const plain = plainPngSize(head);
  if (!plain || plain.width * plain.height <= ROW_THUMBNAIL_PIXELS) return null;
  const rows = await openPlainPng(file, head);
  if (!rows) return null;
  const size = thumbnailSize(rows.width, rows.height);
  let pixels: Uint8ClampedArray<ArrayBuffer>;
  try {
    pixels = reduceRows(rows, size);
    rows.finish();
  } catch {
    // The library gave up part way: the web view's decoder says what it makes of the file.
    rows.finish();
    return null;
  }
  if (size.canvasWidth === 0 || size.canvasHeight === 0) return { dataUrl: 'data:,' };
  const canvas = new OffscreenCanvas(size.canvasWidth, size.canvasHeight);
  context(canvas).putImageData(new ImageData(pixels, size.canvasWidth, size.canvasHeight), 0, 0);
  return { dataUrl: await encodeUntagged(canvas) };
}

/**
 * A JPEG file is read once, whole, for the damage check and the decoding alike (`bytes`); other
 * files are read as their roads need.
 */
async function makeThumbnail(file: Blob, bytes: Uint8Array | null, memoryAvailable: number | null): Promise<ThumbnailAnswer> {
  const head = bytes ?? (await fileHead(file));
  const row = await pngThumbnail(file, head);
  if (row) return row;
  const declared = declaredPictureSize(head);
  // A plain JPEG file is mostly decoded at a fraction of its size, but its decoder may give up and
  // leave it to the web view's decoding, which takes the whole picture: judged as that.
  if (declared) refuseBeyondMemory(declared.width, declared.height, COPIES_FOR_WEB_VIEW_THUMBNAIL, memoryAvailable);
  return (await jpegThumbnail(bytes ?? file)) ?? { dataUrl: await pictureThumbnail(file) };
}

/** A file being read ahead, or why it could not be. */
type Reading = Promise<{ bytes: Uint8Array } | { error: unknown }>;

/**
 * Starts reading the whole file when its type says it is a JPEG file (null for other files, which
 * are read as their roads need): at once as its message comes, while the worker may still be
 * making an earlier picture, since the web view reads it in another process.
 */
function startReading(file: Blob): Reading | null {
  if (file.type !== 'image/jpeg') return null;
  return file.arrayBuffer().then(
    (buffer) => ({ bytes: new Uint8Array(buffer) }),
    (error: unknown) => ({ error }),
  );
}

async function pictureThumbnail(file: Blob): Promise<string> {
  const picture = await createImageBitmap(file);
  let source = picture;
  try {
    const size = thumbnailSize(picture.width, picture.height);
    const canvas = new OffscreenCanvas(size.canvasWidth, size.canvasHeight);
    const ctx = context(canvas);
    const orientation = await readJpegOrientation(file);
    if (orientation === 1) {
      ctx.drawImage(picture, 0, 0, size.width, size.height);
    } else {
      // An <img> of a turned JPEG draws its stored pixels under the turning transform; scaling the
      // already turned pixels instead gives slightly different thumbnails, so do as the <img> does.
      source = storedPicture(picture, orientation);
      picture.close();
      ctx.setTransform(...orientationTransform(orientation, size.width, size.height));
      const swap = swapsSides(orientation);
      ctx.drawImage(source, 0, 0, swap ? size.height : size.width, swap ? size.width : size.height);
    }
    // A canvas without pixels encodes as an empty data URL, as the page's canvas does.
    if (canvas.width === 0 || canvas.height === 0) return 'data:,';
    return await encode(canvas);
  } finally {
    picture.close();
    source.close();
  }
}

/**
 * Made-up pictures the plain-JPEG road is run on once the module is here, before any real one:
 * fresh code runs slowly until the engine has compiled it for speed, and the first photograph of
 * each worker took most of a second. Long and thin, so that each costs little to make and is
 * decoded at 1/8 of its size, as photographs are; both ways round. A picture to make stops the
 * warming up between two of them.
 */
const WARM_UP_PICTURES = [
  [2400, 96],
  [96, 2400],
  [2400, 96],
  [96, 2400],
] as const;

/** A picture with a gradient and some grain, so that its coding is like a photograph's. */
function madeUpPicture(width: number, height: number): Uint8ClampedArray<ArrayBuffer> {
  const rgba = new Uint8ClampedArray(width * height * 4);
  let seed = 0x2545f491;
  for (let y = 0, i = 0; y < height; y++) {
    for (let x = 0; x < width; x++, i += 4) {
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      const grain = seed & 31;
      rgba[i] = ((x * 255) / width + grain) | 0;
      rgba[i + 1] = ((y * 255) / height + grain) | 0;
      rgba[i + 2] = ((x + y) & 255) ^ grain;
      rgba[i + 3] = 255;
    }
  }
  return rgba;
}

/** Pictures sent to this worker and not yet answered. */
let picturesWaiting = 0;

async function warmUp(): Promise<void> {
  try {
    for (const [width, height] of WARM_UP_PICTURES) {
      // A message that has come meanwhile is taken in (and counted) only once this task yields.
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (picturesWaiting > 0) return;
      await jpegThumbnail(await encodeJpeg(madeUpPicture(width, height), width, height, THUMBNAIL_JPEG_QUALITY));
    }
  } catch (error) {
    // Met again, and answered, on the first real picture.
    console.warn('The thumbnail worker could not warm up:', error);
  }
}

let warmedUp = false;

/**
 * Takes the JPEG module from the page, or compiles it: the answer to a request to compile is the
 * module, which the page hands to the other workers.
 */
async function takeModule(message: ThumbnailModule): Promise<ThumbnailModule | null> {
  if (message.type === 'module') {
    useJpegDecoderModule(message.module);
    return null;
  }
  return { type: 'module', module: await compileJpegDecoder() };
}

/** Readies the encoder and warms up, once the module is here; only a head start. */
async function prepare(): Promise<void> {
  prepareJpegEncoder();
  if (warmedUp) return;
  warmedUp = true;
  await warmUp();
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Sends the answer to the message `id`, exactly once: an answer that cannot be sent (it cannot be
 * cloned) is replaced by why, and the page then makes that thumbnail itself.
 */
function answer(id: number, reply: ThumbnailAnswer | ThumbnailModule | { error: string }): void {
  const scope = self as unknown as Worker;
  try {
    scope.postMessage({ id, answer: reply } satisfies NumberedAnswer);
  } catch (error) {
    scope.postMessage({ id, answer: { error: errorText(error) } } satisfies NumberedAnswer);
  }
}

// The PNG decoder's module is compiled here ahead of the first picture.
preparePngDecoder();

type FromPage = Numbered<ThumbnailRequest | ThumbnailModule> | ThumbnailModule;

// One message at a time: a picture that comes while the worker warms up waits for it. Every
// numbered message is answered once, under its number, whatever happens on its way; the module's
// greeting is not answered. No turn ever rejects, or every later one would be skipped.
let handled: Promise<void> = Promise.resolve();
function inTurn(work: () => Promise<void>): void {
  handled = handled.then(work).catch((error: unknown) => console.error('The thumbnail worker failed:', error));
}

self.onmessage = (event: MessageEvent<FromPage>) => {
  const data = event.data;
  if (!('id' in data)) {
    inTurn(async () => {
      try {
        await takeModule(data);
      } catch (error) {
        console.warn('The thumbnail worker could not take the JPEG module:', error);
        return;
      }
      await prepare();
    });
    return;
  }
  const { id, message } = data;
  if ('type' in message) {
    inTurn(async () => {
      let module: ThumbnailModule | null;
      try {
        module = await takeModule(message);
      } catch (error) {
        answer(id, { error: errorText(error) });
        return;
      }
      answer(id, module ?? { error: 'The JPEG module was sent, not asked for' });
      await prepare();
    });
    return;
  }
  picturesWaiting += 1;
  let reading: Reading | null = null;
  try {
    reading = startReading(message.file);
  } catch {
    // Then the file is read on the picture's own turn, where any error it meets is answered.
  }
  inTurn(async () => answer(id, await answerPicture(message, reading)));
};

async function answerPicture(request: ThumbnailRequest, reading: Reading | null): Promise<ThumbnailAnswer> {
  picturesWaiting -= 1;
  try {
    // A bitmap decoding shows nothing of a damaged JPEG file, the WebAssembly decoder pads it with
    // grey; the page's <img> shows what decodes, and so does the export.
    const { file } = request;
    const read = reading && (await reading);
    if (read && 'error' in read) throw read.error;
    const bytes = read ? read.bytes : null;
    const damaged = bytes ? fileDamage(bytes) : await pictureDamage(file);
    return damaged ? { unmade: 'damaged', damaged } : await makeThumbnail(file, bytes, request.memoryAvailable);
  } catch (error) {
    // Too large for the free memory here is too large for the page as well: not made anywhere.
    return error instanceof PictureTooLarge ? { refused: errorText(error) } : { unmade: errorText(error) };
  }
}
