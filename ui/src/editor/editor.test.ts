import { describe, expect, it } from 'vitest';
import { cleanColwidth, cleanHtml, HtmlTooLongError, MAX_HTML_LENGTH, normalizeColor, paletteColor, TEXT_COLORS } from './cleanHtml';
import { imageMimeType, isImageFile, isTooLarge, MAX_IMAGE_BYTES } from './imageChecks';

const ID = '3f2b8c1e-7a4d-4e9b-9c2a-1d5e6f708192';

describe('cleaning stored HTML', () => {
  const cases: [string, string, string][] = [
    ['palette text colour as rgb, any case', '<p><span style="COLOR: RGB(220, 38, 38)">a</span></p>', '<p><span style="color: #dc2626">a</span></p>'],
    [
      'palette highlight kept beside a text colour',
      '<p><span style="color:#2563EB;background-color:#fef08a">a</span></p>',
      '<p><span style="color: #2563eb; background-color: #fef08a">a</span></p>',
    ],
    ['span colour outside the palette loses its style', '<p><span style="color: #123456">a</span></p>', '<p><span>a</span></p>'],
    ['other style properties go', '<p><span style="font-size: 40px; color: #16a34a">a</span></p>', '<p><span style="color: #16a34a">a</span></p>'],
    ['a text colour used as highlight goes', '<p><span style="background-color: #dc2626">a</span></p>', '<p><span>a</span></p>'],
    [
      'colwidth 10 becomes 40',
      '<table><tbody><tr><td colwidth="10">x</td></tr></tbody></table>',
      '<table><tbody><tr><td colwidth="40">x</td></tr></tbody></table>',
    ],
    [
      'colwidth above 2000 is clamped',
      '<table><tbody><tr><th colwidth="9999">x</th></tr></tbody></table>',
      '<table><tbody><tr><th colwidth="2000">x</th></tr></tbody></table>',
    ],
    ['colwidth "a,b" is dropped', '<table><tbody><tr><td colwidth="a,b">x</td></tr></tbody></table>', '<table><tbody><tr><td>x</td></tr></tbody></table>'],
    [
      'one colwidth per spanned column',
      '<table><tbody><tr><td colspan="2" colwidth="100,30">x</td></tr></tbody></table>',
      '<table><tbody><tr><td colspan="2" colwidth="100,40">x</td></tr></tbody></table>',
    ],
    [
      'a colwidth count unlike colspan is dropped',
      '<table><tbody><tr><td colspan="2" colwidth="100">x</td></tr></tbody></table>',
      '<table><tbody><tr><td colspan="2">x</td></tr></tbody></table>',
    ],
    [
      'img without a valid id is dropped',
      '<p>a</p><img data-image-id="not-a-uuid" alt="x"><img alt="y"><img data-image-id="3F2B8C1E-7A4D-4E9B-9C2A-1D5E6F708192">',
      '<p>a</p>',
    ],
    [
      'img with a v4 id keeps its attributes',
      `<img data-image-id="${ID}" alt="cat" width="640" height="480" src="https://x/y.png">`,
      `<img data-image-id="${ID}" alt="cat" width="640" height="480" />`,
    ],
    ['img size needs both dimensions in range', `<img data-image-id="${ID}" width="640" height="20000">`, `<img data-image-id="${ID}" />`],
    ['img alt is cut to 500 characters', `<img data-image-id="${ID}" alt="${'a'.repeat(600)}">`, `<img data-image-id="${ID}" alt="${'a'.repeat(500)}" />`],
    ['javascript: link loses its address', '<p><a href="javascript:alert(1)">x</a></p>', '<p><a>x</a></p>'],
    ['data: link loses its address', '<p><a href="data:text/html;base64,PHNjcmlwdD4=">x</a></p>', '<p><a>x</a></p>'],
    [
      'http, https and mailto links stay',
      '<p><a href="https://a.test" rel="noopener" target="_blank">x</a><a href="mailto:a@b.test">m</a></p>',
      '<p><a href="https://a.test" rel="noopener">x</a><a href="mailto:a@b.test">m</a></p>',
    ],
    ['script goes with its content', '<p>a</p><script>alert(1)</script><style>p{}</style><p>b</p>', '<p>a</p><p>b</p>'],
    ['onerror goes', `<img data-image-id="${ID}" onerror="alert(1)"><p onclick="x()" class="c">t</p>`, `<img data-image-id="${ID}" /><p>t</p>`],
    ['unknown elements give up their tag', '<div><mark>a</mark><font color="red">b</font></div>', 'ab'],
    ['br and hr are self-closing', '<p>a<br>b</p><hr>', '<p>a<br />b</p><hr />'],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(cleanHtml(input, 'document')).toBe(expected);
  });

  const classesAndLinks: [string, string, string][] = [
    ['a window-covering class on a paragraph goes', '<p class="fixed inset-0 z-[10000] bg-white">Session expired</p>', '<p>Session expired</p>'],
    [
      'an invisible link that catches clicks loses class and address',
      '<p><a class="fixed inset-0 opacity-0" href="#/organizations">x</a></p>',
      '<p><a>x</a></p>',
    ],
    [
      'classes go from every element',
      '<h2 class="hidden">a</h2><ul class="x"><li class="y">b</li></ul><table class="t"><tbody><tr><td class="c">c</td></tr></tbody></table><span class="s">d</span>',
      '<h2>a</h2><ul><li>b</li></ul><table><tbody><tr><td>c</td></tr></tbody></table><span>d</span>',
    ],
    ['an image keeps no class', `<img data-image-id="${ID}" class="fixed inset-0">`, `<img data-image-id="${ID}" />`],
    ["a code block's language stays on its code", '<pre><code class="language-js">x</code></pre>', '<pre><code class="language-js">x</code></pre>'],
    [
      'a language class with others keeps only the language',
      '<pre><code class="language-js fixed inset-0">x</code></pre>',
      '<pre><code class="language-js">x</code></pre>',
    ],
    [
      'a language class off a code element goes',
      '<pre class="language-js"><code>x</code></pre><p class="language-js">y</p>',
      '<pre><code>x</code></pre><p>y</p>',
    ],
    ['any other class on code goes', '<pre><code class="fixed">x</code></pre>', '<pre><code>x</code></pre>'],
    ['a fragment link loses its address', '<p><a href="#/organizations">x</a></p>', '<p><a>x</a></p>'],
    ['a root-relative link loses its address', '<p><a href="/settings">x</a></p>', '<p><a>x</a></p>'],
    ['a relative link loses its address', '<p><a href="settings/keys">x</a><a href="./a">y</a><a href="../b">z</a></p>', '<p><a>x</a><a>y</a><a>z</a></p>'],
    ['a protocol-relative link loses its address', '<p><a href="//evil.test/x">x</a></p>', '<p><a>x</a></p>'],
    ['an empty address goes', '<p><a href="">x</a></p>', '<p><a>x</a></p>'],
    [
      'an outside link in any case stays',
      '<p><a href="HTTPS://a.test/x">x</a><a href="http://a.test">y</a><a href="MAILTO:a@b.test">z</a></p>',
      '<p><a href="HTTPS://a.test/x">x</a><a href="http://a.test">y</a><a href="MAILTO:a@b.test">z</a></p>',
    ],
  ];
  it.each(classesAndLinks)('%s', (_name, input, expected) => {
    expect(cleanHtml(input, 'document')).toBe(expected);
  });

  it('keeps no class in notes, where there are no code blocks', () => {
    expect(cleanHtml('<p class="fixed inset-0">a</p><div class="x"><p>b</p></div>', 'note')).toBe('<p>a</p><p>b</p>');
  });

  it('keeps the recording block for notes only, empty and with a lower-case UUID', () => {
    const block = `<div data-note-recording="${ID}"></div>`;
    expect(cleanHtml(block, 'note')).toBe(block);
    expect(cleanHtml(block, 'document')).toBe('');
    expect(cleanHtml('<div data-note-recording="x"></div><div data-note-recording="' + ID + '">text</div><p>a</p>', 'note')).toBe('<p>a</p>');
    expect(cleanHtml('<div><p>kept</p></div>', 'note')).toBe('<p>kept</p>');
  });

  it('refuses a text above 150,000 characters and takes one of exactly that length', () => {
    expect(MAX_HTML_LENGTH).toBe(150_000);
    const at = '<p>' + 'a'.repeat(150_000 - 7) + '</p>';
    expect(at.length).toBe(150_000);
    expect(cleanHtml(at, 'note')).toBe(at);
    const over = at + ' ';
    expect(() => cleanHtml(over, 'note')).toThrow(HtmlTooLongError);
    expect(() => cleanHtml(over, 'document')).toThrow(/^HTML content exceeds maximum length of 150000/);
  });

  it('reads colours and column widths as the editor writes them', () => {
    expect(normalizeColor(' rgb( 37, 99, 235 ) ')).toBe('#2563eb');
    expect(normalizeColor('#ABC')).toBe('#aabbcc');
    expect(normalizeColor('rgb(300, 0, 0)')).toBeNull();
    expect(paletteColor('rgb(147, 51, 234)', TEXT_COLORS)).toBe('purple');
    expect(paletteColor('#000000', TEXT_COLORS)).toBeNull();
    expect(cleanColwidth('12345', undefined)).toBeNull();
    expect(cleanColwidth('40,2001,7', '3')).toBe('40,2000,40');
  });
});

describe('image checks', () => {
  const file = (name: string, type: string) => ({ name, type });
  const types: [string, string, boolean][] = [
    ['a.jpg', 'image/jpeg', true],
    ['a.png', 'image/png', true],
    ['a.webp', 'image/webp', true],
    ['a.gif', 'image/gif', true],
    ['a.heic', 'image/heic', true],
    ['a.heif', 'image/heif', true],
    ['a.svg', 'image/svg+xml', false],
    ['a.png', 'application/pdf', false],
    ['photo.JPEG', '', true],
    ['photo.heif', '', true],
    ['photo.bmp', '', false],
    ['noextension', '', false],
  ];
  it.each(types)('%s typed "%s" is an image: %s', (name, type, image) => {
    expect(isImageFile(file(name, type))).toBe(image);
  });

  it('announces the type, else one read from the extension', () => {
    expect(imageMimeType(file('a.png', 'image/png'))).toBe('image/png');
    expect(imageMimeType(file('a.JPG', ''))).toBe('image/jpeg');
    expect(imageMimeType(file('a.heif', ''))).toBe('image/heic');
    expect(imageMimeType(file('a.gif', ''))).toBe('image/gif');
    expect(imageMimeType(file('a.raw', ''))).toBe('application/octet-stream');
  });

  it('takes 50 MiB and refuses one byte more', () => {
    expect(MAX_IMAGE_BYTES).toBe(50 * 1024 * 1024);
    expect(isTooLarge(MAX_IMAGE_BYTES)).toBe(false);
    expect(isTooLarge(MAX_IMAGE_BYTES + 1)).toBe(true);
    expect(isTooLarge(60_000_000)).toBe(true);
  });
});
