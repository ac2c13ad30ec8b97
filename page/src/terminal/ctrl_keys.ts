// Keys with Ctrl as xterm sends them, for the terminals the page draws:
// xterm.js reads a Ctrl key's letter from its place on a US keyboard and
// sends nothing for Ctrl with Shift or for most symbols.

import { keyName, type KeyEventLike } from '../keys/keybindings';

// What Ctrl makes of a symbol that has a control code, as the native panes'
// engine has it.
const CONTROL: Record<string, string> = {
  '@': '\x00', '[': '\x1b', '\\': '\x1c', ']': '\x1d', '^': '\x1e', '~': '\x1e', '`': '\x1e',
  '_': '\x1f', '-': '\x1f', '/': '\x1f', '?': '\x7f',
};

// The bytes for a Ctrl key, Alt adding ESC before them: a letter (the
// layout's, see keyName) gives its control code with or without Shift, a
// symbol its control code or else itself (Ctrl+. is "."). Undefined for the
// keys xterm.js sends right: no Ctrl, Super, digits, Space and the named keys.
export function ctrlKeyBytes(e: KeyEventLike): string | undefined {
  if (!e.ctrlKey || e.metaKey || /^(Digit|Numpad)/.test(e.code) || e.code === 'Space') return undefined;
  const esc = e.altKey ? '\x1b' : '';
  const name = keyName(e.code, e.key);
  if (name !== undefined && /^[a-z]$/.test(name)) return esc + String.fromCharCode(name.charCodeAt(0) - 96);
  if ([...e.key].length !== 1 || !/^[\x21-\x7e]$/.test(e.key)) return undefined;
  return esc + (CONTROL[e.key] ?? e.key);
}
