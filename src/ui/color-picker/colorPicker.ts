/**
 * Colour picker with alpha: a saturation/value square, a hue bar and an alpha
 * bar, each worked by pressing and dragging. The colour is kept as hue,
 * saturation, value and alpha and reported as a hex text.
 */

export interface Hsva {
  h: number;
  s: number;
  v: number;
  a: number;
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface ColorPicker {
  setColor: (hex: string) => void;
  el: HTMLElement;
}

const HEX_PATTERN = /^#[0-9A-Fa-f]{3,8}$/;

function channel(text: string): number {
  return parseInt(text, 16);
}

function toHexPair(unit: number): string {
  // Math.round rounds halves up: alpha 0.5 gives 128, "80".
  return Math.round(unit * 255)
    .toString(16)
    .padStart(2, "0");
}

/**
 * Reads #rgb, #rrggbb or #rrggbbaa. Returns null for any other text, the
 * 4, 5 and 7 digit forms included: those have no agreed reading.
 */
export function hexToHsv(hex: string): Hsva | null {
  if (!HEX_PATTERN.test(hex)) return null;
  const digits = hex.slice(1);
  let r: number;
  let g: number;
  let b: number;
  let a = 1;
  if (digits.length === 3) {
    r = channel(digits[0] + digits[0]);
    g = channel(digits[1] + digits[1]);
    b = channel(digits[2] + digits[2]);
  } else if (digits.length === 6 || digits.length === 8) {
    r = channel(digits.slice(0, 2));
    g = channel(digits.slice(2, 4));
    b = channel(digits.slice(4, 6));
    if (digits.length === 8) a = channel(digits.slice(6, 8)) / 255;
  } else {
    return null;
  }

  r /= 255;
  g /= 255;
  b /= 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const delta = max - min;
  const v = max;
  const s = max === 0 ? 0 : delta / max;

  let h = 0;
  if (max !== min) {
    if (max === r) h = (g - b) / delta + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / delta + 2;
    else h = (r - g) / delta + 4;
    h = (h / 6) * 360;
  }
  return { h, s, v, a };
}

/** "#rrggbb" when alpha is 1, "#rrggbbaa" when it is below 1; lower case. */
export function hsvToHex(h: number, s: number, v: number, a = 1): string {
  let sector = h / 60;
  if (sector === 6) sector = 0;
  const i = Math.floor(sector);
  const f = sector - i;
  const p = v * (1 - s);
  const q = v * (1 - f * s);
  const t = v * (1 - (1 - f) * s);

  let rgb: [number, number, number];
  switch (i % 6) {
    case 0:
      rgb = [v, t, p];
      break;
    case 1:
      rgb = [q, v, p];
      break;
    case 2:
      rgb = [p, v, t];
      break;
    case 3:
      rgb = [p, q, v];
      break;
    case 4:
      rgb = [t, p, v];
      break;
    default:
      rgb = [v, p, q];
      break;
  }

  let hex = "#" + rgb.map(toHexPair).join("");
  if (a < 1) hex += toHexPair(a);
  return hex;
}

export function hsvToRgbObj(h: number, s: number, v: number): Rgb {
  const hex = hsvToHex(h, s, v);
  return {
    r: channel(hex.slice(1, 3)),
    g: channel(hex.slice(3, 5)),
    b: channel(hex.slice(5, 7)),
  };
}

export function hsvToRgbString(h: number, s: number, v: number): string {
  const { r, g, b } = hsvToRgbObj(h, s, v);
  return `rgb(${r}, ${g}, ${b})`;
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

export function initColorPicker(
  pickerEl: HTMLElement,
  satEl: HTMLElement,
  curEl: HTMLElement,
  hueEl: HTMLElement,
  hueCurEl: HTMLElement,
  alphaEl: HTMLElement,
  alphaCurEl: HTMLElement,
  onColorChange: (hex: string) => void,
  initialHex = "#000000",
): ColorPicker {
  let hue = 0;
  let sat = 0;
  let val = 1;
  let alpha = 1;

  let isDraggingSat = false;
  let isDraggingHue = false;
  let isDraggingAlpha = false;

  function updateUI(): void {
    satEl.style.backgroundColor = hsvToRgbString(hue, 1, 1);
    curEl.style.left = `${sat * 100}%`;
    curEl.style.top = `${(1 - val) * 100}%`;
    hueCurEl.style.left = `${(hue / 360) * 100}%`;
    alphaEl.style.setProperty("--alpha-color", hsvToHex(hue, sat, val));
    alphaCurEl.style.left = `${alpha * 100}%`;
  }

  function emitColor(): void {
    onColorChange(hsvToHex(hue, sat, val, alpha));
  }

  function setColor(hex: string): void {
    const hsva = hexToHsv(hex);
    if (!hsva) return;
    hue = hsva.h;
    sat = hsva.s;
    val = hsva.v;
    alpha = hsva.a;
    updateUI();
  }

  /** Pointer offset within an area, held at its edges. */
  function offsetIn(area: HTMLElement, event: MouseEvent): { x: number; y: number; rect: DOMRect } {
    const rect = area.getBoundingClientRect();
    return {
      x: clamp(event.clientX - rect.left, 0, rect.width),
      y: clamp(event.clientY - rect.top, 0, rect.height),
      rect,
    };
  }

  function handleSatMove(event: MouseEvent): void {
    if (!isDraggingSat) return;
    const { x, y, rect } = offsetIn(satEl, event);
    sat = x / rect.width;
    val = 1 - y / rect.height;
    updateUI();
    emitColor();
  }

  function handleHueMove(event: MouseEvent): void {
    if (!isDraggingHue) return;
    const { x, rect } = offsetIn(hueEl, event);
    hue = (x / rect.width) * 360;
    updateUI();
    emitColor();
  }

  function handleAlphaMove(event: MouseEvent): void {
    if (!isDraggingAlpha) return;
    const { x, rect } = offsetIn(alphaEl, event);
    alpha = x / rect.width;
    updateUI();
    emitColor();
  }

  function stopSatDrag(): void {
    isDraggingSat = false;
    window.removeEventListener("mousemove", handleSatMove);
    window.removeEventListener("mouseup", stopSatDrag);
  }

  function stopHueDrag(): void {
    isDraggingHue = false;
    window.removeEventListener("mousemove", handleHueMove);
    window.removeEventListener("mouseup", stopHueDrag);
  }

  function stopAlphaDrag(): void {
    isDraggingAlpha = false;
    window.removeEventListener("mousemove", handleAlphaMove);
    window.removeEventListener("mouseup", stopAlphaDrag);
  }

  // Move and release are watched on the window so a drag goes on when the
  // pointer leaves the area.
  satEl.addEventListener("mousedown", (event) => {
    isDraggingSat = true;
    handleSatMove(event);
    window.addEventListener("mousemove", handleSatMove);
    window.addEventListener("mouseup", stopSatDrag);
  });

  hueEl.addEventListener("mousedown", (event) => {
    isDraggingHue = true;
    handleHueMove(event);
    window.addEventListener("mousemove", handleHueMove);
    window.addEventListener("mouseup", stopHueDrag);
  });

  alphaEl.addEventListener("mousedown", (event) => {
    isDraggingAlpha = true;
    handleAlphaMove(event);
    window.addEventListener("mousemove", handleAlphaMove);
    window.addEventListener("mouseup", stopAlphaDrag);
  });

  setColor(initialHex);
  return { setColor, el: pickerEl };
}
