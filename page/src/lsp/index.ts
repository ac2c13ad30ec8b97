// The language-server glue of a window, loaded the first time a buffer of a
// pane with a project root is built.

import type { EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { t, tf } from '../messages/catalogue';
import type { Editor } from '../editor';
import { allPanes } from '../workspace/layout';
import { showToast } from '../chrome/toasts';
import type { WorkspaceStore } from '../workspace/workspace_store';
import { goToDefinition, listReferences, setLanguageServerPool, tryLspBuffer, languageServerPool } from './attach';
import type { LspHost } from './host_transport';
import { lspLanguageOf } from './languages';
import { LanguageServerPool, type LspNotice } from './pool';
import { fileUriToPath } from './uri';
import { applyWorkspaceEdit } from './workspace_edit';

export { goToDefinition, listReferences, languageServerPool };

export interface LspGlueDeps { host: LspHost; editor: () => Editor | undefined; ws: WorkspaceStore }

// A definition or reference in another file: open it beside the buffer that
// asked and answer the view that now shows it.
async function displayFile(deps: LspGlueDeps, root: string, uri: string): Promise<EditorView | null> {
  const path = fileUriToPath(uri);
  const ed = deps.editor();
  if (path === null || !ed) return null;
  await ed.openFile({ cwd: root, path });
  for (const pane of allPanes(deps.ws.store.get())) {
    if (pane.kind !== 'editor' || !pane.files.some((f) => f.path === path)) continue;
    const pe = ed.core.host.get(pane.id);
    if (!pe) continue;
    pe.setActive(path);
    const view = pe.getView();
    if (view) return view;
  }
  return null;
}

const languageNames: Record<string, string> = { typescript: 'TypeScript' };

// The notice's title and body: which server, what happened, how to get one.
export function noticeText(n: LspNotice): { title: string; body: string } {
  const x = n.trouble;
  const names = { language: languageNames[n.family] ?? n.family, root: n.root };
  if (x.kind === 'off') return { title: tf('lsp.keepsStopping', names), body: tf('lsp.off', { ...x }) };
  const what = x.kind === 'notFound' ? tf('lsp.notFound', { tried: x.tried.join(', ') })
    : x.kind === 'exited' ? tf(x.stderr ? 'lsp.exitedSaying' : 'lsp.exited', { command: x.command, code: x.code ?? '-', stderr: x.stderr ?? '' })
    : x.kind === 'timedOut' ? tf('lsp.timedOut', { command: x.command, seconds: x.seconds })
    : tf('lsp.malformed', { command: x.command });
  const body = x.kind === 'malformed' ? what : `${what} ${t('lsp.getOne') ?? ''}`;
  return { title: tf('lsp.noServer', names), body };
}

export function installLanguageServers(deps: LspGlueDeps): void {
  if (languageServerPool()) return;
  setLanguageServerPool(new LanguageServerPool(deps.host, {
    display: (root, uri) => displayFile(deps, root, uri),
    applyEdit: (root, edit, basis) => applyWorkspaceEdit(deps, root, edit, basis),
    notify: (n) => { const m = noticeText(n); showToast(m.title, m.body); },
  }));
}

// "Restart language server": for the focused buffer's root and language, or
// for every server of the window when no such buffer is focused.
export function restartLanguageServer(root: string | null, path: string | null): void {
  const pool = languageServerPool();
  const lang = path ? lspLanguageOf(path) : null;
  if (!pool) return;
  if (root && lang) pool.restart(root, lang.family); else pool.restart();
}

// The window's page goes: its servers with it.
export function stopLanguageServers(): void {
  languageServerPool()?.dispose();
}

export async function attachBuffer(path: string, root: string) {
  const att = await tryLspBuffer(path, root);
  if (!att) return null;
  return {
    extensions: att.extensions, release: att.release, keep: (state: EditorState) => att.keep(state.doc),
    goToDefinition, findReferences: listReferences,
  };
}
