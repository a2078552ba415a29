// Files dragged from another program onto the window. The shell takes such drags itself (the web
// view's own drop events carry no files here) and tells the page with events: the drag entering
// and moving over the window, leaving it, and the drop with the dropped paths in the drag's order
// and the media type of each by its name, the rule by which the web view types picked files.
//
// The dropped files reach the page as picked ones do where the shell can hand them over: a file
// input opened while the page handles the drop is answered with them, and the web view reads them
// from the disk when they are used. Elsewhere (a view under automation) each picture's bytes are
// read through the shell when its turn comes.
import { listen } from "@platform/api/event";
import { readFile } from "@platform/api/fs";

export const DRAG_ENTER = "shell://drag-enter";
export const DRAG_OVER = "shell://drag-over";
export const DRAG_LEAVE = "shell://drag-leave";
export const DRAG_DROP = "shell://drag-drop";

const FOLDER_TYPE = "inode/directory";

/** Dropped files read at once. Each read holds the page's thread while its bytes come in. */
export const READS_IN_FLIGHT = 2;

/** How long the page waits for the dropped files to reach its file input before it reads them itself. */
export const INPUT_FILES_WAIT_MS = 5000;

export interface DropPayload {
  paths: string[];
  types: string[];
  /** The dropped files (not folders) that a file input opened while the drop is handled gets, in
   * this order; empty when the shell cannot hand them over that way. */
  inputFiles?: string[];
  position: { x: number; y: number };
}

/** A dropped picture: its name and type are known at once, its content is read when asked for. */
export interface DroppedFile {
  readonly path: string;
  readonly name: string;
  readonly type: string;
  read(): Promise<File>;
}

export interface SortedDrop {
  /** Files whose type begins with "image/", in the drop's order. */
  pictures: DroppedFile[];
  /** What is left out, with why, for the console. */
  skipped: { name: string; why: string }[];
}

/** The last component of a path: the file's name. */
export function lastComponent(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || path;
}

/** Runs at most `limit` of the given jobs at once, in the order they were asked for. */
function limiter(limit: number) {
  let running = 0;
  const waiting: (() => void)[] = [];
  return async <T>(job: () => Promise<T>): Promise<T> => {
    if (running >= limit) await new Promise<void>((resolve) => waiting.push(resolve));
    running += 1;
    try {
      return await job();
    } finally {
      running -= 1;
      waiting.shift()?.();
    }
  };
}

/** Splits a drop into the pictures to import and what is left out. */
export function sortDrop(payload: Pick<DropPayload, "paths" | "types">): SortedDrop {
  const read = limiter(READS_IN_FLIGHT);
  const pictures: DroppedFile[] = [];
  const skipped: { name: string; why: string }[] = [];
  payload.paths.forEach((path, index) => {
    const name = lastComponent(path);
    const type = payload.types[index] ?? "";
    if (type === FOLDER_TYPE) {
      skipped.push({ name, why: "a folder" });
    } else if (!type.startsWith("image/")) {
      skipped.push({ name, why: "not a picture" });
    } else {
      pictures.push({
        path,
        name,
        type,
        read: () => read(async () => new File([await readFile(path)], name, { type })),
      });
    }
  });
  return { pictures, skipped };
}

/**
 * Opens a file input for the drop's `inputFiles`, which the shell answers with them; must run
 * inside the drop's handler, the only time the shell answers it. Resolves with each path's file as
 * the web view gives it (kept on the disk, as a picked file is), or with null when they did not come
 * as expected: then the caller reads them itself.
 */
export function takeDroppedFiles(inputFiles: string[], wait = INPUT_FILES_WAIT_MS): Promise<Map<string, File> | null> {
  if (inputFiles.length === 0) return Promise.resolve(null);
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    let done = false;
    const finish = (files: Map<string, File> | null, why?: string) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (why) console.warn(`The dropped files are read another way: ${why}.`);
      resolve(files);
    };
    const timer = setTimeout(() => finish(null, "they did not reach the page's file input"), wait);
    input.addEventListener("change", () => {
      const files = Array.from(input.files ?? []);
      const expected = files.length === inputFiles.length && files.every((f, i) => f.name === lastComponent(inputFiles[i]));
      if (!expected) return finish(null, "the page's file input got other files than were dropped");
      finish(new Map(inputFiles.map((path, i) => [path, files[i]])));
    });
    input.addEventListener("cancel", () => finish(null, "the page's file input was cancelled"));
    input.click();
  });
}

export interface DropHandlers {
  /** Files are over the window (true) or no longer (false). */
  over(files: boolean): void;
  drop(payload: DropPayload): void;
}

/** Listens for files dragged onto the window; resolves once the shell delivers the events. */
export async function listenForFileDrops(handlers: DropHandlers): Promise<void> {
  await Promise.all([
    listen(DRAG_ENTER, () => handlers.over(true)),
    listen(DRAG_OVER, () => handlers.over(true)),
    listen(DRAG_LEAVE, () => handlers.over(false)),
    listen<DropPayload>(DRAG_DROP, ({ payload }) => {
      handlers.over(false);
      handlers.drop(payload);
    }),
  ]);
}
