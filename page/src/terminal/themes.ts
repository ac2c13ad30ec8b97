// The built-in themes, the theme choice and the terminal font size. The
// table and the rules are pure; applying touches only the element given.

export const TOKEN_NAMES = [
  'surface', 'surfaceRaised', 'fg', 'muted', 'border', 'cursor',
  'ansiBlack', 'ansiRed', 'ansiGreen', 'ansiYellow', 'ansiBlue', 'ansiMagenta', 'ansiCyan', 'ansiWhite',
  'ansiBrightBlack', 'ansiBrightRed', 'ansiBrightGreen', 'ansiBrightYellow',
  'ansiBrightBlue', 'ansiBrightMagenta', 'ansiBrightCyan', 'ansiBrightWhite',
] as const;
export type TokenName = (typeof TOKEN_NAMES)[number];
export type ThemeTokens = Record<TokenName, string>;

export interface ThemeDef { id: string; label: string; kind: 'dark' | 'light'; tokens: ThemeTokens }

// surfaceRaised -> --surface-raised, ansiBrightBlack -> --ansi-bright-black
export function cssVar(token: TokenName): string {
  return '--' + token.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

function t(list: string): ThemeTokens {
  const colours = list.split(' ');
  return Object.fromEntries(TOKEN_NAMES.map((n, i) => [n, colours[i]])) as ThemeTokens;
}

export const THEMES: ReadonlyArray<ThemeDef> = [
  { id: 'dark-plus', label: 'Dark+', kind: 'dark', tokens: t('#171717 #2a2a2a #e0e0e0 #8a8a8a #262626 #ffffff #1e1e1e #cd3131 #0dbc79 #e5e510 #2472c8 #bc3fbc #11a8cd #e5e5e5 #666666 #f14c4c #23d18b #f5f543 #3b8eea #d670d6 #29b8db #e5e5e5') },
  { id: 'light-plus', label: 'Light+', kind: 'light', tokens: t('#ffffff #f3f3f3 #333333 #6e6e6e #e5e5e5 #000000 #000000 #cd3131 #00bc00 #949800 #0451a5 #bc05bc #0598bc #555555 #666666 #cd3131 #14ce14 #b5ba00 #0451a5 #bc05bc #0598bc #a5a5a5') },
  { id: 'monokai', label: 'Monokai', kind: 'dark', tokens: t('#272822 #3e3d32 #f8f8f2 #75715e #3e3d32 #f8f8f0 #272822 #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f8f8f2 #75715e #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f9f8f5') },
  { id: 'solarized-dark', label: 'Solarized Dark', kind: 'dark', tokens: t('#002b36 #073642 #839496 #586e75 #073642 #839496 #073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3') },
  { id: 'solarized-light', label: 'Solarized Light', kind: 'light', tokens: t('#fdf6e3 #eee8d5 #657b83 #93a1a1 #eee8d5 #657b83 #073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3') },
  { id: 'one-dark', label: 'One Dark', kind: 'dark', tokens: t('#282c34 #3e4451 #abb2bf #5c6370 #3e4451 #528bff #282c34 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #abb2bf #5c6370 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #ffffff') },
  { id: 'dracula', label: 'Dracula', kind: 'dark', tokens: t('#282a36 #44475a #f8f8f2 #6272a4 #44475a #f8f8f2 #21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff') },
  { id: 'github-dark', label: 'GitHub Dark', kind: 'dark', tokens: t('#0d1117 #161b22 #e6edf3 #7d8590 #30363d #e6edf3 #484f58 #ff7b72 #3fb950 #d29922 #58a6ff #bc8cff #39c5cf #b1bac4 #6e7681 #ffa198 #56d364 #e3b341 #79c0ff #d2a8ff #56d4dd #ffffff') },
  { id: 'github-light', label: 'GitHub Light', kind: 'light', tokens: t('#ffffff #f6f8fa #1f2328 #656d76 #d0d7de #1f2328 #24292f #cf222e #116329 #4d2d00 #0969da #8250df #1b7c83 #6e7781 #57606a #a40e26 #1a7f37 #633c01 #218bff #a475f9 #3192aa #8c959f') },
  { id: 'nord', label: 'Nord', kind: 'dark', tokens: t('#2e3440 #3b4252 #d8dee9 #4c566a #3b4252 #d8dee9 #3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0 #4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4') },
  { id: 'tokyo-night', label: 'Tokyo Night', kind: 'dark', tokens: t('#1a1b26 #24283b #c0caf5 #565f89 #24283b #c0caf5 #15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6 #414868 #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #c0caf5') },
  { id: 'catppuccin-mocha', label: 'Catppuccin Mocha', kind: 'dark', tokens: t('#1e1e2e #313244 #cdd6f4 #6c7086 #313244 #f5e0dc #45475a #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #bac2de #585b70 #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #a6adc8') },
  { id: 'catppuccin-latte', label: 'Catppuccin Latte', kind: 'light', tokens: t('#eff1f5 #e6e9ef #4c4f69 #9ca0b0 #ccd0da #dc8a78 #5c5f77 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #acb0be #6c6f85 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #bcc0cc') },
  { id: 'quiet-light', label: 'Quiet Light', kind: 'light', tokens: t('#f5f5f5 #e7e7e7 #333333 #777777 #e0e0e0 #54494b #0a1619 #aa3731 #448c27 #ab6526 #4b83cd #7a3e9d #00ad9c #aeb0b2 #9e9e9e #aa3731 #448c27 #ab6526 #4b83cd #7a3e9d #00ad9c #f5f5f5') },
];

export const THEME_STORAGE_KEY = 'tavik.themePreference';
export const DEFAULT_FONT_SIZE = 14;
export const MIN_FONT_SIZE = 10;
export const MAX_FONT_SIZE = 24;

export function themeById(id: string): ThemeDef | undefined {
  return THEMES.find((th) => th.id === id);
}

export const isChoice = (v: unknown): v is string =>
  typeof v === 'string' && (v === 'auto' || themeById(v) !== undefined);

export function resolveChoice(choice: string, osDark: boolean): ThemeDef {
  const th = choice === 'auto' ? undefined : themeById(choice);
  return th ?? (themeById(osDark ? 'dark-plus' : 'light-plus') as ThemeDef);
}

export function appearanceOf(choice: string, osDark: boolean): 'auto' | 'dark' | 'light' {
  return isChoice(choice) && choice !== 'auto' ? resolveChoice(choice, osDark).kind : 'auto';
}

export interface ThemeState { preference: string; preview?: string; osDark: boolean }

export const shownChoice = (s: ThemeState) => s.preview ?? s.preference;

export function setPreference(s: ThemeState, choice: string): ThemeState {
  if (!isChoice(choice)) return s;
  if (s.preference === choice && s.preview === undefined) return s;
  return { preference: choice, osDark: s.osDark };
}

// Another window's saved choice: this window's own preview, if any, stays.
export function takeChoice(s: ThemeState, choice: string): ThemeState {
  if (!isChoice(choice) || s.preference === choice) return s;
  return { ...s, preference: choice };
}

export function setPreview(s: ThemeState, choice: string | undefined): ThemeState {
  if (choice === undefined) {
    if (s.preview === undefined) return s;
    return { preference: s.preference, osDark: s.osDark };
  }
  if (!isChoice(choice) || s.preview === choice) return s;
  return { ...s, preview: choice };
}

export function setOsDark(s: ThemeState, osDark: boolean): ThemeState {
  return s.osDark === osDark ? s : { ...s, osDark };
}

export function readPreference(storage: Pick<Storage, 'getItem'> | undefined): string {
  try {
    const v = storage?.getItem(THEME_STORAGE_KEY);
    return isChoice(v) ? v : 'auto';
  } catch {
    return 'auto';
  }
}

export function writePreference(storage: Pick<Storage, 'setItem'> | undefined, choice: string): void {
  try { storage?.setItem(THEME_STORAGE_KEY, choice); } catch { /* storage refused: the page still shows it */ }
}

export function clampFontSize(size: number): number {
  const n = Math.round(size);
  if (!Number.isFinite(n)) return DEFAULT_FONT_SIZE;
  return Math.max(MIN_FONT_SIZE, Math.min(MAX_FONT_SIZE, n));
}

export function applyTheme(root: HTMLElement, theme: ThemeDef): void {
  for (const name of TOKEN_NAMES) root.style.setProperty(cssVar(name), theme.tokens[name]);
  root.style.colorScheme = theme.kind;
  root.dataset.themeId = theme.id;
  root.dataset.themeKind = theme.kind;
}

// ---- derived terminal themes ----

export type VarReader = (name: string) => string;

function hexChannels(colour: string): [number, number, number] | undefined {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim());
  if (!m) return undefined;
  const h = m[1].length === 3 ? m[1].split('').map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
}

export function rgba(colour: string, alpha: number): string {
  const c = hexChannels(colour);
  return c ? `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${alpha})` : colour;
}

const ANSI_KEYS = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite'] as const;
const ANSI_VARS = TOKEN_NAMES.slice(6).map(cssVar);

export type TerminalTheme = Record<string, string>;

export function pageTerminalTheme(read: VarReader): TerminalTheme {
  const v = (n: string) => read(n).trim();
  const fg = v('--fg');
  const theme: TerminalTheme = {
    background: v('--surface'),
    foreground: fg,
    cursor: v('--cursor'),
    selectionBackground: rgba(fg, 0.3),
    selectionInactiveBackground: rgba(fg, 0.18),
    scrollbarSliderBackground: v('--scrollbar-thumb'),
    scrollbarSliderHoverBackground: v('--scrollbar-thumb-hover'),
    scrollbarSliderActiveBackground: v('--scrollbar-thumb-active'),
    overviewRulerBorder: v('--surface'),
  };
  ANSI_KEYS.forEach((k, i) => { theme[k] = v(ANSI_VARS[i]); });
  return theme;
}

export interface PaneTheme {
  background: string; foreground: string; cursor: string; selectionBackground: string;
  palette: string[]; fontFamily: string; fontSize: number;
}

function mix(fg: string, bg: string): string {
  const f = hexChannels(fg), b = hexChannels(bg);
  if (!f || !b) return fg;
  return '#' + f.map((c, i) => Math.round(c * 0.3 + b[i] * 0.7).toString(16).padStart(2, '0')).join('');
}

export function nativePaneTheme(read: VarReader, fontSize: number): PaneTheme {
  const v = (n: string) => read(n).trim();
  return {
    background: v('--surface'), foreground: v('--fg'), cursor: v('--cursor'),
    selectionBackground: mix(v('--fg'), v('--surface')),
    palette: ANSI_VARS.map(v),
    fontFamily: 'JetBrainsMono Nerd Font Mono',
    fontSize,
  };
}
