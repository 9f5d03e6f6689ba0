// The practice target and the form upload as tables: who answered a probe and what is saved, when a
// test result is forgotten, when the offer above the composer is void, the upload's outcome ladder and
// the notices each outcome leaves.
import { describe, expect, it } from 'vitest';
import { t } from '../../i18n/texts';
import { readActivePractice } from './activePractice';
import {
  actionsByRef,
  declineContent,
  inspectionOf,
  MIB,
  noticesOf,
  offerOf,
  parseOutcomeOf,
  type FileOutcome,
  type InspectionAnswer,
  type OfferMessage,
  type PdfInspection,
  type UploadOutcome,
} from './fileActions';
import type { ContentBlock } from '../../core/messageTypes';
import { AnswerQueue } from './importTarget';
import { identityOf, initialChoice, NEW_CONNECTION, NO_CHOICES, probeKey, probeResultOf, saveDecisionOf, type Identity } from './practice';
import type { SavedConnection } from '../../core/practiceConnection';
import { runUpload, type ConsentQuestion, type UploadSteps } from './upload';

function saved(id: string, kundennummer: string | null, more: Partial<SavedConnection> = {}): SavedConnection {
  return {
    id,
    host: `${id}.praxis`,
    port: 5432,
    database: 'vireon',
    username: 'corvella',
    kundennummer,
    password_missing: false,
    from_settings: false,
    ...more,
  };
}

const A = saved('a', '1234');
const B = saved('b', '5678');
const UNCHECKED = saved('u', null);
const SETTINGS = saved('s', null, { from_settings: true });
const LIST = [A, B, UNCHECKED, SETTINGS];

describe('the identity of the practice that answered', () => {
  const cases: [string, SavedConnection | null, string, Identity][] = [
    ['a new connection to a saved practice', null, '5678', { kind: 'known_elsewhere', entry: B }],
    ['a new connection to an unknown practice', null, '9999', { kind: 'identified' }],
    ['a saved connection never checked', UNCHECKED, '9999', { kind: 'identified' }],
    ['the saved number answered', A, '1234', { kind: 'match' }],
    ['another saved practice answered', A, '5678', { kind: 'mismatch', saved: '1234', answered: '5678', other: B }],
    ['an unknown practice answered', A, '9999', { kind: 'mismatch', saved: '1234', answered: '9999', other: null }],
  ];
  for (const [name, chosen, answered, identity] of cases) it(name, () => expect(identityOf(chosen, answered, LIST)).toEqual(identity));
});

describe('the save decision sent with the activation', () => {
  const known: Identity = { kind: 'known_elsewhere', entry: B };
  const mismatch: Identity = { kind: 'mismatch', saved: '1234', answered: '5678', other: B };
  const cases: [string, Identity, SavedConnection | null, Partial<typeof NO_CHOICES>, unknown][] = [
    ['match connects only', { kind: 'match' }, A, {}, 'dont'],
    ['identified saved connection connects only', { kind: 'identified' }, UNCHECKED, {}, 'dont'],
    ['identified from the settings is saved as new', { kind: 'identified' }, SETTINGS, {}, 'new'],
    ['identified new connection is saved as new', { kind: 'identified' }, null, {}, 'new'],
    ['mismatch without the tick waits', mismatch, A, {}, null],
    ['mismatch with the tick saves as new', mismatch, A, { saveAsNew: true }, 'new'],
    ['known elsewhere without a choice waits', known, null, {}, null],
    ['known elsewhere, change its address', known, null, { knownElsewhere: 'update' }, { update: 'b' }],
    ['known elsewhere, connect only', known, null, { knownElsewhere: 'dont' }, 'dont'],
  ];
  for (const [name, identity, chosen, choices, decision] of cases)
    it(name, () => expect(saveDecisionOf(identity, chosen, { ...NO_CHOICES, ...choices })).toEqual(decision));
});

describe('a test result belongs to its input', () => {
  const fields = { ...NEW_CONNECTION, host: 'praxis.local', database: 'vireon', username: 'corvella' };
  const base = probeKey({ kind: 'new' }, fields, 0);
  const cases: [string, string, boolean][] = [
    ['the same input', probeKey({ kind: 'new' }, { ...fields }, 0), true],
    ['the password emptied after the test', probeKey({ kind: 'new' }, { ...fields, password: '' }, 0), true],
    ['another port', probeKey({ kind: 'new' }, { ...fields, port: 5433 }, 0), false],
    ['a new password typed (host and database unchanged)', probeKey({ kind: 'new' }, fields, 1), false],
    ['encryption required', probeKey({ kind: 'new' }, { ...fields, sslMode: 'require' }, 0), false],
    ['a saved connection instead', probeKey({ kind: 'saved', id: 'a' }, fields, 0), false],
  ];
  for (const [name, key, kept] of cases) it(name, () => expect(key === base).toBe(kept));

  it('never holds the password', () => expect(probeKey({ kind: 'new' }, { ...fields, password: 'geheim' }, 3)).not.toContain('geheim'));

  it('counts as a success only with a connection id and a customer number', () => {
    expect(probeResultOf({ ok: true, connection_id: 'c1', kundennummer: '1234' })).toEqual({ ok: true, connectionId: 'c1', kundennummer: '1234' });
    expect(probeResultOf({ ok: true, connection_id: 'c1' })).toMatchObject({ ok: false, code: 'other' });
    expect(probeResultOf({ ok: false, error_code: 'auth_failed' })).toEqual({
      ok: false,
      code: 'auth_failed',
      message: t('vireon.connection.error.auth_failed'),
    });
    expect(probeResultOf({ ok: false, error_code: 'weird' })).toMatchObject({ code: 'other', message: t('vireon.connection.error.other') });
  });

  it('starts with the first saved connection that has its password, else a new one', () => {
    expect(initialChoice([saved('x', '1', { password_missing: true }), A])).toEqual({ kind: 'saved', id: 'a' });
    expect(initialChoice([saved('x', '1', { password_missing: true })])).toEqual({ kind: 'new' });
  });
});

describe('the active practice', () => {
  const cases: [string, Record<string, unknown>, string][] = [
    ['no practice connector', { list_connectors: [{ id: 'other', configured: true, enabled: true }] }, 'absent'],
    ['not configured', { list_connectors: [{ id: 'vireon', configured: false, enabled: true }] }, 'absent'],
    ['switched off', { list_connectors: [{ id: 'vireon', configured: true, enabled: false }] }, 'absent'],
    ['no connection active', { list_connectors: [{ id: 'vireon', configured: true, enabled: true }], vireon_active_connection: null }, 'none'],
    [
      'a connection active',
      { list_connectors: [{ id: 'vireon', configured: true, enabled: true }], vireon_active_connection: { connection_id: 'c1' } },
      'active',
    ],
    ['the list cannot be read', {}, 'unknown'],
  ];
  for (const [name, answers, kind] of cases)
    it(name, async () => {
      const call = async <T>(n: string) => {
        if (!(n in answers)) throw new Error(`Command ${n} not found`);
        return answers[n] as T;
      };
      expect((await readActivePractice(call)).kind).toBe(kind);
    });
});

describe('one dialog for callers asking together', () => {
  it('opens once and gives every waiting caller the same answer; the next question opens again', async () => {
    const queue = new AnswerQueue<string | null>();
    let openings = 0;
    const first = queue.ask(() => openings++);
    const second = queue.ask(() => openings++);
    expect(openings).toBe(1);
    queue.answer('praxis');
    expect(await Promise.all([first, second])).toEqual(['praxis', 'praxis']);
    const third = queue.ask(() => openings++);
    queue.answer(null);
    expect(await third).toBeNull();
    expect(openings).toBe(2);
  });
});

describe('the actions offered for a dropped file', () => {
  it('only ready actions with a text, for the references they apply to', () => {
    const byRef = actionsByRef(
      [
        { id: 'vireon.import_forms', label_key: 'localActions.fileActions.vireon.import_forms', ref_ids_applicable: ['fr_1'] },
        { id: 'vireon.other', label_key: 'localActions.fileActions.vireon.import_forms', ref_ids_applicable: ['fr_1', 'fr_2'] },
        { id: 'vireon.import_forms', label_key: 'no.such.text', ref_ids_applicable: ['fr_2'] },
      ],
      ['fr_1', 'fr_2'],
    );
    expect(byRef.get('fr_1')).toEqual([{ id: 'vireon.import_forms', label: t('localActions.fileActions.vireon.import_forms') }]);
    expect(byRef.get('fr_2')).toEqual([]);
  });
});

// ---- the offer ----

const text = (x: string) => ({ type: 'text', text: x });
const user = (id: string, ...content: ContentBlock[]): OfferMessage => ({ id, role: 'user', content });
const assistant = (id: string, ...content: ContentBlock[]): OfferMessage => ({ id, role: 'assistant', content });
const propose = (id: string, action = 'vireon.import_forms', refs = ['fr_1', 'fr_2']) =>
  assistant(id, { type: 'tool_use', id: `tu-${id}`, name: 'file_action_propose', input: { action_id: action, ref_ids: refs } });
const filesResult = user('res', {
  type: 'tool_result',
  tool_use_id: 'x',
  content: JSON.stringify({ files: [{ ref_id: 'fr_1', name: 'Anamnese.pdf', bytes: 2048 }] }),
});
const verdict = (safe: boolean) =>
  assistant('v', text('```form-import-verdict\n' + JSON.stringify({ outcome: 'live_landed', imported: true, safe_to_retry: safe }) + '\n```'));
const answers = assistant('ans', text('```form-import-answers\n{}\n```'));
const decline = assistant('d', ...declineContent(['fr_1']));
const pdf = (data: string, title?: string) => ({
  type: 'document',
  ...(title ? { title } : {}),
  source: { type: 'base64', media_type: 'application/pdf', data },
});

describe('the offer above the composer', () => {
  const none = { streaming: false, answered: new Set<string>(), known: new Map<string, PdfInspection>() };
  const cases: [string, OfferMessage[], string[] | null][] = [
    ['a proposal, files named by the tool results', [user('m1', text('Bitte')), filesResult, propose('p')], ['Anamnese.pdf', 'fr_2']],
    ['a proposal for another action after an import proposal', [propose('p1'), propose('p2', 'vireon.other')], null],
    ['a proposal without references', [propose('p', 'vireon.import_forms', ['', ''])], null],
    ['a verdict not safe to retry after it', [propose('p'), verdict(false)], null],
    ['a verdict safe to retry after it', [propose('p'), verdict(true)], ['fr_1', 'fr_2']],
    ['the answers of an import after it', [propose('p'), answers], null],
    ['a decline after it', [propose('p'), decline], null],
    ['a decline just before it', [decline, propose('p')], null],
    ['a decline before it, then a question of the person', [decline, user('m2', text('Und jetzt?')), propose('p')], ['fr_1', 'fr_2']],
    ['the last PDFs of the person', [user('m1', pdf('JVBERi0xLjc='), text('Hier'), pdf('JVBERg==', 'Bogen.pdf'))], ['Dokument 1.pdf', 'Bogen.pdf']],
    ['the last PDFs, declined after', [user('m1', pdf('JVBERg==')), decline], null],
    ['the last PDFs, a verdict not safe to retry after', [user('m1', pdf('JVBERg==')), verdict(false)], null],
    ['a message not stored yet', [{ ...user('user-1', pdf('JVBERg==')), optimistic: true }], null],
  ];
  for (const [name, messages, names] of cases)
    it(name, () => {
      const offer = offerOf(messages, none);
      expect(offer ? offer.files.map((f) => f.name) : null).toEqual(names);
    });

  it('leaves out answered references, shows nothing while a turn streams, marks large PDFs', () => {
    const messages = [filesResult, propose('p')];
    expect(offerOf(messages, { ...none, answered: new Set(['fr_1']) })?.files.map((f) => f.refId)).toEqual(['fr_2']);
    expect(offerOf(messages, { ...none, answered: new Set(['fr_1', 'fr_2']) })).toBeNull();
    expect(offerOf(messages, { ...none, streaming: true })).toBeNull();
    const big = 'A'.repeat(Math.ceil(((10 * MIB + 1) * 4) / 3));
    const [file] = offerOf([user('m9', pdf(big))], none)?.files ?? [];
    expect(file).toMatchObject({ refId: 'msg:m9:0', tooLarge: true });
  });

  it('offers the inspected PDFs of a drop too large for a message, after a proposal and before the last PDFs', () => {
    const known = new Map(['fr_7', 'fr_8'].map((id) => [id, inspectionOf(inspected(id))]));
    const held = ['fr_7', 'fr_8', 'fr_9'];
    const shown = (messages: OfferMessage[], more: Partial<typeof none> = {}) => {
      const offer = offerOf(messages, { ...none, known, held, ...more });
      return offer ? [offer.source, ...offer.files.map((f) => f.refId)] : null;
    };
    // fr_9 is not inspected yet: not offered until it is.
    expect(shown([user('m1', pdf('JVBERg=='))])).toEqual(['drop', 'fr_7', 'fr_8']);
    expect(shown([filesResult, propose('p')])).toEqual(['proposal', 'fr_1', 'fr_2']);
    expect(shown([], { answered: new Set(['fr_7']) })).toEqual(['drop', 'fr_8']);
    expect(shown([user('m1', pdf('JVBERg=='))], { known: new Map() })).toEqual(['lastPdfs', 'msg:m1:0']);
  });
});

// ---- the upload ----

function inspected(refId: string, bytes = 40_000, more: Partial<InspectionAnswer> = {}): InspectionAnswer {
  return { ref_id: refId, name: `${refId}.pdf`, bytes, too_large: bytes > 10 * MIB, is_pdf: true, unreadable: null, from_folder: null, ...more };
}

function steps(answers: Record<string, unknown>, { target = true, consent = true } = {}) {
  const asked: ConsentQuestion[] = [];
  const calls: string[] = [];
  const s: UploadSteps = {
    call: async <T>(name: string, args: Record<string, unknown>) => {
      calls.push(name);
      const answer = answers[name];
      if (answer instanceof Error) throw answer;
      return (typeof answer === 'function' ? answer(args) : answer) as T;
    },
    confirmTarget: async () => (target ? { connection_id: 'c1', host: 'h', port: 5432, database: 'vireon', username: 'u', kundennummer: '1234' } : null),
    askConsent: async (q) => {
      asked.push(q);
      return consent;
    },
    setStage: () => {},
    onSending: () => {},
  };
  return { s, asked, calls };
}

describe('the upload outcome ladder', () => {
  it('refuses a file of 10 MiB and one byte before the consent and lists it as not sent', async () => {
    const { s, asked, calls } = steps({
      forms_inspect_refs: [inspected('a'), inspected('big', 10 * MIB + 1, { too_large: false })],
      forms_grant_consent: { ok: true, grant_id: 'g1' },
      forms_parse_pdf: { ok: true, plan_id: 'p-a', pages: 2 },
    });
    const outcome = await runUpload(['a', 'big'], 's1', s);
    expect(asked[0].send.map((f) => f.refId)).toEqual(['a']);
    expect(asked[0].refused.map((f) => f.refId)).toEqual(['big']);
    expect(calls.filter((c) => c === 'forms_parse_pdf')).toHaveLength(1);
    expect(outcome).toMatchObject({ kind: 'done', results: [{ outcome: { kind: 'planned', planId: 'p-a', pages: 2 } }] });
  });

  it('sends nothing of 51 sendable files and names 51 and 50', async () => {
    const ids = Array.from({ length: 51 }, (_, i) => `f${i}`);
    const { s, asked, calls } = steps({ forms_inspect_refs: ids.map((id) => inspected(id)) });
    const outcome = await runUpload(ids, 's1', s);
    expect(outcome).toMatchObject({ kind: 'over_budget', actualCount: 51, limitCount: 50 });
    expect(asked).toEqual([]);
    expect(calls).toEqual(['forms_inspect_refs']);
    expect(noticesOf(outcome)).toEqual([t('localActions.upload.outcome.overBudget', { count: 51, maxCount: 50, size: 2, maxSize: 200 })]);
  });

  const ladder: [string, Record<string, unknown>, { target?: boolean; consent?: boolean }, Partial<UploadOutcome>][] = [
    ['another set of files answered', { forms_inspect_refs: [inspected('a'), inspected('x')] }, {}, { kind: 'inspection_mismatch' }],
    [
      'nothing sendable',
      { forms_inspect_refs: [inspected('a', 10, { is_pdf: false }), inspected('b', 10, { unreadable: 'cannot be read' })] },
      {},
      { kind: 'nothing_to_send' },
    ],
    ['no target chosen', { forms_inspect_refs: [inspected('a'), inspected('b')] }, { target: false }, { kind: 'no_target' }],
    ['consent declined', { forms_inspect_refs: [inspected('a'), inspected('b')] }, { consent: false }, { kind: 'cancelled' }],
    [
      'not granted: a file gone',
      { forms_inspect_refs: [inspected('a'), inspected('b')], forms_grant_consent: { ok: false, error_code: 'file_unavailable' } },
      {},
      { kind: 'not_granted', code: 'file_unavailable' },
    ],
    [
      'not granted: no target',
      { forms_inspect_refs: [inspected('a'), inspected('b')], forms_grant_consent: { ok: false, error_code: 'no_active_target' } },
      {},
      { kind: 'not_granted', code: 'no_active_target' },
    ],
    [
      'not granted: outside the contract',
      { forms_inspect_refs: [inspected('a'), inspected('b')], forms_grant_consent: { ok: true } },
      {},
      { kind: 'not_granted', code: null, reason: 'forms_grant_consent answered outside its contract' },
    ],
    [
      'not granted: the command failed',
      { forms_inspect_refs: [inspected('a'), inspected('b')], forms_grant_consent: new Error('bridge down') },
      {},
      { kind: 'not_granted', code: null, reason: 'bridge down' },
    ],
  ];
  for (const [name, answers, options, expected] of ladder)
    it(name, async () => {
      const { s, calls } = steps(answers, options);
      expect(await runUpload(['a', 'b'], 's1', s)).toMatchObject(expected);
      expect(calls).not.toContain('forms_parse_pdf');
    });

  it('over 200 MiB together is over budget', async () => {
    const ids = Array.from({ length: 21 }, (_, i) => `f${i}`);
    const { s } = steps({ forms_inspect_refs: ids.map((id) => inspected(id, 10 * MIB)) });
    expect(await runUpload(ids, 's1', s)).toMatchObject({ kind: 'over_budget', actualBytes: 210 * MIB, actualCount: 21 });
  });

  it('parses every file in order; one failure does not stop the others', async () => {
    const { s } = steps({
      forms_inspect_refs: [inspected('a'), inspected('b'), inspected('c')],
      forms_grant_consent: { ok: true, grant_id: 'g1' },
      forms_parse_pdf: ({ refId }: { refId: string }) => {
        if (refId === 'a') return { refused: { code: 'no_text_layer', message: 'scan' } };
        if (refId === 'b') throw new Error('gone');
        return { ok: true, plan_id: 'p-c' };
      },
    });
    const outcome = await runUpload(['a', 'b', 'c'], 's1', s);
    expect(outcome.kind === 'done' && outcome.results.map((r) => r.outcome)).toEqual([
      { kind: 'refused', code: 'no_text_layer', message: 'scan' },
      { kind: 'failed', reason: 'gone', code: null, maxBytes: null },
      { kind: 'planned', planId: 'p-c', pages: 0 },
    ]);
  });

  it('reads the parse answers', () => {
    expect(parseOutcomeOf({ ok: false, error_code: 'too_large', max_bytes: 10 * MIB })).toEqual({
      kind: 'failed',
      reason: 'the import service answered too_large',
      code: 'too_large',
      maxBytes: 10 * MIB,
    });
    expect(parseOutcomeOf({ ok: false })).toMatchObject({ reason: 'the import service answered without a code' });
    expect(parseOutcomeOf({ ok: true })).toMatchObject({ kind: 'failed', reason: 'the import service answered without a plan' });
  });
});

describe('the notices of an upload', () => {
  const file = (name: string): PdfInspection => ({ refId: name, name, bytes: 1, tooLarge: false, isPdf: true, unreadable: null, fromFolder: null });
  const done = (outcome: FileOutcome): UploadOutcome => ({ kind: 'done', results: [{ file: file('Bogen.pdf'), outcome }], refused: [] });
  const failed = (code: string | null, maxBytes: number | null = null): FileOutcome => ({ kind: 'failed', reason: 'x', code, maxBytes });
  const name = { name: 'Bogen.pdf' };
  const cases: [string, UploadOutcome, string[]][] = [
    ['planned', done({ kind: 'planned', planId: 'p', pages: 1 }), []],
    ['a scan', done({ kind: 'refused', code: 'no_text_layer', message: '' }), [t('localActions.upload.refusal.no_text_layer', name)]],
    ['another refusal', done({ kind: 'refused', code: 'odd', message: '' }), [t('localActions.upload.outcome.refused', name)]],
    ['too large with its limit', done(failed('too_large', 10 * MIB)), [t('localActions.upload.failure.too_large', { ...name, max: 10 })]],
    ['too large without a limit', done(failed('too_large')), [t('localActions.upload.outcome.tooLargeNoLimit', name)]],
    ['rate limited', done(failed('rate_limited')), [t('localActions.upload.failure.rate_limited', name)]],
    ['another failure', done(failed('odd')), [t('localActions.upload.outcome.failed', name)]],
    ['not granted: file unavailable', { kind: 'not_granted', code: 'file_unavailable', reason: null }, [t('localActions.upload.outcome.fileUnavailable')]],
    ['not granted: no target', { kind: 'not_granted', code: 'no_active_target', reason: null }, [t('vireon.connection.error.no_active_target')]],
    ['not granted otherwise', { kind: 'not_granted', code: null, reason: 'x' }, [t('localActions.upload.outcome.notGranted')]],
    ['mismatch', { kind: 'inspection_mismatch' }, [t('localActions.upload.outcome.mismatch')]],
    ['nothing to send', { kind: 'nothing_to_send', refused: [] }, [t('localActions.upload.outcome.nothingToSend')]],
    ['cancelled', { kind: 'cancelled' }, []],
    ['no target', { kind: 'no_target' }, []],
    ['not ready', { kind: 'not_ready' }, []],
  ];
  for (const [label, outcome, texts] of cases) it(label, () => expect(noticesOf(outcome)).toEqual(texts));

  it('shows the texts themselves, not their keys', () => {
    expect(noticesOf(done({ kind: 'refused', code: 'no_text_layer', message: '' }))[0]).toContain('Bogen.pdf');
  });
});
