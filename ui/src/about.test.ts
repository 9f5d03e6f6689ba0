import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { JSDOM } from 'jsdom';

// The About page is a self-contained HTML file; run its inline script in a document loaded from the
// given address and read the version line.
const html = readFileSync(resolve(__dirname, '../about.html'), 'utf8');

function versionLine(url: string): string {
  const dom = new JSDOM(html, { url, runScripts: 'dangerously' });
  return dom.window.document.getElementById('version')!.textContent ?? '';
}

describe('About page', () => {
  it.each([
    ['app://localhost/about.html?v=0.2.14', 'Version 0.2.14'],
    ['app://localhost/about.html?v=1.2.3', 'Version 1.2.3'],
    ['app://localhost/about.html?v=', 'Version 0.0.0'],
    ['app://localhost/about.html', 'Version 0.0.0'],
    ['app://localhost/about.html?v=%3Cb%3Ex%3C%2Fb%3E', 'Version <b>x</b>'],
  ])('%s shows "%s"', (url, expected) => {
    expect(versionLine(url)).toBe(expected);
  });

  it('shows the bare word before the script runs', () => {
    const dom = new JSDOM(html);
    expect(dom.window.document.getElementById('version')!.textContent).toBe('Version');
  });

  it('opens the web site outside the window', () => {
    const dom = new JSDOM(html);
    const link = dom.window.document.querySelector('a.website')!;
    expect(link.textContent).toBe('Website besuchen');
    expect(link.getAttribute('target')).toBe('_blank');
  });

  it('speaks the interface language and names no platform', () => {
    const shown = (locale: string | null) => {
      const dom = new JSDOM(html, {
        url: 'http://localhost/about.html?v=1.0.0',
        runScripts: 'dangerously',
        beforeParse: (w) => locale && w.localStorage.setItem('corvella_locale', locale),
      });
      return { heading: dom.window.document.querySelector('h1')!.textContent, link: dom.window.document.querySelector('a.website')!.textContent };
    };
    expect(shown(null)).toEqual({ heading: 'corvella', link: 'Website besuchen' });
    expect(shown('de')).toEqual({ heading: 'corvella', link: 'Website besuchen' });
    expect(shown('en')).toEqual({ heading: 'corvella', link: 'Visit website' });
  });
});
