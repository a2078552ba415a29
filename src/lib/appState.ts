// The page's one state store. Every change goes through the operations below, and each operation
// ends by calling every listener once, synchronously, with the live state record.

/** One added picture: the file as the user gave it, and its thumbnail as a JPEG data URL. */
export interface ProcessedFile {
  file: File;
  thumbnail: string;
}

/** The export options. */
export interface ProcessingOptions {
  /** Canvas width ÷ height for portrait pictures. */
  verticalRatio: number;
  /** Canvas width ÷ height for landscape and square pictures. */
  horizontalRatio: number;
  /** "#rrggbb", or "#rrggbbaa" with an alpha part. */
  frameColor: string;
  useBlurredBackground: boolean;
  useMasterColor: boolean;
}

export interface AppState {
  /** The pictures in the order they were added; only grows at its end or is emptied whole. */
  files: ProcessedFile[];
  /** Selected indices into `files`, in the order they were selected. */
  selectedIndices: Set<number>;
  processingOptions: ProcessingOptions;
}

export type StateListener = (state: AppState) => void;

export const DEFAULT_PROCESSING_OPTIONS: Readonly<ProcessingOptions> = Object.freeze({
  verticalRatio: 4 / 5,
  horizontalRatio: 5 / 4,
  frameColor: '#000000',
  useBlurredBackground: false,
  useMasterColor: false,
});

// The record is never replaced; its fields are (see each operation).
const state: AppState = {
  files: [],
  selectedIndices: new Set(),
  processingOptions: { ...DEFAULT_PROCESSING_OPTIONS },
};

const listeners: StateListener[] = [];

// A throwing listener is not caught: the ones after it miss this change and the caller sees the error.
function notify(): void {
  for (const listener of [...listeners]) listener(state);
}

/** The live state record itself; read it, never write to it. */
export function getAppState(): AppState {
  return state;
}

/** Adds a listener (without calling it) and returns the operation that removes it again. */
export function subscribeState(listener: StateListener): () => void {
  listeners.push(listener);
  return () => {
    const at = listeners.indexOf(listener);
    if (at !== -1) listeners.splice(at, 1);
  };
}

/** Replaces the options record by a copy with the given fields written over it. */
export function updateProcessingOptions(partial: Partial<ProcessingOptions>): void {
  state.processingOptions = { ...state.processingOptions, ...partial };
  notify();
}

/** Appends pictures; the first picture of a batch that arrives while the gallery is empty is selected. */
export function addFiles(newFiles: ProcessedFile[]): void {
  const firstBatch = state.files.length === 0;
  state.files = [...state.files, ...newFiles];
  if (firstBatch && state.files.length > 0) state.selectedIndices.add(0);
  notify();
}

/** Drops every picture and the selection; the options stay. */
export function clearAppState(): void {
  state.files = [];
  state.selectedIndices.clear();
  notify();
}

/** Deselects `index` when it is selected, otherwise selects it (it then comes last in the order). */
export function toggleIndexSelection(index: number): void {
  if (!state.selectedIndices.delete(index)) state.selectedIndices.add(index);
  notify();
}

/** Selects nothing when everything is selected, otherwise every picture in ascending order. */
export function selectAllIndices(): void {
  const count = state.files.length;
  if (state.selectedIndices.size === count) {
    state.selectedIndices.clear();
  } else {
    state.selectedIndices = new Set(Array.from({ length: count }, (_, i) => i));
  }
  notify();
}
