// The language-server client's workspace: one server document per file, however
// many editor views show it, with versions that survive closing and reopening.

import { LSPPlugin, Workspace, type LSPClient, type WorkspaceFile } from '@codemirror/lsp-client';
import type { Text, TransactionSpec } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';

class SharedFile implements WorkspaceFile {
  views = new Set<EditorView>();
  constructor(public uri: string, public languageId: string, public version: number, public doc: Text) {}
  getView(main?: EditorView): EditorView | null {
    if (main && this.views.has(main)) return main;
    for (const v of this.views) return v;
    return null;
  }
}

// Shows the file behind a URI in an editor and answers its view.
export type DisplayFile = (uri: string) => Promise<EditorView | null>;

export class EditorWorkspace extends Workspace {
  files: SharedFile[] = [];
  private versions = new Map<string, number>();

  constructor(client: LSPClient, private display: DisplayFile) {
    super(client);
  }

  private nextVersion(uri: string): number {
    const v = (this.versions.get(uri) ?? -1) + 1;
    this.versions.set(uri, v);
    return v;
  }

  openFile(uri: string, languageId: string, view: EditorView): void {
    const known = this.files.find((f) => f.uri === uri);
    if (known) { known.views.add(view); return; }
    const file = new SharedFile(uri, languageId, this.nextVersion(uri), view.state.doc);
    file.views.add(view);
    this.files.push(file);
    this.client.didOpen(file);
  }

  closeFile(uri: string, view: EditorView): void {
    const file = this.files.find((f) => f.uri === uri);
    if (!file) return;
    file.views.delete(view);
    if (file.views.size > 0) return;
    this.files = this.files.filter((f) => f !== file);
    this.client.didClose(uri);
  }

  syncFiles() {
    const out = [];
    for (const file of this.files) {
      const view = file.getView();
      const plugin = view && LSPPlugin.get(view);
      if (!view || !plugin || plugin.unsyncedChanges.empty) continue;
      out.push({ changes: plugin.unsyncedChanges, file, prevDoc: file.doc });
      file.doc = view.state.doc;
      file.version = this.nextVersion(file.uri);
      plugin.clear();
    }
    return out;
  }

  updateFile(uri: string, update: TransactionSpec): void {
    const file = this.files.find((f) => f.uri === uri);
    if (file) for (const view of file.views) view.dispatch(update);
  }

  displayFile(uri: string): Promise<EditorView | null> {
    return this.display(uri);
  }
}
