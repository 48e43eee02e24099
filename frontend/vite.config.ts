/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The marker word (VELLOMAR_RUNTIME_MARKER), the start route (VELLOMAR_START_ROUTE, written there
// once for the program and the page) and the program's version (the project's VERSION) are settings
// of the C++ build. The C++ build passes their values in the environment; a plain `npm run build`
// reads them from the top-level CMakeLists.txt, so each has exactly one home.
function cmakeSetting(variable: string, pattern: RegExp): string {
  const fromEnv = process.env[variable];
  if (fromEnv) return fromEnv;
  const cmake = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
  const found = pattern.exec(cmake);
  if (!found) throw new Error(`${variable} not found in ../CMakeLists.txt`);
  return found[1];
}

// A `set(NAME "value" …)` of the top-level CMakeLists.txt.
function fromCMake(name: string): string {
  return cmakeSetting(name, new RegExp(`set\\(\\s*${name}\\s+"([^"]+)"`));
}

export default defineConfig({
  // Relative asset paths: the program serves the page under its own scheme.
  base: './',
  define: {
    __RUNTIME_MARKER__: JSON.stringify(fromCMake('VELLOMAR_RUNTIME_MARKER')),
    __START_ROUTE__: JSON.stringify(fromCMake('VELLOMAR_START_ROUTE')),
    __APP_VERSION__: JSON.stringify(cmakeSetting('VELLOMAR_VERSION', /project\(\s*vellomar_pro\s+VERSION\s+([0-9.]+)/)),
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
    // A case waits for what it checks, each step up to tests/fake-shell.ts's PATIENCE_MS; on a busy
    // machine a few such steps can take more than the default 5 s of a whole case.
    testTimeout: 30000,
  },
});
