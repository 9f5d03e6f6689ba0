// The three pages in chromium under the policies the program sends.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, startAssetServer, watchPage } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startAssetServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(path, { bridge = false } = {}) {
  const page = await browser.context.newPage();
  const problems = await watchPage(page);
  if (bridge) await page.addInitScript(bridgeStandIn);
  const response = await page.goto(server.origin + path);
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
      const em = getComputedStyle(document.querySelector('h1 em'));
      const icon = document.querySelector('img.icon');
      return {
        background: body.backgroundColor,
        heading: [h1.fontSize, h1.fontWeight, h1.color],
        em: [em.fontStyle, em.color],
        icon: [icon.naturalWidth, icon.width, getComputedStyle(icon).borderRadius],
        link: [document.querySelector('a.website').target, document.querySelector('a.website').offsetWidth],
      };
    });
    assert.deepEqual(looks, {
      background: 'rgb(255, 251, 245)',
      heading: ['28px', '600', 'rgb(26, 26, 26)'],
      em: ['italic', 'rgb(217, 119, 6)'],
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
    const page = await browser.context.newPage();
    await watchPage(page);
    await page.route('**/about.html*', async (route) => {
      const original = await route.fetch();
      const body = (await original.text()).replace(
        '</body>',
        '<script>window.__unlisted = true; document.title = "ran";</script></body>',
      );
      await route.fulfill({ response: original, body });
    });
    await page.goto(server.origin + '/about.html?v=9.9.9');
    assert.equal(await page.textContent('#version'), 'Version 9.9.9'); // the listed one ran
    assert.equal(await page.evaluate(() => window.__unlisted), undefined);
    assert.equal(await page.title(), 'About');
    const violations = await page.evaluate(() => window.__violations);
    assert.ok(violations.some((v) => v.startsWith('script-src')), JSON.stringify(violations));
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
    assert.ok(violations.some((v) => v.startsWith('connect-src')), JSON.stringify(violations));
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
    assert.match(s.font, /^-apple-system, BlinkMacSystemFont/);
    await page.close();
  });

  test('under reduced motion the bounce and the dots stand still and the launch slows', async () => {
    const page = await browser.context.newPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(server.origin + '/index.html');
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
    assert.ok(calls.every((n) => n === 'event:listen' || n === 'event:unlisten'), JSON.stringify(calls));
    assert.deepEqual(problems, []);
    await page.close();
  });
});
