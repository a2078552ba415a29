// All picture work of the page: thumbnails, framing into PNG, average colour and ratios.
// Framing never scales the picture: the canvas is the smallest one of the target ratio that holds
// the picture at its own size, and only the margin around the picture is painted.
import type { ProcessingOptions } from './appState';
import { THUMBNAIL_QUALITY, THUMBNAIL_TYPE, thumbnailSize } from './thumbnail';
import { thumbnailWorkers, type ThumbnailAnswer, type ThumbnailRequest } from './thumbnailWorkers';

export { THUMBNAIL_MAX_SIDE, THUMBNAIL_QUALITY, THUMBNAIL_TYPE, thumbnailSize, type ThumbnailSize } from './thumbnail';

export const BLUR_RADIUS = 40;
export const BLUR_BRIGHTNESS = 0.8;
export const BLUR_FILTER = blurFilter(BLUR_RADIUS);
export const BLUR_ENLARGEMENT = 1.1;
export const BLUR_BACKDROP = '#000000';
export const COLOR_LAYER_OPACITY = 0.5;
export const OUTPUT_TYPE = 'image/png';
export const FALLBACK_COLOR = '#000000';

/**
 * The web view draws nothing, silently, for a filtered drawing whose region (the drawn rectangle
 * grown by about three blur radii on each side) is larger than this many pixels.
 */
export const FILTER_AREA_LIMIT = 4096 * 4096;
export const FILTER_OUTSET_RADII = 3;
/** Keeps a reduced blur safely below the limit despite whole-pixel rounding. */
const FILTER_AREA_HEADROOM = 0.98;

/** Places a canvas where it is rendered but never seen: the web view filters only such canvases. */
const OFFSCREEN_STYLE = 'position:fixed;left:-100000px;top:0;pointer-events:none;';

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

export function blurFilter(radius: number): string {
  return `blur(${radius}px) brightness(${BLUR_BRIGHTNESS})`;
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

/** Region a blurred drawing of `size` needs: the size grown by the blur's reach on each side. */
export function filteredArea(size: { width: number; height: number }, radius: number = BLUR_RADIUS): number {
  const grow = 2 * FILTER_OUTSET_RADII * radius;
  return (size.width + grow) * (size.height + grow);
}

/**
 * Scale at which the blurred background is drawn: 1 when both filtered drawings (the backdrop over
 * the whole canvas and the enlarged copy) stay within the web view's limit, otherwise the factor
 * that brings the larger one safely below it.
 */
export function blurScale(canvasWidth: number, canvasHeight: number, copy: Rect): number {
  const area = Math.max(filteredArea({ width: canvasWidth, height: canvasHeight }), filteredArea(copy));
  if (area <= FILTER_AREA_LIMIT) return 1;
  return Math.sqrt(FILTER_AREA_LIMIT / area) * FILTER_AREA_HEADROOM;
}

export function canvasFiltersSupported(): boolean {
  return typeof CanvasRenderingContext2D !== 'undefined' && 'filter' in CanvasRenderingContext2D.prototype;
}

function revokeOnce(url: string): () => void {
  let revoked = false;
  return () => {
    if (revoked) return;
    revoked = true;
    URL.revokeObjectURL(url);
  };
}

/** Runs `draw` while `canvas` is in the document, off-screen, and takes it out again afterwards. */
function whileAttached(canvas: HTMLCanvasElement, draw: () => void): void {
  canvas.setAttribute('style', OFFSCREEN_STYLE);
  (document.body ?? document.documentElement).appendChild(canvas);
  try {
    draw();
  } finally {
    canvas.remove();
  }
}

/** The filtered part of the blurred background: the black backdrop and the enlarged copy. */
function paintBlurLayers(
  ctx: CanvasRenderingContext2D,
  picture: CanvasImageSource,
  width: number,
  height: number,
  copy: Rect,
  filter: string,
): void {
  ctx.filter = filter;
  ctx.fillStyle = BLUR_BACKDROP;
  ctx.fillRect(0, 0, width, height);
  ctx.drawImage(picture, copy.x, copy.y, copy.width, copy.height);
  ctx.filter = 'none';
}

function drawBlurredBackground(
  canvas: HTMLCanvasElement,
  ctx: CanvasRenderingContext2D,
  picture: HTMLImageElement,
  frame: FrameGeometry,
): void {
  const copy = enlargeBox(coverBox(frame.cw, frame.ch, picture.naturalWidth, picture.naturalHeight));
  if (!canvasFiltersSupported()) {
    console.warn('Canvas filters are not supported: the background copy is drawn without blur');
    paintBlurLayers(ctx, picture, frame.width, frame.height, copy, 'none');
    return;
  }
  const scale = blurScale(frame.width, frame.height, copy);
  if (scale === 1) {
    whileAttached(canvas, () => paintBlurLayers(ctx, picture, frame.width, frame.height, copy, BLUR_FILTER));
    return;
  }
  // Too large to filter in one go: blur a reduced copy (with the blur reduced alike) and scale it up,
  // which looks the same as the full-size blur.
  const reduced = document.createElement('canvas');
  const reducedCtx = reduced.getContext('2d');
  if (!reducedCtx) throw new Error('Could not get 2d context');
  reduced.width = Math.max(1, Math.round(frame.width * scale));
  reduced.height = Math.max(1, Math.round(frame.height * scale));
  const sx = reduced.width / frame.width;
  const sy = reduced.height / frame.height;
  const reducedCopy = { x: copy.x * sx, y: copy.y * sy, width: copy.width * sx, height: copy.height * sy };
  try {
    whileAttached(reduced, () =>
      paintBlurLayers(reducedCtx, picture, reduced.width, reduced.height, reducedCopy, blurFilter(BLUR_RADIUS * scale)),
    );
    ctx.drawImage(reduced, 0, 0, frame.width, frame.height);
  } finally {
    // Give the reduced canvas's memory back at once.
    reduced.width = 0;
    reduced.height = 0;
  }
}

/** Paints the framed picture onto `canvas`, sizing it first. */
function drawFrame(
  canvas: HTMLCanvasElement,
  ctx: CanvasRenderingContext2D,
  picture: HTMLImageElement,
  options: ProcessingOptions,
): void {
  const w = picture.naturalWidth;
  const h = picture.naturalHeight;
  const frame = frameGeometry(w, h, options);
  canvas.width = frame.width;
  canvas.height = frame.height;
  const color = options.useMasterColor ? getAverageColor(picture) : options.frameColor;
  if (options.useBlurredBackground) {
    drawBlurredBackground(canvas, ctx, picture, frame);
    ctx.globalAlpha = COLOR_LAYER_OPACITY;
    ctx.fillStyle = color;
    ctx.fillRect(0, 0, frame.width, frame.height);
    ctx.globalAlpha = 1;
  } else {
    ctx.fillStyle = color;
    ctx.fillRect(0, 0, frame.width, frame.height);
  }
  ctx.drawImage(picture, frame.x, frame.y, w, h);
}

/**
 * The picture's thumbnail as a JPEG data URL, at most 300 pixels on its longest side. Made by the
 * thumbnail workers, several at once and off the page's thread; a picture they cannot make (one
 * only the page's decoder reads, such as SVG) is made on the page, one at a time.
 */
export async function generateThumbnail(file: Blob): Promise<string> {
  const workers = thumbnailWorkers();
  if (workers) {
    try {
      const answer = await workers.request<ThumbnailAnswer>({ file } satisfies ThumbnailRequest);
      if ('dataUrl' in answer) return answer.dataUrl;
    } catch (error) {
      console.warn('Making the thumbnail on the page instead:', error);
    }
  }
  return thumbnailOnPage(file);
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

/** Frames the picture as the options say and resolves with the bytes of a PNG file. */
export function processImage(file: Blob, options: ProcessingOptions): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    const url = URL.createObjectURL(file);
    const revoke = revokeOnce(url);
    img.onload = () => {
      try {
        const canvas = document.createElement('canvas');
        const ctx = canvas.getContext('2d');
        if (!ctx) {
          revoke();
          reject(new Error('Could not get 2d context'));
          return;
        }
        drawFrame(canvas, ctx, img, options);
        canvas.toBlob((blob) => {
          revoke();
          if (!blob) {
            reject(new Error('Canvas to blob failed'));
            return;
          }
          blob.arrayBuffer().then((bytes) => resolve(new Uint8Array(bytes)), reject);
        }, OUTPUT_TYPE);
      } catch (error) {
        // A drawing that throws must still settle the call.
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
