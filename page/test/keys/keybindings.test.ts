import { describe, expect, it } from 'vitest';
import {
  KeybindingRegistry, UserBindings, chordMenuLabel, chordSymbols, evalWhen, eventChord, normaliseChord,
  parseKeybindings, platformModifier,
} from '../../src/keys/keybindings';
import { DEFAULT_BINDINGS } from '../../src/keys/default_bindings';

describe('chord normalisation', () => {
  it.each([
    ['Shift+Mod+P', 'ctrl', 'ctrl+shift+p'],
    ['Shift+Mod+P', 'cmd', 'shift+cmd+p'],
    ['Ctrl+A+B', 'ctrl', 'ctrl+a'],
    ['mod++', 'ctrl', 'ctrl'],
    ['ctrl+ ', 'ctrl', 'ctrl'],
    ['meta+option+x', 'ctrl', 'alt+cmd+x'],
    ['super+k', 'ctrl', 'cmd+k'],
    [' Shift + Ctrl + T ', 'ctrl', 'ctrl+shift+t'],
  ] as const)('%j with %s', (text, mod, expected) => {
    expect(normaliseChord(text, mod)).toBe(expected);
  });

  it.each([
    ['MacIntel', 'cmd'], ['iPad', 'cmd'], ['Linux x86_64', 'ctrl'], ['Win32', 'ctrl'],
  ])('platform %s gives %s', (p, m) => expect(platformModifier(p)).toBe(m));
});

describe('event chords', () => {
  const ev = (code: string, key: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) =>
    ({ code, key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  it.each([
    [ev('KeyD', 'ф', { ctrlKey: true }), 'ctrl+d'],
    // The layout's letter: French AZERTY, German QWERTZ; Russian and Greek keep the US letter.
    [ev('KeyQ', 'a', { ctrlKey: true }), 'ctrl+a'],
    [ev('KeyA', 'q', { ctrlKey: true }), 'ctrl+q'],
    [ev('KeyW', 'z', { ctrlKey: true }), 'ctrl+z'],
    [ev('Semicolon', 'm', { ctrlKey: true }), 'ctrl+m'],
    [ev('KeyM', ',', { ctrlKey: true }), 'ctrl+,'],
    [ev('Digit1', '&', { ctrlKey: true }), 'ctrl+1'],
    [ev('KeyY', 'Z', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+z'],
    [ev('KeyT', 'е', { ctrlKey: true }), 'ctrl+t'],
    [ev('KeyC', 'ψ', { ctrlKey: true }), 'ctrl+c'],
    [ev('KeyE', 'Dead', { altKey: true }), 'alt+e'],
    [ev('Digit1', '!', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+1'],
    [ev('Equal', '+', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+='],
    [ev('Minus', '-', { ctrlKey: true }), 'ctrl+-'],
    [ev('BracketRight', '}', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+}'],
    [ev('PageDown', 'PageDown', { ctrlKey: true }), 'ctrl+pagedown'],
    [ev('ArrowLeft', 'ArrowLeft', { ctrlKey: true, altKey: true }), 'ctrl+alt+left'],
    [ev('F5', 'F5'), 'f5'],
    [ev('Tab', 'Tab', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+tab'],
    // WebKitGTK's Shift+Tab
    [ev('Tab', 'Unidentified', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+tab'],
    [ev('KeyI', 'i', { altKey: true, metaKey: true }), 'alt+cmd+i'],
    [ev('ControlLeft', 'Control', { ctrlKey: true }), undefined],
    [ev('', ''), undefined],
  ])('%j', (e, chord) => expect(eventChord(e)).toBe(chord));
});

describe('when conditions', () => {
  const ctx = { workspaceCount: 1, focusedPane: true, paletteOpen: false, sidebarOpen: false };
  it.each([
    ['', true],
    ['workspaceCount==1', true],
    ["workspaceCount=='2'", false],
    ['focusedPane==true', true],
    ['!paletteOpen && focusedPane', true],
    ['!paletteOpen && sidebarOpen', false],
    ['nosuch==undefined', true],
    ['nosuch', false],
    ['!nosuch', true],
    ['a==b==c', false],
    [' && focusedPane', true],
  ])('%j is %s', (when, expected) => expect(evalWhen(when, ctx)).toBe(expected));
});

function defaults(mod: 'ctrl' | 'cmd' = 'ctrl') {
  const reg = new KeybindingRegistry(mod);
  for (const b of DEFAULT_BINDINGS) reg.register(b);
  return reg;
}

describe('resolution', () => {
  it('resolves defaults and passes when the condition fails', () => {
    const reg = defaults();
    expect(reg.resolve('ctrl+d', {})?.command).toBe('pane.splitRight');
    expect(reg.resolve('ctrl+c', { terminalHasSelection: false })).toBeUndefined();
    expect(reg.resolve('ctrl+c', { terminalHasSelection: true })?.command).toBe('terminal.copy');
    expect(reg.resolve('ctrl+7', {})).toMatchObject({ command: 'workspace.jump', arg: 7 });
    expect(reg.resolve('ctrl+x', {})).toBeUndefined();
  });

  it('last binding wins; "-" unbinds always or only under its condition', () => {
    const reg = defaults();
    reg.register({ key: 'mod+k', command: '-', when: 'sidebarOpen' });
    expect(reg.resolve('ctrl+k', { pageTerminalFocused: true })?.command).toBe('terminal.clear');
    expect(reg.resolve('ctrl+k', { pageTerminalFocused: true, sidebarOpen: true })).toBeUndefined();
    reg.register({ key: 'ctrl+k', command: '-' });
    expect(reg.resolve('ctrl+k', { pageTerminalFocused: true })).toBeUndefined();
  });

  it('keyFor answers the last chord naming the command', () => {
    const reg = defaults();
    expect(reg.keyFor('terminal.zoomIn')).toBe('ctrl+shift+=');
    expect(reg.keyFor('terminal.copy')).toBe('ctrl+shift+c');
    expect(reg.keyFor('devtools.open')).toBe('ctrl+shift+i');
    expect(reg.keyFor('workspace.jump')).toBe('ctrl+9');
    reg.register({ key: 'Shift+Ctrl+T', command: 'terminal.new' });
    expect(reg.keyFor('terminal.new')).toBe('ctrl+shift+t');
    expect(chordSymbols(reg.keyFor('terminal.new')!)).toBe('⌃⇧T');
    expect(reg.resolve('ctrl+t', {})?.command).toBe('workspace.new');
  });

  it.each([
    ['ctrl+k', 'terminal.clear', { pageTerminalFocused: true }],
    ['ctrl+f', 'find.open', { pageTerminalFocused: true }],
    ['ctrl+s', 'file.save', { editorFocused: true }],
    ['ctrl+l', 'editor.gotoLine', { editorFocused: true }],
  ])('%s runs %s only where it acts, and is no key equivalent', (chord, command, acts) => {
    const reg = defaults();
    expect(reg.resolve(chord, acts)?.command).toBe(command);
    // A native terminal pane: focused, neither drawn by the page nor an editor.
    expect(reg.resolve(chord, { focusedPane: true })).toBeUndefined();
    expect(reg.keyEquivalents()).not.toContain(chord);
  });

  it('key equivalents leave out chords bound only for some panes, and unconditional unbinds', () => {
    const reg = defaults();
    const eq = reg.keyEquivalents();
    expect(eq).toContain('ctrl+d');
    expect(eq).not.toContain('ctrl+c');
    expect(eq).not.toContain('ctrl+shift+c');
    // Only chords with the command modifier are key equivalents.
    reg.register({ key: 'alt+pagedown', command: 'workspace.next' });
    expect(reg.resolve('alt+pagedown', {})?.command).toBe('workspace.next');
    expect(reg.keyEquivalents()).not.toContain('alt+pagedown');
    reg.register({ key: 'ctrl+k', command: 'workspace.new' });
    expect(reg.keyEquivalents()).toContain('ctrl+k');
    reg.register({ key: 'ctrl+k', command: '-' });
    expect(reg.keyEquivalents()).not.toContain('ctrl+k');
  });

  it('keeps a bound Ctrl+Shift chord for the page whatever its condition, and no other', () => {
    const reg = defaults();
    expect(reg.resolve('ctrl+shift+c', { terminalHasSelection: false })).toBeUndefined();
    expect(reg.keepsForPage('ctrl+shift+c')).toBe(true);
    expect(reg.keepsForPage('ctrl+shift+p')).toBe(true);
    // Unbound, or bound without Shift: the program's (Ctrl+Shift+E is ^E, Ctrl+C interrupts).
    expect(reg.keepsForPage('ctrl+shift+e')).toBe(false);
    expect(reg.keepsForPage('ctrl+c')).toBe(false);
    expect(reg.keepsForPage('shift+pageup')).toBe(false);
    reg.register({ key: 'ctrl+shift+c', command: '-' });
    expect(reg.keepsForPage('ctrl+shift+c')).toBe(false);
  });

  it('unregister removes only that binding', () => {
    const reg = defaults();
    const off = reg.register({ key: 'ctrl+d', command: 'terminal.new' });
    expect(reg.resolve('ctrl+d', {})?.command).toBe('terminal.new');
    off();
    expect(reg.resolve('ctrl+d', {})?.command).toBe('pane.splitRight');
  });

  it('labels a command with the keys that run it on the layout in use', () => {
    const reg = defaults();
    const ev = (code: string, key: string) => ({ code, key, ctrlKey: true, altKey: false, shiftKey: false, metaKey: false });
    // The key marked Q on French AZERTY sits where US has A; Russian's Е shares the key marked T.
    for (const [e, command] of [[ev('KeyA', 'q'), 'app.quit'], [ev('KeyT', 'е'), 'workspace.new'], [ev('KeyW', 'z'), undefined]] as const) {
      const chord = eventChord(e)!;
      expect(reg.resolve(chord, {})?.command).toBe(command);
      if (command) expect(chordMenuLabel(reg.keyFor(command)!, 'ctrl')).toBe(chordMenuLabel(chord, 'ctrl'));
    }
    expect(chordMenuLabel(eventChord(ev('KeyA', 'q'))!, 'ctrl')).toBe('Ctrl+Q');
  });

  it('displays chords in symbol and menu form', () => {
    expect(chordSymbols('ctrl+shift+p')).toBe('⌃⇧P');
    expect(chordSymbols('ctrl+alt+left')).toBe('⌃⌥←');
    expect(chordMenuLabel('ctrl+shift+w', 'ctrl')).toBe('Ctrl+Shift+W');
    expect(chordMenuLabel('cmd+k', 'ctrl')).toBe('Super+K');
    for (const [chord, label] of [['ctrl+alt+left', 'Ctrl+Alt+Left'], ['shift+pageup', 'Shift+PageUp'],
      ['shift+end', 'Shift+End'], ['ctrl+enter', 'Ctrl+Enter'], ['ctrl+shift+p', 'Ctrl+Shift+P']])
      expect(chordMenuLabel(chord, 'ctrl')).toBe(label);
    expect(chordMenuLabel('shift+cmd+w', 'cmd')).toBe('⇧⌘W');
  });
});

describe('keybindings.json', () => {
  it.each([
    [null, { ok: true, bindings: [] }],
    ['{}', { ok: false, error: 'keybindings.json must be a JSON array' }],
    ['[{"key":"ctrl+k","command":"-"}, 3, null, {"key":1,"command":"x"}, {"key":"a","command":"b","when":2}, {"key":"a","command":"b","extra":1}]',
      { ok: true, bindings: [{ key: 'ctrl+k', command: '-' }, { key: 'a', command: 'b', extra: 1 }] }],
  ])('parses %j', (text, expected) => expect(parseKeybindings(text)).toEqual(expected));

  it('a syntax error fails with the parser message', () => {
    let message = '';
    try {
      JSON.parse('[');
    } catch (e) {
      message = (e as Error).message;
    }
    expect(message).not.toBe('');
    expect(parseKeybindings('[')).toEqual({ ok: false, error: message });
  });

  it('applies once per distinct text and reports a broken file once', () => {
    const reg = defaults();
    const errors: string[] = [];
    const user = new UserBindings(reg, (m) => errors.push(m));
    expect(user.apply(null)).toBe(false);
    expect(user.apply('[{"key":"ctrl+k","command":"-"}]')).toBe(true);
    expect(reg.resolve('ctrl+k', { focusedPane: true })).toBeUndefined();
    expect(user.apply('[{"key":"ctrl+k","command":"-"}]')).toBe(false);
    expect(user.apply('{}')).toBe(false);
    expect(user.apply('{}')).toBe(false);
    expect(errors).toEqual(['keybindings.json must be a JSON array']);
    // The bindings in force stayed while the file was broken.
    expect(reg.resolve('ctrl+k', { focusedPane: true })).toBeUndefined();
    expect(user.apply('[]')).toBe(true);
    expect(reg.resolve('ctrl+k', { pageTerminalFocused: true })?.command).toBe('terminal.clear');
    expect(user.apply('[{"key":"ctrl+alt+n","command":"workspace.jump","arg":2}]')).toBe(true);
    expect(reg.resolve('ctrl+alt+n', {})).toMatchObject({ command: 'workspace.jump', arg: 2 });
  });
});
