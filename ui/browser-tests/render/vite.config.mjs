// Builds the browser suite's fixture page into the folder the suite names (never into dist/).
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { textTables } from '../../plugins/textTables.ts';

export default {
  root: import.meta.dirname,
  base: '/__render/',
  plugins: [react(), tailwindcss(), textTables(resolve(import.meta.dirname, '../../src/i18n/tables.ts'))],
  logLevel: 'warn',
  build: { emptyOutDir: true, sourcemap: false, modulePreload: { polyfill: false }, rollupOptions: { input: resolve(import.meta.dirname, 'index.html') } },
};
