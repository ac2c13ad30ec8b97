import { describe, expect, it } from 'vitest';
import { ctrlKeyBytes } from '../../src/terminal/ctrl_keys';

const ev = (code: string, key: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) =>
  ({ code, key, ctrlKey: true, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe('Ctrl keys of page-drawn terminals', () => {
  it.each([
    ['US Ctrl+C', ev('KeyC', 'c'), '\x03'],
    ['French AZERTY Ctrl+A (the US Q key)', ev('KeyQ', 'a'), '\x01'],
    ['German QWERTZ Ctrl+Z (the US Y key)', ev('KeyY', 'z'), '\x1a'],
    ['German QWERTZ Ctrl+Y', ev('KeyZ', 'y'), '\x19'],
    ['Russian Ctrl+С', ev('KeyC', 'с'), '\x03'],
    ['Greek Ctrl+Ψ', ev('KeyC', 'ψ'), '\x03'],
    ['Ctrl+Shift+E', ev('KeyE', 'E', { shiftKey: true }), '\x05'],
    ['Ctrl+Alt+X', ev('KeyX', 'x', { altKey: true }), '\x1b\x18'],
    ['Ctrl+Alt+Shift+X', ev('KeyX', 'X', { altKey: true, shiftKey: true }), '\x1b\x18'],
    ['Ctrl+_', ev('Minus', '_', { shiftKey: true }), '\x1f'],
    ['Ctrl+/', ev('Slash', '/'), '\x1f'],
    ['Ctrl+Alt+/', ev('Slash', '/', { altKey: true }), '\x1b\x1f'],
    ['Ctrl+]', ev('BracketRight', ']'), '\x1d'],
    ['Ctrl+.', ev('Period', '.'), '.'],
    ['Ctrl+;', ev('Semicolon', ';'), ';'],
    ['French Ctrl+, (the US M key)', ev('KeyM', ','), ','],
  ])('%s', (_, e, bytes) => expect(ctrlKeyBytes(e)).toBe(bytes));

  it.each([
    ['no Ctrl', ev('KeyC', 'c', { ctrlKey: false })],
    ['Super', ev('KeyC', 'c', { metaKey: true })],
    ['digits, which xterm.js maps', ev('Digit3', '3')],
    ['Space', ev('Space', ' ')],
    ['named keys', ev('ArrowUp', 'ArrowUp')],
    ['a letter of no Latin key', ev('Semicolon', 'ö')],
  ])('leaves %s to xterm.js', (_, e) => expect(ctrlKeyBytes(e)).toBeUndefined());
});
