import { getCurrentWindow } from '@platform/api/window';
import closeIcon from '../../assets/icons/close.svg?raw';
import minusIcon from '../../assets/icons/minus.svg?raw';
import template from './windowControls.html?raw';

/** The minimise and close buttons, put into the window-controls slot at start-up. */
export const windowControlsTemplate: string = template;

// The page's own window, taken once while the script loads.
const appWindow = getCurrentWindow();

/** Puts the icons into the two window buttons inside `root` and binds their clicks. */
export function initWindowControls(root: ParentNode = document.body): void {
  const closeBtn = root.querySelector<HTMLElement>('#win-close');
  const minimizeBtn = root.querySelector<HTMLElement>('#win-minimize');
  if (closeBtn) {
    closeBtn.innerHTML = closeIcon;
    // Not awaited: a refused command only shows in the console.
    closeBtn.addEventListener('click', () => void appWindow.close());
  }
  if (minimizeBtn) {
    minimizeBtn.innerHTML = minusIcon;
    minimizeBtn.addEventListener('click', () => void appWindow.minimize());
  }
}
