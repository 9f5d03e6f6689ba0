// The form import's run protocol, its verdicts, the answers and the console's choices, as tables.
import { describe, expect, it } from 'vitest';
import { de, en } from '../../i18n/tables';
import type { TextTree } from '../../i18n/texts';
import {
  committedForms,
  answersOf,
  batchModel,
  cardModel,
  consoleModel,
  KNOWN_OUTCOMES,
  lineText,
  numberedInBatch,
  parseLine,
  parseProtocol,
  refusalReason,
  safeToRetry,
  verdictOf,
  verdictText,
  type ChatMessageShape,
  type Choice,
  type LiveRunShape,
} from './importRun';

// The English texts without the loader: the tables themselves, placeholders filled.
function textOf(tree: TextTree) {
  return (key: string, values: Record<string, string | number> = {}) => {
    const found = key
      .split('.')
      .reduce<unknown>((node, part) => (node && typeof node === 'object' ? (node as Record<string, unknown>)[part] : undefined), tree);
    if (typeof found !== 'string') return key;
    return found.replace(/\{(\w+)\}/g, (m, name: string) => (name in values ? String(values[name]) : m));
  };
}
const t = textOf(en);

const line = (o: object) => JSON.stringify({ v: 1, ...o });
const start = (more: object = {}) =>
  line({
    event: 'batch_start',
    target: { host: 'praxis.local', database: 'vireon', kundennummer: '4711' },
    files: 2,
    update: false,
    mode: 'live',
    plan_id: 'plan-1',
    ...more,
  });

describe('the run protocol', () => {
  it.each([
    ['a version 2 line', JSON.stringify({ v: 2, event: 'batch_start' }), 'This import reported version 2, which this app does not understand. Update the app.'],
    [
      'a line without a version',
      JSON.stringify({ event: 'batch_start' }),
      'This import reported version none, which this app does not understand. Update the app.',
    ],
    ['not JSON', 'Verbinde mit praxis…', 'Verbinde mit praxis…'],
    ['a JSON list', '[1,2]', '[1,2]'],
    ['an unknown event', line({ event: 'coffee' }), line({ event: 'coffee' })],
    [
      '"form_done" with status "skipped"',
      line({ event: 'form_done', file: 'a.pdf', i: 1, n: 1, status: 'skipped' }),
      line({ event: 'form_done', file: 'a.pdf', i: 1, n: 1, status: 'skipped' }),
    ],
    [
      'a wrongly typed default field',
      line({ event: 'form_done', file: 'a.pdf', i: 1, n: 1, status: 'planned', fields: '3' }),
      line({ event: 'form_done', file: 'a.pdf', i: 1, n: 1, status: 'planned', fields: '3' }),
    ],
    [
      'a "batch_start" without a target',
      line({ event: 'batch_start', files: 1, update: false, mode: 'live' }),
      line({ event: 'batch_start', files: 1, update: false, mode: 'live' }),
    ],
    ['"batch_start" creating', start(), 'Importing 2 form(s) into vireon on praxis.local'],
    ['"batch_start" updating', start({ update: true }), 'Updating 2 form(s) in vireon on praxis.local'],
    ['"form_start"', line({ event: 'form_start', file: 'a.pdf', i: 1, n: 2 }), '[1/2] a.pdf'],
    [
      '"form_done" planned, defaults filled',
      line({ event: 'form_done', file: 'a.pdf', i: 1, n: 2, status: 'planned', kuerzel: 'ANAM', fields: 12 }),
      '[1/2] a.pdf — planned as ANAM: 12 field(s), 0 Kommando(s), 0 undecided',
    ],
    [
      '"form_done" refused',
      line({ event: 'form_done', file: 'b.pdf', i: 2, n: 2, status: 'refused', reason: 'no fields' }),
      '[2/2] b.pdf — refused: no fields',
    ],
    [
      '"prefill"',
      line({ event: 'prefill', file: 'a.pdf', feldname: 'Name', command: '$PATNAME', page: 1, index: 0 }),
      'Prefill suggested for Name on page 1 of a.pdf: $PATNAME',
    ],
    [
      '"question" kuerzel',
      line({ event: 'question', kind: 'kuerzel', file: 'a.pdf', suggested: 'ANAM', title: null }),
      'Needs a Kürzel and title: a.pdf (suggested ANAM)',
    ],
    [
      '"question" of an unknown kind',
      line({ event: 'question', kind: 'colour', file: 'a.pdf', suggested: null, title: null }),
      'Needs an answer that this version cannot show: a.pdf. Update the app.',
    ],
    [
      '"batch_done" with imported 2 and updated 1',
      line({ event: 'batch_done', counts: { imported: 2, updated: 1, refused: 1 }, needs_owner: 0, reload: 'server' }),
      '3 form(s) written, 1 not (1 refused, 0 failed, 0 not attempted). All vireon clients were told to reload.',
    ],
    [
      '"batch_done" writing nothing',
      line({ event: 'batch_done', counts: { planned: 2 }, reload: 'not_needed' }),
      'Nothing was written. 2 planned, 0 refused, 0 failed, 0 not attempted. No reload needed.',
    ],
    [
      '"batch_done" with a wrongly typed count',
      line({ event: 'batch_done', counts: { imported: 'two' }, reload: 'server' }),
      line({ event: 'batch_done', counts: { imported: 'two' }, reload: 'server' }),
    ],
  ])('%s', (_name, input, shown) => {
    expect(lineText(parseLine(input), t)).toBe(shown);
  });

  it('skips blank lines and reads several lines of one text', () => {
    expect(parseProtocol(['', `${start()}\n\n${line({ event: 'form_start', file: 'a.pdf', i: 1, n: 1 })}`, '  ']).map((l) => l.kind)).toEqual([
      'record',
      'record',
    ]);
  });

  it('shows a protocol line as text, even when it looks like markup', () => {
    expect(lineText(parseLine('<img src=x onerror=alert(1)>'), t)).toBe('<img src=x onerror=alert(1)>');
  });
});

const verdict = (more: object = {}) => ({ outcome: 'live_landed', imported: true, safe_to_retry: false, ...more });

describe('the verdict', () => {
  it.each([
    ['an object', verdict({ ident: 7 }), { outcome: 'live_landed', ident: 7 }],
    ['the JSON text of `result`', { result: JSON.stringify(verdict({ ident: 8 })) }, { outcome: 'live_landed', ident: 8 }],
    ['a blank outcome', verdict({ outcome: ' ' }), null],
    ['`imported` missing', { outcome: 'live_landed', safe_to_retry: false }, null],
    ['an unreadable `result`', { result: '{' }, null],
    ['an empty list of idents', verdict({ idents: [] }), { idents: null }],
    [
      'a malformed mismatch',
      verdict({
        mismatches: [
          { kind: 'Create', entity_type: 'Feld', expected: 3, found: 2 },
          { kind: 'Delete', entity_type: 'Feld', expected: 1, found: 0 },
        ],
      }),
      { mismatches: null },
    ],
    [
      'well-formed mismatches',
      verdict({ mismatches: [{ kind: 'Update', entity_type: 'Feld', expected: 3, found: 2 }] }),
      { mismatches: [{ kind: 'Update', entity_type: 'Feld', expected: 3, found: 2 }] },
    ],
  ])('from %s', (_name, input, expected) => {
    const read = verdictOf(input);
    if (expected === null) expect(read).toBeNull();
    else expect(read).toMatchObject(expected);
  });

  it.each([
    ['live_landed with a short name', verdict({ kuerzel: 'ANAM' }), 'Imported: «ANAM» – ANAM. The form is in vireon’s form list.'],
    ['live_landed with an ident', verdict({ ident: 42 }), 'Imported. The form is in vireon (no. 42).'],
    [
      'verify_incomplete',
      verdict({
        outcome: 'verify_incomplete',
        ident: 5,
        mismatches: [
          { kind: 'Create', entity_type: 'Feld', expected: 12, found: 10 },
          { kind: 'Create', entity_type: 'Kommando', expected: 2, found: 1 },
        ],
      }),
      'The form is in vireon (ident 5) but NOT COMPLETE: what vireon stored differs from what was sent (Feld 10/12, Kommando 1/2; stored/sent). Do not import again — open the form in vireon and check it.',
    ],
    [
      'verify_many_of_ours',
      verdict({ outcome: 'verify_many_of_ours', idents: [3, 4] }),
      'This import created MORE THAN ONE form (2 of them: 3, 4). One import should create one form. Do not import again — open them in vireon and check before doing anything else.',
    ],
    [
      'an unknown outcome',
      verdict({ outcome: 'gone_fishing' }),
      'The import reported an outcome this version does not recognise (gone_fishing). Treat it as UNKNOWN and look in vireon before importing again.',
    ],
  ])('text of %s', (_name, input, shown) => {
    expect(verdictText(verdictOf(input)!, t)).toBe(shown);
  });

  it('has a text for every known outcome in both languages', () => {
    for (const tree of [en, de]) {
      const texts = ((tree.localActions as TextTree).import as TextTree).verdict as Record<string, unknown>;
      for (const outcome of [...KNOWN_OUTCOMES, 'live_landed_named', 'unknown']) expect(typeof texts[outcome], outcome).toBe('string');
    }
  });

  it('never reads an unknown outcome as safe to retry', () => {
    expect(safeToRetry(verdictOf(verdict({ outcome: 'verify_refused_nothing_written', safe_to_retry: true }))!)).toBe(true);
    expect(safeToRetry(verdictOf(verdict({ outcome: 'gone_fishing', safe_to_retry: true }))!)).toBe(false);
  });
});

describe('an answer without a verdict', () => {
  // The connector's own write (an "offline" practice) reports the forms it committed; anything else
  // without a verdict wrote nothing.
  it.each([
    [{ ok: true, result: JSON.stringify({ dry_run: false, created: 1, skipped: 0 }) }, 1],
    [{ dry_run: false, created: 2 }, 2],
    [{ ok: true, result: JSON.stringify({ dry_run: true, created: 1 }) }, null],
    [{ ok: true, result: JSON.stringify({ dry_run: false, created: 0 }) }, null],
    [{ ok: false, error: 'write_mode_not_declared', result: '{}' }, null],
    [{ ok: true, result: 'not json' }, null],
    [JSON.stringify({ ok: true, result: JSON.stringify({ dry_run: false, created: 1 }) }), 1],
    [null, null],
  ])('%j → %j', (data, count) => {
    expect(committedForms(data)).toBe(count);
  });
});

describe('the answers', () => {
  const existing = line({ event: 'question', kind: 'existing_form', file: 'a.pdf', suggested: 'ANAM', title: null });
  const protocol = [
    start(),
    line({ event: 'prefill', file: 'a.pdf', feldname: 'Name', command: '$PATNAME', page: 1, index: 0 }),
    line({ event: 'prefill', file: 'a.pdf', feldname: 'Geb', command: '$GEBDAT', page: 2, index: 3 }),
    existing,
    line({ event: 'form_done', file: 'b.pdf', i: 2, n: 2, status: 'planned', kuerzel: 'BOGEN', fields: 4 }),
  ];
  const model = cardModel(parseProtocol(protocol));

  it.each<[string, Record<string, Choice>, { unanswered: string[]; answer?: object }]>([
    ['nothing chosen', {}, { unanswered: ['a.pdf'] }],
    ['"new" keeping the taken name', { 'a.pdf': { action: 'new', kuerzel: 'ANAM' } }, { unanswered: ['a.pdf'] }],
    ['"new" with the name left empty', { 'a.pdf': { action: 'new' } }, { unanswered: ['a.pdf'] }],
    [
      '"new" with another name',
      { 'a.pdf': { action: 'new', kuerzel: 'ANAM2', title: 'Anamnese' } },
      {
        unanswered: [],
        answer: {
          file: 'a.pdf',
          action: 'new',
          kuerzel: 'ANAM2',
          title: 'Anamnese',
          acknowledged_match: 'ANAM',
          approved_prefills: [
            { page: 1, index: 0, command: '$PATNAME' },
            { page: 2, index: 3, command: '$GEBDAT' },
          ],
        },
      },
    ],
    [
      'an unticked prefill',
      { 'a.pdf': { action: 'new', kuerzel: 'X', rejectedPrefills: ['2:3'] } },
      { unanswered: [], answer: { file: 'a.pdf', approved_prefills: [{ page: 1, index: 0, command: '$PATNAME' }] } },
    ],
  ])('an existing-form question with %s', (_name, choices, expected) => {
    const { answers, unanswered, count } = answersOf(model, choices);
    expect(unanswered).toEqual(expected.unanswered);
    expect(answers.find((a) => a.file === 'b.pdf')).toEqual({ file: 'b.pdf', action: 'new', kuerzel: 'BOGEN', approved_prefills: [] });
    const answer = answers.find((a) => a.file === 'a.pdf');
    if (expected.answer) expect(answer).toMatchObject(expected.answer);
    else expect(answer).toBeUndefined();
    expect(count).toBe(expected.answer ? 2 : 1);
  });

  it('leaves the title out unless typed, and a short-name question takes its suggestion', () => {
    const m = cardModel(parseProtocol([line({ event: 'question', kind: 'kuerzel', file: 'c.pdf', suggested: 'CC', title: 'x' })]));
    expect(answersOf(m, { 'c.pdf': { action: 'new' } }).answers).toEqual([{ file: 'c.pdf', action: 'new', kuerzel: 'CC', approved_prefills: [] }]);
  });
});

describe('the console', () => {
  const idle: LiveRunShape = { state: 'idle', recipeId: null, sessionId: null, lines: [], error: null };
  const R = 'vireon_forms_import';
  const toolResult = (content: string, id = 'r1'): ChatMessageShape => ({ id, role: 'user', content: [{ type: 'tool_result', tool_use_id: 'u1', content }] });
  const fenced = (body: object, id = 'm2'): ChatMessageShape => ({
    id,
    role: 'assistant',
    content: [{ type: 'text', text: '```form-import-verdict\n' + JSON.stringify(body) + '\n```' }],
  });
  const events = [start(), line({ event: 'batch_done', counts: { planned: 1 }, reload: 'not_needed' })].join('\n');

  it.each<[string, LiveRunShape, ChatMessageShape[], { shown: boolean; live?: boolean; state?: string; verdict?: string | null }]>([
    [
      'a live run of this chat',
      { ...idle, state: 'running', recipeId: R, sessionId: 's1', lines: [start()] },
      [],
      { shown: true, live: true, state: 'running', verdict: null },
    ],
    ['a live run of another chat and no saved protocol', { ...idle, state: 'running', recipeId: R, sessionId: 's2' }, [], { shown: false }],
    ['a running live run without lines', { ...idle, state: 'running', recipeId: R, sessionId: null }, [], { shown: true, live: true, state: 'running' }],
    ['a finished live run without lines', { ...idle, state: 'failed', recipeId: R, sessionId: 's1' }, [], { shown: false }],
    ['a local action run', { ...idle, state: 'running', recipeId: 'backup', sessionId: 's1', lines: [start()] }, [], { shown: false }],
    ['the saved protocol of a tool result', idle, [toolResult(JSON.stringify({ events }))], { shown: true, live: false, state: 'planned', verdict: null }],
    [
      'a saved protocol inside `result`',
      idle,
      [toolResult(JSON.stringify({ result: JSON.stringify({ events }) }))],
      { shown: true, live: false, state: 'planned' },
    ],
    [
      'a verdict after the tool result',
      idle,
      [toolResult(JSON.stringify({ events })), toolResult(JSON.stringify(verdict({ outcome: 'verify_no_response', imported: false })), 'r2')],
      { shown: true, verdict: 'verify_no_response', state: 'notLanded' },
    ],
    [
      'a landed import after the plan',
      idle,
      [toolResult(JSON.stringify({ events })), toolResult(JSON.stringify(verdict({ outcome: 'live_landed', imported: true })), 'r2')],
      { shown: true, verdict: 'live_landed', state: 'landed' },
    ],
    [
      'a verdict only before the tool result',
      idle,
      [fenced({ ...verdict(), plan_id: 'other' }, 'm0'), toolResult(JSON.stringify({ events }))],
      { shown: true, verdict: null },
    ],
    [
      'an import record of the same plan',
      idle,
      [toolResult(JSON.stringify({ events })), fenced({ ...verdict(), plan_id: 'plan-1', run_lines: [] })],
      { shown: false },
    ],
    ['nothing in the chat', idle, [], { shown: false }],
    [
      'a plan run of this chat that failed before its first line',
      { ...idle, state: 'failed', recipeId: R, sessionId: 's1', error: 'FormPageParam.exclusive_groups: [0]: expected an array' },
      [],
      { shown: true, live: true, state: 'failed', verdict: null },
    ],
    ['a plan run that ended without lines and without an error', { ...idle, state: 'succeeded', recipeId: R, sessionId: 's1' }, [], { shown: false }],
  ])('%s', (_name, run, messages, expected) => {
    const model = consoleModel(run, 's1', messages, null, R);
    expect(model !== null).toBe(expected.shown);
    if (!model) return;
    if (expected.live !== undefined) expect(model.live).toBe(expected.live);
    if (expected.state !== undefined) expect(model.state).toBe(expected.state);
    if (expected.verdict !== undefined) expect(model.verdict?.outcome ?? null).toBe(expected.verdict);
  });

  it('the plan run of this chat that ended, then the import approved here: the console says whether it landed', () => {
    const ended: LiveRunShape = { ...idle, state: 'succeeded', recipeId: R, sessionId: 's1', lines: events.split('\n') };
    expect(consoleModel(ended, 's1', [], null, R)?.state).toBe('planned');
    const landed = verdictOf(verdict({ outcome: 'live_landed', kuerzel: 'ANAM', title: 'Anamnese' }));
    expect(consoleModel(ended, 's1', [], landed, R)?.state).toBe('landed');
    const refused = verdictOf(verdict({ outcome: 'verify_refused_nothing_written', imported: false, safe_to_retry: true }));
    expect(consoleModel(ended, 's1', [], refused, R)?.state).toBe('notLanded');
    // A new plan run that follows keeps its own states, whatever the last import answered.
    expect(consoleModel({ ...ended, state: 'running' }, 's1', [], landed, R)?.state).toBe('running');
    expect(consoleModel(ended, 's1', [], refused, R, false)?.state).toBe('planned');
  });
});

describe('a server that could not be reached', () => {
  it('is named by the practice host the protocol gave, with what to do', () => {
    const unreachable = verdictOf({ outcome: 'live_server_unreachable', imported: false, safe_to_retry: true })!;
    expect(verdictText(unreachable, t, 'praxis.local')).toBe(
      'The Vireon server of the practice on praxis.local cannot be reached. Nothing was written — check that Vireon is running on that computer and that this computer reaches it in the network, then try again.',
    );
    expect(verdictText(unreachable, t, null)).toBe(t('localActions.import.verdict.live_server_unreachable'));
  });

  it('is named by the host and port the write tried when the verdict gives them', () => {
    const tried = { outcome: 'live_server_unreachable', imported: false, safe_to_retry: true, server_host: 'db.praxis.local', server_port: 8080 };
    const unreachable = verdictOf(tried)!;
    expect(unreachable.server).toEqual({ host: 'db.praxis.local', port: 8080 });
    expect(verdictText(unreachable, t, 'praxis.local')).toBe(
      'The Vireon server of the practice on db.praxis.local, port 8080, cannot be reached. Nothing was written — check that Vireon is running on that computer and answers on that port, and that this computer reaches it in the network, then try again.',
    );
    // Half a server is no server: the protocol's host names it.
    expect(verdictOf({ ...tried, server_port: '8080' })!.server).toBeNull();
  });
});

describe('a batch of plans', () => {
  // One plan's protocol as the connector writes it for the one form it holds.
  const plan = (n: number) => [
    start({ files: 1, plan_id: `plan-${n}` }),
    line({ event: 'form_done', file: `f${n}.pdf`, i: 1, n: 1, status: 'planned', kuerzel: `F${n}`, fields: 4 }),
    line({ event: 'batch_done', counts: { planned: 1 }, reload: 'not_needed' }),
  ];
  const landed = verdictOf({ outcome: 'live_landed', imported: true, safe_to_retry: false })!;
  const refused = verdictOf({ outcome: 'verify_refused_nothing_written', imported: false, safe_to_retry: true })!;
  const entries = [1, 2, 3].map((n) => ({ state: 'succeeded' as const, lines: plan(n), error: null }));

  it('numbers each plan’s form at its place in the batch', () => {
    const texts = numberedInBatch(parseProtocol(plan(2)), 1, 25).map((l) => lineText(l, t));
    expect(texts[1]).toBe('[2/25] f2.pdf — planned as F2: 4 field(s), 0 Kommando(s), 0 undecided');
  });

  it.each([
    ['every plan planned, none answered', [undefined, undefined, undefined], false, 'planned', 0, 0],
    ['a plan still running', [undefined, undefined, undefined], true, 'running', 0, 0],
    ['some imported', [landed, undefined, refused], false, 'planned', 1, 2],
    ['all answered, one refused', [landed, landed, refused], false, 'notLanded', 2, 3],
    ['all imported', [landed, landed, landed], false, 'landed', 3, 3],
  ] as const)('%s', (_name, verdicts, running, state, written, answered) => {
    const model = batchModel(entries, verdicts, 's1', 'vireon_forms_import', running);
    expect(model).toMatchObject({ state, written, answered });
    // Every plan keeps its own protocol and answers card.
    expect(model.plans.map((p) => p?.lines.length)).toEqual([3, 3, 3]);
    expect(model.start?.target.database).toBe('vireon');
  });
});

describe('why an approved import was not written', () => {
  const refused = (outcome: string, message = 'The English sentence for the model.') => ({
    content: message,
    data: { write_approval: { outcome, written: false, message } },
  });
  it.each<[string, { content?: string; data?: unknown } | null, string]>([
    ['the practice changed', refused('practice_changed'), 'The active practice changed while the approval was open. Check the practice, then import again.'],
    [
      'no customer number',
      refused('no_customer_number'),
      'The practice connection has no customer number. Test the connection in the settings, then import again.',
    ],
    ['declined', refused('denied'), 'You declined the import.'],
    [
      'an outcome of its own: what it said',
      refused('write_mode_not_declared', 'write_mode_not_declared'),
      'Why: write_mode_not_declared Check the practice connection in the settings, then import again.',
    ],
    ['a text only', { content: 'connection refused' }, 'Why: connection refused Check the practice connection in the settings, then import again.'],
    ['nothing at all', null, 'Why: no reason given Check the practice connection in the settings, then import again.'],
  ])('%s', (_name, result, expected) => {
    expect(refusalReason(result, t)).toBe(expected);
  });

  it('has a German text for every reason', () => {
    const german = textOf(de);
    for (const outcome of ['no_target', 'no_customer_number', 'not_shown', 'timed_out', 'never_answered', 'withdrawn', 'denied', 'practice_changed']) {
      expect(german(`localActions.import.card.why.${outcome}`)).not.toBe(`localActions.import.card.why.${outcome}`);
    }
  });
});
