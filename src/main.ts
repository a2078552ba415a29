import './styles/styles.css';
import './styles/styles.tokens.css';
import { startApp } from './ui/layout/app';

/** Replaces the whole page by the error's text, white on black. */
export function showStartupFailure(error: unknown): void {
  const pre = document.createElement('pre');
  pre.setAttribute('style', 'padding:16px;color:#fff;background:#000;');
  pre.textContent = String(error);
  document.body.replaceChildren(pre);
}

startApp().catch((error: unknown) => {
  console.error(error);
  showStartupFailure(error);
});
