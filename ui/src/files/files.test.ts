import { describe, expect, it } from 'vitest';
import { t } from '../i18n/texts';
import { refusalText } from './dropTexts';
import { addFiles, checkFile, MAX_FILE_BYTES } from './fileChecks';
import { MAX_CANVAS_PIXELS, pageGeometry } from '../core/pdfGeometry';
import { draggedWidth, panelMode, splitWidth } from './sidePanelLayout';

function file(name: string, size: number, type = 'application/pdf'): File {
  const f = new File([''], name, { type });
  Object.defineProperty(f, 'size', { value: size });
  return f;
}

describe('files of a new message', () => {
  it('checks size, type and emptiness in that order', () => {
    expect(checkFile(file('a.pdf', 0, 'text/csv'))).toMatchObject({ valid: false, code: 'empty' });
    expect(checkFile(file('a.csv', 5, 'text/csv'))).toMatchObject({ valid: false, code: 'unsupported_type' });
    expect(checkFile(file('a.pdf', MAX_FILE_BYTES))).toEqual({ valid: true });
    expect(checkFile(file('a.pdf', MAX_FILE_BYTES + 1))).toMatchObject({ valid: false, code: 'too_large' });
  });

  it('refuses duplicates and a batch over 20 whole', () => {
    const held = Array.from({ length: 19 }, (_, i) => file(`h${i}.pdf`, 1));
    const over = addFiles(held, [file('x.pdf', 1), file('y.pdf', 1)]);
    expect(over.files).toHaveLength(19);
    expect(over.notices).toEqual([t('chat.filesTooMany', { count: 21, max: 20 })]);
    const dup = addFiles([], [file('a.pdf', 1), file('a.pdf', 1)]);
    expect(dup.files).toHaveLength(1);
    expect(dup.notices).toEqual([t('chat.duplicateFile')]);
  });

  it('names refusals with their limit or count', () => {
    expect(refusalText({ name: 'F', code: 'folder_too_deep', count: 16 })).toBe(t('chat.dropRejected.folder_too_deep', { name: 'F', max: 16 }));
    expect(refusalText({ name: 'F', code: 'subfolders_skipped', count: 2 })).toBe(t('chat.dropRejected.subfolders_skipped', { name: 'F', count: 2 }));
    expect(refusalText({ name: 'F', code: 'missing', count: null })).toBe(t('chat.dropRejected.missing', { name: 'F' }));
    expect(refusalText({ name: 'F', code: 'strange' })).toBe(t('chat.fileUnreadable', { name: 'F' }));
  });
});

describe('the PDF page geometry', () => {
  it('keeps a large page on a Retina display within the canvas limit', () => {
    const g = pageGeometry({ width: 2000, height: 3000 }, { width: 800, height: 900 }, 2, 'width');
    expect(g.canvas.width * g.canvas.height).toBeLessThanOrEqual(MAX_CANVAS_PIXELS);
    expect(g.display.width / g.display.height).toBeCloseTo(2 / 3);
  });
  it('fits width or box, with defaults for unknown sizes', () => {
    expect(pageGeometry({ width: 400, height: 800 }, { width: 800, height: 400 }, 1, 'width').scale).toBe(2);
    expect(pageGeometry({ width: 400, height: 800 }, { width: 800, height: 400 }, 1, 'box').scale).toBe(0.5);
    expect(pageGeometry(null, null, null, 'width')).toMatchObject({ scale: 320 / 794, canvas: { width: 320, height: 452 } });
  });
});

describe('the side panel layout', () => {
  it('splits, overlays and clamps', () => {
    expect(panelMode(false, false, false, 1000)).toBe('closed');
    expect(panelMode(true, true, false, 2000)).toBe('overlay');
    expect(panelMode(true, false, true, 799)).toBe('overlay');
    expect(panelMode(true, false, false, 799)).toBe('split');
    expect([600, 1000, 2000].map(splitWidth)).toEqual([400, 500, 800]);
    expect(draggedWidth(1200, 600, 1200)).toBe(600);
    expect(draggedWidth(1000, 300, 1000)).toBeNull();
  });
});
