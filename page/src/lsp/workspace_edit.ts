// A workspace edit from a language server (a rename) applied to every file it
// names, not only to the ones a view shows: each buffer of the file in the
// window takes it as one undoable, unsaved change; a file open nowhere is
// opened as a tab beside the one asked from, its edit unsaved for review.
// A file that cannot take its part is named in a notice.

import type * as lsp from 'vscode-languageserver-protocol';
import type { Text, TransactionSpec } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import type { WorkspaceMapping } from '@codemirror/lsp-client';
import { t, tf } from '../messages/catalogue';
import { showToast } from '../chrome/toasts';
import { nameList } from '../chrome/confirm';
import { activeLayout, allPanes, lastSegment } from '../workspace/layout';
import type { Editor } from '../editor';
import type { WorkspaceStore } from '../workspace/workspace_store';
import { fileUriToPath } from './uri';

// What the server's positions were computed over: its text of each open file
// when the request went, and the changes made since in the views.
export interface EditBasis { docs: ReadonlyMap<string, Text>; mapping: WorkspaceMapping; from: string }

interface FileEdit { uri: string; edits: lsp.TextEdit[] }

// The edits by file, in order; `odd` the files of operations no buffer can take
// (creating, renaming, deleting files).
export function editsByFile(edit: lsp.WorkspaceEdit): { files: FileEdit[]; odd: string[] } {
  const byUri = new Map<string, lsp.TextEdit[]>();
  const odd: string[] = [];
  const add = (uri: string, edits: ReadonlyArray<lsp.TextEdit | lsp.AnnotatedTextEdit | lsp.SnippetTextEdit>) => {
    const list = byUri.get(uri) ?? [];
    for (const e of edits) {
      if ('snippet' in e) list.push({ range: e.range, newText: e.snippet.value });
      else list.push(e);
    }
    byUri.set(uri, list);
  };
  for (const [uri, edits] of Object.entries(edit.changes ?? {})) add(uri, edits);
  for (const c of edit.documentChanges ?? []) {
    if ('textDocument' in c) add(c.textDocument.uri, c.edits);
    else odd.push(c.kind === 'rename' ? c.oldUri : c.uri);
  }
  return { files: [...byUri].map(([uri, edits]) => ({ uri, edits })).filter((f) => f.edits.length > 0), odd };
}

// A position of `doc` as an offset; none outside the text.
function offsetIn(doc: Text, p: lsp.Position): number | null {
  if (p.line < 0 || p.character < 0) return null;
  if (p.line >= doc.lines) return p.line === doc.lines && p.character === 0 ? doc.length : null;
  const line = doc.line(p.line + 1);
  return p.character <= line.length ? line.from + p.character : null;
}

// The change for one buffer: positions read in the text the server had, or
// through the changes its view made since; none when neither fits.
export function changesFor(
  doc: Text, uri: string, edits: ReadonlyArray<lsp.TextEdit>, basis: Pick<EditBasis, 'docs' | 'mapping'> | null,
  shown: EditorView | undefined,
): TransactionSpec | null {
  const server = basis?.docs.get(uri);
  let at: (p: lsp.Position) => number | null;
  if (!server || server.eq(doc)) at = (p) => offsetIn(doc, p);
  else if (shown && basis) {
    at = (p) => {
      if (offsetIn(server, p) === null) return null;
      try { return basis.mapping.mapPosition(uri, p); } catch { return null; }
    };
  } else return null;
  const changes: { from: number; to: number; insert: string }[] = [];
  for (const e of edits) {
    const from = at(e.range.start);
    const to = at(e.range.end);
    if (from === null || to === null || to < from || to > doc.length) return null;
    changes.push({ from, to, insert: e.newText });
  }
  return { changes, userEvent: 'rename' };
}

export interface EditDeps { editor: () => Editor | undefined; ws: WorkspaceStore }

// The pane a file not yet open goes to: the one the request came from (shown
// there), else the focused editor pane, else any editor pane of the root.
function paneFor(deps: EditDeps, root: string, from: string): string | undefined {
  const editors = allPanes(deps.ws.store.get()).filter((p) => p.kind === 'editor');
  const focused = activeLayout(deps.ws.store.get()).focusedPaneId;
  const asked = editors.filter((p) => p.kind === 'editor' && p.activePath === from);
  return (asked.find((p) => p.id === focused) ?? asked[0] ?? editors.find((p) => p.id === focused)
    ?? editors.find((p) => p.cwd === root))?.id;
}

// Applies the edit; answers the names of the files that did not take it (also told in a notice).
export async function applyWorkspaceEdit(deps: EditDeps, root: string, edit: lsp.WorkspaceEdit, basis: EditBasis | null): Promise<string[]> {
  const ed = deps.editor();
  const { files, odd } = editsByFile(edit);
  const failed: string[] = odd.map((uri) => fileUriToPath(uri) ?? uri);
  if (!ed) return failed.concat(files.map((f) => fileUriToPath(f.uri) ?? f.uri));
  const from = basis ? fileUriToPath(basis.from) ?? '' : '';
  for (const f of files) {
    const path = fileUriToPath(f.uri);
    if (path === null) { failed.push(f.uri); continue; }
    const make = (state: { doc: Text }, shown: EditorView | undefined) => changesFor(state.doc, f.uri, f.edits, basis, shown);
    let held = 0;
    let took = 0;
    for (const pane of allPanes(deps.ws.store.get())) {
      const pe = pane.kind === 'editor' ? ed.core.host.get(pane.id) : undefined;
      if (!pe?.has(path)) continue;
      held++;
      if (pe.applyEdit(path, make)) took++;
    }
    if (held === 0) {
      const id = paneFor(deps, root, from);
      const pe = id !== undefined && (await ed.core.openBeside(id, path)) ? ed.core.host.get(id) : undefined;
      // Read from disk just now: the server's positions are those of the disk's text.
      if (pe?.applyEdit(path, (state) => changesFor(state.doc, f.uri, f.edits, null, undefined))) took++;
      held = 1;
    }
    if (took < held) failed.push(path);
  }
  if (failed.length > 0) {
    showToast(t('lsp.editNotApplied') ?? '', tf('lsp.editNotAppliedBody', { list: nameList(failed.map(lastSegment)) }));
  }
  return failed;
}
