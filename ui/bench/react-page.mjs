// Writes a page of React alone (a paragraph and a button drawn by the production build of the same
// React as the front end's) to a new temporary folder and prints its address: the memory floor of a
// web view whose page is drawn by React at all, to set beside the bare web view and the program:
//   dbus-run-session -- xvfb-run -a build/bin/bench_shell_startup build/bin/corvella 3 build/bin/bench_bare_web_view \
//     "build/bin/bench_bare_web_view $(node ui/bench/react-page.mjs)"
// (the program against the blank view and the React page, in the same runs). Not run by the tests.
import { build } from 'esbuild';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const dir = mkdtempSync(join(tmpdir(), 'corvella-react-page-'));
await build({
  stdin: {
    contents: `import { createRoot } from 'react-dom/client';
      import { useState } from 'react';
      function Page() {
        const [count, setCount] = useState(0);
        return <div><p>Hallo</p><button onClick={() => setCount(count + 1)}>{count}</button></div>;
      }
      createRoot(document.getElementById('app')).render(<Page />);`,
    loader: 'jsx',
    resolveDir: import.meta.dirname,
  },
  bundle: true,
  minify: true,
  jsx: 'automatic',
  define: { 'process.env.NODE_ENV': '"production"' },
  outfile: join(dir, 'page.js'),
  logLevel: 'error',
});
writeFileSync(join(dir, 'index.html'), '<!doctype html><html><body><div id="app"></div><script src="page.js"></script></body></html>');
console.log(pathToFileURL(join(dir, 'index.html')).href);
