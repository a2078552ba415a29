import { open } from "@platform/api/dialog";
import { writeFileInParts } from "@platform/api/fs";
import { join } from "@platform/api/path";
import menuIcon from "../assets/icons/menu.svg?raw";
import settingsIcon from "../assets/icons/settings.svg?raw";
import {
  addFiles,
  clearAppState,
  getAppState,
  selectAllIndices,
  subscribeState,
  type AppState,
  type ProcessedFile,
} from "../lib/appState";
import { framesInFlight, holdFramingWarmUp, prepareFraming, prepareFramingSoon } from "../lib/frame/framedPng";
import { thumbnailModuleShared } from "../lib/thumbnail/thumbnailWorkers";
import { generateThumbnail, prepareThumbnails, processImageInParts } from "../lib/imageProcessor";
import { produceInOrder } from "../lib/workers/inOrder";
import { watchModalLayer } from "./base/modal";
import { sortDrop, listenForFileDrops, takeDroppedFiles, type DropPayload, type DroppedFile } from "./fileDrop";
import { baseName } from "./gallery/galleryCard";
import { GalleryComponent } from "./gallery/GalleryComponent";
import { ExportSettingsComponent } from "./settings/ExportSettingsComponent";

// The shell swaps the page's confirm for a native box whose answer arrives later.
type ShellConfirm = (message: string) => Promise<boolean>;

const CLEAR_QUESTION = "Are you sure you want to clear all images?";
const OUTPUT_SUFFIX = "-ostrel.png";

// Looked up once by initRenderer and kept for the life of the page.
let dropzone: HTMLElement;
let fileInput: HTMLInputElement;
let batchBtn: HTMLButtonElement;
let selectAllBtn: HTMLButtonElement;
let clearBtn: HTMLButtonElement;
let menuBtn: HTMLButtonElement;
let settingsMenu: HTMLElement;
let loadingOverlay: HTMLElement;
let loadingText: HTMLElement;
let loadingProgress: HTMLElement;
let selectionCountEl: HTMLElement;
let exportSettingsBtn: HTMLButtonElement;

let galleryComponent: GalleryComponent;
let exportSettingsComponent: ExportSettingsComponent;

function requireElement<T extends HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`Layout element not found: #${id}`);
  return el as T;
}

function isImage(file: File): boolean {
  return file.type.startsWith("image/");
}

/** The name batch export writes a picture to: its base name and the export suffix. */
export function outputFileName(sourceName: string): string {
  return baseName(sourceName) + OUTPUT_SUFFIX;
}

/** A picture to import: a picked file, or a dropped one that is read when its turn comes. */
export type ImportSource = File | DroppedFile;

function startImport(files: ImportSource[]): void {
  handleFiles(files).catch((err) => console.error("Import failed:", err));
}

/** The source's file with its thumbnail; a picked file's thumbnail is asked for at once. */
function thumbnailOf(source: ImportSource): Promise<ProcessedFile> {
  if (source instanceof File) return generateThumbnail(source).then((thumbnail) => ({ file: source, thumbnail }));
  return source.read().then(async (file) => ({ file, thumbnail: await generateThumbnail(file) }));
}

const BUSY_DROP = "Nothing was added from the drop: wait until the pictures in progress are done.";

/** Files dropped on the window: imported as picked ones, unless an import or export is running. */
function dropFiles(payload: DropPayload): void {
  if (!loadingOverlay.hidden) {
    console.warn(BUSY_DROP);
    return;
  }
  const { pictures, skipped } = sortDrop(payload);
  for (const { name, why } of skipped) console.warn(`Skipped ${name}: ${why}`);
  const inputFiles = payload.inputFiles ?? [];
  if (!pictures.some((picture) => inputFiles.includes(picture.path))) {
    startImport(pictures);
    return;
  }
  // Asked for now, while the drop is being handled: the shell hands the files over only then.
  // A picture that does not come that way is read through the shell.
  void takeDroppedFiles(inputFiles).then((given) => {
    // The files come a moment later; an import or export may have started meanwhile.
    if (!loadingOverlay.hidden) {
      console.warn(BUSY_DROP);
      return;
    }
    startImport(pictures.map((picture) => given?.get(picture.path) ?? picture));
  });
}

function renderActionBar(state: AppState): void {
  const selected = state.selectedIndices.size;
  const total = state.files.length;
  selectionCountEl.textContent = `${selected} images selected`;
  selectAllBtn.textContent = total > 0 && selected === total ? "Select None" : "Select All";
  batchBtn.textContent = selected > 0 ? `Export (${selected})` : "Export All";
}

async function confirmAndClear(): Promise<void> {
  const ask = window.confirm as unknown as ShellConfirm;
  let answer: unknown;
  try {
    answer = await ask(CLEAR_QUESTION);
  } catch (err) {
    console.error("Clear confirmation failed:", err);
    return;
  }
  if (answer === true) clearAppState();
}

export function initRenderer(): void {
  galleryComponent = new GalleryComponent(requireElement("gallery"));
  exportSettingsComponent = new ExportSettingsComponent(requireElement("export-settings-modal"));
  galleryComponent.init();
  exportSettingsComponent.init();

  dropzone = requireElement("dropzone");
  fileInput = requireElement("fileInput");
  batchBtn = requireElement("batchBtn");
  selectAllBtn = requireElement("selectAllBtn");
  clearBtn = requireElement("clearBtn");
  menuBtn = requireElement("menuBtn");
  settingsMenu = requireElement("settings-menu");
  loadingOverlay = requireElement("loading-overlay");
  loadingText = requireElement("loading-text");
  loadingProgress = requireElement("loading-progress");
  selectionCountEl = requireElement("selectionCount");
  exportSettingsBtn = requireElement("exportSettingsBtn");

  // While the overlay shows, the page behind it takes neither keys nor clicks: a focused button
  // there could otherwise start a second export or a clear in the middle of one.
  watchModalLayer(loadingOverlay, { keys: "none" });
  // Nothing of the page is dragged out of the window: its pictures, icons and links are parts
  // of the interface, not documents to hand to other programs.
  document.addEventListener("dragstart", (event) => event.preventDefault());

  menuBtn.innerHTML = menuIcon;
  exportSettingsBtn.innerHTML = settingsIcon;

  // Subscribed after both components so the bar is set after they have redrawn.
  subscribeState(renderActionBar);

  dropzone.addEventListener("click", () => fileInput.click());
  // The file chooser opens (from the drop zone or the gallery's Add More button): the import's
  // workers ready themselves meanwhile.
  fileInput.addEventListener("click", () => prepareThumbnails());
  selectAllBtn.addEventListener("click", () => selectAllIndices());
  clearBtn.addEventListener("click", () => void confirmAndClear());
  batchBtn.addEventListener("click", () => void exportBatch());
  exportSettingsBtn.addEventListener("click", () => exportSettingsComponent.show());

  menuBtn.addEventListener("click", (event) => {
    // Keep the document listener below from closing the menu we just opened.
    event.stopPropagation();
    settingsMenu.hidden = !settingsMenu.hidden;
  });
  document.addEventListener("click", (event) => {
    if (settingsMenu.hidden) return;
    const target = event.target as Node | null;
    if (target && (settingsMenu.contains(target) || target === menuBtn)) return;
    settingsMenu.hidden = true;
  });

  fileInput.addEventListener("change", () => {
    const picked = Array.from(fileInput.files ?? []).filter(isImage);
    startImport(picked);
    // Emptied so that picking the same files again starts a new import.
    fileInput.value = "";
  });

  dropzone.addEventListener("dragover", (event) => {
    event.preventDefault();
    prepareThumbnails();
    dropzone.classList.add("dragover");
  });
  dropzone.addEventListener("dragleave", () => {
    dropzone.classList.remove("dragover");
  });
  dropzone.addEventListener("drop", (event) => {
    event.preventDefault();
    dropzone.classList.remove("dragover");
    const dropped = Array.from(event.dataTransfer?.files ?? []).filter(isImage);
    startImport(dropped);
  });

  // Files from other programs reach the page through the shell, dropped anywhere on the window.
  listenForFileDrops({
    over: (files) => {
      if (files) prepareThumbnails();
      dropzone.classList.toggle("dragover", files);
    },
    drop: dropFiles,
  }).catch((err) => console.error("Dropping files on the window is not available:", err));

  // The thumbnail workers start and warm up now, so that the first import does not wait for them.
  prepareThumbnails();
  // After the page's first frame, while it is idle: the fonts of the cards, so that the first
  // import's cards appear without looking them up.
  requestAnimationFrame(() => setTimeout(() => galleryComponent.warmUp(), 0));
  // Then, while the user picks the pictures, the export's workers, unless an import has begun:
  // its thumbnail workers come first.
  void thumbnailModuleShared().then(() => {
    if (importsRunning === 0) prepareFramingSoon();
  });
}

let importsRunning = 0;

/**
 * Makes a thumbnail of each picture, several at once off the page's thread (a dropped
 * picture is read first), and adds those that succeeded to the gallery in one go, in the files' order.
 * The progress line counts successes in that order too. Pictures that cannot
 * be read are logged and skipped.
 */
export async function handleFiles(newFiles: ImportSource[]): Promise<void> {
  if (newFiles.length === 0) return;
  const total = newFiles.length;
  importsRunning += 1;
  holdFramingWarmUp();
  loadingOverlay.hidden = false;
  loadingProgress.textContent = `0 / ${total}`;
  try {
    const processed: ProcessedFile[] = [];
    let count = 0;
    // All asked for at once (the thumbnail workers bound how many are made at a time), taken in
    // the files' order.
    await produceInOrder(newFiles, newFiles.length, thumbnailOf, async (source, made) => {
      if (made.status === "fulfilled") {
        processed.push(made.value);
        // Its card is built now, while the rest are made, so that the gallery shows them all
        // at once when they are added.
        galleryComponent.prepare(made.value);
        count += 1;
        loadingProgress.textContent = `${count} / ${total}`;
      } else {
        console.error("Error generating thumbnail for", source.name, made.reason);
      }
    });
    // The cards were built as their thumbnails came, so the gallery takes them all at once, and
    // the overlay hides before the web view draws again: the new cards are drawn once, on the
    // page without its blur, not under the blur and then again without it.
    addFiles(processed);
    // The import ends when the gallery shows every card.
    await galleryComponent.whenComplete();
  } finally {
    importsRunning -= 1;
    // The export's workers start, or go on readying themselves, soon after, one at a time, while
    // the user looks at the new cards.
    if (importsRunning === 0) prepareFramingSoon();
    loadingOverlay.hidden = true;
  }
}

/** Leaves the write's time in the page's performance timeline (user timing), beside the framing's. */
function recordWrite(name: string, bytes: number, start: number): void {
  try {
    performance.measure("write-file", { start, end: performance.now(), detail: { name, bytes } });
  } catch {
    // A timeline without user timing only loses the record.
  }
}

/**
 * Frames the selected pictures (all of them when none is selected) and writes
 * one PNG per picture into a folder the user picks. Never rejects: every
 * failure is logged and reported to the user.
 */
export async function exportBatch(): Promise<void> {
  // Taken once: store changes during the batch must not reach it. The
  // selection set is changed in place by the store, so copy its order now.
  const { files, selectedIndices, processingOptions } = getAppState();
  if (files.length === 0) {
    window.alert("No files selected.");
    return;
  }
  const exportList: File[] =
    selectedIndices.size > 0
      ? Array.from(selectedIndices, (index) => files[index].file)
      : files.map((entry) => entry.file);
  const total = exportList.length;

  try {
    // The workers ready themselves while the user chooses the folder.
    prepareFraming();
    const folder = (await open({
      directory: true,
      multiple: false,
      title: "Select Export Folder",
    })) as string | null;
    if (!folder) return;

    loadingText.textContent = "Exporting images...";
    loadingProgress.textContent = `0 / ${total}`;
    loadingOverlay.hidden = false;

    // Several pictures are framed at once and each file's parts go to the shell as its bands are
    // encoded, but the files are completed (their last parts sent) one after another in the list's
    // order: of two pictures with the same output name the later one still wins.
    let successCount = 0;
    await produceInOrder(
      exportList,
      framesInFlight() + 1,
      async (file) => {
        const outputPath = await join(folder, outputFileName(file.name));
        return processImageInParts(file, processingOptions, (count) => writeFileInParts(outputPath, count));
      },
      async (file, framed) => {
        try {
          if (framed.status === "rejected") throw framed.reason;
          const writeStart = performance.now();
          await framed.value.finish();
          recordWrite(outputFileName(file.name), framed.value.bytes, writeStart);
          successCount += 1;
          loadingProgress.textContent = `${successCount} / ${total}`;
        } catch (err) {
          console.error(`Failed to process ${file.name}:`, err);
        }
      },
    );

    window.alert(`Exported ${successCount}/${total} images.`);
  } catch (err) {
    console.error("Batch export failed:", err);
    window.alert("Batch export failed. Check console.");
  } finally {
    loadingOverlay.hidden = true;
    loadingText.textContent = "Processing images...";
  }
}
