// The chat's file state in a page: a drop whose paths and files do not pair registers nothing, and a
// paired drop is registered, described and tied to the chat when it is sent; a drop the composer could
// not take is offered for the import whole, and so are several PDFs the composer took, each tile keeping
// its own offer.
import { act, type ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LocalActionRunProvider } from '../../approvals/LocalActionRunProvider';
import { FileRefsProvider } from '../../files/FileRefsProvider';
import { mountReactHost } from '../../testing/reactHost';
import type { Offer } from './fileActions';
import { useFileActions, type FileActions } from './useFileActions';

const host = mountReactHost();
let calls: { name: string; args: Record<string, unknown> }[];
let actions: FileActions;
let registered: number;

beforeEach(() => {
  calls = [];
  registered = 0;
  window.__CORVELLA__ = {
    invoke: (name, args) => {
      calls.push({ name, args: (args ?? {}) as Record<string, unknown> });
      if (name === 'file_refs_register')
        return Promise.resolve((args as { paths: string[] }).paths.map((p) => ({ ref_id: `fr_${++registered}`, name: p, bytes: 10 })));
      if (name === 'forms_inspect_refs')
        return Promise.resolve(
          (args as { refIds: string[] }).refIds.map((id) => ({ ref_id: id, name: `${id}.pdf`, bytes: 10, too_large: false, is_pdf: true, unreadable: null })),
        );
      if (name === 'list_file_actions') return Promise.resolve([]);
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

  it('offers the PDFs of a drop too large for a message for the import, and a later such drop in its place', async () => {
    mount();
    const paths = Array.from({ length: 25 }, (_, i) => `/Formulare/f${i + 1}.pdf`);
    act(() => actions.noteHeld(paths));
    await settle();
    expect(named('file_refs_register').map((x) => x.paths)).toEqual([paths]);
    const offerOfCard = () => (actions.offerCard as ReactElement<{ offer: Offer }> | null)?.props.offer;
    expect(offerOfCard()?.source).toBe('drop');
    expect(offerOfCard()?.files.map((f) => f.refId)).toEqual(paths.map((_, i) => `fr_${i + 1}`));
    act(() => actions.noteHeld(['/Andere/a.pdf']));
    await settle();
    expect(offerOfCard()?.files.map((f) => f.refId)).toEqual(['fr_26']);
    expect(named('file_refs_release_ids')).toEqual([{ refIds: paths.map((_, i) => `fr_${i + 1}`) }]);
  });

  it('offers several PDFs dropped at once together, a removed one no longer, and a single one only on its tile', async () => {
    mount();
    const files = Array.from({ length: 12 }, (_, i) => pdf(`f${i + 1}.pdf`));
    act(() =>
      actions.noteDropped(
        files.map((f) => `/Formulare/${f.name}`),
        files,
      ),
    );
    await settle();
    const offerOfCard = () => (actions.offerCard as ReactElement<{ offer: Offer }> | null)?.props.offer;
    expect(offerOfCard()?.source).toBe('drop');
    expect(offerOfCard()?.files).toHaveLength(12);
    act(() => actions.onFileRemoved(files[0]));
    expect(offerOfCard()?.files.map((f) => f.refId)).not.toContain('fr_1');
    expect(offerOfCard()?.files).toHaveLength(11);
    // Sent, the files are no longer the drop's offer.
    act(() => actions.noteSent(files.slice(1)));
    expect(offerOfCard()).toBeUndefined();
    const one = pdf('einzeln.pdf');
    act(() => actions.noteDropped(['/einzeln.pdf'], [one]));
    await settle();
    expect(offerOfCard()).toBeUndefined();
  });
});
