// Files dragged from another program onto the window. The shell takes such drags itself (the web
// view's own drop events carry no files here) and tells the page with events: the drag entering
// and moving over the window, leaving it, and the drop with the dropped paths in the drag's order
// and the media type of each by its name, the rule by which the web view types picked files.
import { listen } from "@platform/api/event";
import { readFile } from "@platform/api/fs";

export const DRAG_ENTER = "shell://drag-enter";
export const DRAG_OVER = "shell://drag-over";
export const DRAG_LEAVE = "shell://drag-leave";
export const DRAG_DROP = "shell://drag-drop";

const FOLDER_TYPE = "inode/directory";

/** Dropped files read at once. Each read holds the page's thread while its bytes come in. */
export const READS_IN_FLIGHT = 2;

export interface DropPayload {
  paths: string[];
  types: string[];
  position: { x: number; y: number };
}

/** A dropped picture: its name and type are known at once, its content is read when asked for. */
export interface DroppedFile {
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
        name,
        type,
        read: () => read(async () => new File([await readFile(path)], name, { type })),
      });
    }
  });
  return { pictures, skipped };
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
