// The dictation views in chromium, mounted alone by the views' test entry with the scripted bridge:
// the settings section (readiness, a microphone that is gone, the microphone test and its token), the
// history page under the page's clock (the search pause, overtaken answers, load-more, deletes) and
// the dictionary page (the automatic notice, a duplicate word, editing and removing). Keeps dictation-settings.png,
// dictation-mic-test.png, dictation-history.png and dictation-dictionary.png as artifacts.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, clockStartFor, launchBrowser, screenshot, startViewServer, watchPage } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer();
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Answers held back until the test lets them go: window.__hold(name) makes the next calls of `name`
// wait; window.__release(name, index, value) answers the index-th held call (a value { reject } rejects).
function holding() {
  window.__held = {};
  window.__holding = new Set();
  window.__hold = (name) => window.__holding.add(name);
  window.__heldCount = (name) => (window.__held[name] ?? []).length;
  window.__release = (name, index, value) => {
    const call = window.__held[name][index];
    if (value && Object.hasOwn(value, 'reject')) call.reject(value.reject);
    else call.resolve(value);
  };
  window.__heldAnswer = (name, args, answer) => {
    if (!window.__holding.has(name)) return answer(args);
    return new Promise((resolve, reject) => {
      (window.__held[name] ??= []).push({ args, resolve, reject });
    });
  };
}

async function open(view, { answers, locale = 'en', clock = false, query = '' }) {
  const page = await browser.context.newPage();
  const problems = await watchPage(page);
  if (clock) await page.clock.install({ time: clockStartFor(new Date('2026-12-18T09:01:00')) });
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(holding);
  await page.addInitScript(`window.__bridgeAnswers = ${answers};`);
  await page.addInitScript((l) => localStorage.setItem('corvella_locale', l), locale);
  await page.goto(`${server.origin}/browser-tests/views.html?view=${view}${query}`);
  const calls = (name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
  const text = (key, values) => page.evaluate(([k, v]) => window.__t(k, v), [key, values]);
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, calls, text, pageErrors };
}

const waitForCall = (page, name, count = 1) => page.waitForFunction(([n, c]) => window.__bridgeCalls.filter((x) => x.name === n).length >= c, [name, count]);

// Dictation on, everything granted, the service offered; "USB Headset" was chosen and is unplugged.
const SETTINGS_ANSWERS = `{
  dictation_get_settings: { enabled: true, mode: 'general', generalLanguage: null, medicalLanguage: 'de', microphone: 'USB Headset', everSucceeded: false, interfaceLanguage: 'en', holdKey: 'F9' },
  dictation_status: { available: true, fnMonitorRunning: true, accessibility: true, typingBlocked: false, typingBlockedBy: null, microphone: 'allowed', holdKey: 'F9' },
  dictation_list_microphones: [{ name: 'Built-in Audio', isDefault: true }, { name: 'Webcam', isDefault: false }],
  dictation_service: 'offered',
  dictation_mic_test_start: (args) => window.__heldAnswer('dictation_mic_test_start', args, () => ({ source: 'defaultBecauseMissing', name: 'USB Headset' })),
  dictation_mic_test_stop: null,
  dictation_set_settings: (args) => ({ ...args, everSucceeded: false, interfaceLanguage: 'en' }),
}`;

async function openSettings(answers = SETTINGS_ANSWERS) {
  const opened = await open('settings', { answers, query: '&section=dictation' });
  await opened.page.waitForSelector('[data-dictation="loaded"]');
  return opened;
}

// The token of the test the dialog now runs (the last start: a development mount may start twice).
const lastToken = async (calls) => (await calls('dictation_mic_test_start')).at(-1).token;

describe('the dictation settings section', () => {
  test('shows ready with the hold key, and a gone microphone as not connected', async () => {
    const { page, text, pageErrors } = await openSettings();
    await page.waitForSelector('[data-readiness-pill="ready"][data-tone="connected"]');
    assert.equal(await page.textContent('[data-readiness-hint]'), await text('dictation.readiness.readyHint', { key: 'F9' }));
    const options = await page.$$eval('[data-dictation-microphone] option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [
      ['', await text('dictation.microphone.systemDefault', { name: 'Built-in Audio' })],
      ['Built-in Audio', 'Built-in Audio'],
      ['Webcam', 'Webcam'],
      ['USB Headset', await text('dictation.microphone.notConnected', { name: 'USB Headset' })],
    ]);
    assert.equal(await page.inputValue('[data-dictation-microphone]'), 'USB Headset');
    assert.ok(await page.$('[data-microphone-missing]'));
    assert.equal(await page.inputValue('[data-dictation-hold-key]'), 'F9');
    assert.equal(await page.$('[data-dictation-group="permissions"]'), null);
    await screenshot(page, 'dictation-settings.png');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('the hold key and the medical mode are saved as whole records; a failed save shows only its text', async () => {
    const { page, calls, text } = await openSettings();
    await page.selectOption('[data-dictation-hold-key]', 'Pause');
    await page.waitForSelector('[data-dictation-hold-key="Pause"]');
    assert.deepEqual((await calls('dictation_set_settings')).at(-1), {
      enabled: true,
      mode: 'general',
      generalLanguage: null,
      medicalLanguage: 'de',
      microphone: 'USB Headset',
      holdKey: 'Pause',
    });
    await page.click('[data-dictation-mode="medical"]');
    await page.waitForSelector('[data-dictation-language="medical"]');
    assert.deepEqual(await page.$$eval('[data-dictation-language] option', (os) => os.map((o) => o.value)), ['de', 'en', 'fr']);
    assert.equal(await page.inputValue('[data-dictation-language]'), 'de');

    await page.evaluate(() => (window.__bridgeRefusals = { dictation_set_settings: 'could not save the dictation settings: disk full' }));
    await page.click('[data-dictation-switch="on"]');
    await page.waitForSelector('[data-dictation-save-failed]');
    assert.equal(await page.textContent('[data-dictation-save-failed]'), await text('dictation.saveFailed'));
    assert.ok(await page.$('[data-dictation-switch="on"]'));
    assert.ok(await page.$('[data-readiness-pill="ready"]'));
    await page.close();
  });

  test('without Accessibility the page explains and offers no Allow; the microphone grant asks', async () => {
    const answers = SETTINGS_ANSWERS.replace('accessibility: true', 'accessibility: false').replace("microphone: 'allowed'", "microphone: 'not_asked'");
    const { page, calls, text } = await openSettings(
      answers.replace('dictation_mic_test_stop: null,', 'dictation_mic_test_stop: null, dictation_request_permission: null,'),
    );
    await page.waitForSelector('[data-readiness-pill="grants"]');
    assert.equal(await page.textContent('[data-permission="accessibility"] .text-xs'), await text('dictation.status.fnWaiting'));
    assert.equal(
      await text('dictation.status.fnWaiting'),
      'Dictation types into other applications only in an X11 session. Choose an X11 (Xorg) session when you sign in to use it.',
    );
    // Nothing the program could switch on makes typing work without X11: no button for it, and no
    // question about a desktop setting.
    assert.equal(await page.$('[data-grant="accessibility"]'), null);
    assert.equal(await page.$('[data-toolkit-question]'), null);
    const before = (await calls('dictation_status')).length;
    await page.click('[data-grant="microphone"]');
    await waitForCall(page, 'dictation_status', before + 1);
    assert.deepEqual(await calls('dictation_request_permission'), [{ permission: 'microphone' }]);
    await page.close();
  });

  test("on X11 with the desktop's accessibility support off it asks once, with the reason; only Switch on changes it", async () => {
    const answers = SETTINGS_ANSWERS.replace("holdKey: 'F9' },\n  dictation_list", "holdKey: 'F9', toolkitAccessibility: false },\n  dictation_list").replace(
      'dictation_mic_test_stop: null,',
      'dictation_mic_test_stop: null, dictation_request_permission: null,',
    );
    assert.notEqual(answers, SETTINGS_ANSWERS);
    const asked = async () => {
      const opened = await openSettings(answers);
      return { ...opened, question: await opened.page.$('[data-toolkit-question]') };
    };

    // Not asked before: the question, with why it helps and what it changes.
    let { page, calls, text } = await asked();
    await page.evaluate(() => localStorage.removeItem('corvella.dictation.toolkitAccessibilityAsked'));
    await page.reload();
    await page.waitForSelector('[data-toolkit-question]');
    assert.equal(await page.textContent('[data-toolkit-question] p.text-sm'), await text('dictation.toolkit.reason'));
    assert.equal(await page.textContent('[data-toolkit-question] p.text-xs'), await text('dictation.toolkit.scope'));
    await page.locator('[data-toolkit-answer="not-now"]').scrollIntoViewIfNeeded();
    await screenshot(page, 'dictation-toolkit-question.png');
    await page.click('[data-toolkit-answer="not-now"]');
    await page.waitForSelector('[data-toolkit-question]', { state: 'detached' });
    assert.deepEqual(await calls('dictation_request_permission'), []);
    await page.close();

    // Answered once: never asked again.
    const again = await asked();
    ({ page, calls } = again);
    assert.equal(again.question, null);
    assert.deepEqual(await calls('dictation_request_permission'), []);

    // Asked again only after the answer is forgotten; Switch on asks the program to switch it on.
    await page.evaluate(() => localStorage.removeItem('corvella.dictation.toolkitAccessibilityAsked'));
    await page.reload();
    await page.waitForSelector('[data-toolkit-question]');
    const before = (await calls('dictation_status')).length;
    await page.click('[data-toolkit-answer="on"]');
    await waitForCall(page, 'dictation_status', before + 1);
    assert.deepEqual(await calls('dictation_request_permission'), [{ permission: 'accessibility' }]);
    assert.equal(await page.$('[data-toolkit-question]'), null);
    await page.close();
  });

  test('the microphone test names the missing device, counts only its own token and stops on close', async () => {
    const { page, calls, text, pageErrors } = await openSettings();
    await page.click('[data-dictation-test]');
    await page.waitForSelector('[data-mic-test="running"]');
    assert.equal(await page.textContent('[data-mic-test-missing]'), await text('dictation.microphone.testMissing', { name: 'USB Headset' }));
    const token = await lastToken(calls);
    assert.equal((await calls('dictation_mic_test_start')).at(-1).device, 'USB Headset');
    await page.evaluate(() => window.__bridgeEmit('dictation://mic-level', { token: 'someone-else', level: 0.9 }));
    await page.evaluate(() => window.__bridgeEmit('dictation://mic-test-ended', { token: 'someone-else' }));
    assert.equal(await page.$('[data-mic-test-active]'), null);
    assert.equal(await page.$('[data-mic-test-ended]'), null);
    await page.evaluate((tk) => window.__bridgeEmit('dictation://mic-level', { token: tk, level: 0.426 }), token);
    await page.waitForSelector('[data-mic-meter="43"][aria-valuenow="43"]');
    assert.ok(await page.$('[data-mic-test-active]'));
    await page.evaluate((_tk) => window.__bridgeEmit('dictation://mic-level', { token: 'someone-else', level: 0.1 }), token);
    assert.ok(await page.$('[data-mic-meter="43"]'));
    await screenshot(page, 'dictation-mic-test.png');
    await page.evaluate((tk) => window.__bridgeEmit('dictation://mic-test-ended', { token: tk }), token);
    await page.waitForSelector('[data-mic-test-ended]');

    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-mic-test]', { state: 'detached' });
    assert.ok(await page.$('[data-settings-window]'), 'Escape closes the test, not the settings window');
    assert.deepEqual((await calls('dictation_mic_test_stop')).at(-1), { token });
    // Every listener the tests registered is gone again.
    const events = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name.startsWith('event:')).map((c) => `${c.name} ${c.args.event}`));
    for (const event of ['dictation://mic-level', 'dictation://mic-test-ended']) {
      assert.equal(events.filter((e) => e === `event:listen ${event}`).length, events.filter((e) => e === `event:unlisten ${event}`).length);
    }
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a test closed before its start answered is stopped once the answer arrives', async () => {
    const { page, calls } = await openSettings();
    await page.evaluate(() => window.__hold('dictation_mic_test_start'));
    await page.click('[data-dictation-test]');
    await page.waitForSelector('[data-mic-test-waiting]');
    const held = await page.evaluate(() => window.__heldCount('dictation_mic_test_start'));
    const token = await lastToken(calls);
    await page.click('[data-mic-test-close]');
    await page.waitForSelector('[data-mic-test]', { state: 'detached' });
    const stopsBefore = (await calls('dictation_mic_test_stop')).filter((s) => s.token === token).length;
    assert.equal(stopsBefore, 0);
    await page.evaluate((n) => window.__release('dictation_mic_test_start', n - 1, { source: 'default' }), held);
    await page.waitForFunction((tk) => window.__bridgeCalls.some((c) => c.name === 'dictation_mic_test_stop' && c.args.token === tk), token);
    await page.close();
  });

  test('a denied start says so', async () => {
    const answers = SETTINGS_ANSWERS.replace(/dictation_mic_test_start: .*\n/, "dictation_mic_test_start: () => { throw 'mic_denied'; },\n");
    const { page, text } = await openSettings(answers);
    await page.click('[data-dictation-test]');
    await page.waitForSelector('[data-mic-test-error="denied"]');
    assert.equal(await page.textContent('[data-mic-test-error]'), await text('dictation.microphone.testDenied'));
    await page.close();
  });
});

const at = (day, hour, minute = 0) => new Date(2026, 11, day, hour, minute).toISOString();
const item = (id, createdAt, outcome = 'inserted', text = `Text ${id}`) => ({ id, text, outcome, language: 'de', createdAt });
const FIRST_PAGE = [item('h1', at(18, 8, 5)), item('h2', at(18, 7, 30), 'not_typed', 'Befund nicht getippt'), item('h3', at(17, 16, 0))];
const MORE_PAGE = [item('h3', at(17, 16, 0)), item('h4', at(3, 9, 15))];

const HISTORY_ANSWERS = `{
  dictation_status: { available: true, accessibility: true, microphone: 'allowed', typingBlocked: false, typingBlockedBy: null, holdKey: 'F9' },
  dictation_history_list: (args) => window.__heldAnswer('dictation_history_list', args, ({ cursor }) => {
    if (cursor && window.__failMore) throw JSON.stringify({ code: 'UNAVAILABLE' });
    return cursor ? { items: ${JSON.stringify(MORE_PAGE)}, nextCursor: null } : { items: ${JSON.stringify(FIRST_PAGE)}, nextCursor: { before: 'x', beforeId: 'h3' } };
  }),
  dictation_history_remove: ({ id }) => { if (id === 'h1') throw JSON.stringify({ code: 'NOT_FOUND' }); if (id === 'h2') throw 'the service is down'; return true; },
  dictation_history_remove_all: 4,
  'plugin:clipboard-manager|write_text': null,
}`;

async function openHistory({ failMore = false } = {}) {
  const opened = await open('dictation-history', { answers: HISTORY_ANSWERS.replace('window.__failMore', failMore ? 'true' : 'false'), clock: true });
  await opened.page.waitForSelector('[data-view="dictation"]');
  await opened.page.clock.pauseAt(new Date('2026-12-18T09:01:00'));
  return opened;
}

const rows = (page) => page.$$eval('[data-history-item]', (items) => items.map((i) => i.dataset.historyItem));

describe('the dictation history page', () => {
  test('groups by day, tags the untyped text, and copies through the clipboard', async () => {
    const { page, calls, text, pageErrors } = await openHistory();
    await page.waitForSelector('[data-history-item="h4"]');
    assert.deepEqual(await rows(page), ['h1', 'h2', 'h3', 'h4']);
    const days = await page.$$eval('[data-history-day] h2', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(days, [await text('dateGroups.today'), await text('dateGroups.yesterday'), 'December 3, 2026']);
    assert.equal(await page.textContent('[data-history-item="h1"] time'), '08:05 AM');
    assert.ok(await page.$('[data-history-item="h2"] [data-not-typed]'));
    assert.equal(await page.$('[data-history-item="h1"] [data-not-typed]'), null);
    await page.click('[data-history-copy="h2"]');
    await page.waitForSelector(`[data-notice]:has-text("${await text('dictation.history.copied')}")`);
    assert.deepEqual(await calls('plugin:clipboard-manager|write_text'), [{ label: null, text: 'Befund nicht getippt' }]);
    await page.click('[data-open-settings]');
    assert.deepEqual(await page.evaluate(() => window.__settingsOpened), ['dictation']);
    await screenshot(page, 'dictation-history.png');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a search waits 250 ms, spaces send no query, and an overtaken answer is dropped', async () => {
    const { page, calls } = await openHistory();
    await page.waitForSelector('[data-history-item="h1"]');
    const reads = async () => (await calls('dictation_history_list')).filter((c) => c.cursor === null);
    const waitForReads = (n) =>
      page.waitForFunction((c) => window.__bridgeCalls.filter((x) => x.name === 'dictation_history_list' && x.args.cursor === null).length >= c, n);
    const first = (await reads()).length;
    await page.evaluate(() => window.__hold('dictation_history_list'));
    await page.fill('[data-history-search]', '   ');
    await page.clock.runFor(500);
    assert.equal((await reads()).length, first, 'spaces are no search');

    await page.fill('[data-history-search]', ' Bef ');
    await page.clock.runFor(249);
    await page.click('[data-history-filter="not_typed"]');
    await page.clock.runFor(249);
    assert.equal((await reads()).length, first, 'the filter change restarts the pause');
    await page.clock.runFor(1);
    await waitForReads(first + 1);
    assert.deepEqual((await reads()).at(-1), { cursor: null, query: 'Bef', outcome: 'not_typed' });
    await page.click('[data-history-filter="typed"]');
    await page.clock.runFor(250);
    await waitForReads(first + 2);
    assert.deepEqual((await reads()).at(-1), { cursor: null, query: 'Bef', outcome: 'typed' });

    // The newer read answers first; the older one, answered later, changes nothing.
    const entry = (id) => ({ id, text: id, outcome: 'inserted', language: 'de', createdAt: new Date().toISOString() });
    await page.evaluate(([e]) => window.__release('dictation_history_list', 1, { items: [e], nextCursor: null }), [entry('new')]);
    await page.waitForSelector('[data-history-item="new"]');
    await page.evaluate(([e]) => window.__release('dictation_history_list', 0, { items: [e], nextCursor: null }), [entry('old')]);
    await page.clock.runFor(100);
    await page.evaluate(() => Promise.resolve());
    assert.deepEqual(await rows(page), ['new']);
    await page.close();
  });

  test('a failed load-more stops loading until retried, then appends without duplicates', async () => {
    const { page, calls, text } = await openHistory({ failMore: true });
    await page.waitForSelector('[data-history-more-failed]');
    assert.equal(await page.textContent('[data-history-more-failed] p'), await text('dictation.history.moreFailed'));
    const more = async () => (await calls('dictation_history_list')).filter((c) => c.cursor !== null);
    const tried = (await more()).length;
    await page.mouse.wheel(0, 2000);
    await page.clock.runFor(2000);
    assert.equal((await more()).length, tried);
    assert.deepEqual(await rows(page), ['h1', 'h2', 'h3']);
    await page.evaluate(() => {
      const answer = window.__bridgeAnswers.dictation_history_list;
      window.__bridgeAnswers.dictation_history_list = (args) =>
        args.cursor
          ? {
              items: [
                { id: 'h3', text: 'Text h3', outcome: 'inserted', language: 'de', createdAt: new Date(2026, 11, 17, 16).toISOString() },
                { id: 'h4', text: 'Text h4', outcome: 'inserted', language: 'de', createdAt: new Date(2026, 11, 3, 9).toISOString() },
              ],
              nextCursor: null,
            }
          : answer(args);
    });
    await page.click('[data-history-more-retry]');
    await page.waitForSelector('[data-history-item="h4"]');
    assert.deepEqual(await rows(page), ['h1', 'h2', 'h3', 'h4']);
    assert.deepEqual((await more()).at(-1), { cursor: { before: 'x', beforeId: 'h3' }, query: null, outcome: null });
    await page.close();
  });

  test('a delete answered not_found removes the row silently; another failure keeps it; delete all empties the list', async () => {
    const { page, calls, text } = await openHistory();
    await page.waitForSelector('[data-history-item="h4"]');
    await page.click('[data-history-item-menu="h1"]');
    await page.click('[data-history-delete="h1"]');
    await page.click('[data-confirm]');
    await page.waitForSelector('[data-history-item="h1"]', { state: 'detached' });
    assert.equal(await page.$('[data-notice]'), null);

    await page.click('[data-history-item-menu="h2"]');
    await page.click('[data-history-delete="h2"]');
    await page.click('[data-confirm]');
    await page.waitForSelector(`[data-notice]:has-text("${await text('dictation.history.deleteFailed')}")`);
    assert.deepEqual(await rows(page), ['h2', 'h3', 'h4']);
    // Failure notices stay 6 s.
    await page.clock.runFor(5900);
    assert.ok(await page.$('[data-notice="bad"]'));
    await page.clock.runFor(100);
    await page.waitForSelector('[data-notice]', { state: 'detached' });

    await page.click('[data-history-menu]');
    await page.click('[data-history-delete-all]');
    assert.equal(await page.textContent('[role="alertdialog"] h2'), await text('dictation.history.deleteAllTitle'));
    await page.click('[data-confirm]');
    await page.waitForSelector('[data-history-empty="empty"]');
    assert.equal(await page.textContent('[data-history-empty]'), await text('dictation.history.empty', { key: 'F9' }));
    assert.deepEqual(await rows(page), []);
    assert.equal((await calls('dictation_history_remove_all')).length, 1);
    await page.close();
  });
});

const DICTIONARY_ANSWERS = `{
  dictation_get_settings: { enabled: true, mode: 'general', generalLanguage: 'auto', medicalLanguage: 'de', microphone: null },
  dictation_vocabulary_list: ({ language }) => ({ entries: language === 'en' ? [{ id: 'v1', content: 'Ibuprofen', soundsLike: ['ibu profen'] }] : [], limit: 200 }),
  dictation_vocabulary_add: ({ entry }) => {
    if (entry.content.trim() === 'Ibuprofen') throw JSON.stringify({ code: 'DUPLICATE' });
    return { id: 'v2', content: entry.content, soundsLike: entry.soundsLike };
  },
  dictation_vocabulary_update: ({ id, change }) => ({ id, ...change }),
  dictation_vocabulary_remove: () => { throw JSON.stringify({ code: 'NOT_FOUND' }); },
}`;

describe('the dictionary page', () => {
  test('with the automatic language it opens on the interface language with the notice', async () => {
    const { page, calls, text, pageErrors } = await open('dictation-dictionary', { answers: DICTIONARY_ANSWERS });
    await page.waitForSelector('[data-vocabulary-entry="v1"]');
    assert.equal(await page.getAttribute('[data-view="dictation-dictionary"]', 'data-dictionary-language'), 'en');
    assert.equal(await page.textContent('[data-vocabulary-automatic] p'), await text('dictation.vocabulary.automatic'));
    assert.deepEqual(await calls('dictation_vocabulary_list'), [{ language: 'en' }]);
    assert.equal(await page.textContent('[data-vocabulary-count]'), await text('dictation.vocabulary.count', { count: 1, limit: 200 }));
    await page.click('[data-vocabulary-automatic] [data-open-settings]');
    assert.deepEqual(await page.evaluate(() => window.__settingsOpened), ['dictation']);
    await screenshot(page, 'dictation-dictionary.png');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a duplicate word shows its text and leaves the list; a new one is added with its spoken forms', async () => {
    const { page, calls, text } = await open('dictation-dictionary', { answers: DICTIONARY_ANSWERS });
    await page.waitForSelector('[data-vocabulary-entry="v1"]');
    await page.fill('[data-vocabulary-content]', '   ');
    assert.equal(await page.isDisabled('[data-vocabulary-add]'), true);
    await page.fill('[data-vocabulary-content]', 'Ibuprofen ');
    await page.click('[data-vocabulary-add]');
    await page.waitForSelector('[data-vocabulary-error="duplicate"]');
    assert.equal(await page.textContent('[data-vocabulary-error]'), await text('dictation.vocabulary.errors.duplicate'));
    assert.deepEqual(await page.$$eval('[data-vocabulary-entry]', (es) => es.map((e) => e.dataset.vocabularyEntry)), ['v1']);

    await page.fill('[data-vocabulary-content]', ' Metamizol');
    await page.fill('[data-vocabulary-sounds]', ' , meta ,, mizol ');
    await page.click('[data-vocabulary-add]');
    await page.waitForSelector('[data-vocabulary-entry="v2"]');
    assert.deepEqual((await calls('dictation_vocabulary_add')).at(-1), { entry: { language: 'en', content: ' Metamizol', soundsLike: ['meta', 'mizol'] } });
    await page.waitForSelector(`[data-notice]:has-text("${await text('dictation.vocabulary.addedNotice', { content: 'Metamizol' })}")`);
    assert.equal(await page.inputValue('[data-vocabulary-content]'), '');
    await page.close();
  });

  test('an edit saves with Enter and cancels with Escape; a remove answered not_found takes the word away', async () => {
    const { page, calls, text } = await open('dictation-dictionary', { answers: DICTIONARY_ANSWERS });
    await page.waitForSelector('[data-vocabulary-entry="v1"]');
    await page.click('[data-entry-edit="v1"]');
    assert.equal(await page.inputValue('[data-edit-sounds]'), 'ibu profen');
    await page.fill('[data-edit-content]', 'Ibuprofen 400');
    await page.fill('[data-edit-sounds]', 'ibu, , profen ');
    await page.press('[data-edit-sounds]', 'Enter');
    await page.waitForSelector('[data-vocabulary-entry="v1"]:not([data-editing]) [data-entry-content]:has-text("Ibuprofen 400")');
    assert.deepEqual(await calls('dictation_vocabulary_update'), [{ id: 'v1', change: { content: 'Ibuprofen 400', soundsLike: ['ibu', 'profen'] } }]);
    await page.waitForSelector(`[data-notice]:has-text("${await text('dictation.vocabulary.editedNotice')}")`);

    await page.click('[data-entry-edit="v1"]');
    await page.fill('[data-edit-content]', 'verworfen');
    await page.press('[data-edit-content]', 'Escape');
    await page.waitForSelector('[data-vocabulary-entry="v1"]:not([data-editing]) [data-entry-content]:has-text("Ibuprofen 400")');
    assert.equal((await calls('dictation_vocabulary_update')).length, 1);

    await page.click('[data-entry-remove="v1"]');
    assert.equal(
      await page.textContent('[role="alertdialog"] p'),
      (await text('dictation.vocabulary.removeConfirmMessage')).replace('%TITLE%', 'Ibuprofen 400'),
    );
    await page.click('[data-confirm]');
    await page.waitForSelector('[data-vocabulary-empty]');
    assert.deepEqual(await calls('dictation_vocabulary_remove'), [{ id: 'v1' }]);
    assert.equal(await page.$('[data-vocabulary-error]'), null);
    await page.close();
  });
});
