import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();

// The module takes its window handle while it loads, so the shell's globals come first.
async function load() {
  vi.resetModules();
  return import('./windowControls');
}

describe('window controls', () => {
  beforeEach(() => {
    invoke.mockReset().mockResolvedValue(null);
    vi.stubGlobal('__shellIpc', { invoke });
    vi.stubGlobal('__shellMetadata', {
      currentWindow: { label: 'main' },
      currentWebview: { windowLabel: 'main', label: 'main' },
    });
  });

  async function mount() {
    const { initWindowControls, windowControlsTemplate } = await load();
    const slot = document.createElement('div');
    slot.innerHTML = windowControlsTemplate;
    document.body.replaceChildren(slot);
    initWindowControls(slot);
    return slot;
  }

  it('has the two buttons as drag-region opt-outs inside a drag region', async () => {
    const slot = await mount();
    const block = slot.firstElementChild as HTMLElement;
    expect(block.className).toBe('window-controls');
    expect(block.getAttribute('data-drag-region')).toBe('');
    const buttons = [...block.querySelectorAll('button')];
    expect(buttons.map((b) => [b.id, b.className, b.getAttribute('data-drag-region')])).toEqual([
      ['win-minimize', 'win-btn win-min', 'false'],
      ['win-close', 'win-btn win-close', 'false'],
    ]);
  });

  it('replaces the glyphs by the minus and x icons', async () => {
    const slot = await mount();
    const icon = (id: string) => slot.querySelector(`#${id} svg`)!.getAttribute('class');
    expect(icon('win-minimize')).toBe('lucide lucide-minus-icon lucide-minus');
    expect(icon('win-close')).toBe('lucide lucide-x-icon lucide-x');
    expect(slot.textContent).not.toMatch(/[—✕]/);
  });

  it.each([
    ['win-minimize', 'plugin:window|minimize'],
    ['win-close', 'plugin:window|close'],
  ])('a click on %s sends %s for the window "main" without waiting', async (id, command) => {
    invoke.mockReturnValue(new Promise(() => {})); // never answered
    const slot = await mount();
    (slot.querySelector(`#${id}`) as HTMLElement).click();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith(command, { label: 'main' }, undefined);
  });

  it('uses the body when no root is given and skips buttons that are missing', async () => {
    const { initWindowControls } = await load();
    document.body.innerHTML = '<button id="win-close">✕</button>';
    initWindowControls();
    document.getElementById('win-close')!.click();
    expect(invoke).toHaveBeenCalledWith('plugin:window|close', { label: 'main' }, undefined);
  });

  it('fails while loading when the page metadata global is missing', async () => {
    vi.stubGlobal('__shellMetadata', undefined);
    await expect(load()).rejects.toThrow(/metadata/);
  });
});
