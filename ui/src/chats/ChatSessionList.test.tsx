import { t } from '../i18n/texts';
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountReactHost } from '../testing/reactHost';
import { ChatSessionList } from './ChatSessionList';
import type { ChatsPlatform, SessionSummary } from './platform';

const react = mountReactHost();

const now = () => new Date(2026, 11, 18, 10, 30);
const rows: SessionSummary[] = [
  { id: 'a', title: 'Eins', updated_at: new Date(2026, 11, 18, 9).toISOString() },
  { id: 'b', title: 'Zwei', updated_at: new Date(2026, 11, 18, 8).toISOString() },
];

function platform(overrides: Partial<ChatsPlatform> = {}): ChatsPlatform {
  return {
    listSessions: vi.fn(async () => rows),
    updateSessionTitle: vi.fn(async () => {}),
    deleteSession: vi.fn(async () => {}),
    deleteSessions: vi.fn(async (ids: readonly string[]) => [...ids]),
    ...overrides,
  };
}

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

const ids = () => [...react.element.querySelectorAll<HTMLElement>('[data-session]')].map((e) => e.dataset.session);
const click = (selector: string) => act(() => react.element.querySelector<HTMLElement>(selector)!.click());
const clickText = (text: string) => act(() => [...react.element.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === text)!.click());

describe('ChatSessionList', () => {
  it('a rename shows at once and the old title returns when the command fails', async () => {
    const errors: string[] = [];
    let fail!: () => void;
    const p = platform({ updateSessionTitle: vi.fn(() => new Promise<void>((_, reject) => (fail = () => reject('x')))) });
    act(() =>
      react.root.render(<ChatSessionList platform={p} organizationId="o" onSelect={() => {}} onNewChat={() => {}} onError={(t) => errors.push(t)} now={now} />),
    );
    await settle();
    click('[data-session-menu="a"]');
    clickText(t('navigation.chats.renameChat'));
    const input = react.element.querySelector<HTMLInputElement>('[data-rename-input]')!;
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, '  Neu  ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    clickText(t('navigation.chats.renameChat'));
    expect(react.element.querySelector('[data-session="a"] [data-session-title]')?.textContent).toBe('Neu');
    expect(p.updateSessionTitle).toHaveBeenCalledWith('a', 'Neu');
    fail();
    await settle();
    expect(react.element.querySelector('[data-session="a"] [data-session-title]')?.textContent).toBe('Eins');
    expect(errors).toEqual([t('navigation.chats.failedToRename')]);
  });

  it('deleting the open chat starts a new chat', async () => {
    const onNewChat = vi.fn();
    const p = platform();
    act(() => react.root.render(<ChatSessionList platform={p} organizationId="o" currentChatId="b" onSelect={() => {}} onNewChat={onNewChat} now={now} />));
    await settle();
    click('[data-session-menu="b"]');
    clickText(t('navigation.chats.deleteChat'));
    click('[data-confirm-delete]');
    await settle();
    expect(ids()).toEqual(['a']);
    expect(p.deleteSession).toHaveBeenCalledWith('b');
    expect(onNewChat).toHaveBeenCalledTimes(1);
  });

  it('a raised refresh counter refetches the first page; arrows and Enter open an entry', async () => {
    const p = platform();
    const onSelect = vi.fn();
    act(() => react.root.render(<ChatSessionList platform={p} organizationId="o" onSelect={onSelect} onNewChat={() => {}} refreshCounter={0} now={now} />));
    await settle();
    act(() => react.root.render(<ChatSessionList platform={p} organizationId="o" onSelect={onSelect} onNewChat={() => {}} refreshCounter={1} now={now} />));
    await settle();
    expect(p.listSessions).toHaveBeenCalledTimes(2);
    const list = react.element.querySelector<HTMLElement>('[data-chats-scroll]')!;
    const key = (k: string) => act(() => list.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
    key('ArrowDown');
    key('ArrowDown');
    key('ArrowUp');
    key('Enter');
    expect(onSelect).toHaveBeenCalledWith('a');
  });
});
