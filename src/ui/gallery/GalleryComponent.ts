import {
  getAppState,
  subscribeState,
  toggleIndexSelection,
  type ProcessedFile,
} from "../../lib/appState";
import { Component } from "../base/Component";
import { baseName, bindGalleryCard, createAddMoreButton, drawnCard } from "./galleryCard";

/** New cards built in one redraw, besides those prepared ahead; the rest follow in later frames.
 * Each new card is a layer of its own, whose setting up and first drawing take the page's thread
 * several milliseconds: a few per frame keep the frames coming while many cards are built. */
export const CARDS_PER_FRAME = 4;
/** Thumbnails decoded ahead for cards not yet shown, at most: more than a large window shows. */
export const DECODED_AHEAD = 60;
/** A slice is built this long after the one before at the latest, also while no frame is drawn. */
const SLICE_TIMEOUT_MS = 50;

/**
 * The card grid; shows the drop zone instead while no picture has been added.
 *
 * Cards are kept from one redraw to the next. Setting up a new thumbnail element is costly in
 * the web view (each one prepares its colour management again), so rebuilding hundreds of
 * cards on every click would take seconds. The store's pictures only grow at their end or are
 * dropped all at once, so a redraw updates the selected state of the cards it has, appends
 * cards for new pictures, and empties the grid when the pictures are gone. A redraw that finds
 * nothing changed writes nothing to the document.
 *
 * Building a card and drawing it the first time (its thumbnail decoded, its name laid out) takes
 * a few milliseconds. An import therefore has its cards prepared while its thumbnails are made
 * (`prepare`), and a redraw appends every prepared card at once; cards built in the redraw itself
 * are appended a slice at a time, one slice a frame, rather than holding the page's thread for
 * all of them at once. `whenComplete` tells when every picture has its card.
 */
export class GalleryComponent extends Component {
  private dropzone!: HTMLElement;
  private fileInput!: HTMLInputElement;
  // The pictures the cards were built for, card i for shown[i].
  private shown: ProcessedFile[] = [];
  private cards: HTMLElement[] = [];
  private addMore: HTMLButtonElement | null = null;
  // Cards built ahead, while their pictures were still being imported, by picture.
  private readonly ahead = new WeakMap<ProcessedFile, HTMLElement>();
  private decodedAhead = 0;
  private nextSlice: (() => void) | null = null;
  private waiting: { resolve: () => void; reject: (error: unknown) => void }[] = [];

  override init(): void {
    // Both lie outside the grid, so they are found in the whole document.
    this.dropzone = document.getElementById("dropzone") as HTMLElement;
    this.fileInput = document.getElementById("fileInput") as HTMLInputElement;
    subscribeState(() => this.render());
  }

  /**
   * Builds the card of a picture that is about to be added, and has its thumbnail decoded, while
   * the page waits for the rest of an import. When the store then brings the picture, the redraw
   * takes this card instead of building one: the cards of a large import all go into the grid
   * at once, without a thumbnail to decode.
   */
  prepare(entry: ProcessedFile): void {
    if (this.ahead.has(entry)) return;
    const card = drawnCard(entry.thumbnail, baseName(entry.file.name));
    // Decoded pictures take memory while they wait: only as many as a large window shows.
    if (this.decodedAhead < DECODED_AHEAD) {
      this.decodedAhead += 1;
      const img = card.querySelector("img") as HTMLImageElement;
      // A thumbnail that fails to decode here is drawn as the web view draws it anyway, when
      // the card is shown: nothing is lost but the head start.
      img.decode?.().catch(() => {});
    }
    this.ahead.set(entry, card);
  }

  /**
   * Lays out a card and an add-more button once, out of sight, and takes them away again at once.
   * The first time the page lays out the texts of a card, the web view looks their fonts up among
   * the system's, which took tens of milliseconds; done while the page is idle, that is no longer
   * paid in the one task in which an import's cards all appear. Nothing is drawn.
   */
  warmUp(): void {
    const holder = document.createElement("div");
    holder.className = "gallery gallery-warm-up";
    holder.setAttribute("aria-hidden", "true");
    const addMore = createAddMoreButton(() => {});
    // The gallery's own button keeps the id.
    addMore.removeAttribute("id");
    holder.append(drawnCard("", "warm-up"), addMore);
    document.body.appendChild(holder);
    try {
      // Reading a size lays the holder out now, in this task.
      void holder.offsetHeight;
    } finally {
      holder.remove();
    }
  }

  /**
   * Resolves once every picture of the store has its card: at once when none is waiting for one.
   * Rejects when building a card fails, which ends the building.
   */
  whenComplete(): Promise<void> {
    if (this.complete()) return Promise.resolve();
    return new Promise((resolve, reject) => this.waiting.push({ resolve, reject }));
  }

  override render(): void {
    try {
      this.draw();
    } catch (error) {
      for (const { reject } of this.waiting.splice(0)) reject(error);
      throw error;
    }
    if (this.complete()) {
      for (const { resolve } of this.waiting.splice(0)) resolve();
    } else {
      this.scheduleSlice();
    }
  }

  private complete(): boolean {
    return this.cards.length === getAppState().files.length;
  }

  /** The next redraw, at the next frame, or after SLICE_TIMEOUT_MS where no frame comes. */
  private scheduleSlice(): void {
    if (this.nextSlice) return;
    const run = () => {
      if (this.nextSlice !== run) return;
      this.nextSlice = null;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      this.render();
    };
    this.nextSlice = run;
    const frame = requestAnimationFrame(run);
    const timer = setTimeout(run, SLICE_TIMEOUT_MS);
  }

  private draw(): void {
    const { files, selectedIndices } = getAppState();
    const grid = this.container;

    if (files.length === 0) {
      setDisplay(this.dropzone, "flex");
      setDisplay(grid, "none");
      if (this.cards.length > 0 || this.addMore) this.empty();
      return;
    }

    setDisplay(this.dropzone, "none");
    setDisplay(grid, "grid");

    // Cards built for pictures that are no longer at their place (never the case for a store
    // that only appends or clears) are rebuilt from the first such place on.
    const kept = this.keptCount(files);
    if (kept < this.cards.length) {
      for (const card of this.cards.splice(kept)) card.remove();
      this.shown.length = kept;
    }

    for (let index = 0; index < kept; index += 1) {
      const card = this.cards[index];
      const selected = selectedIndices.has(index);
      if (card.classList.contains("selected") !== selected) card.classList.toggle("selected", selected);
    }

    if (files.length > kept) {
      const added = document.createDocumentFragment();
      let built = 0;
      for (let index = kept; index < files.length; index += 1) {
        const entry = files[index];
        let card = this.ahead.get(entry);
        if (card) {
          this.ahead.delete(entry);
          this.decodedAhead = 0;
        } else {
          // Prepared cards all go in at once; those built here count against the slice.
          if (built === CARDS_PER_FRAME) break;
          built += 1;
          card = drawnCard(entry.thumbnail, baseName(entry.file.name));
        }
        bindGalleryCard(card, {
          index,
          isSelected: selectedIndices.has(index),
          onClick: (i) => toggleIndexSelection(i),
        });
        this.cards.push(card);
        this.shown.push(entry);
        added.appendChild(card);
      }
      if (!this.addMore) this.addMore = createAddMoreButton(() => this.fileInput.click());
      added.appendChild(this.addMore);
      grid.appendChild(added);
    }
  }

  private keptCount(files: ProcessedFile[]): number {
    const limit = Math.min(files.length, this.shown.length);
    let kept = 0;
    while (kept < limit && this.shown[kept] === files[kept]) kept += 1;
    return kept;
  }

  private empty(): void {
    this.container.replaceChildren();
    this.cards = [];
    this.shown = [];
    this.addMore = null;
  }
}

function setDisplay(element: HTMLElement, display: string): void {
  if (element.style.display !== display) element.style.display = display;
}
