import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  addFiles,
  clearAppState,
  getAppState,
  subscribeState,
  updateProcessingOptions,
  type ProcessedFile,
} from "../lib/appState";
import { generateThumbnail, prepareThumbnails, processImage } from "../lib/imageProcessor";
import type { PngParts } from "../lib/frame/framedPng";
import layoutTemplate from "./layout/app.html?raw";
import { READS_IN_FLIGHT, takeDroppedFiles } from "./fileDrop";
import { exportBatch, handleFiles, initRenderer, outputFileName } from "./renderer";
import { CARDS_PER_FRAME } from "./gallery/GalleryComponent";

// Two pictures framed at once, whatever the machine running the tests has.
vi.mock("../lib/frame/framedPng", () => ({ framesInFlight: () => 2, prepareFraming: () => {}, prepareFramingSoon: () => {}, holdFramingWarmUp: () => {} }));

vi.mock("../lib/imageProcessor", async (importOriginal) => {
  const processImage = vi.fn();
  return {
    ...(await importOriginal<typeof import("../lib/imageProcessor")>()),
    generateThumbnail: vi.fn(),
    prepareThumbnails: vi.fn(),
    processImage,
    // The export hands each file over in parts as it is framed; here the whole file, framed by
    // processImage's stand-in, is its one part.
    processImageInParts: async (file: Blob, options: unknown, open: (count: number) => PngParts) => {
      const bytes: Uint8Array = await processImage(file, options);
      const parts = open(1);
      return { bytes: bytes.length, finish: () => parts.finish(bytes) };
    },
  };
});

const thumbnailMock = vi.mocked(generateThumbnail);
const processMock = vi.mocked(processImage);

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const text = (id: string) => byId(id).textContent;
const barTexts = () => [text("selectionCount"), text("selectAllBtn"), text("batchBtn")];
const cards = () => Array.from(document.querySelectorAll<HTMLElement>("#gallery .gallery-card"));
const overlayState = () => `${byId("loading-overlay").hidden ? "hidden" : "shown"} ${text("loading-progress")}`;
// Lets started-but-not-awaited work (imports, confirmation answers) run to its end.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const image = (name: string, type = "image/jpeg") => new File(["x"], name, { type });
const entry = (name: string): ProcessedFile => ({ file: image(name), thumbnail: `data:image/jpeg;base64,${btoa(name)}` });

interface Call {
  cmd: string;
  payload: unknown;
  headers?: Record<string, string>;
}
type Handler = (payload: any) => unknown;

/**
 * Stands in for the shell: records every command and answers it, and replaces
 * alert and confirm the way the shell's injected script does.
 */
function fakeShell(overrides: Record<string, Handler> = {}) {
  const calls: Call[] = [];
  const handlers: Record<string, Handler> = {
    "plugin:dialog|open": () => "/out",
    "plugin:path|join": ({ paths }) => paths.join("/"),
    "plugin:fs|write_file": () => null,
    "plugin:dialog|message": () => null,
    "plugin:dialog|confirm": () => true,
    ...overrides,
  };
  const invoke = async (cmd: string, payload?: unknown, options?: { headers?: Record<string, string> }) => {
    calls.push(options?.headers ? { cmd, payload, headers: options.headers } : { cmd, payload });
    const handler = handlers[cmd];
    if (!handler) throw `unexpected command ${cmd}`;
    return handler(payload);
  };
  vi.stubGlobal("__shellIpc", { invoke });
  vi.stubGlobal("alert", (message: string) => {
    void invoke("plugin:dialog|message", { message });
  });
  vi.stubGlobal("confirm", (message: string) => invoke("plugin:dialog|confirm", { message }));
  const messages = () =>
    calls.filter((c) => c.cmd === "plugin:dialog|message").map((c) => (c.payload as { message: string }).message);
  const written = () =>
    calls.filter((c) => c.cmd === "plugin:fs|write_file").map((c) => decodeURIComponent(c.headers!.path));
  return { calls, messages, written };
}

/** Stands in for the shell's event registry: the shell delivers an event by its name. */
const shellEvents = (() => {
  const handlers = new Map<number, { event: string; handler: (event: { event: string; id: number; payload: unknown }) => void }>();
  let next = 1;
  return {
    register(event: string, handler: (event: { event: string; id: number; payload: unknown }) => void) {
      handlers.set(next, { event, handler });
      return next++;
    },
    unregister(id: number) {
      handlers.delete(id);
    },
    deliver(event: string, payload: unknown) {
      for (const [id, entry] of handlers) if (entry.event === event) entry.handler({ event, id, payload });
    },
    listening: () => [...handlers.values()].map((h) => h.event).sort(),
  };
})();

beforeAll(() => {
  vi.stubGlobal("__shellEvents", shellEvents);
  fakeShell({ "plugin:event|listen": ({ handler }) => handler });
  document.body.innerHTML = layoutTemplate;
  initRenderer();
});

beforeEach(() => {
  thumbnailMock.mockImplementation(async (file) => `data:image/jpeg;base64,${btoa((file as File).name)}`);
  processMock.mockImplementation(async () => new Uint8Array([137, 80, 78, 71]));
});

afterEach(() => {
  clearAppState();
  byId("settings-menu").hidden = true;
});

describe("start-up", () => {
  it("shows the template's texts until the first change, and puts the icons in", () => {
    expect(barTexts()).toEqual(["0 images selected", "Select All", "Export"]);
    expect(text("clearBtn")).toBe("Clear");
    expect(byId("menuBtn").querySelector("svg.lucide-menu")).not.toBeNull();
    expect(byId("exportSettingsBtn").querySelector("svg.lucide-settings")).not.toBeNull();
    expect(byId("loading-text").textContent).toBe("Processing...");
  });
});

describe("action bar", () => {
  it("follows the selection through import, selection, select-none and clear", () => {
    addFiles([entry("a.jpg"), entry("b.jpg"), entry("c.jpg")]);
    expect(cards()).toHaveLength(3);
    expect(barTexts()).toEqual(["1 images selected", "Select All", "Export (1)"]);

    cards()[1].click();
    cards()[2].click();
    expect(barTexts()).toEqual(["3 images selected", "Select None", "Export (3)"]);

    byId("selectAllBtn").click();
    expect(barTexts()).toEqual(["0 images selected", "Select All", "Export All"]);

    byId("selectAllBtn").click();
    expect([...getAppState().selectedIndices]).toEqual([0, 1, 2]);

    clearAppState();
    expect(barTexts()).toEqual(["0 images selected", "Select All", "Export All"]);
    byId("selectAllBtn").click();
    expect(getAppState().selectedIndices.size).toBe(0);
    expect(barTexts()).toEqual(["0 images selected", "Select All", "Export All"]);
  });

  it("leaves a later import unselected", () => {
    addFiles([entry("a.jpg")]);
    addFiles([entry("b.jpg"), entry("c.jpg")]);
    expect(barTexts()).toEqual(["1 images selected", "Select All", "Export (1)"]);
  });

  it("opens the export settings dialog", () => {
    const modal = byId("export-settings-modal");
    expect(modal.hidden).toBe(true);
    byId("exportSettingsBtn").click();
    expect(modal.hidden).toBe(false);
    byId("closeExportSettingsBtn").click();
  });
});

describe("Clear", () => {
  it.each([
    ["OK", () => true, 0, 0],
    ["Cancel", () => false, 2, 0],
    ["no answer", () => null, 2, 0],
    ["a failing box", () => Promise.reject("no dialog"), 2, 1],
  ] as Array<[string, Handler, number, number]>)(
    "answered with %s leaves %d pictures",
    async (_, answer, left, logged) => {
      const shell = fakeShell({ "plugin:dialog|confirm": answer });
      const errors = vi.spyOn(console, "error").mockImplementation(() => {});
      addFiles([entry("a.jpg"), entry("b.jpg")]);
      byId("clearBtn").click();
      expect(getAppState().files).toHaveLength(2); // the answer is awaited
      await settle();
      expect(shell.calls).toEqual([
        { cmd: "plugin:dialog|confirm", payload: { message: "Are you sure you want to clear all images?" } },
      ]);
      expect(getAppState().files).toHaveLength(left);
      expect(getAppState().selectedIndices.size).toBe(left ? 1 : 0);
      expect(errors).toHaveBeenCalledTimes(logged);
    },
  );

  it("keeps the export options", async () => {
    fakeShell();
    updateProcessingOptions({ frameColor: "#123456" });
    addFiles([entry("a.jpg")]);
    byId("clearBtn").click();
    await settle();
    expect(getAppState().files).toHaveLength(0);
    expect(getAppState().processingOptions.frameColor).toBe("#123456");
    expect(barTexts()).toEqual(["0 images selected", "Select All", "Export All"]);
    updateProcessingOptions({ frameColor: "#000000" });
  });
});

describe("settings menu", () => {
  const menu = () => byId("settings-menu");

  it("toggles from the menu button, also when its icon is clicked", () => {
    byId("menuBtn").click();
    expect(menu().hidden).toBe(false);
    byId("menuBtn").querySelector("svg")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(menu().hidden).toBe(true);
    byId("menuBtn").querySelector("svg")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(menu().hidden).toBe(false);
  });

  it("stays open for clicks inside it and closes for clicks elsewhere", () => {
    byId("menuBtn").click();
    menu().querySelector<HTMLElement>(".settings-header")!.click();
    expect(menu().hidden).toBe(false);
    byId("exportSettingsBtn").click();
    expect(menu().hidden).toBe(true);
    expect(byId("export-settings-modal").hidden).toBe(false);
    byId("closeExportSettingsBtn").click();
  });
});

describe("picture import", () => {
  it("opens the chooser from the drop zone", () => {
    const chooser = vi.spyOn(byId<HTMLInputElement>("fileInput"), "click").mockImplementation(() => {});
    byId("dropzone").click();
    expect(chooser).toHaveBeenCalledTimes(1);
  });

  it("readies the thumbnail workers when the chooser opens and when files are dragged over", () => {
    const prepare = vi.mocked(prepareThumbnails);
    prepare.mockClear();
    byId("dropzone").click();
    expect(prepare).toHaveBeenCalledTimes(1);
    byId("dropzone").dispatchEvent(new Event("dragover", { cancelable: true }));
    expect(prepare).toHaveBeenCalledTimes(2);
  });

  /** Thumbnails that end when the test says, by file name: resolve with a text, or reject. */
  function heldThumbnails() {
    const held = new Map<string, { resolve: (url: string) => void; reject: (error: unknown) => void }>();
    thumbnailMock.mockImplementation(
      (file) => new Promise((resolve, reject) => held.set((file as File).name, { resolve, reject })),
    );
    return held;
  }

  it("imports only the images of a pick, in one store change, in the pick's order, and empties the input", async () => {
    const input = byId<HTMLInputElement>("fileInput");
    const held = heldThumbnails();
    const picked = [image("a.jpg"), image("notes.txt", "text/plain"), image("b.png", "image/png"), image("c.gif", "image/gif")];
    Object.defineProperty(input, "files", { value: picked, configurable: true });
    let notifications = 0;
    const unsubscribe = subscribeState(() => (notifications += 1));

    input.dispatchEvent(new Event("change"));
    expect(input.value).toBe("");
    await settle();
    // Every thumbnail is asked for at once; here they end in another order than the files'.
    expect([...held.keys()]).toEqual(["a.jpg", "b.png", "c.gif"]);
    const progress = [overlayState()];
    for (const name of ["c.gif", "a.jpg", "b.png"]) {
      held.get(name)!.resolve(`thumb:${name}`);
      await settle();
      progress.push(overlayState());
    }
    unsubscribe();

    expect(progress).toEqual(["shown 0 / 3", "shown 0 / 3", "shown 1 / 3", "hidden 3 / 3"]);
    expect(notifications).toBe(1);
    expect(getAppState().files.map((f) => [f.file.name, f.thumbnail])).toEqual([
      ["a.jpg", "thumb:a.jpg"],
      ["b.png", "thumb:b.png"],
      ["c.gif", "thumb:c.gif"],
    ]);
    expect(cards()).toHaveLength(3);
  });

  it("shows every card of a large import at the store change, built meanwhile, then hides the overlay", async () => {
    const count = CARDS_PER_FRAME * 3 + 1;
    const overlay = byId("loading-overlay");
    const seen: [boolean, number][] = [];
    const unsubscribe = subscribeState(() => seen.push([overlay.hidden, cards().length]));
    const frames = vi.spyOn(window, "requestAnimationFrame");
    await handleFiles(Array.from({ length: count }, (_, i) => image(`m${i}.jpg`)));
    unsubscribe();
    // One store change, the overlay still up when it comes and every card there with it; no
    // frame is waited for, so the overlay hides before the web view draws the cards.
    expect(seen).toEqual([[false, count]]);
    expect(frames).not.toHaveBeenCalled();
    expect(overlay.hidden).toBe(true);
    expect(cards()).toHaveLength(count);
    expect(byId("loading-progress").textContent).toBe(`${count} / ${count}`);
  });

  it("skips a picture whose thumbnail fails and logs it, counting in the files' order", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("Image load failed");
    const held = heldThumbnails();
    const files = ["1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"].map((n) => image(n));
    const done = handleFiles(files);
    const progress: string[] = [];
    for (const name of ["3.jpg", "1.jpg", "5.jpg", "2.jpg", "4.jpg"]) {
      if (name === "2.jpg") held.get(name)!.reject(failure);
      else held.get(name)!.resolve("thumb");
      await settle();
      progress.push(text("loading-progress")!);
    }
    await done;
    expect(progress).toEqual(["0 / 5", "1 / 5", "1 / 5", "2 / 5", "4 / 5"]);
    expect(errors.mock.calls).toEqual([["Error generating thumbnail for", "2.jpg", failure]]);
    expect(getAppState().files.map((f) => f.file.name)).toEqual(["1.jpg", "3.jpg", "4.jpg", "5.jpg"]);
    expect(byId("loading-overlay").hidden).toBe(true);
  });

  it("adds nothing and selects nothing when every picture fails, but still notifies once", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    thumbnailMock.mockRejectedValue(new Error("Image load failed"));
    let notifications = 0;
    const unsubscribe = subscribeState(() => (notifications += 1));
    await handleFiles([image("a.jpg"), image("b.jpg")]);
    unsubscribe();
    expect(notifications).toBe(1);
    expect(getAppState().files).toHaveLength(0);
    expect(getAppState().selectedIndices.size).toBe(0);
    expect(byId("loading-overlay").hidden).toBe(true);
  });

  it("does nothing for an empty list", async () => {
    byId("loading-progress").textContent = "untouched";
    let notifications = 0;
    const unsubscribe = subscribeState(() => (notifications += 1));
    await handleFiles([]);
    unsubscribe();
    expect(notifications).toBe(0);
    expect(text("loading-progress")).toBe("untouched");
    expect(thumbnailMock).not.toHaveBeenCalled();
  });

  it("marks the drop zone while dragging and imports the dropped images", async () => {
    const zone = byId("dropzone");
    const dragover = new Event("dragover", { bubbles: true, cancelable: true });
    zone.dispatchEvent(dragover);
    expect(dragover.defaultPrevented).toBe(true);
    expect(zone.classList.contains("dragover")).toBe(true);
    zone.dispatchEvent(new Event("dragleave", { bubbles: true }));
    expect(zone.classList.contains("dragover")).toBe(false);

    zone.dispatchEvent(new Event("dragover", { bubbles: true, cancelable: true }));
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", {
      value: { files: [image("x.txt", "text/plain"), image("d.jpg"), image("e.webp", "image/webp")] },
    });
    zone.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(zone.classList.contains("dragover")).toBe(false);
    await settle();
    expect(getAppState().files.map((f) => f.file.name)).toEqual(["d.jpg", "e.webp"]);
  });

  it("ignores a drop without files or without images", async () => {
    const zone = byId("dropzone");
    for (const dataTransfer of [null, { files: [image("x.txt", "text/plain")] }]) {
      const drop = new Event("drop", { bubbles: true, cancelable: true });
      Object.defineProperty(drop, "dataTransfer", { value: dataTransfer });
      zone.dispatchEvent(drop);
    }
    await settle();
    expect(thumbnailMock).not.toHaveBeenCalled();
    expect(byId("loading-overlay").hidden).toBe(true);
  });
});

describe("files dropped on the window", () => {
  const zone = () => byId("dropzone");
  const drop = (paths: string[], types: string[]) =>
    shellEvents.deliver("shell://drag-drop", { paths, types, position: { x: 600, y: 450 } });
  const contentOf = (file: Blob) =>
    new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as string);
      reader.readAsText(file);
    });
  const bytesOf = (path: string) => new TextEncoder().encode(`bytes of ${path}`).buffer;

  it("listens for the shell's drag events from start-up", () => {
    expect(shellEvents.listening()).toEqual([
      "shell://drag-drop",
      "shell://drag-enter",
      "shell://drag-leave",
      "shell://drag-over",
    ]);
  });

  it("marks the drop zone while files are over the window, and unmarks it on leave and drop", () => {
    fakeShell();
    shellEvents.deliver("shell://drag-enter", { position: { x: 1, y: 2 } });
    expect(zone().classList.contains("dragover")).toBe(true);
    shellEvents.deliver("shell://drag-leave", {});
    expect(zone().classList.contains("dragover")).toBe(false);
    shellEvents.deliver("shell://drag-over", { position: { x: 3, y: 4 } });
    expect(zone().classList.contains("dragover")).toBe(true);
    drop([], []);
    expect(zone().classList.contains("dragover")).toBe(false);
  });

  it("reads the dropped pictures a few at a time and imports them in the drop's order, naming what it skips", async () => {
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    const reads: string[] = [];
    let inFlight = 0;
    let most = 0;
    const shell = fakeShell({
      "plugin:fs|read_file": async ({ path }) => {
        reads.push(path);
        most = Math.max(most, ++inFlight);
        await new Promise((resolve) => setTimeout(resolve, 1 + Math.random() * 3));
        inFlight -= 1;
        return bytesOf(path);
      },
    });
    const names = ["a.jpg", "album", "notes.txt", "Zoë at the lake.PNG", "c.webp", "d.jpg"];
    const types = ["image/jpeg", "inode/directory", "text/plain", "image/png", "image/webp", "image/jpeg"];
    drop(names.map((n) => `/home/u/${n}`), types);
    // Shown at once, counting the pictures only.
    expect(overlayState()).toBe("shown 0 / 4");
    for (let i = 0; i < 20 && !byId("loading-overlay").hidden; i++) await new Promise((r) => setTimeout(r, 5));

    expect(warnings.mock.calls).toEqual([["Skipped album: a folder"], ["Skipped notes.txt: not a picture"]]);
    expect(reads).toEqual(["/home/u/a.jpg", "/home/u/Zoë at the lake.PNG", "/home/u/c.webp", "/home/u/d.jpg"]);
    expect(most).toBe(READS_IN_FLIGHT);
    expect(shell.calls.filter((c) => c.cmd === "plugin:fs|read_file").map((c) => c.payload)).toEqual(
      reads.map((path) => ({ path })),
    );
    const files = getAppState().files.map((f) => f.file);
    expect(files.map((f) => [f.name, f.type])).toEqual([
      ["a.jpg", "image/jpeg"],
      ["Zoë at the lake.PNG", "image/png"],
      ["c.webp", "image/webp"],
      ["d.jpg", "image/jpeg"],
    ]);
    expect(await contentOf(files[1])).toBe("bytes of /home/u/Zoë at the lake.PNG");
    expect(overlayState()).toBe("hidden 4 / 4");
    expect([...getAppState().selectedIndices]).toEqual([0]);
  });

  it("logs a dropped picture that cannot be read as a failed thumbnail, and goes on", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    addFiles([entry("earlier.jpg")]);
    fakeShell({
      "plugin:fs|read_file": ({ path }) => {
        if (path.endsWith("b.jpg")) throw "failed to read file at path: /p/b.jpg: Permission denied (os error 13)";
        return bytesOf(path);
      },
    });
    drop(["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"], ["image/jpeg", "image/jpeg", "image/jpeg"]);
    for (let i = 0; i < 20 && !byId("loading-overlay").hidden; i++) await settle();
    expect(errors.mock.calls).toEqual([
      ["Error generating thumbnail for", "b.jpg", "failed to read file at path: /p/b.jpg: Permission denied (os error 13)"],
    ]);
    expect(getAppState().files.map((f) => f.file.name)).toEqual(["earlier.jpg", "a.jpg", "c.jpg"]);
    expect([...getAppState().selectedIndices]).toEqual([0]);
    expect(overlayState()).toBe("hidden 2 / 3");
  });

  describe("when the shell hands the dropped files to a file input", () => {
    const dropGiving = (paths: string[], types: string[], inputFiles: string[]) =>
      shellEvents.deliver("shell://drag-drop", { paths, types, inputFiles, position: { x: 1, y: 1 } });
    /** Answers every file input the page opens as the shell does: with `files`, or `answer` decides. */
    const answerInputs = (answer: (input: HTMLInputElement) => void) => {
      const opened: HTMLInputElement[] = [];
      vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(function (this: HTMLInputElement) {
        if (this.type !== "file") return;
        opened.push(this);
        setTimeout(() => answer(this), 1);
      });
      return opened;
    };
    const give = (files: File[]) => (input: HTMLInputElement) => {
      Object.defineProperty(input, "files", { value: files, configurable: true });
      input.dispatchEvent(new Event("change"));
    };
    const untilImported = async () => {
      for (let i = 0; i < 50; i++) {
        await new Promise((r) => setTimeout(r, 2));
        if (byId("loading-overlay").hidden && getAppState().files.length > 0) return;
      }
    };
    afterEach(() => vi.restoreAllMocks());

    it("imports the files the input gets, as picked files, in the drop's order, reading none through the shell", async () => {
      const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
      const shell = fakeShell({ "plugin:fs|read_file": ({ path }) => bytesOf(path) });
      const given = [image("b.jpg"), image("Zoë at the lake.PNG", "image/png"), new File(["t"], "notes.txt", { type: "text/plain" })];
      const opened = answerInputs(give(given));
      dropGiving(
        ["/u/b.jpg", "/u/album", "/u/Zoë at the lake.PNG", "/u/notes.txt"],
        ["image/jpeg", "inode/directory", "image/png", "text/plain"],
        ["/u/b.jpg", "/u/Zoë at the lake.PNG", "/u/notes.txt"],
      );
      // Opened while the drop was being handled: the only time the shell answers it.
      expect(opened).toHaveLength(1);
      expect(opened[0].multiple).toBe(true);
      expect(opened[0].isConnected).toBe(false);
      await untilImported();
      expect(warnings.mock.calls).toEqual([["Skipped album: a folder"], ["Skipped notes.txt: not a picture"]]);
      expect(getAppState().files.map((f) => f.file)).toEqual([given[0], given[1]]);
      expect(getAppState().files[0].file).toBe(given[0]);
      expect(shell.calls).toEqual([]);
      expect(overlayState()).toBe("hidden 2 / 2");
    });

    it("reads through the shell a picture the input was not to get", async () => {
      const shell = fakeShell({ "plugin:fs|read_file": ({ path }) => bytesOf(path) });
      const given = [image("a.jpg")];
      answerInputs(give(given));
      // The second is no regular file (a pipe named like a picture): the shell does not hand it over.
      dropGiving(["/u/a.jpg", "/u/pipe.jpg"], ["image/jpeg", "image/jpeg"], ["/u/a.jpg"]);
      await untilImported();
      expect(getAppState().files.map((f) => f.file.name)).toEqual(["a.jpg", "pipe.jpg"]);
      expect(getAppState().files[0].file).toBe(given[0]);
      expect(shell.calls.map((c) => c.payload)).toEqual([{ path: "/u/pipe.jpg" }]);
    });

    it.each([
      ["other files", give([image("x.jpg")]), "the page's file input got other files than were dropped"],
      ["fewer files", give([]), "the page's file input got other files than were dropped"],
      ["a cancel", (input: HTMLInputElement) => input.dispatchEvent(new Event("cancel")), "the page's file input was cancelled"],
    ])("reads every picture through the shell when the input gets %s", async (_what, answer, why) => {
      const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
      const shell = fakeShell({ "plugin:fs|read_file": ({ path }) => bytesOf(path) });
      answerInputs(answer);
      dropGiving(["/u/a.jpg", "/u/b.jpg"], ["image/jpeg", "image/jpeg"], ["/u/a.jpg", "/u/b.jpg"]);
      await untilImported();
      expect(warnings.mock.calls).toEqual([[`The dropped files are read another way: ${why}.`]]);
      expect(shell.calls.map((c) => c.payload)).toEqual([{ path: "/u/a.jpg" }, { path: "/u/b.jpg" }]);
      expect(await contentOf(getAppState().files[1].file)).toBe("bytes of /u/b.jpg");
    });

    it("gives up waiting for files that do not come", async () => {
      const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
      answerInputs(() => {});
      expect(await takeDroppedFiles(["/u/a.jpg"], 20)).toBeNull();
      expect(warnings.mock.calls).toEqual([["The dropped files are read another way: they did not reach the page's file input."]]);
    });

    it("adds nothing when an import has started by the time the files come", async () => {
      const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
      answerInputs((input) => {
        byId("loading-overlay").hidden = false;
        give([image("a.jpg")])(input);
      });
      dropGiving(["/u/a.jpg"], ["image/jpeg"], ["/u/a.jpg"]);
      await new Promise((r) => setTimeout(r, 20));
      byId("loading-overlay").hidden = true;
      expect(warnings.mock.calls).toEqual([["Nothing was added from the drop: wait until the pictures in progress are done."]]);
      expect(getAppState().files).toHaveLength(0);
    });
  });

  it("adds nothing while an import or export is running, and says so", async () => {
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = fakeShell({ "plugin:fs|read_file": ({ path }) => bytesOf(path) });
    byId("loading-overlay").hidden = false;
    drop(["/p/a.jpg"], ["image/jpeg"]);
    await settle();
    byId("loading-overlay").hidden = true;
    expect(warnings.mock.calls).toEqual([
      ["Nothing was added from the drop: wait until the pictures in progress are done."],
    ]);
    expect(shell.calls).toEqual([]);
    expect(getAppState().files).toHaveLength(0);
  });
});

describe("outputFileName", () => {
  it.each([
    ["IMG_0001.JPG", "IMG_0001-ostrel.png"],
    ["holiday.2024.jpeg", "holiday.2024-ostrel.png"],
    ["scan", "scan-ostrel.png"],
    ["photo.", "photo.-ostrel.png"],
    [".png", "-ostrel.png"],
  ])("%j is written as %j", (name, expected) => {
    expect(outputFileName(name)).toBe(expected);
  });
});

describe("exportBatch", () => {
  const PNG = new Uint8Array([1, 2, 3]);

  it("sends the folder choice, then the paths, then each picture's write in selection order, then the count", async () => {
    const shell = fakeShell();
    processMock.mockResolvedValue(PNG);
    addFiles([entry("a.jpg"), entry("b.jpg")]);
    cards()[1].click(); // selection order: 0, 1
    cards()[0].click(); // now 1, 0
    cards()[0].click(); // and back: 1, 0
    expect([...getAppState().selectedIndices]).toEqual([1, 0]);

    await exportBatch();

    const write = (path: string) => ({
      cmd: "plugin:fs|write_file",
      payload: PNG,
      headers: { path: encodeURIComponent(path), options: "undefined" },
    });
    expect(shell.calls).toEqual([
      { cmd: "plugin:dialog|open", payload: { options: { directory: true, multiple: false, title: "Select Export Folder" } } },
      // Each path is asked for before its picture is framed, so that its parts can go as they come.
      { cmd: "plugin:path|join", payload: { paths: ["/out", "b-ostrel.png"] } },
      { cmd: "plugin:path|join", payload: { paths: ["/out", "a-ostrel.png"] } },
      write("/out/b-ostrel.png"),
      write("/out/a-ostrel.png"),
      { cmd: "plugin:dialog|message", payload: { message: "Exported 2/2 images." } },
    ]);
    expect(processMock.mock.calls.map(([file]) => (file as File).name)).toEqual(["b.jpg", "a.jpg"]);
    expect(byId("loading-overlay").hidden).toBe(true);
    expect(text("loading-text")).toBe("Processing images...");
    expect(text("loading-progress")).toBe("2 / 2");
  });

  it("exports in the order the cards were clicked: third, first, second", async () => {
    const shell = fakeShell();
    addFiles([entry("one.jpg"), entry("two.jpg"), entry("three.jpg")]);
    cards()[0].click(); // the import selected the first: deselect it
    cards()[2].click();
    cards()[0].click();
    cards()[1].click();
    await exportBatch();
    expect(shell.written()).toEqual(["/out/three-ostrel.png", "/out/one-ostrel.png", "/out/two-ostrel.png"]);
  });

  it("exports every picture in gallery order when none is selected, through the Export button", async () => {
    const shell = fakeShell();
    addFiles([entry("a.jpg"), entry("b.jpg"), entry("c.jpg"), entry("d.jpg")]);
    byId("selectAllBtn").click();
    byId("selectAllBtn").click();
    expect(text("batchBtn")).toBe("Export All");
    byId("batchBtn").click();
    await settle();
    expect(shell.written()).toEqual(["a", "b", "c", "d"].map((n) => `/out/${n}-ostrel.png`));
    expect(shell.messages()).toEqual(["Exported 4/4 images."]);
  });

  it("works on the state as it was when it started", async () => {
    const shell = fakeShell();
    updateProcessingOptions({ frameColor: "#ff0000" });
    const started = getAppState().processingOptions;
    addFiles([entry("a.jpg"), entry("b.jpg")]);
    byId("selectAllBtn").click();
    processMock.mockImplementation(async () => {
      clearAppState();
      updateProcessingOptions({ frameColor: "#00ff00" });
      return PNG;
    });
    await exportBatch();
    expect(shell.written()).toEqual(["/out/a-ostrel.png", "/out/b-ostrel.png"]);
    expect(processMock.mock.calls.map(([, options]) => options)).toEqual([started, started]);
    updateProcessingOptions({ frameColor: "#000000" });
  });

  it("says \"No files selected.\" for an empty gallery and does nothing else", async () => {
    const shell = fakeShell();
    byId("loading-text").textContent = "headline";
    byId("loading-progress").textContent = "progress";
    await exportBatch();
    expect(shell.calls).toEqual([{ cmd: "plugin:dialog|message", payload: { message: "No files selected." } }]);
    expect(text("loading-text")).toBe("headline");
    expect(text("loading-progress")).toBe("progress");
    expect(byId("loading-overlay").hidden).toBe(true);
  });

  it("writes nothing and shows nothing when the folder dialog is cancelled", async () => {
    const overlayDuringDialog: boolean[] = [];
    const shell = fakeShell({
      "plugin:dialog|open": () => {
        overlayDuringDialog.push(byId("loading-overlay").hidden);
        return null;
      },
    });
    const errors = vi.spyOn(console, "error");
    byId("loading-text").textContent = "Processing...";
    addFiles([entry("a.jpg")]);
    await exportBatch();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|open"]);
    expect(overlayDuringDialog).toEqual([true]);
    expect(processMock).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
    expect(byId("loading-overlay").hidden).toBe(true);
    expect(text("loading-text")).toBe("Processing images...");
  });

  it("skips a failing picture of five, logs it once and counts the rest", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("Image load failed");
    const progressAtWrite: string[] = [];
    const shell = fakeShell({
      "plugin:fs|write_file": () => {
        progressAtWrite.push(`${byId("loading-overlay").hidden ? "hidden" : "shown"} ${text("loading-text")} ${text("loading-progress")}`);
        return null;
      },
    });
    processMock.mockImplementation(async (file) => {
      if ((file as File).name === "2.jpg") throw failure;
      return PNG;
    });
    addFiles(["1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"].map(entry));
    byId("selectAllBtn").click();
    await exportBatch();
    // While the third is written the progress line still shows 1 / 5.
    expect(progressAtWrite).toEqual([
      "shown Exporting images... 0 / 5",
      "shown Exporting images... 1 / 5",
      "shown Exporting images... 2 / 5",
      "shown Exporting images... 3 / 5",
    ]);
    expect(errors.mock.calls).toEqual([["Failed to process 2.jpg:", failure]]);
    expect(shell.written()).toEqual(["1", "3", "4", "5"].map((n) => `/out/${n}-ostrel.png`));
    expect(shell.messages()).toEqual(["Exported 4/5 images."]);
    expect(byId("loading-overlay").hidden).toBe(true);
  });

  it("frames a few pictures ahead but writes in list order, counting each write as it ends", async () => {
    const framing = new Map<string, (png: Uint8Array) => void>();
    const events: string[] = [];
    const shell = fakeShell({
      "plugin:fs|write_file": () => {
        events.push(`write, progress ${text("loading-progress")}`);
        return null;
      },
    });
    processMock.mockImplementation(
      (file) =>
        new Promise((resolve) => {
          events.push(`frame ${(file as File).name}`);
          framing.set((file as File).name, resolve);
        }),
    );
    addFiles([entry("a.jpg"), entry("b.jpg"), entry("a.png"), entry("c.jpg")]);
    byId("selectAllBtn").click();
    const run = exportBatch();
    await vi.waitFor(() => expect(framing.size).toBe(3));
    // Three under way (two framed at once, one more ahead); the fourth waits for a write.
    expect(events).toEqual(["frame a.jpg", "frame b.jpg", "frame a.png"]);
    framing.get("a.png")!(new Uint8Array([3]));
    framing.get("b.jpg")!(new Uint8Array([2]));
    await settle();
    expect(shell.written()).toEqual([]); // a.jpg first
    framing.get("a.jpg")!(new Uint8Array([1]));
    await vi.waitFor(() => expect(framing.size).toBe(4));
    framing.get("c.jpg")!(new Uint8Array([4]));
    await run;
    expect(shell.written()).toEqual(["a", "b", "a", "c"].map((n) => `/out/${n}-ostrel.png`));
    // The later of a.jpg and a.png is written last, so it is the one left.
    const payloads = shell.calls.filter((c) => c.cmd === "plugin:fs|write_file").map((c) => Array.from(c.payload as Uint8Array));
    expect(payloads).toEqual([[1], [2], [3], [4]]);
    expect(events.filter((e) => e.startsWith("write"))).toEqual([
      "write, progress 0 / 4",
      "write, progress 1 / 4",
      "write, progress 2 / 4",
      "write, progress 3 / 4",
    ]);
    expect(shell.messages()).toEqual(["Exported 4/4 images."]);
  });

  it.each([
    ["the path command", { "plugin:path|join": ({ paths }) => (paths[1] === "b-ostrel.png" ? Promise.reject("join failed") : paths.join("/")) }, 2],
    ["the write", { "plugin:fs|write_file": ({ length }) => (length === 2 ? Promise.reject("forbidden path: /out/b-ostrel.png") : null) }, 3],
  ] as Array<[string, Record<string, Handler>, number]>)(
    "counts a picture as failed when %s fails",
    async (_, overrides, writes) => {
      const shell = fakeShell(overrides);
      const errors = vi.spyOn(console, "error").mockImplementation(() => {});
      processMock.mockImplementation(async (file) => new Uint8Array((file as File).name === "b.jpg" ? 2 : 1));
      addFiles([entry("a.jpg"), entry("b.jpg"), entry("c.jpg")]);
      byId("selectAllBtn").click();
      await exportBatch();
      expect(errors).toHaveBeenCalledTimes(1);
      expect(errors.mock.calls[0][0]).toBe("Failed to process b.jpg:");
      expect(shell.calls.filter((c) => c.cmd === "plugin:fs|write_file")).toHaveLength(writes);
      expect(shell.messages()).toEqual(["Exported 2/3 images."]);
      expect(text("loading-progress")).toBe("2 / 3");
    },
  );

  it("reports a failing folder command as a failed batch and cleans up", async () => {
    const shell = fakeShell({ "plugin:dialog|open": () => Promise.reject("dialog unavailable") });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    byId("loading-text").textContent = "Processing...";
    addFiles([entry("a.jpg")]);
    await expect(exportBatch()).resolves.toBeUndefined();
    expect(errors.mock.calls).toEqual([["Batch export failed:", "dialog unavailable"]]);
    expect(shell.messages()).toEqual(["Batch export failed. Check console."]);
    expect(processMock).not.toHaveBeenCalled();
    expect(byId("loading-overlay").hidden).toBe(true);
    expect(text("loading-text")).toBe("Processing images...");
  });
});
