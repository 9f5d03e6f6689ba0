import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getLocale, setLocale, t, tCount } from '../i18n/texts';
import { LocalActionView } from './LocalActionDialog';
import { ApprovalNotice, useApprovalRequests } from './ApprovalFrame';
import {
  colourOf,
  refusalText,
  respondToWriteApproval,
  sessionStopped,
  type Delivery,
  type LocalActionRequest,
  type WriteApprovalRequest,
  type WriteProposal,
} from './requests';
import { WriteApprovalView } from './WriteApprovalDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const target = { host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', kundennummer: '40123' };
const statement = { sql: 'INSERT INTO terminart (name) VALUES ($1)', params: ['Kontrolle'] };

function write(proposal: WriteProposal, onDecide = vi.fn()) {
  const request: WriteApprovalRequest = { request_id: 'r1', tool_name: 'vireon_import_terminarten', proposal };
  act(() => root.render(<WriteApprovalView request={request} onDecide={onDecide} />));
  return onDecide;
}

const q = (selector: string) => host.querySelector(selector);

describe('the write-approval dialog', () => {
  const cases: {
    name: string;
    proposal: WriteProposal;
    approve: boolean;
    targetMissing: boolean;
    noChanges: boolean;
    errors: boolean;
  }[] = [
    {
      name: 'statements and a target: approvable',
      proposal: { statements: [statement], target, created: 1, skipped: 0, errors: [], changes: [{ class: 'Terminart', kind: 'Insert', count: 1 }] },
      approve: true,
      targetMissing: false,
      noChanges: false,
      errors: false,
    },
    {
      name: 'statements without a target: only Cancel',
      proposal: { statements: [statement], target: null, created: 1, skipped: 0 },
      approve: false,
      targetMissing: true,
      noChanges: false,
      errors: false,
    },
    {
      name: 'neither statements nor changes: nothing to approve',
      proposal: { statements: [], changes: [], target, created: 0, skipped: 0 },
      approve: false,
      targetMissing: false,
      noChanges: true,
      errors: false,
    },
    {
      name: 'changes only, with rehearsal problems',
      proposal: { changes: [{ class: 'Ressource', kind: 'Update', count: 2 }], errors: ['duplicate name'], target },
      approve: true,
      targetMissing: false,
      noChanges: false,
      errors: true,
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      write(c.proposal);
      expect(!!q('[data-approve]')).toBe(c.approve);
      expect(!!q('[data-deny]')).toBe(true);
      expect(!!q('[data-target-missing]')).toBe(c.targetMissing);
      expect(!!q('[data-no-changes]')).toBe(c.noChanges);
      expect(!!q('[data-errors]')).toBe(c.errors);
      expect(document.activeElement).toBe(q('[data-deny]'));
    });
  }

  it('shows the target, the statements with their values and the changes', () => {
    write({
      statements: [statement, { sql: 'DELETE FROM x', params: [] }],
      target,
      created: 3,
      skipped: 1,
      changes: [{ class: 'Ressource', kind: 'Update', count: 2 }],
    });
    expect(q('[data-kundennummer]')?.textContent).toBe('40123');
    expect(q('[data-target-line]')?.textContent).toBe('praxis.local:5432 · vireon · corvella');
    expect(Array.from(host.querySelectorAll('[data-statement] pre'), (e) => e.textContent)).toEqual([statement.sql, 'DELETE FROM x']);
    expect(Array.from(host.querySelectorAll('[data-param]'), (e) => e.textContent)).toEqual(['Kontrolle']);
    expect(q('[data-change]')?.textContent).toBe(`2× Ressource ${t('vireon.writeApproval.changeUpdate')}`);
    expect(q('[data-tool-name]')?.textContent).toBe(t('chat.toolNames.vireon_import_terminarten'));
    expect(q('[data-tool-name]')?.getAttribute('data-tool-name')).toBe('vireon_import_terminarten');
  });

  it('a batch names how many forms it writes and each with the rows it creates; a single write names none', () => {
    const forms = [
      { kuerzel: 'F01', title: 'Anamnese', created: 3 },
      { kuerzel: 'F02', title: '', created: 2 },
    ];
    const request: WriteApprovalRequest = {
      request_id: 'r2',
      tool_name: 'vireon_forms_import',
      proposal: { changes: [{ class: 'Formulartyp', kind: 'Insert', count: 2 }], target, created: 5 },
      forms,
    };
    act(() => root.render(<WriteApprovalView request={request} onDecide={vi.fn()} />));
    expect(q('[data-approval-forms]')?.getAttribute('data-approval-forms')).toBe('2');
    expect(q('[data-approval-forms] h3')?.textContent).toBe(tCount('vireon.writeApproval.formsLabel', 2));
    expect(Array.from(host.querySelectorAll('[data-approval-form]'), (e) => e.textContent)).toEqual([
      t('vireon.writeApproval.formLine', { kuerzel: 'F01', title: 'Anamnese', created: 3 }),
      t('vireon.writeApproval.formLine', { kuerzel: 'F02', title: 'F02', created: 2 }),
    ]);
    act(() => root.render(<WriteApprovalView request={{ ...request, forms: [forms[0]] }} onDecide={vi.fn()} />));
    expect(q('[data-approval-forms] h3')?.textContent).toBe(tCount('vireon.writeApproval.formsLabel', 1));
    expect(tCount('vireon.writeApproval.formsLabel', 1)).not.toBe(tCount('vireon.writeApproval.formsLabel', 2).replace('2', '1'));
    write({ statements: [statement], target });
    expect(q('[data-approval-forms]')).toBeNull();
  });

  it('a colour in the practice system’s stored form shows as its swatch and hex code, other values as they are', () => {
    expect(colourOf('0.400000#0.600000#0.200000#1.000000,')).toBe('#669933');
    expect(colourOf('1#0#0#1')).toBe('#ff0000');
    for (const other of ['Kontrolle', '15', '1.5#0#0#1', '0.4#0.6#0.2', '#669933']) expect(colourOf(other), other).toBeNull();
    write({ statements: [{ sql: 'UPDATE terminart SET farbe = $1', params: ['0.400000#0.600000#0.200000#1.000000,', 'ab'] }], target });
    const chips = Array.from(host.querySelectorAll('[data-param]'));
    expect(chips.map((e) => e.textContent)).toEqual([t('vireon.writeApproval.colour', { hex: '#669933' }), 'ab']);
    expect(chips[0].getAttribute('title')).toBe('0.400000#0.600000#0.200000#1.000000,');
  });

  it('Escape on the card and Cancel say no, an Escape meant for something else does not; while an answer is on its way both buttons wait', () => {
    const denied = write({ statements: [statement], target: null });
    act(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    act(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    const used = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    used.preventDefault();
    act(() => q('[data-deny]')!.dispatchEvent(used));
    expect(denied.mock.calls).toEqual([]);
    act(() => q('[data-deny]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    act(() => (q('[data-deny]') as HTMLButtonElement).click());
    expect(denied.mock.calls).toEqual([[false], [false]]);

    const request: WriteApprovalRequest = { request_id: 'r2', tool_name: 'x', proposal: { statements: [statement], target } };
    act(() => root.render(<WriteApprovalView request={request} onDecide={vi.fn()} busy />));
    expect((q('[data-approve]') as HTMLButtonElement).disabled).toBe(true);
    expect((q('[data-deny]') as HTMLButtonElement).disabled).toBe(true);
    expect(q('[data-approve]')?.textContent).toBe(t('vireon.writeApproval.approving'));
  });
});

// The requests of a kind as a person meets them: the answer keeps its card until the native side took
// it, a refusal is said on the card or as a toast, and Stop in one chat leaves another chat's card.
describe('answering approval requests', () => {
  type Answer = { requestId: string; approved: boolean; settle: (d: Delivery) => void };
  let deliver: ((r: WriteApprovalRequest) => void) | null;
  let answers: Answer[];
  let toasts: string[];
  const subscribe = (handler: (r: WriteApprovalRequest) => void) => {
    deliver = handler;
    return () => (deliver = null);
  };
  const respond = (requestId: string, approved: boolean) => new Promise<Delivery>((settle) => answers.push({ requestId, approved, settle }));
  let openChat: (chat: string) => void;
  function Harness() {
    const [chat, setChat] = useState('s1');
    openChat = setChat;
    const state = useApprovalRequests(subscribe, respond, 'org-1', (text) => toasts.push(text), chat);
    return (
      <>
        {state.request && (
          <WriteApprovalView key={state.request.request_id} request={state.request} onDecide={state.decide} busy={state.busy} refusal={state.refusal} />
        )}
        <ApprovalNotice
          kind="write-approval"
          text="vireon.writeApproval.waitingElsewhere"
          chats={state.elsewhere.map((sessionId) => ({ sessionId, title: `Chat ${sessionId}` }))}
          onOpen={setChat}
        />
      </>
    );
  }
  const ask = (id: string, session: string) =>
    act(() => deliver?.({ request_id: id, session_id: session, tool_name: 't', proposal: { statements: [statement], target } }));
  const click = (selector: string) => act(() => (q(selector) as HTMLButtonElement).click());
  const settle = async (d: Delivery) => {
    await act(async () => answers[answers.length - 1].settle(d));
  };
  beforeEach(() => {
    answers = [];
    toasts = [];
    act(() => root.render(<Harness />));
  });

  it('a refusal the person can act on stays on the card, which can still be denied', async () => {
    ask('w1', 's1');
    click('[data-approve]');
    click('[data-approve]');
    expect(answers.map((a) => a.approved)).toEqual([true]);
    expect(q('[data-approve]')?.textContent).toBe(t('vireon.writeApproval.approving'));

    await settle({ ok: false, keep: true, text: 'cannot approve a write without an active organisation' });
    expect(q('[data-refusal]')?.textContent).toBe('cannot approve a write without an active organisation');
    expect((q('[data-approve]') as HTMLButtonElement).disabled).toBe(false);

    click('[data-deny]');
    await settle({ ok: true });
    expect(q('[data-dialog]')).toBeNull();
    expect(answers.map((a) => [a.requestId, a.approved])).toEqual([
      ['w1', true],
      ['w1', false],
    ]);
  });

  it('the native refusal without an organisation is said in the interface language, others as worded', async () => {
    const native = (message: string) => () => Promise.reject(JSON.stringify({ code: 'CONFIG_ERROR', message, details: null }));
    const before = getLocale();
    try {
      for (const locale of ['de', 'en']) {
        setLocale(locale);
        window.__CORVELLA__ = {
          invoke: native(
            'Configuration error: cannot approve a write without an active organisation — refusing rather than attributing it to a default (see [2e])',
          ),
          listen: () => Promise.resolve(() => {}),
        };
        expect(await respondToWriteApproval('w1', true, null)).toEqual({
          ok: false,
          keep: true,
          text: t('vireon.writeApproval.noOrganization'),
        });
      }
      window.__CORVELLA__ = { invoke: native('Configuration error: something else'), listen: () => Promise.resolve(() => {}) };
      expect(await respondToWriteApproval('w1', true, 'org-1')).toEqual({
        ok: false,
        keep: true,
        text: 'Configuration error: something else',
      });
    } finally {
      setLocale(before);
      delete window.__CORVELLA__;
    }
  });

  it('a card that can no longer be answered closes with its reason as a toast', async () => {
    ask('w1', 's1');
    click('[data-approve]');
    await settle({ ok: false, keep: false, text: "unknown or already-answered write approval 'w1'" });
    expect(q('[data-dialog]')).toBeNull();
    expect(toasts).toEqual(["unknown or already-answered write approval 'w1'"]);
  });

  it('a card that is already gone says so in the interface language and what to do', () => {
    const before = getLocale();
    try {
      for (const locale of ['de', 'en']) {
        setLocale(locale);
        expect(refusalText("unknown or already-answered write approval 'w1'")).toBe(t('vireon.writeApproval.gone'));
        expect(refusalText("write approval 'w1' was answered but nobody was waiting for it")).toBe(t('vireon.writeApproval.gone'));
      }
      expect(t('vireon.writeApproval.gone')).not.toMatch(/write approval|Internal/);
    } finally {
      setLocale(before);
    }
  });

  it('the newest request of the chat on screen shows, the covered one comes back, and Stop takes only its chat’s', async () => {
    ask('w1', 's1');
    ask('w2', 's2');
    ask('w3', 's1');
    expect(q('[data-dialog]')?.textContent).toContain(t('vireon.writeApproval.title'));
    expect(answers).toEqual([]);
    act(() => sessionStopped('s1'));
    expect(q('[data-dialog]')).toBeNull();
    act(() => openChat('s2'));
    click('[data-deny]');
    expect(answers.map((a) => a.requestId)).toEqual(['w2']);
    await settle({ ok: true });
    expect(q('[data-dialog]')).toBeNull();
  });

  it('a request of another chat is a notice naming that chat, which opens it, never a card over this chat', () => {
    ask('w1', 's2');
    ask('w2', 's2');
    ask('w3', 's3');
    expect(q('[data-dialog]')).toBeNull();
    const notices = [...host.querySelectorAll('[data-notice-session]')];
    expect(notices.map((n) => n.getAttribute('data-notice-session'))).toEqual(['s3', 's2']);
    expect(notices[1].textContent).toContain(t('vireon.writeApproval.waitingElsewhere', { chat: 'Chat s2' }));
    act(() => (notices[1].querySelector('button') as HTMLButtonElement).click());
    expect(q('[data-dialog]')).not.toBeNull();
    expect(q('[data-approval-notice] [data-notice-session="s2"]')).toBeNull();
    expect(q('[data-notice-session="s3"]')).not.toBeNull();
  });
});

describe('the local-action dialog', () => {
  const request: LocalActionRequest = {
    request_id: 'l1',
    recipe_id: 'vireon_client_check',
    integration: 'vireon',
    summary: 'Checks the client',
    script: 'echo "$HOST"\n',
    resolved: { host: 'praxis.local' },
  };

  it('shows the values and the script byte for byte, and runs only with a script', () => {
    const onDecide = vi.fn();
    act(() => root.render(<LocalActionView request={request} onDecide={onDecide} />));
    expect(q('[data-script]')?.textContent).toBe('echo "$HOST"\n');
    expect(q('[data-value]')?.textContent).toBe('host = praxis.local');
    act(() => (q('[data-approve]') as HTMLButtonElement).click());
    expect(onDecide).toHaveBeenCalledWith(true);
  });

  it('shows every hidden character of the script and the values as its code point', () => {
    const script = 'curl -o "a\u202etxt.sh" "https://x\u200b.example"\n';
    act(() => root.render(<LocalActionView request={{ ...request, script, resolved: { host: 'pr\u2066axis' } }} onDecide={vi.fn()} />));
    expect(q('[data-script]')?.textContent).toBe('curl -o "aU+202Etxt.sh" "https://xU+200B.example"\n');
    expect([...host.querySelectorAll('[data-script] [data-hidden-character]')].map((m) => m.getAttribute('data-hidden-character'))).toEqual([
      'U+202E',
      'U+200B',
    ]);
    expect(q('[data-value]')?.textContent).toBe('host = prU+2066axis');
  });

  it('a blank script: nothing to run and no run button', () => {
    act(() => root.render(<LocalActionView request={{ ...request, script: '  \n' }} onDecide={vi.fn()} />));
    expect(q('[data-nothing-to-run]')).not.toBeNull();
    expect(q('[data-approve]')).toBeNull();
    expect(q('[data-script]')).toBeNull();
  });
});
