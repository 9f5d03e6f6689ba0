import { describe, expect, it } from 'vitest';
import { setLocale, t } from './texts';
import { primaryKeyCap, shortcutValues } from '../core/platformKeys';

describe('shortcut labels', () => {
  it('write Ctrl off a Mac and the command sign on one', () => {
    expect([primaryKeyCap(false), primaryKeyCap(true)]).toEqual(['Ctrl', '⌘']);
    expect(shortcutValues(false)).toEqual({ mod: 'Ctrl+', redo: 'Ctrl+Shift+Z' });
    expect(shortcutValues(true)).toEqual({ mod: '⌘', redo: '⇧⌘Z' });
  });

  it('fill the editor toolbar texts in both languages', async () => {
    await setLocale('de');
    expect(t('notes.toolbar.bold', shortcutValues(false))).toBe('Fett (Ctrl+B)');
    expect(t('notes.toolbar.redo', shortcutValues(false))).toBe('Wiederholen (Ctrl+Shift+Z)');
    await setLocale('en');
    expect(t('notes.toolbar.undo', shortcutValues(false))).toBe('Undo (Ctrl+Z)');
    expect(t('notes.toolbar.undo', shortcutValues(true))).toBe('Undo (⌘Z)');
    await setLocale('de');
  });
});
