// File-type icons drawn by the page itself: a short badge text and a colour,
// found by the exact file name, then by each dotted suffix from the longest.

export interface FileIcon { badge: string; colour: string }

const BY_NAME: Record<string, FileIcon> = {
  'package.json': { badge: 'npm', colour: '#cb3837' },
  'package-lock.json': { badge: 'npm', colour: '#cb3837' },
  'yarn.lock': { badge: 'yarn', colour: '#2c8ebb' },
  'pnpm-lock.yaml': { badge: 'pn', colour: '#f69220' },
  'cargo.toml': { badge: 'rs', colour: '#dea584' },
  'cargo.lock': { badge: 'rs', colour: '#dea584' },
  'go.mod': { badge: 'go', colour: '#00add8' },
  'makefile': { badge: 'mk', colour: '#6d8086' },
  'cmakelists.txt': { badge: 'cm', colour: '#6d8086' },
  'dockerfile': { badge: 'dk', colour: '#2496ed' },
  'license': { badge: '§', colour: '#cbcb41' },
  'readme.md': { badge: 'i', colour: '#519aba' },
  '.gitignore': { badge: 'git', colour: '#f14e32' },
};

const BY_SUFFIX: Record<string, FileIcon> = {
  'test.ts': { badge: 'ts', colour: '#e37933' },
  'spec.ts': { badge: 'ts', colour: '#e37933' },
  'd.ts': { badge: 'ts', colour: '#8dc149' },
  ts: { badge: 'ts', colour: '#519aba' },
  tsx: { badge: 'tsx', colour: '#519aba' },
  js: { badge: 'js', colour: '#cbcb41' },
  mjs: { badge: 'js', colour: '#cbcb41' },
  cjs: { badge: 'js', colour: '#cbcb41' },
  jsx: { badge: 'jsx', colour: '#519aba' },
  json: { badge: '{}', colour: '#cbcb41' },
  md: { badge: 'md', colour: '#519aba' },
  rs: { badge: 'rs', colour: '#dea584' },
  go: { badge: 'go', colour: '#00add8' },
  py: { badge: 'py', colour: '#3572a5' },
  c: { badge: 'c', colour: '#599eff' },
  h: { badge: 'h', colour: '#a074c4' },
  cpp: { badge: 'c++', colour: '#f34b7d' },
  cc: { badge: 'c++', colour: '#f34b7d' },
  hpp: { badge: 'h', colour: '#a074c4' },
  css: { badge: '#', colour: '#519aba' },
  html: { badge: '<>', colour: '#e37933' },
  sh: { badge: '$', colour: '#4d5a5e' },
  yml: { badge: 'yml', colour: '#a074c4' },
  yaml: { badge: 'yml', colour: '#a074c4' },
  toml: { badge: 'tml', colour: '#6d8086' },
  txt: { badge: 'txt', colour: '#6d8086' },
  lock: { badge: 'lck', colour: '#6d8086' },
  svg: { badge: 'svg', colour: '#a074c4' },
  png: { badge: 'img', colour: '#a074c4' },
  jpg: { badge: 'img', colour: '#a074c4' },
  cmake: { badge: 'cm', colour: '#6d8086' },
};

export const FALLBACK_ICON: FileIcon = { badge: '', colour: '#8a8a8a' };

export function fileIcon(fileName: string): FileIcon {
  const name = fileName.slice(fileName.lastIndexOf('/') + 1).toLowerCase();
  const exact = BY_NAME[name];
  if (exact) return exact;
  for (let i = name.indexOf('.'); i >= 0; i = name.indexOf('.', i + 1)) {
    const hit = BY_SUFFIX[name.slice(i + 1)];
    if (hit) return hit;
  }
  return FALLBACK_ICON;
}

// Counts as people read them: 999, 1k, 1.2k, 15k.
export function formatCount(n: number): string {
  if (n < 1000) return String(n);
  const k = Math.round(n / 100) / 10;
  return String(k).replace(/\.0$/, '') + 'k';
}
