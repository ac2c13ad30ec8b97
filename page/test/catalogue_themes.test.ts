import { describe, expect, it } from 'vitest';
import { CATALOGUES, fill, setLocale, t, currentLanguage } from '../src/catalogue';
import {
  THEMES, TOKEN_NAMES, appearanceOf, clampFontSize, cssVar, nativePaneTheme, pageTerminalTheme,
  readPreference, resolveChoice, rgba, setOsDark, setPreference, setPreview,
} from '../src/themes';

const placeholders = (s: string) => (s.match(/\{[a-z]+\}/gi) ?? []).sort();

describe('message catalogue', () => {
  it('English and Spanish hold the same 256 keys with the same placeholders', () => {
    const en = Object.keys(CATALOGUES.en).sort();
    const es = Object.keys(CATALOGUES.es).sort();
    expect(en).toHaveLength(256);
    expect(es).toEqual(en);
    for (const k of en) {
      expect(CATALOGUES.es[k].trim(), k).not.toBe('');
      expect(placeholders(CATALOGUES.es[k]), k).toEqual(placeholders(CATALOGUES.en[k]));
    }
  });

  it.each([
    ['es', 'es'], ['es_ES', 'es'], ['ES-mx', 'es'], ['fr', 'en'], ['pt-BR', 'en'], ['', 'en'],
  ])('locale %j chooses %s', (loc, lang) => {
    setLocale(loc);
    expect(currentLanguage()).toBe(lang);
    setLocale('en');
  });

  it('falls back to English and fills the first placeholder', () => {
    setLocale('es');
    expect(t('theme.prefix')).toBe('Tema:');
    expect(t('no.such.key')).toBeUndefined();
    setLocale('en');
    expect(fill(t('confirm.quit.windowsBody')!, { count: 3 })).toBe('3 windows are open.');
    expect(fill('{a} and {a}', { a: '$&' })).toBe('$& and {a}');
  });
});

describe('themes', () => {
  it('fourteen themes, each with all 22 tokens as lower-case #rrggbb', () => {
    expect(THEMES.map((th) => th.id)).toEqual(['dark-plus', 'light-plus', 'monokai', 'solarized-dark', 'solarized-light',
      'one-dark', 'dracula', 'github-dark', 'github-light', 'nord', 'tokyo-night', 'catppuccin-mocha', 'catppuccin-latte', 'quiet-light']);
    expect(TOKEN_NAMES).toHaveLength(22);
    for (const th of THEMES) {
      expect(Object.keys(th.tokens).sort()).toEqual([...TOKEN_NAMES].sort());
      for (const v of Object.values(th.tokens)) expect(v).toMatch(/^#[0-9a-f]{6}$/);
    }
    expect(cssVar('surfaceRaised')).toBe('--surface-raised');
    expect(cssVar('ansiBrightBlack')).toBe('--ansi-bright-black');
  });

  it('resolves choices and appearances', () => {
    expect(resolveChoice('auto', false).id).toBe('light-plus');
    expect(resolveChoice('auto', true).id).toBe('dark-plus');
    expect(resolveChoice('bogus', true).id).toBe('dark-plus');
    expect(resolveChoice('nord', false).tokens.surface).toBe('#2e3440');
    expect(appearanceOf('auto', false)).toBe('auto');
    expect(appearanceOf('nord', false)).toBe('dark');
    expect(appearanceOf('github-light', true)).toBe('light');
  });

  it('preference, preview and system changes answer the same state when nothing changes', () => {
    const s = { preference: 'dracula', osDark: true };
    expect(setPreference(s, 'bogus')).toBe(s);
    expect(setOsDark(s, true)).toBe(s);
    const p = setPreview(s, 'github-light');
    expect(p.preview).toBe('github-light');
    expect(setPreview(p, 'github-light')).toBe(p);
    expect(setPreview(p, undefined)).toEqual(s);
    expect(setPreference(p, 'nord')).toEqual({ preference: 'nord', osDark: true });
  });

  it('reads the stored preference defensively', () => {
    const store = (v: string | null) => ({ getItem: () => v });
    expect(readPreference(store('nord'))).toBe('nord');
    expect(readPreference(store('nope'))).toBe('auto');
    expect(readPreference(store(null))).toBe('auto');
    expect(readPreference({ getItem: () => { throw new Error('denied'); } })).toBe('auto');
  });

  it.each([[9, 10], [25, 24], [14.4, 14], [14.5, 15], [Number.NaN, 14]])('font size %s clamps to %s', (a, b) =>
    expect(clampFontSize(a)).toBe(b));

  it('derives the terminal themes from the style variables', () => {
    const th = THEMES[0];
    const vars: Record<string, string> = Object.fromEntries(TOKEN_NAMES.map((n) => [cssVar(n), ' ' + th.tokens[n] + ' ']));
    const read = (n: string) => vars[n] ?? '';
    const page = pageTerminalTheme(read);
    expect(page.background).toBe('#171717');
    expect(page.selectionBackground).toBe('rgba(224, 224, 224, 0.3)');
    expect(page.brightWhite).toBe('#e5e5e5');
    const pane = nativePaneTheme(read, 16);
    expect(pane.selectionBackground).toBe('#535353');
    expect(pane.palette).toHaveLength(16);
    expect(pane.fontSize).toBe(16);
    expect(rgba('#abc', 0.18)).toBe('rgba(170, 187, 204, 0.18)');
    expect(rgba('red', 0.3)).toBe('red');
  });
});
