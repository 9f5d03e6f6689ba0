// The front end's folders are layers. Their allowed dependencies are written down once, in the
// README's table "The front end's layers"; this reads that table, so the rules and the table cannot
// differ, and turns it into the dependency check's rules: no import that runs back up, no circle
// between files, and no product file that imports a test double.
const fs = require('node:fs');
const path = require('node:path');

const README = path.join(__dirname, '..', 'README.md');
const HEADING = "### The front end's layers";

// The table's rows as folder -> the folders it may use directly.
function readLayers() {
  const text = fs.readFileSync(README, 'utf8');
  const start = text.indexOf(HEADING);
  if (start < 0) throw new Error(`${README} has no section "${HEADING}"`);
  const section = text.slice(start + HEADING.length).split(/\n#{2,3} /)[0];
  const layers = new Map();
  for (const line of section.split('\n')) {
    const row = line.match(/^\| `([a-z0-9]+)\/` \|[^|]*\| ([^|]+) \|$/);
    if (!row) continue;
    const uses = row[2].trim() === '(none)' ? [] : row[2].split(',').map((s) => s.trim());
    layers.set(row[1], uses);
  }
  if (layers.size === 0) throw new Error(`the section "${HEADING}" of ${README} has no table rows`);
  for (const [folder, uses] of layers) {
    for (const used of uses) if (!layers.has(used)) throw new Error(`"${folder}" may use "${used}", which the table does not list`);
  }
  return layers;
}

// Every folder a folder reaches through the ones it may use.
function reachable(layers, folder, seen = new Set()) {
  for (const used of layers.get(folder)) {
    if (seen.has(used)) continue;
    seen.add(used);
    reachable(layers, used, seen);
  }
  return seen;
}

const layers = readLayers();
const TESTS = '\\.test\\.tsx?$';
const folders = [...layers.keys()];

const layerRules = folders.map((folder) => {
  const allowed = [folder, ...reachable(layers, folder), 'testing'];
  return {
    name: `layer-${folder}`,
    comment: `src/${folder}/ may use only ${[...reachable(layers, folder)].join(', ') || 'itself'} (README, "The front end's layers")`,
    severity: 'error',
    from: { path: folder === 'root' ? '^src/(root/|[^/]+$)' : `^src/${folder}/` },
    to: { path: '^src/[^/]+/', pathNot: `^src/(${allowed.join('|')})/` },
  };
});

module.exports = {
  forbidden: [
    ...layerRules,
    {
      name: 'folder-in-table',
      comment: 'every folder of src/ is a layer of the README table (or the test doubles of src/testing/)',
      severity: 'error',
      from: { path: '^src/' },
      to: { path: '^src/[^/]+/', pathNot: `^src/(${[...folders, 'testing'].join('|')})/` },
    },
    {
      name: 'no-test-doubles-in-product',
      comment: 'only tests and other test doubles import src/testing/',
      severity: 'error',
      from: { path: '^src/', pathNot: [`${TESTS}`, '^src/testing/'] },
      to: { path: '^src/testing/' },
    },
    {
      name: 'no-circular',
      comment: 'no circle between files, type-only imports included',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { exportsFields: ['exports'], conditionNames: ['import', 'require', 'node', 'default'] },
  },
};
