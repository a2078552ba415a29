import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { lucideDataUrls } from './tools/page/vite-plugins.mjs';

const platformApi = fileURLToPath(new URL('./platform/api', import.meta.url));
// WebAssembly modules that the build compiles from C (wasm/*/build.sh).
const wasmBuild = fileURLToPath(new URL('./build/wasm', import.meta.url));

export default defineConfig({
  root: '.',
  // Page files are served by the shell from the root of its own origin.
  base: '/',
  publicDir: false,
  plugins: [lucideDataUrls()],
  resolve: {
    alias: { '@platform/api': platformApi, '@wasm': wasmBuild },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    // One script with its map and one style sheet, without the module-preload helper.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'platform/api/**/*.test.ts'],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
