// The front end's folders are layers, grouped in tiers. Their tiers and allowed dependencies are
// written down once, in the README's table "The front end's layers"; this reads that table, so the
// rules and the table cannot differ, and turns it into the dependency check's rules: no import that
// runs back up (to a folder the row does not reach, or to a higher tier), no import that enters another
// folder past its index, no circle between files, and no product file that imports a test double.
const fs = require('node:fs');
const path = require('node:path');

const README = path.join(__dirname, '..', 'README.md');
const HEADING = "### The front end's layers";
const SRC = path.join(__dirname, 'src');

// The table's rows as folder -> { tier, uses: the folders it may use directly }, bottom up; the tiers
// in the order their first row names them.
function readLayers() {
  const text = fs.readFileSync(README, 'utf8');
  const start = text.indexOf(HEADING);
  if (start < 0) throw new Error(`${README} has no section "${HEADING}"`);
  const section = text.slice(start + HEADING.length).split(/\n#{2,3} /)[0];
  const layers = new Map();
  const tiers = [];
  for (const line of section.split('\n')) {
    const row = line.match(/^\| `([a-zA-Z0-9]+)\/` \| ([^|]+) \|[^|]*\| ([^|]+) \|$/);
    if (!row) continue;
    const tier = row[2].trim();
    if (!tiers.includes(tier)) tiers.push(tier);
    else if (tiers[tiers.length - 1] !== tier) throw new Error(`"${row[1]}" of tier "${tier}" is not with its tier's rows`);
    const uses = row[3].trim() === '(none)' ? [] : row[3].split(',').map((s) => s.trim());
    layers.set(row[1], { tier, uses });
  }
  if (layers.size === 0) throw new Error(`the section "${HEADING}" of ${README} has no table rows`);
  for (const [folder, { tier, uses }] of layers) {
    for (const used of uses) {
      if (!layers.has(used)) throw new Error(`"${folder}" may use "${used}", which the table does not list`);
      if (tiers.indexOf(layers.get(used).tier) > tiers.indexOf(tier)) throw new Error(`"${folder}" (${tier}) may not use "${used}" of a higher tier`);
    }
  }
  return { layers, tiers };
}

// Every folder a folder reaches through the ones it may use.
function reachable(layers, folder, seen = new Set()) {
  for (const used of layers.get(folder).uses) {
    if (seen.has(used)) continue;
    seen.add(used);
    reachable(layers, used, seen);
  }
  return seen;
}

const { layers, tiers } = readLayers();
const TESTS = '\\.test\\.tsx?$';
const folders = [...layers.keys()];
const fromFolder = (folder) => (folder === 'root' ? '^src/(root/|[^/]+$)' : `^src/${folder}/`);

const layerRules = folders.map((folder) => {
  const allowed = [folder, ...reachable(layers, folder), 'testing'];
  return {
    name: `layer-${folder}`,
    comment: `src/${folder}/ may use only ${[...reachable(layers, folder)].join(', ') || 'itself'} (README, "The front end's layers")`,
    severity: 'error',
    from: { path: fromFolder(folder) },
    to: { path: '^src/[^/]+/', pathNot: `^src/(${allowed.join('|')})/` },
  };
});

// A folder of a tier uses only folders of its own tier or a lower one.
const tierRules = tiers.slice(0, -1).map((tier, i) => {
  const lower = folders.filter((folder) => tiers.indexOf(layers.get(folder).tier) <= i);
  const higher = folders.filter((folder) => tiers.indexOf(layers.get(folder).tier) > i);
  return {
    name: `tier-${tier.replace(/\W+/g, '-')}`,
    comment: `the tier "${tier}" uses no folder of a higher tier (${tiers.slice(i + 1).join(', ')})`,
    severity: 'error',
    from: { path: `^src/(${lower.join('|')})/` },
    to: { path: `^src/(${higher.join('|')})/` },
  };
});

// Every folder of the table has an index, its public face, and is entered from outside only through
// it, an import() included. An index names its folder's light parts and wraps the views loaded on
// their first showing (lazyView, whose import() stays inside the folder); the "sideEffects" list of
// package.json lets the bundle take of an index only what the importer uses, so that the first load
// does not carry what an index names for later views.
const INDEXES = ['index.ts', 'index.tsx'];
for (const folder of folders) {
  if (!INDEXES.some((index) => fs.existsSync(path.join(SRC, folder, index)))) throw new Error(`src/${folder}/ has no index.ts (README, "${HEADING.slice(4)}")`);
}

const PAST_INDEX = `^src/(${folders.join('|')})/.`;
const INDEX = '^src/[^/]+/index\\.tsx?$';

module.exports = {
  forbidden: [
    ...layerRules,
    ...tierRules,
    {
      name: 'folder-in-table',
      comment: 'every folder of src/ is a layer of the README table (or the test doubles of src/testing/)',
      severity: 'error',
      from: { path: '^src/' },
      to: { path: '^src/[^/]+/', pathNot: `^src/(${[...folders, 'testing'].join('|')})/` },
    },
    {
      name: 'enter-through-index',
      comment: 'a product file enters another folder through its index (src/X or src/X/index), never its files, not even in an import()',
      severity: 'error',
      from: { path: '^src/([^/]+)/', pathNot: [TESTS, '^src/testing/'] },
      to: { path: PAST_INDEX, pathNot: ['^src/$1/', INDEX] },
    },
    {
      name: 'enter-through-index-main',
      comment: 'src/main.tsx enters a folder through its index',
      severity: 'error',
      from: { path: '^src/[^/]+$', pathNot: TESTS },
      to: { path: PAST_INDEX, pathNot: INDEX },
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
