import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../i18n/texts';
import { LocaleScope } from '../i18n/useLocale';
import { mountReactHost } from '../testing/reactHost';
import { FIRST_TURNS, MessageList, MIN_TURNS_PER_SLICE } from './MessageList';
import { applyChunk, appendTurn, type ShownMessage } from './messages';

// Every Markdown parse goes through the library's compiler: counting its calls counts the parses. Every
// drawing of a bubble asks whether its message opens steps: counting those counts the bubbles drawn.
const parses = vi.hoisted(() => ({ count: 0, bubbles: 0 }));
vi.mock('../messages/steps', async (importOriginal) => {
  const original = await importOriginal<typeof import('../messages/steps')>();
  return {
    ...original,
    hasStepOpener: (...args: Parameters<typeof original.hasStepOpener>) => {
      parses.bubbles++;
      return original.hasStepOpener(...args);
    },
  };
});
vi.mock('markdown-to-jsx', async (importOriginal) => {
  const original = await importOriginal<typeof import('markdown-to-jsx')>();
  return {
    ...original,
    compiler: (...args: Parameters<typeof original.compiler>) => {
      parses.count++;
      return original.compiler(...args);
    },
  };
});

const react = mountReactHost();
const S = 's1';
const NO_TOOLS: ReadonlySet<string> = new Set();

function earlier(count: number): ShownMessage[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `m${i}`,
    session_id: S,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content:
      i % 4 === 1
        ? [
            { type: 'tool_use', id: `t${i}`, name: 'vireon_query', input: {} },
            { type: 'text', text: `Antwort ${i}\n\nmit zwei Absätzen` },
          ]
        : i % 4 === 3
          ? [
              { type: 'tool_result', tool_use_id: `t${i - 2}`, content: 'ok' },
              { type: 'text', text: `Frage ${i}` },
            ]
          : [{ type: 'text', text: `Nachricht ${i}` }],
    metadata: {},
    created_at: '2026-12-18T08:00:00Z',
  }));
}

// Drawn as the program draws it: inside the scope that hands the interface language down.
function draw(messages: ShownMessage[], isStreaming: boolean) {
  act(() =>
    react.root.render(
      <LocaleScope>
        <MessageList
          messages={messages}
          allMessages={messages}
          isStreaming={isStreaming}
          activeToolIds={NO_TOOLS}
          pinTarget={null}
          onPinned={() => {}}
          composer={<div />}
          // New functions with every drawing, as the chat view hands them in.
          onOpenSentFile={() => {}}
          loadSentFile={async () => null}
          onOpenLongMessage={() => {}}
        />
      </LocaleScope>,
    ),
  );
}

describe('message list while an answer streams', () => {
  beforeEach(() => {
    parses.count = 0;
  });

  it.each([0, 40, 200])('with %i earlier messages a chunk parses only the open block of the streaming answer', (count) => {
    const { messages: start, placeholderId } = appendTurn(earlier(count), [{ type: 'text', text: 'Bitte ausführlich.' }], S, 1);
    let messages = applyChunk(start, placeholderId, 'Erster Absatz.\n\nZ');
    draw(messages, true);
    const articles = react.element.querySelectorAll('article[data-message-id]').length;
    expect(articles).toBeGreaterThanOrEqual(Math.min(FIRST_TURNS, count / 2));
    for (const chunk of ['weiter', ' Absatz', ' wächst.']) {
      parses.count = 0;
      parses.bubbles = 0;
      messages = applyChunk(messages, placeholderId, chunk);
      draw(messages, true);
      expect(parses.count).toBe(1);
      // The streaming turn: once when the list sees whether it draws anything, once when it draws.
      expect(parses.bubbles).toBe(2);
    }
    expect(react.element.querySelector('article[data-streaming] [data-markdown]')?.textContent).toBe('Erster Absatz.Zweiter Absatz wächst.');
    // A chunk that closes the paragraph settles it: one parse for it, and none for the empty rest.
    parses.count = 0;
    messages = applyChunk(messages, placeholderId, '\n\nDritter');
    draw(messages, true);
    expect(parses.count).toBe(2);
    expect(react.element.querySelectorAll('article[data-message-id]').length).toBe(articles);
  });

  it('a result that arrives draws the card of its call again without parsing any text again', () => {
    const messages = earlier(8);
    const call: ShownMessage = { ...messages[0], id: 'c', role: 'assistant', content: [{ type: 'tool_use', id: 'late', name: 'vireon_query', input: {} }] };
    draw([...messages, call], false);
    const article = () => react.element.querySelector('article[data-message-ids~="c"]')!;
    const before = article().innerHTML;
    parses.count = 0;
    const row: ShownMessage = { ...messages[0], id: 'r', role: 'user', content: [{ type: 'tool_result', tool_use_id: 'late', content: 'ok-late' }] };
    draw([...messages, call, row], false);
    expect(article().innerHTML).not.toBe(before);
    expect(parses.count).toBe(0);
  });

  it('a long chat draws its last turns first, then the earlier ones above them while the top of what is drawn is near (always so without layout), in order', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
    try {
      const messages = earlier(600);
      draw(messages, false);
      const ids = () => [...react.element.querySelectorAll<HTMLElement>('article[data-message-id]')].map((a) => a.dataset.messageId);
      const first = ids();
      expect(first).toHaveLength(FIRST_TURNS);
      expect(react.element.querySelector('[data-turns-undrawn]')).not.toBeNull();
      for (let frame = 0; frame < 2 * Math.ceil(messages.length / MIN_TURNS_PER_SLICE) && react.element.querySelector('[data-turns-undrawn]'); frame++)
        act(() => void vi.advanceTimersByTime(17));
      expect(react.element.querySelector('[data-turns-undrawn]')).toBeNull();
      const all = ids();
      // Every turn once, in the chat's order, the first drawing's turns at the end.
      expect(all).toEqual([...new Set(all)]);
      expect(all.slice(-FIRST_TURNS)).toEqual(first);
      expect(all[0]).toBe('m0');
      expect(all.length).toBeGreaterThan(400);
    } finally {
      vi.useRealTimers();
    }
  });

  describe('a switch of the interface language', () => {
    afterEach(() => void act(() => void setLocale('de')));
    it('draws the kept bubbles and blocks again in the new language', () => {
      const messages: ShownMessage[] = [
        ...earlier(3),
        {
          ...earlier(1)[0],
          id: 'code',
          role: 'assistant',
          content: [{ type: 'text', text: 'Vorher\n\n```sql\nSELECT 1\n```\n\nNachher' }],
          metadata: { stopped: true },
        },
      ];
      draw(messages, false);
      const texts = () => ({
        copy: react.element.querySelector('[data-copy-code]')?.textContent,
        label: react.element.querySelector('[data-message="code"]')?.getAttribute('aria-label')?.replace(/\d.*$/, ''),
        stopped: react.element.querySelector('[data-stopped]')?.textContent,
      });
      expect(texts()).toEqual({ copy: 'Code kopieren', label: 'Nachricht um ', stopped: expect.any(String) });
      const german = texts().stopped;
      act(() => void setLocale('en'));
      expect(texts()).toMatchObject({ copy: 'Copy code', label: 'Message at ' });
      expect(texts().stopped).not.toBe(german);
    });
  });
});
