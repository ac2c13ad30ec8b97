// The slot through which a language-server client joins a buffer. The
// client registers one function; every buffer built for a file under a
// project root asks it for extensions (completion, hover, diagnostics...)
// and hands the attachment back when the buffer goes or is rebuilt.

import type { EditorState, Extension } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';

export interface BufferAttachment {
  extensions: Extension;
  // Called once, when the buffer that took this attachment is dropped or replaced.
  release(): void;
  // The buffer, whenever it is stored or changed while no view shows it.
  keep?(buffer: EditorState): void;
  // The buffer menu's "Go to definition" and "Find references".
  goToDefinition?(view: EditorView): void;
  findReferences?(view: EditorView): void;
}

export type AttachBuffer = (path: string, root: string) => Promise<BufferAttachment | null>;

let attach: AttachBuffer | undefined;

export function setBufferAttachment(fn: AttachBuffer | undefined): void { attach = fn; }

// A failed attachment never blocks the buffer: it is logged and counts as none.
export async function tryLspBuffer(path: string, root: string): Promise<BufferAttachment | null> {
  if (!attach) return null;
  try {
    return (await attach(path, root)) ?? null;
  } catch (e) {
    console.warn('[tavik lsp] attach failed', e);
    return null;
  }
}
