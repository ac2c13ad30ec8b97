// The language-server client's workspace: one server document per file, however
// many editor views show it, with versions that survive closing and reopening.
// Each view is a buffer of its own, so the server's text is that of the view
// edited last: every view's edits are sent, and diagnostics go to each view
// whose text they were computed for. A file stays open at the server while a
// buffer holds it, shown or not, and a buffer changed while no view shows it
// sends its text itself.

import { LSPPlugin, Workspace, serverDiagnostics, type LSPClient, type WorkspaceFile } from '@codemirror/lsp-client';
import { ChangeSet, type Text, type TransactionSpec } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';

export class SharedFile implements WorkspaceFile {
  views = new Set<EditorView>();
  // The buffers that keep the file open at the server, shown or not.
  holders = new Set<object>();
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

  private fileOf(uri: string): SharedFile | undefined {
    return this.files.find((f) => f.uri === uri);
  }

  private open(uri: string, languageId: string, doc: Text): SharedFile {
    const file = new SharedFile(uri, languageId, this.nextVersion(uri), doc);
    this.files.push(file);
    this.client.didOpen(file);
    return file;
  }

  // The server's text becomes `doc`, sent whole.
  private replaceText(file: SharedFile, doc: Text): void {
    if (doc.eq(file.doc)) return;
    file.doc = doc;
    file.version = this.nextVersion(file.uri);
    this.client.notification('textDocument/didChange', {
      textDocument: { uri: file.uri, version: file.version },
      contentChanges: [{ text: doc.toString() }],
    });
  }

  private closeIfUnused(file: SharedFile): void {
    if (file.views.size > 0 || file.holders.size > 0) return;
    this.files = this.files.filter((f) => f !== file);
    this.client.didClose(file.uri);
  }

  // A buffer of the file (`holder`) keeps it open at the server until it lets go;
  // while no view shows the file, the buffer's text is the server's.
  keep(holder: object, uri: string, languageId: string, doc: Text): void {
    const file = this.fileOf(uri);
    if (!file) { this.open(uri, languageId, doc).holders.add(holder); return; }
    file.holders.add(holder);
    if (file.views.size === 0) this.replaceText(file, doc);
  }

  letGo(holder: object, uri: string): void {
    const file = this.fileOf(uri);
    if (!file || !file.holders.delete(holder)) return;
    this.closeIfUnused(file);
  }

  openFile(uri: string, languageId: string, view: EditorView): void {
    const known = this.fileOf(uri);
    if (known) {
      // A buffer shown again, changed while hidden without saying so: the server gets its text.
      if (known.views.size === 0) this.replaceText(known, view.state.doc);
      known.views.add(view);
      // The view is still being made: its diagnostics come just after.
      const params = known.published;
      if (params) queueMicrotask(() => { if (known.views.has(view)) showIn(known, view, params); });
      return;
    }
    this.open(uri, languageId, view.state.doc).views.add(view);
  }

  // A view stops showing the file (its tab was switched away from or closed):
  // the edits it had not sent yet are sent while a buffer still holds the file.
  closeFile(uri: string, view: EditorView): void {
    const file = this.fileOf(uri);
    if (!file || !file.views.has(view)) return;
    const last = Math.max(0, ...[...file.views].map((v) => file.edited.get(v) ?? 0));
    const latest = file.views.size === 1 || (file.edited.get(view) ?? 0) === last;
    file.views.delete(view);
    file.edited.delete(view);
    if (file.holders.size > 0 && latest) this.replaceText(file, view.state.doc);
    this.closeIfUnused(file);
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
