// The front end's side of the command contract: every command name the sources call is listed, with
// no argument key the list does not name. The program's side is checked by its own suite.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import contract from './commands.contract.json';

const SRC = join(__dirname, '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// invoke('name') / invoke<T>('name', { a, b: x }) and the indicator's named constant.
const CALL = /invoke(?:<[^>]*>)?\(\s*'([a-z_]+)'\s*(?:,\s*(?:defined\()?\{([^}]*)\})?/g;

function calls(): { name: string; keys: string[] }[] {
  const found: { name: string; keys: string[] }[] = [];
  for (const file of sources(SRC)) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(CALL)) {
      const keys = (m[2] ?? '')
        .split(',')
        .map((part) => part.split(':')[0].trim())
        .filter((k) => /^[A-Za-z]+$/.test(k));
      found.push({ name: m[1], keys });
    }
  }
  return found;
}

describe('the command contract', () => {
  const listed = contract.commands as Record<string, Record<string, unknown>>;

  it('lists every command the sources call, with every key they send', () => {
    const seen = calls();
    expect(seen.length).toBeGreaterThan(10);
    for (const { name, keys } of seen) {
      expect(Object.keys(listed), name).toContain(name);
      for (const key of keys) expect(Object.keys(listed[name]), `${name} ${key}`).toContain(key);
    }
  });

  it('names its commands in snake_case and their keys in camelCase', () => {
    for (const [name, args] of Object.entries(listed)) {
      expect(name).toMatch(/^[a-z]+(_[a-z]+)+$/);
      for (const key of Object.keys(args)) expect(key).toMatch(/^[a-z]+([A-Z][a-z]*)*$/);
    }
  });
});
