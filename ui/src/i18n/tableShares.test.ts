import { describe, expect, it } from 'vitest';
import * as assembled from './tables';
import type { TextTree } from './texts';

const tables = { en: assembled.en, de: assembled.de };

// The second half of the namespaces in table order, each with the number of leaf keys it must hold.
const shares: ReadonlyArray<readonly [string, number]> = [
  ['connectors', 31], // with the connector's own description
  ['connection', 11],
  ['toast', 4], // with notifications, the name of their landmark
  ['update', 4],
  ['vireon', 127], // with the batch approval's count and lines of its forms, the one-connection form of the removal notice, writeApproval.noOrganization, the connection page's TLS hint, the notice naming another chat, the gone refusal and the colour label
  ['devMode', 5],
  ['tooltips', 16],
  ['placeholders', 11],
  ['labels', 10],
  ['visibility', 2],
  ['prompts', 4],
  ['modals', 5],
  ['table', 2],
  ['pages', 1],
  ['tool', 5],
  ['buttons', 3],
  ['states', 10],
  ['acceptInvite', 14],
  ['chats', 5],
  ['knowledgeHub', 37],
  ['componentBadge', 5],
  ['email', 11],
  ['skills', 11], // with the built-in skills' titles and descriptions
  ['agents', 6],
  ['projects', 6],
  ['localActions', 211], // with the unreachable server named by its host and port, the texts of a batch of plans, the one-form texts of the counted ones, the unreachable server named by its host, the forms console's title, the console's plan failure and what to do, the card's reasons of a refused import, the refusal of a live import whose connection could not be read, the card's note of forms the connector wrote itself, the recipes' summaries, the notice naming another chat and the console's landed / not landed
  ['notes', 192], // with the one note that could not be read, the dock's label, expand and close, the search field, the quit's unsaved notice and the length notices
  ['environment', 3],
  ['knowledgeEditor', 29], // with the length notices
  ['documentPage', 17], // with the sharing, copy-link and delete failures, the organisation line, View in Chat and the too-long refusal
  ['documentDock', 1],
  ['dictation', 205],
  ['editorImages', 22],
  ['fileDrop', 1],
];

// Every leaf below a node, as [dotted key, value]; a value that is neither a text nor a group is
// kept as it is so that the checks below can name it.
function leaves(node: unknown, prefix: string): Array<[string, unknown]> {
  if (typeof node !== 'object' || node === null) return [[prefix, node]];
  return Object.entries(node as TextTree).flatMap(([name, value]) => leaves(value, `${prefix}.${name}`));
}

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();
}

describe('the second half of the namespaces', () => {
  it('stand in table order at the end of both tables', () => {
    for (const table of [tables.en, tables.de]) {
      expect(Object.keys(table).slice(-shares.length)).toEqual(shares.map(([ns]) => ns));
    }
  });

  it.each(shares)('%s holds %i texts, the same keys in both languages', (ns, count) => {
    const en = leaves(tables.en[ns], ns);
    const de = leaves(tables.de[ns], ns);
    expect(en).toHaveLength(count);
    expect(de.map(([key]) => key)).toEqual(en.map(([key]) => key));
  });

  it.each(shares)('%s gives every key a text with the same placeholders in English and German', (ns) => {
    const de = new Map(leaves(tables.de[ns], ns));
    for (const [key, text] of leaves(tables.en[ns], ns)) {
      const other = de.get(key);
      expect(typeof text, key).toBe('string');
      expect(typeof other, key).toBe('string');
      expect((text as string).trim(), key).not.toBe('');
      expect((other as string).trim(), key).not.toBe('');
      expect(placeholders(other as string), key).toEqual(placeholders(text as string));
    }
  });
});
