// The language-server client's workspace: one server document per file, however
// many editor views show it, with versions that survive closing and reopening.
// Each view is a buffer of its own, so the server's text is that of the view
// edited last: every view's edits are sent, and diagnostics go to each view
// whose text they were computed for.

import { LSPPlugin, Workspace, serverDiagnostics, type LSPClient, type WorkspaceFile } from '@codemirror/lsp-client';
import { ChangeSet, type Text, type TransactionSpec } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';

export class SharedFile implements WorkspaceFile {
  views = new Set<EditorView>();
  // When each view was last edited, so the last edit is sent last.
  edited = new Map<EditorView, number>();
  // The server's last diagnostics, for a view that joins later.
  published: { uri: string; version?: number | null } | null = null;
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

  private edits = 0;

  noteEdit(uri: string, view: EditorView): void {
    this.files.find((f) => f.uri === uri)?.edited.set(view, ++this.edits);
  }

  private nextVersion(uri: string): number {
    const v = (this.versions.get(uri) ?? -1) + 1;
    this.versions.set(uri, v);
    return v;
  }

  openFile(uri: string, languageId: string, view: EditorView): void {
    const known = this.files.find((f) => f.uri === uri);
    if (known) {
      known.views.add(view);
      // The view is still being made: its diagnostics come just after.
      const params = known.published;
      if (params) queueMicrotask(() => { if (known.views.has(view)) showIn(known, view, params); });
      return;
    }
    const file = new SharedFile(uri, languageId, this.nextVersion(uri), view.state.doc);
    file.views.add(view);
    this.files.push(file);
    this.client.didOpen(file);
  }

  closeFile(uri: string, view: EditorView): void {
    const file = this.files.find((f) => f.uri === uri);
    if (!file) return;
    file.views.delete(view);
    file.edited.delete(view);
    if (file.views.size > 0) return;
    this.files = this.files.filter((f) => f !== file);
    this.client.didClose(uri);
  }

  // The client sends one change per answered record, with the file's version
  // at that time; a file edited in several views since the last sync sends
  // the earlier views' texts here, each with its own version, and answers the
  // last one.
  syncFiles(): { changes: ChangeSet; file: WorkspaceFile; prevDoc: Text }[] {
    const out: { changes: ChangeSet; file: WorkspaceFile; prevDoc: Text }[] = [];
    for (const file of this.files) {
      const changed = [...file.views].filter((v) => {
        const plugin = LSPPlugin.get(v);
        return plugin && !plugin.unsyncedChanges.empty;
      }).sort((a, b) => (file.edited.get(a) ?? 0) - (file.edited.get(b) ?? 0));
      changed.forEach((view, i) => {
        const plugin = LSPPlugin.get(view)!;
        const prevDoc = file.doc;
        // Changes made over another view's text would not apply to the server's.
        const changes = plugin.syncedDoc.eq(prevDoc)
          ? plugin.unsyncedChanges
          : ChangeSet.of({ from: 0, to: prevDoc.length, insert: view.state.doc }, prevDoc.length);
        file.doc = view.state.doc;
        file.version = this.nextVersion(file.uri);
        plugin.clear();
        if (i === changed.length - 1) {
          out.push({ changes, file, prevDoc });
        } else {
          this.client.notification('textDocument/didChange', {
            textDocument: { uri: file.uri, version: file.version },
            contentChanges: [{ text: file.doc.toString() }],
          });
        }
      });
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

const showDiagnostics = serverDiagnostics().notificationHandlers!['textDocument/publishDiagnostics'];

// The diagnostics in one view, when its text is the one they were computed for.
function showIn(file: SharedFile, view: EditorView, params: { uri: string; version?: number | null }): void {
  const plugin = LSPPlugin.get(view);
  if (!plugin || !plugin.syncedDoc.eq(file.doc)) return;
  const one = { workspace: { getFile: () => ({ ...file, getView: () => view }) } };
  showDiagnostics(one as unknown as LSPClient, params);
}

// "textDocument/publishDiagnostics" for every view of the file whose text the
// server's positions refer to, not only the first.
export function publishToViews(client: LSPClient, params: { uri: string; version?: number | null }): boolean {
  const file = client.workspace.getFile(params.uri);
  if (!(file instanceof SharedFile)) return false;
  if (params.version != null && params.version !== file.version) return true;
  file.published = params;
  for (const view of file.views) showIn(file, view, params);
  return true;
}
