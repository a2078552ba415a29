// Writes the page's icons into src/assets/icons/ from the lucide-static package.
// A file is rewritten only when its content changes, so a rebuild is not triggered by the icons alone.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iconSvg } from './lucide.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const outDir = join(root, 'src', 'assets', 'icons');

/** File name under src/assets/icons/ → icon name in the set, with how it is drawn. */
/** @type {Array<[string, string, { fillCircles?: boolean }?]>} */
export const PAGE_ICONS = [
  ['menu.svg', 'menu'],
  ['settings.svg', 'settings'],
  ['close.svg', 'x'],
  ['minus.svg', 'minus'],
  ['rectangle-vertical.svg', 'rectangle-vertical'],
  ['rectangle-horizontal.svg', 'rectangle-horizontal'],
  // The palette's four dots are solid.
  ['palette.svg', 'palette', { fillCircles: true }],
  ['pipette.svg', 'pipette'],
  ['droplet.svg', 'droplet'],
];

/**
 * @param {string} path
 * @param {string} content
 */
function writeIfChanged(path, content) {
  let current = null;
  try {
    current = readFileSync(path, 'utf8');
  } catch {
    // missing: written below
  }
  if (current === content) return false;
  writeFileSync(path, content);
  return true;
}

mkdirSync(outDir, { recursive: true });
let written = 0;
for (const [file, name, options] of PAGE_ICONS) {
  if (writeIfChanged(join(outDir, file), iconSvg(name, options))) written += 1;
}
if (written > 0) console.log(`icons: wrote ${written} of ${PAGE_ICONS.length} files in src/assets/icons/`);
