// Which syntax support a file gets, by its extension. Each support is a
// separate chunk, loaded on first use and kept for the page's life.

import type { Extension } from '@codemirror/state';

export type LanguageKey =
  | 'js' | 'jsx' | 'ts' | 'tsx' | 'json' | 'markdown' | 'css' | 'html' | 'python' | 'rust' | 'go' | 'shell';

const BY_EXTENSION: Readonly<Record<string, LanguageKey>> = {
  js: 'js', mjs: 'js', cjs: 'js',
  jsx: 'jsx',
  ts: 'ts', mts: 'ts', cts: 'ts',
  tsx: 'tsx',
  json: 'json', jsonc: 'json',
  md: 'markdown', markdown: 'markdown', mdx: 'markdown',
  css: 'css',
  html: 'html', htm: 'html',
  py: 'python', pyi: 'python', pyw: 'python',
  rs: 'rust',
  go: 'go',
  sh: 'shell', bash: 'shell', zsh: 'shell', ksh: 'shell',
};

// The text after the last "." of the last "/" component, lower-cased; a
// leading dot (".bashrc") is a hidden name, not an extension.
export function extensionOf(path: string): string | null {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function languageOf(path: string): LanguageKey | null {
  const ext = extensionOf(path);
  return ext !== null && Object.prototype.hasOwnProperty.call(BY_EXTENSION, ext) ? BY_EXTENSION[ext] : null;
}

const LOADERS: Readonly<Record<LanguageKey, () => Promise<Extension>>> = {
  js: () => import('@codemirror/lang-javascript').then((m) => m.javascript()),
  jsx: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ jsx: true })),
  ts: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ typescript: true })),
  tsx: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ typescript: true, jsx: true })),
  json: () => import('@codemirror/lang-json').then((m) => m.json()),
  markdown: () => import('@codemirror/lang-markdown').then((m) => m.markdown()),
  css: () => import('@codemirror/lang-css').then((m) => m.css()),
  html: () => import('@codemirror/lang-html').then((m) => m.html()),
  python: () => import('@codemirror/lang-python').then((m) => m.python()),
  rust: () => import('@codemirror/lang-rust').then((m) => m.rust()),
  go: () => import('@codemirror/lang-go').then((m) => m.go()),
  shell: () => Promise.all([import('@codemirror/language'), import('@codemirror/legacy-modes/mode/shell')])
    .then(([l, m]) => l.StreamLanguage.define(m.shell)),
};

const loaded = new Map<LanguageKey, Promise<Extension>>();

// A failed load is forgotten so a later file can try again.
export function loadLanguage(key: LanguageKey): Promise<Extension> {
  let p = loaded.get(key);
  if (!p) {
    p = LOADERS[key]();
    loaded.set(key, p);
    p.catch(() => { if (loaded.get(key) === p) loaded.delete(key); });
  }
  return p;
}
