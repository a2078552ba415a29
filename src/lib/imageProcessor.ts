// All picture work of the page: thumbnails, framing into PNG, average colour and ratios.
// Framing never scales the picture: the canvas is the smallest one of the target ratio that holds
// the picture at its own size, and only the margin around the picture is painted.
import type { ProcessingOptions } from './appState';
import { framePng, framePngInParts, type FramedInParts, type PngParts } from './frame/framedPng';
import { damageNotice, decoderDamage } from './picture/jpegDamage';
import { THUMBNAIL_QUALITY, THUMBNAIL_TYPE, thumbnailSize } from './thumbnail/thumbnail';
import { thumbnailModuleShared, thumbnailWorkers, type ThumbnailAnswer, type ThumbnailRequest } from './thumbnail/thumbnailWorkers';
import { availableMemory } from '@platform/api/os';

export { THUMBNAIL_MAX_SIDE, THUMBNAIL_QUALITY, THUMBNAIL_TYPE, thumbnailSize, type ThumbnailSize } from './thumbnail/thumbnail';

export const BLUR_RADIUS = 40;
export const BLUR_BRIGHTNESS = 0.8;
export const BLUR_ENLARGEMENT = 1.1;
export const COLOR_LAYER_OPACITY = 0.5;
export const FALLBACK_COLOR = '#000000';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface FrameGeometry {
  /** Target ratio, width ÷ height. */
  ratio: number;
  /** Canvas size before rounding. */
  cw: number;
  ch: number;
  /** Canvas size in pixels. */
  width: number;
  height: number;
  /** Top-left corner of the picture, on whole pixels: an odd margin's extra pixel goes right or below. */
  x: number;
  y: number;
}

/** Canvas size and picture position for framing a w × h picture. */
export function frameGeometry(
  w: number,
  h: number,
  options: Pick<ProcessingOptions, 'verticalRatio' | 'horizontalRatio'>,
): FrameGeometry {
  const ratio = h > w ? options.verticalRatio : options.horizontalRatio;
  let cw = w;
  let ch = w / ratio;
  if (ch < h) {
    ch = h;
    cw = h * ratio;
  }
  const width = Math.round(cw);
  const height = Math.round(ch);
  // Whole pixels keep the picture's pixels exact; half a pixel off, every row would be the mean of two.
  return { ratio, cw, ch, width, height, x: Math.floor((width - w) / 2), y: Math.floor((height - h) / 2) };
}

/** The picture scaled, aspect kept, to cover cw × ch, centred on it. */
export function coverBox(cw: number, ch: number, w: number, h: number): Rect {
  const canvasRatio = cw / ch;
  const pictureRatio = w / h;
  if (pictureRatio > canvasRatio) {
    const height = ch;
    const width = height * pictureRatio;
    return { x: (cw - width) / 2, y: 0, width, height };
  }
  const width = cw;
  const height = width / pictureRatio;
  return { x: 0, y: (ch - height) / 2, width, height };
}

/** `box` enlarged by `factor` about its centre. */
export function enlargeBox(box: Rect, factor: number = BLUR_ENLARGEMENT): Rect {
  return {
    x: box.x - (box.width * (factor - 1)) / 2,
    y: box.y - (box.height * (factor - 1)) / 2,
    width: box.width * factor,
    height: box.height * factor,
  };
}

function revokeOnce(url: string): () => void {
  let revoked = false;
  return () => {
    if (revoked) return;
    revoked = true;
    URL.revokeObjectURL(url);
  };
}

/**
 * The picture's thumbnail as a JPEG data URL, at most 300 pixels on its longest side. Made by the
 * thumbnail workers, several at once and off the page's thread; a picture they cannot make (one
 * only the page's decoder reads, such as SVG, or a damaged JPEG file) is made on the page, one at
 * a time.
 */
export async function generateThumbnail(file: Blob): Promise<string> {
  const workers = thumbnailWorkers();
  if (workers) {
    let answer: ThumbnailAnswer | null = null;
    try {
      // A picture sent before the workers have the JPEG module would have its worker compile its own.
      await thumbnailModuleShared();
      // The free memory is asked for once a worker takes the picture: it is current then, and an
      // import of many pictures does not send all its questions to the shell at once.
      answer = await workers.requestWhenFree<ThumbnailAnswer>(
        async () => ({ file, memoryAvailable: await availableMemory() }) satisfies ThumbnailRequest,
      );
      if ('dataUrl' in answer) {
        const damage = decoderDamage(answer.warning);
        if (damage) console.warn(damageNotice(file instanceof File ? file.name : 'the picture', damage));
        return answer.dataUrl;
      }
      if ('damaged' in answer && answer.damaged) console.warn(damageNotice(file instanceof File ? file.name : 'the picture', answer.damaged));
    } catch (error) {
      console.warn('Making the thumbnail on the page instead:', error);
    }
    // The page's decoding would need at least as much memory as the worker's.
    if (answer && 'refused' in answer) throw new Error(answer.refused);
  }
  return thumbnailOnPage(file);
}

/**
 * Starts the thumbnail workers ahead of an import, so that they load and ready their decoder while
 * the user is still picking or dragging the files, not while the import runs.
 */
export function prepareThumbnails(): void {
  thumbnailWorkers()?.warm();
}

let pageQueue: Promise<unknown> = Promise.resolve();

/** Runs the page's own thumbnail making for one picture after the one before it has ended. */
function thumbnailOnPage(file: Blob): Promise<string> {
  const made = pageQueue.then(() => pageThumbnail(file));
  pageQueue = made.catch(() => undefined);
  return made;
}

/** The thumbnail drawn from an <img> on a canvas of the page. */
function pageThumbnail(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const revoke = revokeOnce(url);
    const img = new Image();
    img.onload = () => {
      try {
        const canvas = document.createElement('canvas');
        const ctx = canvas.getContext('2d');
        if (!ctx) {
          revoke();
          reject(new Error('Canvas context failed'));
          return;
        }
        const size = thumbnailSize(img.naturalWidth, img.naturalHeight);
        canvas.width = size.canvasWidth;
        canvas.height = size.canvasHeight;
        ctx.drawImage(img, 0, 0, size.width, size.height);
        const dataUrl = canvas.toDataURL(THUMBNAIL_TYPE, THUMBNAIL_QUALITY);
        revoke();
        resolve(dataUrl);
      } catch (error) {
        revoke();
        reject(error);
      }
    };
    img.onerror = () => {
      revoke();
      reject(new Error('Image load failed'));
    };
    img.src = url;
  });
}

/**
 * Frames the picture as the options say and resolves with the bytes of a PNG file. The work runs in
 * workers, band by band: the page's thread stays free, and pictures of any size that fits in memory
 * are framed (see framedPng).
 */
export function processImage(file: Blob, options: ProcessingOptions): Promise<Uint8Array> {
  return framePng(file, options);
}

/**
 * Frames the picture like `processImage`, but hands the PNG file to `open(count)` in parts as they
 * are encoded, so that writing it overlaps the framing; resolves once all parts but the last are
 * handed over, with the means to send the last one.
 */
export function processImageInParts(
  file: Blob,
  options: ProcessingOptions,
  open: (count: number) => PngParts,
): Promise<FramedInParts> {
  return framePngInParts(file, options, open);
}

function hexByte(value: number): string {
  return value.toString(16).padStart(2, '0');
}

/**
 * Mean of the red, green and blue of every pixel that is not fully transparent (straight, not
 * premultiplied RGBA, as `getImageData` gives it), each rounded to the nearest whole number, as
 * "#rrggbb"; "#000000" when every pixel is transparent.
 */
export function meanColor(data: ArrayLike<number>): string {
  // Sums per row stay exact in doubles for any picture that fits in memory.
  let r = 0;
  let g = 0;
  let b = 0;
  let count = 0;
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i + 3] === 0) continue;
    r += data[i];
    g += data[i + 1];
    b += data[i + 2];
    count += 1;
  }
  if (count === 0) return FALLBACK_COLOR;
  return `#${hexByte(Math.round(r / count))}${hexByte(Math.round(g / count))}${hexByte(Math.round(b / count))}`;
}

/**
 * Largest number of pixels read back to average a picture. Larger pictures are first halved, each
 * halving a 2 × 2 mean, which keeps the overall mean (a single scaled drawing would sample only a few
 * pixels) while the read-back and the sum stay small.
 */
export const MEAN_SAMPLE_PIXELS = 1 << 20;

/** A decoded picture's size in pixels: an image element's natural size, or a canvas's or bitmap's. */
function pictureSize(picture: CanvasImageSource): { width: number; height: number } {
  const sized = picture as { naturalWidth?: unknown; naturalHeight?: unknown; width?: unknown; height?: unknown };
  if (typeof sized.naturalWidth === 'number' && typeof sized.naturalHeight === 'number') {
    return { width: sized.naturalWidth, height: sized.naturalHeight };
  }
  if (typeof sized.width === 'number' && typeof sized.height === 'number') {
    return { width: sized.width, height: sized.height };
  }
  throw new Error('The picture has no size in pixels');
}

/** Halving steps from a w × h picture down to at most MEAN_SAMPLE_PIXELS: the sizes drawn. */
export function halvingSteps(width: number, height: number): { width: number; height: number }[] {
  const steps: { width: number; height: number }[] = [];
  let w = width;
  let h = height;
  while (w * h > MEAN_SAMPLE_PIXELS && (w > 1 || h > 1)) {
    w = Math.max(1, Math.ceil(w / 2));
    h = Math.max(1, Math.ceil(h / 2));
    steps.push({ width: w, height: h });
  }
  return steps;
}

class NoContext extends Error {}

function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new NoContext();
  return ctx;
}

/**
 * The picture's pixels, or for a large picture those of a copy halved until it is small enough:
 * each halving draws the previous step at exactly half its size, so every pixel becomes the mean of a
 * 2 × 2 block (an odd side's last block is half covered, which only nudges the edge's weight).
 */
function samplePixels(picture: CanvasImageSource, width: number, height: number): Uint8ClampedArray {
  const canvases = [document.createElement('canvas'), document.createElement('canvas')];
  try {
    let source: CanvasImageSource = picture;
    let from = { width, height };
    let target = canvases[0];
    const steps = halvingSteps(width, height);
    if (steps.length === 0) {
      target.width = width;
      target.height = height;
      context2d(target).drawImage(picture, 0, 0);
    }
    steps.forEach((step, i) => {
      target = canvases[i % 2];
      target.width = step.width;
      target.height = step.height;
      const ctx = context2d(target);
      ctx.imageSmoothingEnabled = true;
      ctx.drawImage(source, 0, 0, from.width, from.height, 0, 0, from.width / 2, from.height / 2);
      source = target;
      from = step;
    });
    return context2d(target).getImageData(0, 0, target.width, target.height).data;
  } finally {
    // Give the canvases' memory back at once.
    for (const canvas of canvases) canvas.width = canvas.height = 0;
  }
}

/** The picture's average colour as "#rrggbb" (lower case); "#000000" when it cannot be had. */
export function getAverageColor(picture: CanvasImageSource): string {
  try {
    const { width, height } = pictureSize(picture);
    if (width < 1 || height < 1) return FALLBACK_COLOR;
    return meanColor(samplePixels(picture, width, height));
  } catch (error) {
    // Without a drawing context there is nothing to read: the fallback, as for an empty picture.
    if (error instanceof NoContext) return FALLBACK_COLOR;
    console.warn('Could not get average color', error);
    return FALLBACK_COLOR;
  }
}

/**
 * Width ÷ height from two input fields; the default pair's quotient when either field holds no
 * positive number.
 */
export function calculateRatio(
  wInput: Pick<HTMLInputElement, 'value'>,
  hInput: Pick<HTMLInputElement, 'value'>,
  defW: number,
  defH: number,
): number {
  const w = parseFloat(wInput.value);
  const h = parseFloat(hInput.value);
  if (Number.isNaN(w) || w <= 0 || Number.isNaN(h) || h <= 0) return defW / defH;
  return w / h;
}
