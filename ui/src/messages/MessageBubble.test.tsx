import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { setLocale, t } from '../i18n/texts';
import { mountReactHost } from '../testing/reactHost';
import { ImageBlock } from './cards';
import { UserMessageBubble, messageRendersSomething } from './MessageBubble';
import type { ChatMessage } from '../core/messageTypes';

const react = mountReactHost();

function draw(message: ChatMessage, extra: Partial<Parameters<typeof UserMessageBubble>[0]> = {}, all: ChatMessage[] = [message]) {
  act(() => react.root.render(<UserMessageBubble message={message} allMessages={all} {...extra} />));
}

describe('UserMessageBubble', () => {
  it('a text that is only a verdict fence draws the import record card and no text', () => {
    const message = { id: 'v', role: 'assistant', content: [{ type: 'text', text: '```form-import-verdict\n{"outcome":"imported"}\n```' }] };
    draw(message, { renderImportRecord: (r) => <div data-record="">{(r as { outcome: string }).outcome}</div> });
    expect(react.element.querySelector('[data-record]')?.textContent).toBe('imported');
    expect(react.element.querySelector('[data-markdown]')).toBeNull();
  });

  it('a person message of 501 words becomes a card when the long-message panel exists', () => {
    const text = `# Bericht\n${'wort '.repeat(500)}`;
    const message = { id: 'l', role: 'user', content: [{ type: 'text', text }] };
    const opened: string[] = [];
    draw(message, { onOpenLongMessage: (m) => opened.push(m.id) });
    const card = react.element.querySelector<HTMLButtonElement>('[data-long-message]');
    expect(card?.textContent).toContain('Bericht');
    act(() => card!.click());
    expect(opened).toEqual(['l']);
    draw(message);
    expect(react.element.querySelector('[data-long-message]')).toBeNull();
  });

  it('a result whose call is missing: a saved document draws a document card', () => {
    const saved = { id: 'doc-1', title: 'Handbuch', chunks: 3, message: 'ok', tags: [], sharedWithRoles: [], sharedWithUsers: [], organizationId: 'o' };
    draw({ id: 'r', role: 'user', content: [{ type: 'tool_result', tool_use_id: 'gone', content: JSON.stringify(saved) }] });
    expect(react.element.querySelector('[data-document-card="doc-1"]')?.textContent).toContain('Handbuch');
    expect(react.element.querySelector('[data-role]')?.getAttribute('data-role')).toBe('assistant');
  });

  it('a bracketed number without a knowledge search stays text; an ambiguous handle shows [?]', () => {
    draw({ id: 'n', role: 'assistant', content: [{ type: 'text', text: 'Siehe [1] und [[kb:abcdef12]].' }] });
    expect(react.element.textContent).toContain('Siehe [1] und [?].');
  });

  it('a message with nothing to show renders nothing', () => {
    const empty = { id: 'e', role: 'assistant', content: [{ type: 'text', text: '```form-import-answers\n{}\n```' }] };
    expect(messageRendersSomething(empty, [empty])).toBe(false);
    draw(empty);
    expect(react.element.innerHTML).toBe('');
  });

  // A card tells what its call did: the running label only while it runs; once the call ended the done
  // label with the outcome, also when the chat is read again (no turn running).
  it('a tool card reads as running, finished, failed or unfinished as its call stands', () => {
    const call = { type: 'tool_use', id: 'q1', name: 'vireon_query', input: { sql: 'SELECT 1' } };
    const cases: { name: string; result?: string; streaming?: boolean; active?: boolean; label: string; outcome: string | null }[] = [
      { name: 'running', active: true, label: t('chat.toolLabels.vireon_query'), outcome: null },
      { name: 'ran, the turn goes on', result: '[{"anzahl":3}]', streaming: true, label: t('chat.toolDoneLabels.vireon_query'), outcome: 'done' },
      { name: 'read again', result: '[{"anzahl":3}]', label: t('chat.toolDoneLabels.vireon_query'), outcome: 'done' },
      { name: 'failed', result: 'Tool execution failed: Database error: no such table', label: t('chat.toolDoneLabels.vireon_query'), outcome: 'failed' },
      {
        name: 'its write refused',
        result: '{"write_approval":{"outcome":"denied","written":false}}',
        label: t('chat.toolOutcomes.declined'),
        outcome: 'declined',
      },
      {
        name: 'its write not applied',
        result: '{"write_approval":{"outcome":"timed_out","written":false}}',
        label: t('chat.toolOutcomes.failed'),
        outcome: 'failed',
      },
      { name: 'its write approved', result: '{"write_approval":{"outcome":"written","written":true}}', label: t('chat.toolOutcomes.done'), outcome: 'done' },
      { name: 'stopped before its result', label: t('chat.toolDoneLabels.vireon_query'), outcome: 'unfinished' },
    ];
    for (const c of cases) {
      const message = { id: 'a', role: 'assistant', content: [call] };
      const all = c.result ? [message, { id: 'r', role: 'user', content: [{ type: 'tool_result', tool_use_id: 'q1', content: c.result }] }] : [message];
      draw(message, { isStreaming: c.streaming ?? false, activeToolIds: new Set(c.active ? ['q1'] : []) }, all);
      const card = react.element.querySelector('[data-tool-card="vireon_query"]');
      expect(card?.textContent, c.name).toContain(c.label);
      expect(card?.querySelector('[data-tool-outcome]')?.getAttribute('data-tool-outcome') ?? null, c.name).toBe(c.outcome);
      if (c.outcome) expect(card?.textContent, c.name).not.toContain(t('chat.toolLabels.vireon_query'));
    }
  });

  it('raw HTML stays text', () => {
    draw({ id: 'h', role: 'assistant', content: [{ type: 'text', text: 'a <b onclick="x()">fett</b> <script>alert(1)</script>' }] });
    expect(react.element.querySelector('b, script')).toBeNull();
    expect(react.element.textContent).toContain('<b onclick="x()">fett</b>');
  });

  describe('its own labels in the interface language', () => {
    afterEach(() => void setLocale('de'));
    const image = { type: 'image', source: { media_type: 'image/png', data: 'iVBORw0KGgo=' } };
    const broken = { type: 'image', source: { media_type: 'image/png' } };
    const message = {
      id: 'i',
      role: 'assistant',
      timestamp: '2026-12-18T08:00:00Z',
      content: [broken, { type: 'text', text: '```sql\nSELECT 1;\n```' }],
    };

    it.each([
      ['de', 'Nachricht um ', 'Bildanhang (image/png)', 'Ungültiger Bildblock (data fehlt)', 'Code kopieren'],
      ['en', 'Message at ', 'Image attachment (image/png)', 'Invalid image block (missing data)', 'Copy code'],
    ])('%s', (locale, label, alt, fault, copy) => {
      void setLocale(locale);
      draw(message);
      expect(react.element.querySelector('[data-message]')?.getAttribute('aria-label')).toMatch(new RegExp(`^${label}\\d`));
      expect(react.element.querySelector('p.text-red-600')?.textContent).toBe(fault);
      expect(react.element.querySelector('[data-copy-code]')?.textContent).toBe(copy);
      // A picture with its data (drawn where a block is shown in place, as in a step of a run).
      act(() => react.root.render(<ImageBlock block={image} />));
      expect(react.element.querySelector('img')?.getAttribute('alt')).toBe(alt);
    });
  });
});
