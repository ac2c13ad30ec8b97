// Pasted text reaches the shell as typed input: ESC and the other C0 controls
// but TAB, CR and LF are dropped, so a paste cannot end bracketed paste or
// send sequences of its own.
export function cleanPaste(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\x00-\x08\x0b\x0c\x0e-\x1f]/g, '');
}
