import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  addFiles,
  clearAppState,
  getAppState,
  selectAllIndices,
  updateProcessingOptions,
} from "../../lib/appState";
import { CARDS_PER_FRAME, DECODED_AHEAD, GalleryComponent } from "./GalleryComponent";

const picture = (name: string) => ({
  file: new File(["x"], name, { type: "image/jpeg" }),
  thumbnail: `data:image/jpeg;base64,${btoa(name)}`,
});

describe("GalleryComponent", () => {
  let grid: HTMLElement;
  let dropzone: HTMLElement;
  let fileInput: HTMLInputElement;
  let gallery: GalleryComponent;

  beforeAll(() => {
    document.body.innerHTML = `
      <div id="dropzone" class="dropzone"></div>
      <input id="fileInput" type="file" hidden />
      <div id="gallery" class="gallery" style="display: none;"></div>`;
    grid = document.getElementById("gallery")!;
    dropzone = document.getElementById("dropzone")!;
    fileInput = document.getElementById("fileInput") as HTMLInputElement;
    gallery = new GalleryComponent(grid);
    gallery.init();
  });

  afterEach(() => clearAppState());

  const cards = () => Array.from(grid.querySelectorAll<HTMLElement>(".gallery-card"));

  it("draws nothing until the store changes", () => {
    expect(grid.style.display).toBe("none");
    expect(grid.children).toHaveLength(0);
  });

  it("shows one card per picture in order, then the add-more button, and hides the drop zone", () => {
    addFiles([picture("a.jpg"), picture("b.2024.png"), picture(".png")]);
    expect(dropzone.style.display).toBe("none");
    expect(grid.style.display).toBe("grid");
    expect(cards().map((c) => c.querySelector(".gallery-card-name")!.textContent)).toEqual([
      "a",
      "b.2024",
      "",
    ]);
    expect(cards().map((c) => c.classList.contains("selected"))).toEqual([true, false, false]);
    expect(cards()[1].querySelector("img")!.getAttribute("src")).toBe(picture("b.2024.png").thumbnail);
    expect(grid.lastElementChild!.id).toBe("addMoreBtn");
    expect(grid.querySelectorAll("#addMoreBtn")).toHaveLength(1);
  });

  it("toggles a picture's selection on a card click, keeping every card element", () => {
    addFiles([picture("a.jpg"), picture("b.jpg"), picture("c.jpg")]);
    const before = cards();
    cards()[2].click();
    expect([...getAppState().selectedIndices]).toEqual([0, 2]);
    expect(cards().map((c) => c.classList.contains("selected"))).toEqual([true, false, true]);
    cards()[0].click();
    expect([...getAppState().selectedIndices]).toEqual([2]);
    selectAllIndices();
    expect(cards().map((c) => c.classList.contains("selected"))).toEqual([true, true, true]);
    expect(cards().every((card, i) => card === before[i])).toBe(true);
  });

  it("appends the cards of a later import after the kept ones, the add-more button last", () => {
    addFiles([picture("a.jpg"), picture("b.jpg")]);
    const before = cards();
    const addMore = grid.querySelector("#addMoreBtn");
    addFiles([picture("c.jpg"), picture("d.jpg")]);
    const after = cards();
    expect(after.slice(0, 2).every((card, i) => card === before[i])).toBe(true);
    expect(after.map((c) => c.querySelector(".gallery-card-name")!.textContent)).toEqual(["a", "b", "c", "d"]);
    expect(after.map((c) => c.classList.contains("selected"))).toEqual([true, false, false, false]);
    expect(grid.lastElementChild).toBe(addMore);
    expect(grid.querySelectorAll("#addMoreBtn")).toHaveLength(1);
    after[3].click();
    expect([...getAppState().selectedIndices]).toEqual([0, 3]);
  });

  it("leaves the document untouched when only the export options change", () => {
    addFiles([picture("a.jpg"), picture("b.jpg")]);
    const observer = new MutationObserver(() => {});
    for (const target of [grid, dropzone]) {
      observer.observe(target, { attributes: true, childList: true, subtree: true, characterData: true });
    }
    updateProcessingOptions({ useBlurredBackground: true });
    updateProcessingOptions({ frameColor: "#ff000080" });
    expect(observer.takeRecords()).toEqual([]);
    cards()[1].click();
    expect(observer.takeRecords().map((r) => r.attributeName)).toEqual(["class"]);
    observer.disconnect();
  });

  it("builds the cards of a large import a slice a frame, in order, and tells when all are there", async () => {
    addFiles([picture("kept.jpg")]);
    const kept = cards()[0];
    const count = CARDS_PER_FRAME * 2 + 5;
    addFiles(Array.from({ length: count }, (_, i) => picture(`n${i}.jpg`)));
    expect(cards()).toHaveLength(1 + CARDS_PER_FRAME);
    expect(grid.lastElementChild!.id).toBe("addMoreBtn");
    const complete = gallery.whenComplete();
    await complete;
    expect(cards()[0]).toBe(kept);
    expect(cards().map((c) => c.querySelector(".gallery-card-name")!.textContent)).toEqual([
      "kept",
      ...Array.from({ length: count }, (_, i) => `n${i}`),
    ]);
    expect(cards().map((c) => c.classList.contains("selected"))).toEqual([true, ...Array(count).fill(false)]);
    expect(grid.lastElementChild!.id).toBe("addMoreBtn");
    expect(grid.querySelectorAll("#addMoreBtn")).toHaveLength(1);
    // A card built in a later slice answers for its own picture.
    cards()[count].click();
    expect([...getAppState().selectedIndices]).toEqual([0, count]);
    await expect(gallery.whenComplete()).resolves.toBeUndefined();
  });

  it("takes the cards prepared during an import all at once, each for its own place", async () => {
    addFiles([picture("kept.jpg")]);
    const prepared = Array.from({ length: CARDS_PER_FRAME * 2 + 1 }, (_, i) => picture(`p${i}.jpg`));
    for (const entry of prepared) gallery.prepare(entry);
    // Prepared, not shown: nothing reaches the document before the store brings the pictures.
    expect(cards()).toHaveLength(1);
    const later = Array.from({ length: CARDS_PER_FRAME + 2 }, (_, i) => picture(`l${i}.jpg`));
    addFiles([...prepared, ...later]);
    // Every prepared card at once, and one slice of those built now.
    expect(cards()).toHaveLength(1 + prepared.length + CARDS_PER_FRAME);
    await gallery.whenComplete();
    const names = [...prepared, ...later].map((entry) => entry.file.name.replace(".jpg", ""));
    expect(cards().map((c) => c.querySelector(".gallery-card-name")!.textContent)).toEqual(["kept", ...names]);
    expect(cards().map((c) => c.querySelector("img")!.getAttribute("src"))).toEqual([
      picture("kept.jpg").thumbnail,
      ...[...prepared, ...later].map((entry) => entry.thumbnail),
    ]);
    expect(cards().map((c) => c.classList.contains("selected"))).toEqual([true, ...Array(names.length).fill(false)]);
    expect(grid.lastElementChild!.id).toBe("addMoreBtn");
    cards()[3].click();
    cards()[prepared.length + 2].click();
    expect([...getAppState().selectedIndices]).toEqual([0, 3, prepared.length + 2]);
  });

  it("selects a prepared card that comes first into an empty gallery", () => {
    const first = picture("first.jpg");
    gallery.prepare(first);
    addFiles([first]);
    expect(cards().map((c) => c.classList.contains("selected"))).toEqual([true]);
  });

  it("decodes the thumbnails of prepared cards ahead, as many as a large window shows", async () => {
    const decoded: string[] = [];
    const decode = vi.fn(function (this: HTMLImageElement) {
      decoded.push(this.getAttribute("src")!);
      // A thumbnail that cannot be decoded ahead is only drawn later; nothing fails.
      return decoded.length === 2 ? Promise.reject(new Error("decode failed")) : Promise.resolve();
    });
    Object.defineProperty(HTMLImageElement.prototype, "decode", { value: decode, configurable: true });
    try {
      const many = Array.from({ length: DECODED_AHEAD + 3 }, (_, i) => picture(`d${i}.jpg`));
      for (const entry of many) gallery.prepare(entry);
      expect(decoded).toEqual(many.slice(0, DECODED_AHEAD).map((entry) => entry.thumbnail));
      addFiles(many);
      expect(cards()).toHaveLength(many.length);
      // The next import decodes ahead again.
      const next = picture("next.jpg");
      gallery.prepare(next);
      expect(decoded.at(-1)).toBe(next.thumbnail);
      await new Promise((resolve) => setTimeout(resolve, 0));
    } finally {
      delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    }
  });

  it("stops building cards when the pictures are cleared half way, and tells so", async () => {
    addFiles(Array.from({ length: CARDS_PER_FRAME * 3 }, (_, i) => picture(`c${i}.jpg`)));
    const complete = gallery.whenComplete();
    clearAppState();
    await complete;
    expect(grid.children).toHaveLength(0);
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(grid.children).toHaveLength(0);
    expect(grid.style.display).toBe("none");
  });

  it("opens the file chooser from the add-more button", () => {
    addFiles([picture("a.jpg")]);
    const chooser = vi.spyOn(fileInput, "click");
    (grid.querySelector("#addMoreBtn") as HTMLElement).click();
    expect(chooser).toHaveBeenCalledTimes(1);
  });

  it("empties the grid and brings the drop zone back after a clear; the next import starts afresh", () => {
    addFiles([picture("a.jpg"), picture("b.jpg")]);
    const before = cards();
    clearAppState();
    expect(dropzone.style.display).toBe("flex");
    expect(grid.style.display).toBe("none");
    expect(grid.children).toHaveLength(0);
    addFiles([picture("n.jpg")]);
    expect(cards()).toHaveLength(1);
    expect(cards()[0]).not.toBe(before[0]);
    expect(cards()[0].querySelector(".gallery-card-name")!.textContent).toBe("n");
    expect(cards()[0].classList.contains("selected")).toBe(true);
    expect(grid.lastElementChild!.id).toBe("addMoreBtn");
  });

  it("lays a card and an add-more button out once, in the document, and leaves nothing behind", () => {
    addFiles([picture("a.jpg")]);
    const before = document.body.innerHTML;
    const laidOut: { connected: boolean; card: boolean; addMoreText: boolean; ids: number }[] = [];
    const size = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      laidOut.push({
        connected: this.isConnected,
        card: this.querySelector(".gallery-card .gallery-card-name") !== null,
        addMoreText: this.querySelector(".gallery-add-text") !== null,
        ids: document.querySelectorAll("#addMoreBtn").length,
      });
      return 0;
    });
    try {
      gallery.warmUp();
    } finally {
      size.mockRestore();
    }
    // Laid out while in the document, beside the gallery's own button, never a second one.
    expect(laidOut).toEqual([{ connected: true, card: true, addMoreText: true, ids: 1 }]);
    expect(document.body.innerHTML).toBe(before);
    expect(getAppState().files).toHaveLength(1);
  });
});
