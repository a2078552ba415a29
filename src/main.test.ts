import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Component } from './ui/base/Component';

const initRenderer = vi.fn();
vi.mock('./ui/renderer', () => ({ initRenderer: () => initRenderer() }));

// A component whose element is missing from the layout, as a broken template would have it.
class Broken extends Component {
  init(): void {
    this.$('#missing-element');
  }
}

async function runPage() {
  vi.resetModules();
  await import('./main');
  // Start-up settles within the same turn; let its promise callbacks run.
  await new Promise((resolve) => setTimeout(resolve, 0));
}

describe('page entry', () => {
  beforeEach(() => {
    initRenderer.mockReset();
    document.body.className = '';
    document.body.innerHTML = '<div id="app"></div>';
    vi.stubGlobal('__shellOsInfo', { platform: 'linux' });
    vi.stubGlobal('__shellMetadata', { currentWindow: { label: 'main' }, currentWebview: { windowLabel: 'main', label: 'main' } });
    vi.stubGlobal('__shellIpc', { invoke: vi.fn() });
  });

  it('starts the page', async () => {
    await runPage();
    expect(initRenderer).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.topbar')).not.toBeNull();
  });

  it('replaces the whole page by the error text when start-up fails', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    initRenderer.mockImplementation(() => new Broken(document.getElementById('gallery')!).init());
    await runPage();
    expect(document.body.children).toHaveLength(1);
    const pre = document.body.firstElementChild as HTMLElement;
    expect(pre.tagName).toBe('PRE');
    expect(pre.getAttribute('style')).toBe('padding:16px;color:#fff;background:#000;');
    expect(pre.textContent).toBe('Error: Component element not found: #missing-element');
    expect(document.body.textContent).toBe(pre.textContent);
    expect(logged).toHaveBeenCalledWith(new Error('Component element not found: #missing-element'));
  });
});
