// Every text key the product code names is in both tables: a key passed to t() or tRecord() as written,
// the fixed part of a key built in a template (`chat.toolLabels.${name}` needs the group
// chat.toolLabels), and any other quoted key whose first part is a namespace of the tables (keys held
// in lists and records, handed to t() later). A key missing from a table would show as the key itself.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import * as assembled from './tables';
import type { TextTree } from './texts';

const SRC = join(__dirname, '..');

function productFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : productFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.(test|d)\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// What a key names in a table: a text, a group of texts, or nothing.
function lookup(tree: TextTree, key: string): 'text' | 'group' | undefined {
  let node: TextTree | string | undefined = tree;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined;
    node = node[part];
  }
  if (node === undefined) return undefined;
  return typeof node === 'string' ? 'text' : 'group';
}

interface KeyUse {
  file: string;
  key: string;
  // t() reads a text, tRecord() and a built key a group; another quoted key either.
  wants: 'text' | 'group' | 'either';
}

const KEY = String.raw`[a-zA-Z][A-Za-z0-9_]*(?:\.[A-Za-z0-9_]+)+`;
const CALLS: readonly { pattern: RegExp; wants: KeyUse['wants'] }[] = [
  { pattern: new RegExp(String.raw`\bt\(\s*['"](${KEY})['"]`, 'g'), wants: 'text' },
  { pattern: new RegExp(String.raw`\btRecord\(\s*['"](${KEY})['"]`, 'g'), wants: 'group' },
  { pattern: new RegExp(String.raw`\bt\(\s*\`(${KEY})\.\$\{`, 'g'), wants: 'group' },
];
const QUOTED = new RegExp(String.raw`['"](${KEY})['"]`, 'g');
// A file's own key helper, `const label = (key: string) => t(\`notes.toolbar.${key}\`)`: its calls
// with a quoted name read a text of that group.
const HELPER = new RegExp(String.raw`const (\w+) = \((\w+): string\)(?:: string)? => t\(\s*\`(${KEY})\.\$\{\2\}\``, 'g');
// Quoted names that look like keys of a namespace but name something else: the form-import action's id.
const NOT_KEYS = new Set(['vireon.import_forms']);

function keyUses(): KeyUse[] {
  const namespaces = new Set(Object.keys(assembled.en));
  const uses: KeyUse[] = [];
  for (const path of productFiles(SRC)) {
    const file = relative(SRC, path);
    const text = readFileSync(path, 'utf8');
    const called = new Set<string>();
    for (const { pattern, wants } of CALLS) {
      for (const match of text.matchAll(pattern)) {
        uses.push({ file, key: match[1], wants });
        called.add(match[1]);
      }
    }
    for (const [, helper, , group] of text.matchAll(HELPER)) {
      for (const match of text.matchAll(new RegExp(String.raw`\b${helper}\(\s*['"]([A-Za-z0-9_.]+)['"]`, 'g'))) {
        uses.push({ file, key: `${group}.${match[1]}`, wants: 'text' });
        called.add(match[1]);
      }
    }
    for (const match of text.matchAll(QUOTED)) {
      const key = match[1];
      if (!called.has(key) && !NOT_KEYS.has(key) && namespaces.has(key.split('.')[0])) uses.push({ file, key, wants: 'either' });
    }
  }
  return uses;
}

describe('the text keys the code uses', () => {
  const uses = keyUses();

  it('are found in the product code', () => {
    expect(uses.filter((use) => use.wants === 'text').length).toBeGreaterThan(500);
    expect(uses.some((use) => use.wants === 'group')).toBe(true);
  });

  it.each([
    ['English', assembled.en],
    ['German', assembled.de],
  ])('are all in the %s table', (_language, table) => {
    const missing = uses.filter((use) => {
      const found = lookup(table, use.key);
      return use.wants === 'either' ? found === undefined : found !== use.wants;
    });
    expect(missing.map((use) => `${use.file}: ${use.key}`)).toEqual([]);
  });
});
