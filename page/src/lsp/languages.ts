// Which buffers get a language server, and which server programs are tried.

export type LspFamily = 'typescript';

export interface LspLanguage { languageId: string; family: LspFamily }

const byKey: Record<string, LspLanguage> = {
  ts: { languageId: 'typescript', family: 'typescript' },
  tsx: { languageId: 'typescriptreact', family: 'typescript' },
  js: { languageId: 'javascript', family: 'typescript' },
  jsx: { languageId: 'javascriptreact', family: 'typescript' },
};

const keyOfExtension: Record<string, string> = {
  ts: 'ts', mts: 'ts', cts: 'ts', tsx: 'tsx', js: 'js', mjs: 'js', cjs: 'js', jsx: 'jsx',
};

// The extension is what follows the last "." of the last path component,
// unless that "." starts the component (".bashrc" has none).
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function lspLanguageOf(path: string): LspLanguage | null {
  const key = keyOfExtension[extensionOf(path)];
  return key ? byKey[key] : null;
}

export interface ServerCandidate { command: string; args: string[] }

export function serverCandidates(family: LspFamily, root: string): ServerCandidate[] {
  if (family !== 'typescript') return [];
  const base = root.endsWith('/') ? root : root + '/';
  return [
    { command: base + 'node_modules/.bin/tsgo', args: ['--lsp', '--stdio'] },
    { command: 'tsgo', args: ['--lsp', '--stdio'] },
    { command: base + 'node_modules/.bin/typescript-language-server', args: ['--stdio'] },
    { command: 'typescript-language-server', args: ['--stdio'] },
  ];
}
