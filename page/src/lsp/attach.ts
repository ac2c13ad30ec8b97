// What an editor buffer gets from a language server: the client's per-file
// extension, Tab accepting a completion, and a release that gives the shared
// server reference back exactly once.

import { acceptCompletion, completionStatus } from '@codemirror/autocomplete';
import { findReferences, jumpToDefinition, type LSPClient } from '@codemirror/lsp-client';
import { Prec, type Extension } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { lspLanguageOf } from './languages';
import { LanguageServerPool } from './pool';
import { pathToFileUri } from './uri';
import type { EditorWorkspace } from './workspace';

export interface LspAttachment { extensions: Extension[]; release: () => void }

const tabAcceptsCompletion = Prec.highest(keymap.of([{
  key: 'Tab',
  run: (view) => completionStatus(view.state) === 'active' && acceptCompletion(view),
}]));

let pool: LanguageServerPool | null = null;

export function setLanguageServerPool(p: LanguageServerPool | null): void { pool = p; }
export function languageServerPool(): LanguageServerPool | null { return pool; }

// Null when the file has no language here, no server could start, or `signal`
// was aborted while the server started (then no reference is held).
export async function tryLspBuffer(path: string, root: string, signal?: AbortSignal): Promise<LspAttachment | null> {
  const lang = lspLanguageOf(path);
  if (!lang || !pool) return null;
  const uri = pathToFileUri(path);
  const p = pool;
  const client: LSPClient | null = await p.acquire(root, lang.family, signal);
  if (!client) return null;
  let released = false;
  const reviveOnEdit = EditorView.updateListener.of((u) => {
    if (!u.docChanged) return;
    (client.workspace as EditorWorkspace).noteEdit(uri, u.view);
    p.revive(client);
  });
  return {
    extensions: [client.plugin(uri, lang.languageId), tabAcceptsCompletion, reviveOnEdit],
    release: () => {
      if (released) return;
      released = true;
      p.releaseClient(client);
    },
  };
}

// The commands "editor.goToDefinition" and "editor.findReferences" on a view.
export const goToDefinition = (view: EditorView): boolean => jumpToDefinition(view);
export const listReferences = (view: EditorView): boolean => findReferences(view);
