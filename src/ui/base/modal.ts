/**
 * Modal layers: while a layer (a dialog, the loading overlay) is shown, the page behind it takes
 * no input. Everything else in the body is made inert, so that neither the pointer nor the
 * keyboard reaches it, and keys are kept to the layer: Tab cycles among the layer's own
 * controls, Escape does what the layer says, and a layer that takes no keys swallows them all.
 * When the layer hides, focus goes back to where it was when the layer showed.
 *
 * A layer is shown and hidden through its `hidden` attribute; the layers are watched for it, so
 * whoever shows or hides a layer needs to know nothing of this.
 */

export interface ModalOptions {
  /** Elements outside the layer that belong to it, such as a panel floating over it. */
  companions?: HTMLElement[];
  /** "trap": the layer's controls take the keys; "none": the layer takes no keys at all. */
  keys: "trap" | "none";
  /** What Escape does while the layer is the topmost one; without it Escape does nothing. */
  onEscape?: () => void;
}

interface Shown {
  layer: HTMLElement;
  options: ModalOptions;
  /** Where focus was when the layer showed. */
  returnTo: Element | null;
}

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]";
const KEY_EVENTS = ["keydown", "keypress", "keyup"] as const;

// The shown layers, the most recent last: it is the one in front.
const shown: Shown[] = [];
let listening = false;

function liveElements(entry: Shown): HTMLElement[] {
  return [entry.layer, ...(entry.options.companions ?? [])];
}

function isInside(node: EventTarget | null, elements: HTMLElement[]): boolean {
  return node instanceof Node && elements.some((el) => el.contains(node));
}

/** The controls inside `elements` that Tab can reach, in document order per element. */
export function tabbableIn(elements: HTMLElement[]): HTMLElement[] {
  const found: HTMLElement[] = [];
  for (const root of elements) {
    if (root.hidden) continue;
    for (const el of root.querySelectorAll<HTMLElement>(FOCUSABLE)) {
      if (el.tabIndex < 0) continue;
      if ((el as HTMLInputElement).disabled) continue;
      if (el instanceof HTMLInputElement && el.type === "hidden") continue;
      if (el.closest("[hidden], [inert]")) continue;
      const style = getComputedStyle(el);
      if (style.display === "none" || style.visibility === "hidden") continue;
      found.push(el);
    }
  }
  return found;
}

/** The control Tab (or Shift+Tab with `backwards`) moves to from `current`, wrapping around. */
export function nextTabStop(
  stops: HTMLElement[],
  current: Element | null,
  backwards: boolean,
): HTMLElement | null {
  if (stops.length === 0) return null;
  const at = current ? stops.indexOf(current as HTMLElement) : -1;
  if (at < 0) return backwards ? stops[stops.length - 1] : stops[0];
  const step = backwards ? -1 : 1;
  return stops[(at + step + stops.length) % stops.length];
}

/** Makes every child of the body inert but those that hold the front layer's elements. */
function applyInert(): void {
  const front = shown[shown.length - 1];
  const live = front ? liveElements(front) : [];
  for (const child of Array.from(document.body.children)) {
    const keep = !front || live.some((el) => child === el || child.contains(el));
    if (keep) {
      child.removeAttribute("inert");
    } else {
      child.setAttribute("inert", "");
    }
  }
}

function onKey(event: Event): void {
  const front = shown[shown.length - 1];
  if (!front) return;
  const key = event as KeyboardEvent;
  const swallow = () => {
    key.preventDefault();
    key.stopImmediatePropagation();
  };
  if (front.options.keys === "none") {
    swallow();
    return;
  }
  const live = liveElements(front);
  if (key.key === "Tab") {
    swallow();
    if (key.type !== "keydown") return;
    nextTabStop(tabbableIn(live), document.activeElement, key.shiftKey)?.focus();
    return;
  }
  if (key.key === "Escape") {
    swallow();
    if (key.type === "keydown" && !key.isComposing) front.options.onEscape?.();
    return;
  }
  // A key whose target lies behind the layer (the body, when nothing of the layer has focus)
  // must not scroll or act on the page there.
  if (!isInside(key.target, live)) swallow();
}

function listen(): void {
  if (listening) return;
  listening = true;
  for (const type of KEY_EVENTS) window.addEventListener(type, onKey, true);
}

function open(layer: HTMLElement, options: ModalOptions): void {
  if (shown.some((entry) => entry.layer === layer)) return;
  const returnTo = document.activeElement;
  const entry: Shown = { layer, options, returnTo };
  shown.push(entry);
  applyInert();
  const live = liveElements(entry);
  if (options.keys === "trap") {
    if (!isInside(document.activeElement, live)) tabbableIn(live)[0]?.focus();
  } else if (document.activeElement instanceof HTMLElement && !isInside(document.activeElement, live)) {
    // A control behind the layer keeps no focus that a key could still act on.
    document.activeElement.blur();
  }
}

function close(layer: HTMLElement): void {
  const at = shown.findIndex((entry) => entry.layer === layer);
  if (at < 0) return;
  const [entry] = shown.splice(at, 1);
  applyInert();
  // Focus goes back only if it was left in the closed layer or nowhere: never taken from a
  // control that has it now.
  const active = document.activeElement;
  const lost = !active || active === document.body || isInside(active, liveElements(entry));
  const target = entry.returnTo;
  if (lost && target instanceof HTMLElement && target.isConnected && !target.closest("[inert], [hidden]")) {
    target.focus();
  }
}

/**
 * Treats `layer` as a modal layer from now on: each time its `hidden` attribute goes away, the
 * page behind it is held as described above until the attribute comes back.
 */
export function watchModalLayer(layer: HTMLElement, options: ModalOptions): void {
  listen();
  const follow = () => (layer.hidden ? close(layer) : open(layer, options));
  new MutationObserver(follow).observe(layer, { attributes: true, attributeFilter: ["hidden"] });
  if (!layer.hidden) open(layer, options);
}
