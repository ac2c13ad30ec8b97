// The language-server glue of a window, loaded the first time a buffer of a
// pane with a project root is built.

import type { EditorView } from '@codemirror/view';
import type { Editor } from '../editor';
import { allPanes } from '../layout';
import type { WorkspaceStore } from '../workspace_store';
import { goToDefinition, listReferences, setLanguageServerPool, tryLspBuffer, languageServerPool } from './attach';
import type { LspHost } from './host_transport';
import { LanguageServerPool } from './pool';
import { fileUriToPath } from './uri';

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

export function installLanguageServers(deps: LspGlueDeps): void {
  if (languageServerPool()) return;
  setLanguageServerPool(new LanguageServerPool(deps.host, { display: (root, uri) => displayFile(deps, root, uri) }));
}

export async function attachBuffer(path: string, root: string) {
  const att = await tryLspBuffer(path, root);
  if (!att) return null;
  return { extensions: att.extensions, release: att.release, goToDefinition, findReferences: listReferences };
}
