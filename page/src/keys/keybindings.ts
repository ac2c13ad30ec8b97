// Key chords, "when" conditions, the binding table and the user's
// keybindings.json. Pure: the key handler that uses it lives in the boot.

export type PlatformModifier = 'ctrl' | 'cmd';

export interface Binding {
  key: string;
  command: string;
  when?: string;
  arg?: unknown;
  [extra: string]: unknown;
}

export type KeyContext = Record<string, unknown>;

const MOD_ORDER = ['ctrl', 'alt', 'shift', 'cmd'] as const;

export function platformModifier(platform: string): PlatformModifier {
  return /mac|iphone|ipod|ipad/i.test(platform) ? 'cmd' : 'ctrl';
}

export function normaliseChord(text: string, mod: PlatformModifier): string {
  const pieces = text.toLowerCase().split('+').map((p) => p.trim()).filter((p) => p !== '')
    .map((p) => (p === 'mod' ? mod : p === 'meta' || p === 'super' ? 'cmd' : p === 'option' ? 'alt' : p));
  const mods = MOD_ORDER.filter((m) => pieces.includes(m));
  const key = pieces.find((p) => !(MOD_ORDER as readonly string[]).includes(p));
  return [...mods, ...(key !== undefined ? [key] : [])].join('+');
}

export interface KeyEventLike {
  code: string; key: string;
  ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean;
}

const ARROWS: Record<string, string> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };

// A letter key is named by what the layout types on it (Ctrl+A on French
// AZERTY is the key marked A); where that is a letter of another script
// (Russian, Greek) by its Latin letter, the one of its place on a US keyboard,
// so Ctrl+С still interrupts there. Digits go by their place, as on French
// layouts they need Shift.
export function keyName(code: string, key: string): string | undefined {
  let m: RegExpMatchArray | null;
  if (/^[a-z]$/i.test(key)) return key.toLowerCase();
  if ((m = /^Key([A-Z])$/.exec(code))) return symbolOf(key) ?? m[1].toLowerCase();
  if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
  if ((m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code))) return 'f' + m[1];
  if (ARROWS[code]) return ARROWS[code];
  if (ARROWS[key]) return ARROWS[key];
  // WebKitGTK names Shift+Tab's key "Unidentified" (X's ISO_Left_Tab).
  if (code === 'Tab') return 'tab';
  if (code === 'Equal') return '=';
  if (code === 'Minus') return '-';
  if (!key || key === 'Control' || key === 'Alt' || key === 'Shift' || key === 'Meta') return undefined;
  return key.toLowerCase();
}

// The one character a key types when it is no letter of any script
// (AZERTY's comma on the US M key).
function symbolOf(key: string): string | undefined {
  return [...key].length === 1 && !/[\p{L}\p{M}\p{C}\s]/u.test(key) ? key : undefined;
}

export function eventChord(e: KeyEventLike): string | undefined {
  const name = keyName(e.code, e.key);
  if (name === undefined) return undefined;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  if (e.metaKey) parts.push('cmd');
  parts.push(name);
  return parts.join('+');
}

function unquote(v: string): string {
  let s = v.trim();
  if (s.length > 0 && (s[0] === '"' || s[0] === "'")) s = s.slice(1);
  if (s.length > 0 && (s[s.length - 1] === '"' || s[s.length - 1] === "'")) s = s.slice(0, -1);
  return s;
}

export function evalWhen(when: string | undefined, ctx: KeyContext): boolean {
  if (when === undefined || when === '') return true;
  return when.split('&&').every((raw) => {
    const part = raw.trim();
    if (part === '') return true;
    if (part.startsWith('!')) return !ctx[part.slice(1).trim()];
    const eq = part.split('==');
    if (eq.length === 2) return String(ctx[eq[0].trim()]) === unquote(eq[1]);
    return Boolean(ctx[part]);
  });
}

// Conditions on what the focused pane can do: a chord bound only under them
// reaches a native pane whenever they fail (Ctrl+C without a selection,
// Ctrl+K in a pane the page does not draw).
const PANE_CONDITIONS = ['terminalHasSelection', 'pageTerminalFocused', 'editorFocused'];

export class KeybindingRegistry {
  private chords = new Map<string, Binding[]>();
  constructor(readonly mod: PlatformModifier) {}

  register(binding: Binding): () => void {
    const chord = normaliseChord(binding.key, this.mod);
    const record: Binding = { ...binding, key: chord };
    let list = this.chords.get(chord);
    if (!list) { list = []; this.chords.set(chord, list); }
    list.push(record);
    return () => {
      const l = this.chords.get(chord);
      const i = l ? l.indexOf(record) : -1;
      if (l && i >= 0) l.splice(i, 1);
    };
  }

  resolve(chord: string, ctx: KeyContext): Binding | undefined {
    const list = this.chords.get(chord);
    if (!list) return undefined;
    for (let i = list.length - 1; i >= 0; i--) {
      const b = list[i];
      if (!evalWhen(b.when, ctx)) continue;
      return b.command === '-' ? undefined : b;
    }
    return undefined;
  }

  // A chord with Ctrl and Shift that a binding names stays the page's even
  // where the binding's condition fails: Ctrl+Shift+C with nothing selected
  // is still the copy key, not the program's ^C.
  keepsForPage(chord: string): boolean {
    const pieces = chord.split('+');
    if (!pieces.includes('shift') || !(pieces.includes('ctrl') || pieces.includes('cmd'))) return false;
    const list = this.chords.get(chord);
    const last = list?.[list.length - 1];
    return last !== undefined && last.command !== '-';
  }

  keyFor(commandId: string): string | undefined {
    let found: string | undefined;
    for (const [chord, list] of this.chords) {
      for (const b of list) if (b.command === commandId) found = chord;
    }
    return found;
  }

  keyEquivalents(): string[] {
    const out: string[] = [];
    for (const [chord, list] of this.chords) {
      const pieces = chord.split('+');
      if (!pieces.includes('cmd') && !pieces.includes('ctrl')) continue;
      const last = list[list.length - 1];
      if (!last || (last.command === '-' && !last.when)) continue;
      const real = list.filter((b) => b.command !== '-');
      if (real.length === 0) continue;
      if (real.every((b) => typeof b.when === 'string' && PANE_CONDITIONS.some((c) => b.when!.includes(c)))) continue;
      out.push(chord);
    }
    return out;
  }

  snapshot(): Array<[string, Binding[]]> {
    return [...this.chords].map(([k, v]) => [k, v.slice()]);
  }
}

const SYMBOLS: Record<string, string> = {
  ctrl: '⌃', alt: '⌥', shift: '⇧', cmd: '⌘', left: '←', right: '→', up: '↑', down: '↓', enter: '↩',
};
const MENU_WORDS: Record<string, string> = {
  ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift', cmd: 'Super', left: 'Left', right: 'Right', up: 'Up', down: 'Down',
  pageup: 'PageUp', pagedown: 'PageDown', home: 'Home', end: 'End', enter: 'Enter', tab: 'Tab', escape: 'Esc',
  ' ': 'Space', delete: 'Delete', backspace: 'Backspace', insert: 'Insert',
};

export function chordSymbols(chord: string): string {
  return chord.split('+').map((p) => SYMBOLS[p] ?? p.toUpperCase()).join('');
}

// The chord as this platform writes keys: symbols on macOS, else words
// joined by "+" (Ctrl+Shift+P).
export function chordMenuLabel(chord: string, mod: PlatformModifier): string {
  if (mod === 'cmd') return chordSymbols(chord);
  return chord.split('+').map((p) => MENU_WORDS[p] ?? p.toUpperCase()).join('+');
}

// A hint naming the key the command is bound to now ("Toggle sidebar
// (Ctrl+B)"): `withKey` filled with its label, or `without` when unbound.
export function keyHint(withKey: string, without: string, keys: KeybindingRegistry, command: string): string {
  const chord = keys.keyFor(command);
  return chord ? withKey.replace('{key}', () => chordMenuLabel(chord, keys.mod)) : without;
}

// The page's platform modifier, for labels of keys that are no bindings.
export function pageModifier(): PlatformModifier {
  return platformModifier(typeof navigator === 'undefined' ? '' : navigator.platform ?? '');
}

// The composers' send key: Ctrl+Enter, or ⌘↩ on macOS.
export function sendKeyLabel(): string {
  const mod = pageModifier();
  return chordMenuLabel(normaliseChord('mod+enter', mod), mod);
}

export type ParseResult = { ok: true; bindings: Binding[] } | { ok: false; error: string };

export function parseKeybindings(text: string | null): ParseResult {
  if (text === null) return { ok: true, bindings: [] };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
  if (!Array.isArray(value)) return { ok: false, error: 'keybindings.json must be a JSON array' };
  const bindings = value.filter((v): v is Binding =>
    typeof v === 'object' && v !== null && !Array.isArray(v) &&
    typeof (v as Binding).key === 'string' && typeof (v as Binding).command === 'string' &&
    ((v as Binding).when === undefined || typeof (v as Binding).when === 'string'));
  return { ok: true, bindings };
}

// The user's bindings in force, replaced as a whole when the file changes.
export class UserBindings {
  private unregister: Array<() => void> = [];
  private applied: string | null | undefined;
  private seen: string | null | undefined;
  private appliedOnce = false;

  constructor(private registry: KeybindingRegistry, private onParseError: (message: string) => void) {}

  // Answers whether the bindings in force changed.
  apply(text: string | null): boolean {
    if (this.appliedOnce && text === this.applied) return false;
    if (this.seen !== undefined && text === this.seen) return false;
    this.seen = text;
    const parsed = parseKeybindings(text);
    if (!parsed.ok) {
      this.onParseError(parsed.error);
      return false;
    }
    if (parsed.bindings.length === 0 && this.unregister.length === 0) {
      this.applied = text;
      this.appliedOnce = true;
      return false;
    }
    for (const u of this.unregister) u();
    this.unregister = parsed.bindings.map((b) => this.registry.register(b));
    this.applied = text;
    this.appliedOnce = true;
    return true;
  }
}
