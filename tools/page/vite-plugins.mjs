// Build-time plugins of the page.
import { iconDataUrl } from './lucide.mjs';

const MASK_PLACEHOLDER = /url\(\s*(["']?)lucide:([a-z0-9-]+)\1\s*\)/g;

/**
 * Style sheets name an icon of the set as `url("lucide:<name>")`; this plugin puts the icon in place
 * as a percent-encoded SVG data URL before the style sheet is processed, so the sheet can use icon
 * shapes (for example as masks) without copying their paths.
 * @returns {import('vite').Plugin}
 */
export function lucideDataUrls() {
  return {
    name: 'ostrel:lucide-data-urls',
    enforce: 'pre',
    transform(code, id) {
      if (!id.split('?', 1)[0].endsWith('.css') || !code.includes('lucide:')) return null;
      return {
        code: code.replace(MASK_PLACEHOLDER, (_match, _quote, name) => `url("${iconDataUrl(name)}")`),
        map: null,
      };
    },
  };
}
