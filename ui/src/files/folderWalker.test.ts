import { describe, expect, it } from 'vitest';
import { readDropEntries, walkFolder, type WalkEntry } from './folderWalker';
import { naturalCompare } from './naturalOrder';

// A folder tree in memory: a name ending in "/" is a folder (its children follow), "!" marks an
// unreadable one.
type Tree = { [name: string]: Tree | string };

function entry(name: string, node: Tree | string): WalkEntry {
  if (typeof node === 'string') {
    return { name, isFile: true, isDirectory: false, file: async () => new File([node], name, { type: 'application/pdf' }) };
  }
  const unreadable = name.endsWith('!');
  const clean = unreadable ? name.slice(0, -1) : name;
  return {
    name: clean,
    isFile: false,
    isDirectory: true,
    readEntries: async () => {
      if (unreadable) throw new Error('denied');
      return Object.entries(node).map(([n, child]) => entry(n, child));
    },
  };
}

function flat(count: number, prefix = 'f'): Tree {
  return Object.fromEntries(Array.from({ length: count }, (_, i) => [`${prefix}${i}.pdf`, 'x']));
}

function nested(levels: number): Tree {
  let node: Tree = { 'leaf.pdf': 'x' };
  for (let level = levels; level >= 1; level--) node = { [`l${level}`]: node, [`at${level}.pdf`]: 'x' };
  return node;
}

describe('the folder walk of drops inside the view', () => {
  const cases: { name: string; tree: Tree; files: number | string[]; refusals: unknown[] }[] = [
    {
      name: 'natural order, files before subfolders, hidden entries ignored',
      tree: { 'form 10.pdf': 'x', 'Form 2.pdf': 'x', b: { 'z.pdf': 'x' }, a: { 'y.pdf': 'x' }, '.DS_Store': 'x', '.git': { 'c.pdf': 'x' }, 'Form 1.pdf': 'x' },
      files: ['Form 1.pdf', 'Form 2.pdf', 'form 10.pdf', 'y.pdf', 'z.pdf'],
      refusals: [],
    },
    { name: '2,000 entries are taken', tree: flat(2000), files: 2000, refusals: [] },
    {
      name: '2,001 entries refuse the whole folder',
      tree: flat(2001),
      files: 0,
      refusals: [{ code: 'folder_too_large', name: 'Drop', max: 2000 }],
    },
    { name: 'hidden entries do not count', tree: { ...flat(2000), ...flat(30, '.h') }, files: 2000, refusals: [] },
    {
      name: 'the 17th level is skipped, the rest taken',
      tree: nested(17),
      files: 17,
      refusals: [{ code: 'folder_too_deep', name: 'Drop', max: 16 }],
    },
    { name: 'level 16 is still read', tree: nested(16), files: 17, refusals: [] },
    {
      name: 'an unreadable subfolder',
      tree: { 'a.pdf': 'x', 'locked!': { 'b.pdf': 'x' } },
      files: ['a.pdf'],
      refusals: [{ code: 'folder_unreadable', name: 'Drop/locked' }],
    },
    { name: 'a folder with nothing', tree: { '.hidden': 'x', sub: {} }, files: 0, refusals: [{ code: 'empty_folder', name: 'Drop' }] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const walked = await walkFolder(entry('Drop', c.tree));
      if (typeof c.files === 'number') expect(walked.files).toHaveLength(c.files);
      else expect(walked.files.map((f) => f.name)).toEqual(c.files);
      expect(walked.refusals).toEqual(c.refusals);
    });
  }

  it('takes dropped files as they are and walks dropped folders', async () => {
    const result = await readDropEntries([entry('loose.pdf', 'x'), entry('Empty', {})]);
    expect(result.files.map((f) => f.name)).toEqual(['loose.pdf']);
    expect(result.refusals).toEqual([{ code: 'empty_folder', name: 'Empty' }]);
  });

  it('orders names naturally', () => {
    expect(['b10', 'B2', 'a', 'b1', '007x', '7y'].sort(naturalCompare)).toEqual(['007x', '7y', 'a', 'b1', 'B2', 'b10']);
    expect(naturalCompare('a1', 'a_')).toBeLessThan(0);
  });
});
