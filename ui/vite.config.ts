import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { textTables } from './plugins/textTables';

// Three pages, one build: the main window's page, the About page and the dictation indicator. The
// desktop program embeds everything under dist/ (see tools/asset_table), so nothing here may rely on a
// server at run time.
export default defineConfig({
  plugins: [react(), tailwindcss(), textTables(resolve(__dirname, 'src/i18n/tables.ts'))],
  server: { port: 5173, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The table is served from memory; source maps would only bloat the executable.
    sourcemap: false,
    // Module preload polyfill injects an inline script, which the page's policy would have to list.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(__dirname, 'index.html'),
        about: resolve(__dirname, 'about.html'),
        indicator: resolve(__dirname, 'indicator.html'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setupTexts.ts'],
    // The suite runs beside the native tests' own parallel jobs: a fresh import of the modules in a
    // hook can take seconds on a busy machine, and beside a build a worker starved of memory has held
    // a test of a few milliseconds for over 30 s. A test that hangs still ends, later.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
