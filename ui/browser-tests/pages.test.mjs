// The three pages in chromium under the policies the program sends.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { SIGNED_IN_ANSWERS, bridgeStandIn, sharedSuite, watchPage } from './harness.mjs';

const suite = sharedSuite();

async function open(path, { bridge = false, answers = SIGNED_IN_ANSWERS } = {}) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  if (bridge) {
    await page.addInitScript((a) => {
      window.__bridgeAnswers = a;
    }, answers);
    await page.addInitScript(bridgeStandIn);
  }
  const response = await page.goto(suite.server.origin + path);
  return { page, problems, response };
}

describe('About page', () => {
  for (const [query, expected] of [
    ['?v=0.2.14', 'Version 0.2.14'],
    ['?v=1.2.3', 'Version 1.2.3'],
    ['?v=', 'Version 0.0.0'],
    ['', 'Version 0.0.0'],
  ]) {
    test(`about.html${query} reads "${expected}"`, async () => {
      const { page, problems } = await open(`/about.html${query}`);
      assert.equal(await page.textContent('#version'), expected);
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test('its nonce-marked style applies and the layout is the designed one', async () => {
    const { page, response } = await open('/about.html?v=0.2.14');
    const policy = response.headers()['content-security-policy'];
    const nonce = await page.evaluate(() => document.querySelector('style').nonce);
    assert.ok(nonce && nonce !== '__CORVELLA_NONCE__');
    assert.match(policy, new RegExp(`style-src [^;]*'nonce-${nonce.replace(/[+/]/g, '\\$&')}'`));
    const looks = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      const h1 = getComputedStyle(document.querySelector('h1'));
      const icon = document.querySelector('img.icon');
      return {
        background: body.backgroundColor,
        heading: [h1.fontSize, h1.fontWeight, h1.color],
        icon: [icon.naturalWidth, icon.width, getComputedStyle(icon).borderRadius],
        link: [document.querySelector('a.website').target, document.querySelector('a.website').offsetWidth],
      };
    });
    assert.deepEqual(looks, {
      background: 'rgb(255, 251, 245)',
      heading: ['28px', '600', 'rgb(26, 26, 26)'],
      icon: [256, 96, '20px'],
      link: ['_blank', 280],
    });
    await page.setViewportSize({ width: 400, height: 480 });
    const dir = process.env.CORVELLA_UI_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, 'about-chromium.png') });
    }
    await page.close();
  });

  test('an inline script whose hash is listed for no page does not run', async () => {
    const page = await suite.browser.context.newPage();
    await watchPage(page);
    await page.route('**/about.html*', async (route) => {
      const original = await route.fetch();
      const body = (await original.text()).replace('</body>', '<script>window.__unlisted = true; document.title = "ran";</script></body>');
      await route.fulfill({ response: original, body });
    });
    await page.goto(suite.server.origin + '/about.html?v=9.9.9');
    assert.equal(await page.textContent('#version'), 'Version 9.9.9'); // the listed one ran
    assert.equal(await page.evaluate(() => window.__unlisted), undefined);
    assert.equal(await page.title(), 'About');
    const violations = await page.evaluate(() => window.__violations);
    assert.ok(
      violations.some((v) => v.startsWith('script-src')),
      JSON.stringify(violations),
    );
    await page.close();
  });
});

describe('main page', () => {
  test('a path not in the table gets the main page, whose module scripts run under the policy', async () => {
    const { page, problems, response } = await open('/settings', { bridge: true });
    assert.equal(response.status(), 200);
    assert.equal(await page.title(), 'CORVELLA - Vireon Import');
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
    await page.waitForSelector('#app [data-shell="main"]');
    assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the policy keeps pages from reaching hosts it does not name', async () => {
    const { page } = await open('/index.html', { bridge: true });
    const outcome = await page.evaluate(() =>
      fetch('https://elsewhere.invalid/x').then(
        () => 'reached',
        () => 'refused',
      ),
    );
    assert.equal(outcome, 'refused');
    const violations = await page.evaluate(() => window.__violations);
    assert.ok(
      violations.some((v) => v.startsWith('connect-src')),
      JSON.stringify(violations),
    );
    await page.close();
  });
});

// The scripts the main page loads until its first screen is drawn, before compression, for each of
// its first screens: the welcome page of a fresh install (nobody signed in) and the signed-in shell
// with the new chat. Each loads only what it draws: the views a person opens later, the editor, the
// HTML cleaner and the PDF library are loaded when first used, the welcome page carries none of the
// shell's code and the shell none of the welcome page's, so this stays small however many views the
// program gains.
const FIRST_SCREEN_SCRIPT_LIMIT = 600_000;

// Each screen: the bridge's answers, what shows it drawn, and the code it must not have loaded (a
// pattern of the loaded scripts' paths).
const FIRST_SCREENS = [
  {
    name: 'the welcome page of a fresh install',
    answers: { ...SIGNED_IN_ANSWERS, auth_is_logged_in: false, auth_get_session: null },
    ready: ['#app [data-welcome] [data-action="sign-in"]'],
    notLoaded: /\/SignedInApp-[^/]+\.js$/,
  },
  {
    name: 'the signed-in shell with the new chat',
    answers: SIGNED_IN_ANSWERS,
    ready: ['#app [data-shell="main"] [data-sidebar]', '[data-view="new-chat"]:not([aria-busy])'],
    notLoaded: /\/WelcomeScreen-[^/]+\.js$/,
  },
];

// Opens the main page with `answers` and counts the scripts it loads until every `ready` selector is
// shown: [path, bytes] of each.
async function firstScreenScripts(page, answers, ready) {
  const scripts = [];
  const countScript = (response) => {
    if (/\.m?js$/.test(new URL(response.url()).pathname)) scripts.push(response.body().then((body) => [new URL(response.url()).pathname, body.length]));
  };
  page.on('response', countScript);
  await page.addInitScript((a) => {
    window.__bridgeAnswers = a;
  }, answers);
  await page.addInitScript(bridgeStandIn);
  await page.goto(suite.server.origin + '/index.html');
  for (const selector of ready) await page.waitForSelector(selector);
  // What loads later (the chat's code at the first input) is not the first screen's, and its body
  // would still be read when the page closes.
  page.off('response', countScript);
  return Promise.all(scripts);
}

describe('first screen', () => {
  const rows = [];
  after(() => {
    if (rows.length) console.log(`first screens' scripts (limit ${FIRST_SCREEN_SCRIPT_LIMIT} bytes):\n${rows.join('\n')}`);
  });

  for (const { name, answers, ready, notLoaded } of FIRST_SCREENS) {
    test(`${name} loads at most ${FIRST_SCREEN_SCRIPT_LIMIT} bytes of script, only its own`, async () => {
      const page = await suite.browser.context.newPage();
      const problems = await watchPage(page);
      const loaded = await firstScreenScripts(page, answers, ready);
      const total = loaded.reduce((sum, [, bytes]) => sum + bytes, 0);
      rows.push(`  ${name}: ${total} bytes in ${loaded.length} files: ${loaded.map(([path, bytes]) => `${path} ${bytes}`).join(', ')}`);
      // The page's own entry and the interface library it shares with the indicator come first; the
      // language's texts follow before anything is drawn.
      assert.ok(
        loaded.some(([path]) => /^\/assets\/main-[^/]+\.js$/.test(path)),
        JSON.stringify(loaded),
      );
      assert.ok(
        loaded.some(([path]) => /^\/assets\/texts-de-[^/]+\.js$/.test(path)),
        JSON.stringify(loaded),
      );
      assert.deepEqual(
        loaded.filter(([path]) => notLoaded.test(path)),
        [],
      );
      assert.ok(total <= FIRST_SCREEN_SCRIPT_LIMIT, `the first screen loads ${total} bytes of script: ${JSON.stringify(loaded)}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test("the signed-in first screen loads the chat's code at the first input, not before", async () => {
    const page = await suite.browser.context.newPage();
    const problems = await watchPage(page);
    await firstScreenScripts(page, SIGNED_IN_ANSWERS, FIRST_SCREENS[1].ready);
    // Untouched, the page loads no chat code; the person's first move of the pointer starts it.
    const chatCode = () => page.evaluate(() => performance.getEntriesByType('resource').some((e) => /\/ChatPage-[^/]+\.js$/.test(e.name)));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await chatCode(), false);
    await page.mouse.move(200, 200);
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => /\/ChatPage-[^/]+\.js$/.test(e.name)));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('main style sheet', () => {
  async function styles(page) {
    return page.evaluate(() => {
      const add = (cls) => {
        const el = document.createElement('span');
        el.className = cls;
        document.body.append(el);
        return el;
      };
      const reveal = getComputedStyle(add('reveal-if-slow'));
      const root = getComputedStyle(document.documentElement);
      return {
        background: root.getPropertyValue('--app-background').trim(),
        threshold: root.getPropertyValue('--transient-state-threshold').trim(),
        reveal: [reveal.opacity, reveal.animationDelay, reveal.animationDuration],
        bounce: getComputedStyle(add('animate-bounce-soft')).animationName,
        launch: getComputedStyle(add('animate-launch')).animationDuration,
        dots: getComputedStyle(add('typing-dots'), '::after').animationName,
        font: getComputedStyle(document.body).fontFamily,
      };
    });
  }

  test('holds the theme: properties, the delayed reveal and the animations', async () => {
    const { page } = await open('/index.html', { bridge: true });
    const s = await styles(page);
    assert.match(s.background, /^#(fff|ffffff)$/i); // the minifier may shorten it
    assert.match(s.threshold, /^0?\.45s$/);
    assert.deepEqual(s.reveal, ['0', '0.45s', '0.14s']);
    assert.equal(s.bounce, 'bounce-soft');
    assert.equal(s.launch, '2s');
    assert.equal(s.dots, 'typing-dots');
    assert.match(s.font, /^system-ui, -apple-system, BlinkMacSystemFont/); // the desktop's own font first
    await page.close();
  });

  test('under reduced motion the bounce and the dots stand still and the launch slows', async () => {
    const page = await suite.browser.context.newPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(suite.server.origin + '/index.html');
    const s = await styles(page);
    assert.equal(s.bounce, 'none');
    assert.equal(s.launch, '4s');
    assert.equal(s.dots, 'none');
    await page.close();
  });
});

describe('indicator page', () => {
  test('follows "dictation://state" through the bridge and calls no command', async () => {
    const { page, problems } = await open('/indicator.html', { bridge: true });
    assert.equal(await page.title(), 'Dictation');
    await page.waitForSelector('#root [data-state="idle"]', { state: 'attached' });
    await page.evaluate(() => window.__bridgeEmit('dictation://state', { state: 'listening' }));
    await page.waitForSelector('#root [data-state="listening"]', { state: 'attached' });
    await page.evaluate(() => window.__bridgeEmit('other-event', { state: 'error' }));
    await page.evaluate(() => window.__bridgeEmit('dictation://state', { nothing: 1 }));
    assert.equal(await page.getAttribute('#root > div', 'data-state'), 'listening');
    const calls = await page.evaluate(() => window.__bridgeCalls.map((c) => c.name));
    // Only event subscriptions: the page calls no command while no card is shown.
    assert.ok(
      calls.every((n) => n === 'event:listen' || n === 'event:unlisten'),
      JSON.stringify(calls),
    );
    assert.deepEqual(problems, []);
    await page.close();
  });

  async function indicator({ locale } = {}) {
    const page = await suite.browser.context.newPage();
    const problems = await watchPage(page);
    // The page's clock runs on its own until it is paused once the page is up; from then on only the
    // test moves it.
    await page.clock.install({ time: new Date('2026-01-01T08:00:00Z') });
    await page.addInitScript(bridgeStandIn);
    await page.addInitScript(() => {
      window.__bridgeAnswers = { dictation_card_close_rect: null };
      localStorage.removeItem('corvella_locale');
    });
    if (locale) await page.addInitScript((l) => localStorage.setItem('corvella_locale', l), locale);
    await page.setViewportSize({ width: 360, height: 130 });
    await page.goto(suite.server.origin + '/indicator.html');
    await page.waitForSelector('#root [data-mode="idle"]', { state: 'attached' });
    await page.clock.pauseAt(new Date('2026-01-01T09:00:00Z'));
    // Delivers one state and waits (outside the page's paused clock) until the page shows `expected`.
    // A card already shown is marked first, so a new card of the same kind is told apart from it.
    const emit = async (payload, expected) => {
      await page.evaluate((p) => {
        document.querySelector('[role="status"]')?.setAttribute('data-old', '');
        window.__bridgeEmit('dictation://state', p);
      }, payload);
      await page.waitForSelector(expected, { state: 'attached' });
    };
    const look = () =>
      page.evaluate(() => {
        const bars = document.querySelector('.bars');
        const bar = getComputedStyle(document.querySelector('.bar'));
        const card = document.querySelector('[role="status"]');
        return {
          mode: document.querySelector('.indicator').dataset.mode,
          bars: getComputedStyle(bars).visibility,
          animation: bar.animationName,
          colour: bar.backgroundColor,
          card: card && {
            kind: card.dataset.kind,
            title: card.querySelector('.card-title').textContent,
            body: card.querySelector('.card-body').textContent,
          },
        };
      });
    const reports = () => page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'dictation_card_close_rect').map((c) => c.args));
    return { page, problems, emit, look, reports };
  }

  const noCard = (mode) => `.indicator[data-mode="${mode}"]:not(:has([role="status"]))`;
  const newCard = (mode, kind) => `.indicator[data-mode="${mode}"] [role="status"][data-kind="${kind}"]:not([data-old])`;
  const BLUE = 'rgb(59, 130, 246)';
  const RED = 'rgb(239, 68, 68)';

  test('a dictation turns into still, waving, pulsing and vanishing bars without a card', async () => {
    const { page, problems, emit, look, reports } = await indicator();
    const seen = [];
    for (const [state, mode] of [
      ['starting', 'connecting'],
      ['listening', 'listening'],
      ['ending', 'finishing'],
      ['idle', 'idle'],
    ]) {
      await emit({ state }, noCard(mode));
      seen.push(await look());
    }
    assert.deepEqual(
      seen.map((s) => [s.mode, s.bars, s.animation, s.colour, s.card]),
      [
        ['connecting', 'visible', 'none', BLUE, null],
        ['listening', 'visible', 'indicator-wave', BLUE, null],
        ['finishing', 'visible', 'indicator-pulse', BLUE, null],
        ['idle', 'hidden', 'none', BLUE, null],
      ],
    );
    assert.deepEqual(await reports(), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('an error card shows in German, reports its close button once and is gone after 6 s', async () => {
    const { page, problems, emit, look, reports } = await indicator();
    await emit({ state: 'error', kind: 'offline' }, newCard('failed', 'offline'));
    const shown = await look();
    assert.deepEqual(shown, {
      mode: 'failed',
      bars: 'visible',
      animation: 'none',
      colour: RED,
      card: { kind: 'offline', title: 'Keine Internetverbindung.', body: 'Bitte Verbindung prüfen.' },
    });
    const close = await page.evaluate(() => {
      const b = document.querySelector('.card-close');
      const r = b.getBoundingClientRect();
      const c = document.querySelector('.card').getBoundingClientRect();
      return {
        rect: { x: r.x, y: r.y, width: r.width, height: r.height },
        inset: [c.right - r.right, r.top - c.top],
        label: b.getAttribute('aria-label'),
        glyph: b.textContent,
        tab: b.tabIndex,
      };
    });
    assert.deepEqual(close.inset, [4, 4]);
    assert.deepEqual([close.label, close.glyph, close.tab], ['Schließen', '✕', -1]);
    assert.deepEqual(await reports(), [{ kind: 'offline', ...close.rect }]);
    await page.clock.runFor(5999);
    assert.equal((await look()).card?.kind, 'offline');
    await page.clock.runFor(1);
    await page.waitForSelector('[role="status"]', { state: 'detached' });
    const after = await look();
    assert.deepEqual([after.mode, after.bars, after.card], ['idle', 'hidden', null]);
    assert.equal((await reports()).length, 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the same card again restarts its 6 s and is reported again', async () => {
    const { page, emit, look, reports } = await indicator();
    await emit({ state: 'error', kind: 'relay' }, newCard('failed', 'relay'));
    await page.clock.runFor(4000);
    await emit({ state: 'error', kind: 'relay' }, newCard('failed', 'relay'));
    await page.clock.runFor(5000); // 9 s after the first card, 5 s after the second
    assert.equal((await look()).card?.kind, 'relay');
    await page.clock.runFor(1000);
    await page.waitForSelector('[role="status"]', { state: 'detached' });
    assert.deepEqual(
      (await reports()).map((r) => r.kind),
      ['relay', 'relay'],
    );
    await page.close();
  });

  test('cards by kind: hints, unknown kinds and the blocking application', async () => {
    const { page, emit, look } = await indicator({ locale: 'en' });
    const cases = [
      [{ state: 'hint', kind: 'hold_fn', key: 'F9' }, 'hidden', 'hold_fn', "Don't tap – hold down F9"],
      [{ state: 'hint', kind: 'hold_fn' }, 'hidden', 'hold_fn', "Don't tap – hold down Menu"],
      [{ state: 'error', kind: 'hold_fn' }, 'visible', 'unknown', 'Dictation unavailable right now.'],
      [{ state: 'hint', kind: 'offline' }, 'hidden', undefined, undefined],
      [
        { state: 'error', kind: 'secure_input', app: 'ABCDEFGHIJKLMNOPQRSTUVWXY' },
        'visible',
        'secure_input',
        'ABCDEFGHIJKLMNOPQRS… is blocking input, e.g. a password field.',
      ],
      [{ state: 'error', kind: 'secure_input', app: 'Pass\nword' }, 'visible', 'secure_input', 'An app is blocking input, e.g. a password field.'],
    ];
    for (const [payload, bars, kind, text] of cases) {
      const mode = payload.state === 'hint' ? 'hint' : 'failed';
      await emit(payload, kind ? newCard(mode, kind) : noCard(mode));
      const s = await look();
      assert.equal(s.bars, bars, JSON.stringify(payload));
      assert.equal(s.card?.kind, kind, JSON.stringify(payload));
      if (kind === 'hold_fn' || kind === 'unknown') assert.equal(s.card.title, text);
      if (kind === 'secure_input') assert.equal(s.card.body, text);
    }
    await page.close();
  });

  test('a language chosen meanwhile applies from the next card on', async () => {
    const { page, emit, look } = await indicator();
    await emit({ state: 'error', kind: 'offline' }, newCard('failed', 'offline'));
    await page.evaluate(() => localStorage.setItem('corvella_locale', 'en'));
    await page.clock.runFor(100);
    assert.equal((await look()).card.title, 'Keine Internetverbindung.');
    await emit({ state: 'error', kind: 'offline' }, newCard('failed', 'offline'));
    assert.equal((await look()).card.title, 'No internet connection.');
    await page.close();
  });

  test('the card and the bars have their designed look', async () => {
    const { page, emit } = await indicator({ locale: 'en' });
    await emit({ state: 'error', kind: 'no_microphone' }, newCard('failed', 'no_microphone'));
    const s = await page.evaluate(() => {
      const card = document.querySelector('.card');
      const cs = getComputedStyle(card);
      const area = document.querySelector('.card-area').getBoundingClientRect();
      const r = card.getBoundingClientRect();
      const close = getComputedStyle(document.querySelector('.card-close'));
      const bars = document.querySelector('.bars').getBoundingClientRect();
      return {
        card: [cs.backgroundColor, cs.borderRadius, cs.padding, cs.color, cs.fontSize, cs.textAlign],
        gapBelow: area.bottom - r.bottom,
        area: [area.height, area.width],
        close: [close.width, close.height, close.borderRadius, close.color, close.borderStyle],
        bars: [bars.width, bars.height],
        heights: [...document.querySelectorAll('.bar')].map((b) => b.getBoundingClientRect().height),
        body: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.deepEqual(s, {
      card: ['rgba(17, 17, 17, 0.94)', '12px', '8px 30px 8px 14px', 'rgb(245, 245, 245)', '12px', 'center'],
      gapBelow: 6,
      area: [88, 360],
      close: ['20px', '20px', '6px', 'rgb(163, 163, 163)', 'none'],
      bars: [40, 30],
      heights: [10, 16, 22, 16, 10],
      body: 'rgba(0, 0, 0, 0)',
    });
    const dir = process.env.CORVELLA_UI_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, 'indicator-chromium.png') });
    }
    await page.close();
  });
});
