// What an editor buffer gets from a language server: the client's per-file
// extension, Tab accepting a completion, the buffer's text for the server
// while no view shows it, and a release that gives the shared server
// reference back exactly once.

import { acceptCompletion, completionStatus } from '@codemirror/autocomplete';
import { findReferences, jumpToDefinition, type LSPClient } from '@codemirror/lsp-client';
import { Prec, type Extension, type Text } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { lspLanguageOf } from './languages';
import { LanguageServerPool } from './pool';
import { pathToFileUri } from './uri';
import type { EditorWorkspace } from './workspace';

export interface LspAttachment {
  extensions: Extension[];
  // The buffer's text whenever it is stored or changed while no view shows
  // it: the file stays open at the server with that text until the release.
  keep: (doc: Text) => void;
  release: () => void;
}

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
  const workspace = client.workspace as EditorWorkspace;
  const holder = {};
  const reviveOnEdit = EditorView.updateListener.of((u) => {
    if (!u.docChanged) return;
    workspace.noteEdit(uri, u.view);
    p.revive(client);
  });
  return {
    extensions: [client.plugin(uri, lang.languageId), tabAcceptsCompletion, reviveOnEdit],
    keep: (doc) => {
      if (released) return;
      workspace.keep(holder, uri, lang.languageId, doc);
      p.revive(client);
    },
    release: () => {
      if (released) return;
      released = true;
      workspace.letGo(holder, uri);
      p.releaseClient(client);
    },
  };
}

// The commands "editor.goToDefinition" and "editor.findReferences" on a view.
export const goToDefinition = (view: EditorView): boolean => jumpToDefinition(view);
export const listReferences = (view: EditorView): boolean => findReferences(view);
