// Building one file's buffer: a complete editor state (text, selection,
// undo history) with the extensions every buffer has, its language and
// whatever the language-server attachment adds. Loaded on first use.

import { EditorState, Facet, type Extension } from '@codemirror/state';
import {
  EditorView, crosshairCursor, drawSelection, dropCursor, highlightActiveLine, highlightActiveLineGutter,
  highlightSpecialChars, keymap, lineNumbers, rectangularSelection,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { bracketMatching, foldGutter, foldKeymap, indentOnInput } from '@codemirror/language';
import { gotoLine, highlightSelectionMatches, openSearchPanel, searchKeymap } from '@codemirror/search';
import { t } from '../catalogue';
import { editorTheme, readColours } from './theme';

export { EditorView, EditorState, gotoLine, openSearchPanel };

// Who is told about a buffer's text changes. Mutable, so a buffer handed to
// another pane (with its undo history) reports to its new pane.
export interface BufferOwner { changed(state: EditorState): void }
export class OwnerRef { constructor(public owner: BufferOwner | null) {} }
export const bufferOwner = Facet.define<OwnerRef, OwnerRef | null>({ combine: (v) => v[0] ?? null });

const changeListener = EditorView.updateListener.of((u) => {
  if (u.docChanged) u.state.facet(bufferOwner)?.owner?.changed(u.state);
});

let theme: Extension | undefined;
const readVar = (name: string) =>
  typeof document === 'undefined' ? '' : getComputedStyle(document.documentElement).getPropertyValue(name);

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

// Files written with CRLF keep it: the editor splits and joins on it alone.
export function lineSeparatorOf(text: string): string | undefined {
  const lf = text.indexOf('\n');
  return lf > 0 && text[lf - 1] === '\r' ? '\r\n' : undefined;
}

export function buildState(text: string, owner: OwnerRef, language: Extension | null, extra: Extension | null): EditorState {
  theme ??= editorTheme(readColours(readVar));
  const sep = lineSeparatorOf(text);
  return EditorState.create({
    doc: text,
    extensions: [
      lineNumbers(), highlightActiveLineGutter(), highlightSpecialChars(), history(), foldGutter(), drawSelection(),
      dropCursor(), EditorState.allowMultipleSelections.of(true), indentOnInput(), bracketMatching(),
      rectangularSelection(), crosshairCursor(), highlightActiveLine(), highlightSelectionMatches(),
      keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap, ...searchKeymap, indentWithTab]),
      theme, phrases(), sep ? EditorState.lineSeparator.of(sep) : [],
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
