// Building one file's buffer: a complete editor state (text, selection,
// undo history) with the extensions every buffer has, its language and
// whatever the language-server attachment adds. Loaded on first use.

import { Compartment, EditorState, Facet, Text, type Extension, type TransactionSpec } from '@codemirror/state';
import {
  EditorView, crosshairCursor, drawSelection, dropCursor, highlightActiveLine, highlightActiveLineGutter,
  highlightSpecialChars, keymap, lineNumbers, rectangularSelection,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab, isolateHistory } from '@codemirror/commands';
import { bracketMatching, foldGutter, foldKeymap, indentOnInput } from '@codemirror/language';
import { gotoLine, highlightSelectionMatches, openSearchPanel, searchKeymap } from '@codemirror/search';
import { t } from '../messages/catalogue';
import { editorTheme, themeColours } from './theme';

export { EditorView, EditorState, gotoLine, openSearchPanel };
export { redo, selectAll, undo } from '@codemirror/commands';

// Who is told about a buffer's text changes. Mutable, so a buffer handed to
// another pane (with its undo history) reports to its new pane.
export interface BufferOwner { changed(state: EditorState): void }
export class OwnerRef { constructor(public owner: BufferOwner | null) {} }
export const bufferOwner = Facet.define<OwnerRef, OwnerRef | null>({ combine: (v) => v[0] ?? null });

const changeListener = EditorView.updateListener.of((u) => {
  if (u.docChanged) u.state.facet(bufferOwner)?.owner?.changed(u.state);
});

let theme: Extension | undefined;

function phrases(): Extension {
  const p = (key: string, fallback: string) => t(key) ?? fallback;
  return EditorState.phrases.of({
    'Find': p('editor.search.find', 'Find'), 'Replace': p('editor.search.replace', 'Replace'),
    'next': p('editor.search.next', 'next'), 'previous': p('editor.search.previous', 'previous'),
    'all': p('editor.search.all', 'all'), 'match case': p('editor.search.matchCase', 'match case'),
    'regexp': p('editor.search.regexp', 'regexp'), 'by word': p('editor.search.byWord', 'by word'),
    'replace': p('editor.search.replaceOne', 'replace'), 'replace all': p('editor.search.replaceAll', 'replace all'),
    'close': p('editor.search.close', 'close'), 'Go to line': p('editor.gotoLine.label', 'Go to line'),
    'go': p('editor.gotoLine.go', 'go'),
  });
}

// The line break the editor splits and joins on, chosen so that the file's
// text comes back byte for byte: CRLF or a lone CR when the file uses only
// that, LF (its CRs kept in the lines as characters) when it mixes them, the
// editor's default when it has no CR at all.
export function lineSeparatorOf(text: string): string | undefined {
  if (!text.includes('\r')) return undefined;
  const lf = text.split('\n').length - 1;
  const crlf = text.split('\r\n').length - 1;
  if (lf === 0) return '\r';
  const loneCr = text.split('\r').length - 1 - crlf;
  return lf === crlf && loneCr === 0 ? '\r\n' : '\n';
}

const separator = new Compartment();
const separatorOf = (sep: string | undefined): Extension => (sep ? EditorState.lineSeparator.of(sep) : []);

export function buildState(text: string, owner: OwnerRef, language: Extension | null, extra: Extension | null): EditorState {
  theme ??= editorTheme(themeColours());
  const sep = lineSeparatorOf(text);
  return EditorState.create({
    doc: text,
    extensions: [
      lineNumbers(), highlightActiveLineGutter(), highlightSpecialChars(), history(), foldGutter(), drawSelection(),
      dropCursor(), EditorState.allowMultipleSelections.of(true), indentOnInput(), bracketMatching(),
      rectangularSelection(), crosshairCursor(), highlightActiveLine(), highlightSelectionMatches(),
      keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap, ...searchKeymap, indentWithTab]),
      theme, phrases(), separator.of(separatorOf(sep)),
      bufferOwner.of(owner), changeListener,
      language ?? [], extra ?? [],
    ],
  });
}

// The whole text as it would be written (with the file's own line breaks).
export const textOfState = (s: EditorState) => s.sliceDoc();

// Whether the buffer's text differs from `saved`; the length check spares
// typing in a large file from comparing the whole text on every key.
export function differs(s: EditorState, saved: string): boolean {
  const length = s.doc.length + (s.lineBreak.length - 1) * (s.doc.lines - 1);
  if (length !== saved.length) return true;
  return textOfState(s) !== saved;
}

// The disk's text as one undoable change: only the span that differs is
// replaced, so the selection, the scroll position and the history stay.
export function reloadSpec(s: EditorState, text: string): TransactionSpec {
  const sep = lineSeparatorOf(text);
  const next = Text.of(text.split(sep ?? /\r\n?|\n/));
  const a = s.doc.toString();
  const b = next.toString();
  let from = 0;
  const shorter = Math.min(a.length, b.length);
  while (from < shorter && a.charCodeAt(from) === b.charCodeAt(from)) from++;
  let end = 0;
  while (end < shorter - from && a.charCodeAt(a.length - 1 - end) === b.charCodeAt(b.length - 1 - end)) end++;
  const spec: TransactionSpec = {
    changes: { from, to: a.length - end, insert: next.slice(from, b.length - end) },
    annotations: isolateHistory.of('full'),
  };
  if (sep !== s.facet(EditorState.lineSeparator)) spec.effects = separator.reconfigure(separatorOf(sep));
  return spec;
}
