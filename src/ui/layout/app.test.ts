import { beforeEach, describe, expect, it, vi } from 'vitest';

const initRenderer = vi.fn();
vi.mock('../renderer', () => ({ initRenderer: () => initRenderer() }));

const metadata = { currentWindow: { label: 'main' }, currentWebview: { windowLabel: 'main', label: 'main' } };

async function load() {
  vi.resetModules();
  return import('./app');
}

beforeEach(() => {
  initRenderer.mockReset();
  document.body.className = '';
  document.body.innerHTML = '<div id="app"></div>';
  vi.stubGlobal('__shellMetadata', metadata);
  vi.stubGlobal('__shellIpc', { invoke: vi.fn().mockResolvedValue(null) });
});

const bodyClasses = () => [...document.body.classList];

describe('applyOsClass', () => {
  it.each([
    ['linux', ['os-win']],
    ['windows', ['os-win']],
    ['macos', ['os-mac']],
    ['ios', ['os-win']],
  ])('platform %s gives %j', async (platform, classes) => {
    vi.stubGlobal('__shellOsInfo', { platform });
    const { applyOsClass } = await load();
    await applyOsClass();
    expect(bodyClasses()).toEqual(classes);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', ['os-mac']],
    ['Mozilla/5.0 (iphone; CPU OS 17_0 like Mac OS X)', ['os-mac']],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', ['os-win']],
  ])('without the OS global, logs the error and tests the user agent %j', async (agent, classes) => {
    vi.stubGlobal('__shellOsInfo', undefined);
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { applyOsClass } = await load();
    await expect(applyOsClass()).resolves.toBeUndefined();
    expect(bodyClasses()).toEqual(classes);
    expect(logged).toHaveBeenCalledTimes(1);
    expect(logged.mock.calls[0][0]).toBeInstanceOf(TypeError);
  });
});

describe('startApp', () => {
  beforeEach(() => vi.stubGlobal('__shellOsInfo', { platform: 'linux' }));

  it('puts the layout in place of the body, keeping the OS class, then starts the renderer', async () => {
    initRenderer.mockImplementation(() => {
      // The layout and the window controls are there when the renderer starts.
      expect(document.getElementById('win-close')).not.toBeNull();
      expect(document.getElementById('gallery')).not.toBeNull();
    });
    const { startApp } = await load();
    await startApp();
    expect(initRenderer).toHaveBeenCalledTimes(1);
    expect(document.getElementById('app')).toBeNull();
    expect(bodyClasses()).toEqual(['os-win']);
    const top = [...document.body.children].map((el) => el.id || el.className);
    expect(top).toEqual(['window-controls-slot', 'shell', 'export-settings-modal', 'loading-overlay', 'custom-color-picker']);
  });

  it('marks exactly three drag regions and seven opt-outs', async () => {
    const { startApp } = await load();
    await startApp();
    const regions = [...document.querySelectorAll('[data-drag-region=""]')].map((el) => el.id || el.className);
    expect(regions).toEqual(['window-controls-slot', 'window-controls', 'topbar']);
    const optOuts = [...document.querySelectorAll('[data-drag-region="false"]')].map((el) => el.id);
    expect(optOuts.sort()).toEqual(
      ['menuBtn', 'selectAllBtn', 'clearBtn', 'batchBtn', 'exportSettingsBtn', 'win-minimize', 'win-close'].sort(),
    );
    expect(document.querySelectorAll('[data-drag-region]')).toHaveLength(10);
  });

  it('fills the window-controls slot with working controls', async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    vi.stubGlobal('__shellIpc', { invoke });
    const { startApp } = await load();
    await startApp();
    const slot = document.getElementById('window-controls-slot')!;
    expect(slot.querySelectorAll('.win-btn svg')).toHaveLength(2);
    (slot.querySelector('#win-minimize') as HTMLElement).click();
    expect(invoke).toHaveBeenCalledWith('plugin:window|minimize', { label: 'main' }, undefined);
  });

  it('shows the template texts and states before any change', async () => {
    const { startApp } = await load();
    await startApp();
    const text = (id: string) => document.getElementById(id)!.textContent;
    expect(['selectionCount', 'selectAllBtn', 'clearBtn', 'batchBtn'].map(text)).toEqual([
      '0 images selected',
      'Select All',
      'Clear',
      'Export',
    ]);
    expect(document.querySelector('#dropzone strong')!.textContent).toBe('Drop images here\u00a0');
    expect(document.querySelector('#dropzone .muted')!.textContent).toBe('or click to browse');
    expect(document.getElementById('gallery')!.getAttribute('style')).toBe('display: none;');
    const input = document.getElementById('fileInput') as HTMLInputElement;
    expect([input.type, input.accept, input.multiple, input.hidden]).toEqual(['file', 'image/*', true, true]);
    for (const id of ['settings-menu', 'export-settings-modal', 'loading-overlay', 'custom-color-picker']) {
      expect(document.getElementById(id)!.hidden).toBe(true);
    }
    expect(text('loading-text')).toBe('Processing...');
    expect(document.getElementById('menuBtn')!.getAttribute('aria-label')).toBe('Settings');
  });

  it('lays out the export settings rows', async () => {
    const { startApp } = await load();
    await startApp();
    const rows = [...document.querySelectorAll('.export-group')].map((row) => ({
      icon: row.querySelector('.export-label .icon-slot')!.id,
      label: row.querySelector('.export-label span')!.textContent,
      block: row.children[1].className,
      inputs: [...row.children[1].querySelectorAll('input')].map((i) => `${i.type}#${i.id}=${i.value}`),
    }));
    expect(rows).toEqual([
      { icon: 'icon-vertical', label: 'Vertical Ratio', block: 'ratio-split', inputs: ['number#input-vertical-w=4', 'number#input-vertical-h=5'] },
      { icon: 'icon-horizontal', label: 'Horizontal Ratio', block: 'ratio-split', inputs: ['number#input-horizontal-w=5', 'number#input-horizontal-h=4'] },
      { icon: 'icon-palette', label: 'Frame Color', block: 'color-picker-wrapper', inputs: ['text#frame-color-hex=#000000'] },
      { icon: 'icon-pipette', label: 'Select Main Color', block: 'ratio-split', inputs: ['checkbox#check-master=on'] },
      { icon: 'icon-droplet', label: 'Use blurred image', block: 'ratio-split', inputs: ['checkbox#check-blur=on'] },
    ]);
    expect(document.getElementById('frame-color-hex')!.getAttribute('maxlength')).toBe('9');
    expect(document.getElementById('closeExportSettingsBtn')!.textContent).toBe('Save & Close');
  });

  it('rejects with the first error of start-up', async () => {
    initRenderer.mockImplementation(() => {
      throw new Error('Component element not found: #check-blur');
    });
    const { startApp } = await load();
    await expect(startApp()).rejects.toThrow('Component element not found: #check-blur');
  });
});
