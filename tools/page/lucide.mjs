// Builds SVG markup from the icon nodes that the lucide-static package ships, so that no path data
// is ever copied into our sources by hand.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

/** @typedef {[string, Record<string, string>]} IconNode */

/** @type {Record<string, IconNode[]>} */
const iconNodes = require('lucide-static/icon-nodes.json');

/** Attributes every icon carries, in the order they are written. */
const BASE_ATTRIBUTES = /** @type {const} */ ([
  ['xmlns', 'http://www.w3.org/2000/svg'],
  ['width', '24'],
  ['height', '24'],
  ['viewBox', '0 0 24 24'],
  ['fill', 'none'],
  ['stroke', 'currentColor'],
  ['stroke-width', '2'],
  ['stroke-linecap', 'round'],
  ['stroke-linejoin', 'round'],
]);

/** @param {string} value */
function escapeAttribute(value) {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

/** @param {Iterable<readonly [string, string]>} attributes */
function renderAttributes(attributes) {
  let out = '';
  for (const [name, value] of attributes) out += ` ${name}="${escapeAttribute(value)}"`;
  return out;
}

/**
 * The child nodes of one icon of the set; fails when the set has no icon of that name.
 * @param {string} name
 * @returns {IconNode[]}
 */
export function iconChildren(name) {
  const nodes = iconNodes[name];
  if (!Array.isArray(nodes) || nodes.length === 0) {
    throw new Error(`lucide-static has no icon named "${name}"`);
  }
  return nodes;
}

/**
 * The markup of one icon: the shared attributes, then the three classes
 * "lucide lucide-<name>-icon lucide-<name>".
 * @param {string} name the icon's name in the set
 * @param {{ fillCircles?: boolean }} [options] fillCircles: fill every circle with currentColor
 */
export function iconSvg(name, options = {}) {
  const children = iconChildren(name)
    .map(([tag, attrs]) => {
      const attributes = { ...attrs };
      if (options.fillCircles && tag === 'circle') attributes.fill = 'currentColor';
      return `<${tag}${renderAttributes(Object.entries(attributes))}/>`;
    })
    .join('');
  const classes = `lucide lucide-${name}-icon lucide-${name}`;
  return `<svg${renderAttributes([...BASE_ATTRIBUTES, ['class', classes]])}>${children}</svg>`;
}

/**
 * The icon as a percent-encoded SVG data URL, for use as a mask image in a style sheet.
 * @param {string} name
 */
export function iconDataUrl(name) {
  return `data:image/svg+xml,${encodeURIComponent(iconSvg(name))}`;
}
