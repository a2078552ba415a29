import '../window-controls/windowControls.css';
import { initRenderer } from '../renderer';
import { initWindowControls, windowControlsTemplate } from '../window-controls/windowControls';
import layoutTemplate from './app.html?raw';

const MAC_USER_AGENT = /Mac|iPhone|iPad|iPod/i;

function setOsClass(isMac: boolean): void {
  document.body.classList.toggle('os-mac', isMac);
  document.body.classList.toggle('os-win', !isMac);
}

/** Marks the body with the OS class: `os-mac` on macOS, `os-win` everywhere else. */
export async function applyOsClass(): Promise<void> {
  let isMac: boolean;
  try {
    isMac = window.__shellOsInfo!.platform === 'macos';
  } catch (error) {
    console.error(error);
    isMac = MAC_USER_AGENT.test(navigator.userAgent);
  }
  setOsClass(isMac);
}

/** Brings the page up: OS class, layout, window controls, then the main layout's behaviour. */
export async function startApp(): Promise<void> {
  await applyOsClass();
  document.body.innerHTML = layoutTemplate;
  const slot = document.getElementById('window-controls-slot');
  if (slot) {
    slot.innerHTML = windowControlsTemplate;
    initWindowControls(slot);
  }
  initRenderer();
}
