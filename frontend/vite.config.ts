/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The marker word is a setting of the C++ build (VELLOMAR_RUNTIME_MARKER). The C++ build passes its
// value in the environment; a plain `npm run build` reads the cache default from the top-level
// CMakeLists.txt, so the word has exactly one home.
function runtimeMarker(): string {
  const fromEnv = process.env.VELLOMAR_RUNTIME_MARKER;
  if (fromEnv) return fromEnv;
  const cmake = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
  const found = /set\(\s*VELLOMAR_RUNTIME_MARKER\s+"([^"]+)"\s+CACHE/.exec(cmake);
  if (!found) throw new Error('VELLOMAR_RUNTIME_MARKER not found in ../CMakeLists.txt');
  return found[1];
}

export default defineConfig({
  // Relative asset paths: the program serves the page under its own scheme.
  base: './',
  define: {
    __RUNTIME_MARKER__: JSON.stringify(runtimeMarker()),
  },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    // WebKitGTK 2.4x and any current Chromium run this.
    target: ['es2022', 'safari16'],
    // Font files under 4 KiB (three small Geist Mono subsets) go inline into the style sheet as
    // data: URLs, which the page's content security policy allows for fonts; every other font
    // stays a file of its own. Nothing else the page ships is an asset.
    assetsInlineLimit: 4096,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
  },
  preview: { host: '127.0.0.1', strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
  },
});
