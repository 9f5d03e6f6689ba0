// The chat's file state in a page: a drop whose paths and files do not pair registers nothing, and a
// paired drop is registered, described and tied to the chat when it is sent.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LocalActionRunProvider } from '../approvals/LocalActionRunProvider';
import { FileRefsProvider } from '../files/FileRefsProvider';
import { mountReactHost } from '../testing/reactHost';
import { useFileActions, type FileActions } from './useFileActions';

const host = mountReactHost();
let calls: { name: string; args: Record<string, unknown> }[];
let actions: FileActions;

beforeEach(() => {
  calls = [];
  window.__CORVELLA__ = {
    invoke: (name, args) => {
      calls.push({ name, args: (args ?? {}) as Record<string, unknown> });
      if (name === 'file_refs_register')
        return Promise.resolve((args as { paths: string[] }).paths.map((p, i) => ({ ref_id: `fr_${i + 1}`, name: p, bytes: 10 })));
      if (name === 'list_file_actions' || name === 'forms_inspect_refs') return Promise.resolve([]);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => {}),
  };
});

afterEach(() => {
  delete window.__CORVELLA__;
});

function Probe() {
  actions = useFileActions({ sessionId: 's1', messages: [], isStreaming: false });
  return null;
}

function mount() {
  act(() =>
    host.root.render(
      <LocalActionRunProvider>
        <FileRefsProvider userId="u1" organizationId="o1">
          <Probe />
        </FileRefsProvider>
      </LocalActionRunProvider>,
    ),
  );
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });
const named = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);
const pdf = (name: string) => new File(['%PDF-1.7'], name, { type: 'application/pdf' });

describe('the file state of a chat', () => {
  it('registers nothing when the dropped paths and files do not pair', async () => {
    mount();
    act(() => actions.noteDropped(['/a.pdf', '/b.pdf'], [pdf('a.pdf')]));
    await settle();
    expect(named('file_refs_register')).toEqual([]);
    expect(actions.renderFileActions(pdf('a.pdf'))).toBeNull();
  });

  it('registers and describes a paired drop, and ties its files to the chat when sent', async () => {
    mount();
    const a = pdf('a.pdf');
    act(() => actions.noteDropped(['/a.pdf'], [a]));
    await settle();
    expect(named('file_refs_register').map((x) => x.paths)).toEqual([['/a.pdf']]);
    expect(named('list_file_actions')).toEqual([{ refIds: ['fr_1'] }]);
    expect(named('forms_inspect_refs')).toEqual([{ refIds: ['fr_1'], sessionId: 's1' }]);
    act(() => actions.noteSent([a]));
    expect(named('file_refs_bind')).toEqual([{ refIds: ['fr_1'], sessionId: 's1' }]);
    act(() => actions.onFileRemoved(a));
    expect(named('file_refs_release_ids')).toEqual([{ refIds: ['fr_1'] }]);
  });
});
