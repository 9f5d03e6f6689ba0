import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// The bundle takes of a module only what its importer uses, except for the modules package.json's
// "sideEffects" names: a module that acts when it is loaded (a statement at its top level, or an
// import for the loading's sake) and is missing there would be dropped from the bundle whenever it is
// reached only through an index, its act with it (the debug-flag guard, a sign-out cleanup).
const UI = resolve(__dirname, '..');
const SRC = join(UI, 'src');

// Declarations, imports and exports only define; every other top-level statement acts.
const DEFINES = new Set([
  ts.SyntaxKind.ImportDeclaration,
  ts.SyntaxKind.ExportDeclaration,
  ts.SyntaxKind.FunctionDeclaration,
  ts.SyntaxKind.ClassDeclaration,
  ts.SyntaxKind.InterfaceDeclaration,
  ts.SyntaxKind.TypeAliasDeclaration,
  ts.SyntaxKind.EnumDeclaration,
  ts.SyntaxKind.VariableStatement,
  ts.SyntaxKind.ModuleDeclaration,
  ts.SyntaxKind.ExportAssignment,
]);

export function actsWhenLoaded(text: string): boolean {
  const file = ts.createSourceFile('module.tsx', text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TSX);
  return file.statements.some((statement) => {
    if (ts.isImportDeclaration(statement)) return statement.importClause === undefined;
    return !DEFINES.has(statement.kind);
  });
}

function productModules(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : productModules(path);
    return /\.tsx?$/.test(entry.name) && !/\.(test|d)\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe('the modules that act when loaded', () => {
  it.each([
    ['a call', "import { a } from './a';\na();", true],
    ['an import for the loading', "import './style.css';", true],
    ['a condition', 'if (window.x) console.log(1);', true],
    ['declarations and a call inside a constant', "import { a } from './a';\nexport const b = a();\nexport function c() {}", false],
    ['type imports and re-exports', "import type { A } from './a';\nexport { b } from './b';\nexport * from './c';", false],
  ])('%s: %s', (_, text, acts) => {
    expect(actsWhenLoaded(text)).toBe(acts);
  });

  it('are the ones package.json names as side effects', () => {
    const listed = (JSON.parse(readFileSync(join(UI, 'package.json'), 'utf8')) as { sideEffects: string[] }).sideEffects;
    const acting = productModules(SRC)
      .filter((path) => actsWhenLoaded(readFileSync(path, 'utf8')))
      .map((path) => `./${relative(UI, path)}`);
    expect(listed.filter((entry) => entry.startsWith('./')).sort()).toEqual(acting.sort());
  });
});
