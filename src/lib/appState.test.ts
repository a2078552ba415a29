import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProcessedFile } from './appState';

type Store = typeof import('./appState');
let store: Store;

// Each test gets the store as a fresh page load has it.
beforeEach(async () => {
  vi.resetModules();
  store = await import('./appState');
});

function pictures(count: number, from = 0): ProcessedFile[] {
  return Array.from({ length: count }, (_, i) => ({
    file: new File([''], `p${from + i}.jpg`, { type: 'image/jpeg' }),
    thumbnail: `data:image/jpeg;base64,${from + i}`,
  }));
}

const selection = () => [...store.getAppState().selectedIndices];

describe('state store', () => {
  it('starts empty with the default options', () => {
    expect(store.getAppState()).toEqual({
      files: [],
      selectedIndices: new Set(),
      processingOptions: {
        verticalRatio: 0.8,
        horizontalRatio: 1.25,
        frameColor: '#000000',
        useBlurredBackground: false,
        useMasterColor: false,
      },
    });
  });

  // Each row: operations run in order on a fresh store, then the selection and picture count.
  const cases: Array<{ name: string; run: (s: Store) => void; selected: number[]; files: number }> = [
    { name: 'a first batch selects only index 0', run: (s) => s.addFiles(pictures(3)), selected: [0], files: 3 },
    {
      name: 'a later batch leaves the selection alone',
      run: (s) => {
        s.addFiles(pictures(3));
        s.addFiles(pictures(2, 3));
      },
      selected: [0],
      files: 5,
    },
    {
      name: 'the first batch after a clear selects index 0 again',
      run: (s) => {
        s.addFiles(pictures(2));
        s.toggleIndexSelection(1);
        s.clearAppState();
        s.addFiles(pictures(2));
      },
      selected: [0],
      files: 2,
    },
    { name: 'an empty first batch selects nothing', run: (s) => s.addFiles([]), selected: [], files: 0 },
    {
      name: 'a first batch after an empty one still selects index 0',
      run: (s) => {
        s.addFiles([]);
        s.addFiles(pictures(1));
      },
      selected: [0],
      files: 1,
    },
    {
      name: 'select all from a partial selection gives ascending order',
      run: (s) => {
        s.addFiles(pictures(3));
        s.toggleIndexSelection(0);
        s.toggleIndexSelection(2);
        s.selectAllIndices();
      },
      selected: [0, 1, 2],
      files: 3,
    },
    {
      name: 'select all when all are selected empties the selection',
      run: (s) => {
        s.addFiles(pictures(3));
        s.selectAllIndices();
        s.selectAllIndices();
      },
      selected: [],
      files: 3,
    },
    { name: 'select all on an empty store selects nothing', run: (s) => s.selectAllIndices(), selected: [], files: 0 },
    {
      name: 'toggling keeps the order of selection',
      run: (s) => {
        s.addFiles(pictures(3));
        s.toggleIndexSelection(0);
        s.toggleIndexSelection(2);
        s.toggleIndexSelection(0);
        s.toggleIndexSelection(1);
      },
      selected: [2, 0, 1],
      files: 3,
    },
    {
      name: 'toggling one off and on again moves it to the end',
      run: (s) => {
        s.addFiles(pictures(3));
        s.toggleIndexSelection(0);
        [2, 0, 1, 0, 0].forEach((i) => s.toggleIndexSelection(i));
      },
      selected: [2, 1, 0],
      files: 3,
    },
    {
      name: 'toggle does not check the index against the pictures',
      run: (s) => s.toggleIndexSelection(7),
      selected: [7],
      files: 0,
    },
  ];

  it.each(cases)('$name', ({ run, selected, files }) => {
    run(store);
    expect(selection()).toEqual(selected);
    expect(store.getAppState().files).toHaveLength(files);
  });

  it('keeps pictures in the order they were added', () => {
    const first = pictures(2);
    const second = pictures(2, 2);
    store.addFiles(first);
    store.addFiles(second);
    expect(store.getAppState().files).toEqual([...first, ...second]);
  });

  it('notifies every listener once per operation, in subscription order, with the live record', () => {
    const calls: string[] = [];
    const seen = new Set<unknown>();
    store.subscribeState((s) => {
      calls.push('a');
      seen.add(s);
    });
    store.subscribeState((s) => {
      calls.push('b');
      seen.add(s);
    });
    expect(calls).toEqual([]); // subscribing does not call
    store.addFiles([]); // nothing changes, still one notification
    store.selectAllIndices(); // on an empty store
    store.toggleIndexSelection(0);
    store.clearAppState();
    store.updateProcessingOptions({});
    expect(calls).toEqual(['a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b']);
    expect([...seen]).toEqual([store.getAppState()]);
  });

  it('unsubscribes the first occurrence only, and does nothing once the listener is gone', () => {
    const twice = vi.fn();
    const other = vi.fn();
    const off = store.subscribeState(twice);
    store.subscribeState(twice);
    const offOther = store.subscribeState(other);
    off();
    store.clearAppState();
    expect(twice).toHaveBeenCalledTimes(1);
    offOther();
    offOther();
    store.clearAppState();
    expect(other).toHaveBeenCalledTimes(1);
    expect(twice).toHaveBeenCalledTimes(2);
  });

  it('lets a listener exception reach the caller, after the change, skipping later listeners', () => {
    const later = vi.fn();
    store.subscribeState(() => {
      throw new Error('listener broke');
    });
    store.subscribeState(later);
    expect(() => store.addFiles(pictures(1))).toThrow('listener broke');
    expect(store.getAppState().files).toHaveLength(1);
    expect(later).not.toHaveBeenCalled();
  });

  it('replaces or changes in place exactly as documented', () => {
    const state = store.getAppState();
    const files0 = state.files;
    const selection0 = state.selectedIndices;
    const options0 = state.processingOptions;

    store.addFiles(pictures(3));
    expect(state.files).not.toBe(files0); // replaced
    expect(files0).toEqual([]); // an old list is a snapshot
    expect(state.selectedIndices).toBe(selection0); // index 0 inserted in place

    store.toggleIndexSelection(1);
    expect(state.selectedIndices).toBe(selection0);

    store.selectAllIndices(); // not all selected: a new set
    const selection1 = state.selectedIndices;
    expect(selection1).not.toBe(selection0);
    store.selectAllIndices(); // all selected: emptied in place
    expect(state.selectedIndices).toBe(selection1);
    expect(selection1.size).toBe(0);

    const files1 = state.files;
    store.toggleIndexSelection(0);
    store.clearAppState(); // new empty list, selection emptied in place
    expect(state.files).not.toBe(files1);
    expect(files1).toHaveLength(3);
    expect(state.selectedIndices).toBe(selection1);
    expect(state.selectedIndices.size).toBe(0);

    expect(state.processingOptions).toBe(options0); // untouched by all of the above
    expect(store.getAppState()).toBe(state); // the record itself is never replaced
  });

  it('updates only the given options into a new record; clearing keeps them', () => {
    const before = store.getAppState().processingOptions;
    store.updateProcessingOptions({ frameColor: '#ff000080' });
    const after = store.getAppState().processingOptions;
    expect(after).not.toBe(before);
    expect(before.frameColor).toBe('#000000');
    expect(after).toEqual({ ...before, frameColor: '#ff000080' });

    store.updateProcessingOptions({ verticalRatio: 2 / 3, horizontalRatio: 1.5 });
    store.addFiles(pictures(1));
    store.clearAppState();
    expect(store.getAppState().processingOptions).toEqual({
      ...before,
      frameColor: '#ff000080',
      verticalRatio: 2 / 3,
      horizontalRatio: 1.5,
    });
  });
});
