// The Edit menu's rows. A text field that had the keyboard as the menu
// opened keeps the browser's own editing; otherwise they act on the focused
// pane: an editor's selection and history, a terminal's selection and its
// paste path (the terminal's own paste, with its bracketing and cleaning).

import type { EditorView } from '@codemirror/view';
import { activeLayout } from '../workspace/layout';
import { loadKit } from '../editor/pane_editor';
import type { Workbench } from '../workspace/workbench';

export type EditName = 'undo' | 'redo' | 'cut' | 'copy' | 'paste' | 'selectAll';

const clipboard = () => (typeof navigator !== 'undefined' ? navigator.clipboard : undefined);

async function readClipboard(): Promise<string> {
  try {
    return (await clipboard()?.readText()) ?? '';
  } catch {
    return '';
  }
}

function selectedText(view: EditorView): string {
  const s = view.state;
  return s.selection.ranges.filter((r) => !r.empty).map((r) => s.sliceDoc(r.from, r.to)).join(s.lineBreak);
}

async function onEditor(view: EditorView, name: EditName): Promise<void> {
  view.focus();
  if (name === 'copy' || name === 'cut') {
    const text = selectedText(view);
    if (!text) return;
    await clipboard()?.writeText(text).catch(() => {});
    if (name === 'cut') view.dispatch(view.state.replaceSelection(''), { userEvent: 'delete.cut', scrollIntoView: true });
    return;
  }
  if (name === 'paste') {
    const text = await readClipboard();
    if (text) view.dispatch(view.state.replaceSelection(text), { userEvent: 'input.paste', scrollIntoView: true });
    return;
  }
  const k = await loadKit();
  k[name](view);
}

function onTerminal(wb: Workbench, id: string, name: EditName): Promise<void> | void {
  wb.host.get(id)?.focus();
  // A terminal's text cannot be cut: Cut copies what is selected, as Copy does.
  if (name === 'copy' || name === 'cut') {
    if (wb.host.hasSelection(id)) wb.host.copySelection(id);
    return;
  }
  if (name === 'paste') return wb.host.paste(id);
  if (name === 'selectAll') wb.host.selectAll(id);
  // Undo and redo mean nothing to a terminal (Ctrl+Z would stop its program).
}

export function runEditRow(wb: Workbench, name: EditName, opener: Element | null): Promise<void> | void {
  if ((opener instanceof HTMLInputElement || opener instanceof HTMLTextAreaElement) && opener.isConnected) {
    opener.focus();
    document.execCommand(name);
    return;
  }
  const layout = activeLayout(wb.ws.store.get());
  const id = layout.focusedPaneId;
  const pane = id === undefined ? undefined : layout.panes[id];
  if (!pane) return;
  if (pane.kind === 'editor') {
    const view = wb.editor?.core.host.get(pane.id)?.getView();
    return view ? onEditor(view, name) : undefined;
  }
  if (pane.kind === 'terminal') return onTerminal(wb, pane.id, name);
}
