// The key bindings every window starts with ("mod" is the platform's
// command modifier). Only workspace.jump passes an argument. A key whose
// command would do nothing for the focused pane is bound only where it acts,
// so that elsewhere it reaches the pane.

import type { Binding } from './keybindings';

export const DEFAULT_BINDINGS: ReadonlyArray<Binding> = [
  { key: 'mod+shift+p', command: 'palette.toggle' },
  { key: 'mod+t', command: 'workspace.new' },
  { key: 'mod+d', command: 'pane.splitRight' },
  { key: 'mod+shift+d', command: 'pane.splitDown' },
  { key: 'mod+w', command: 'pane.close' },
  { key: 'mod+]', command: 'pane.focusNext' },
  { key: 'mod+[', command: 'pane.focusPrev' },
  { key: 'mod+alt+left', command: 'pane.focusLeft' },
  { key: 'mod+alt+right', command: 'pane.focusRight' },
  { key: 'mod+alt+up', command: 'pane.focusUp' },
  { key: 'mod+alt+down', command: 'pane.focusDown' },
  { key: 'mod+b', command: 'sidebar.toggle' },
  { key: 'mod+alt+b', command: 'rightSidebar.toggle' },
  { key: 'mod+f', command: 'find.open', when: 'pageTerminalFocused' },
  { key: 'mod+k', command: 'terminal.clear', when: 'pageTerminalFocused' },
  { key: 'mod+c', command: 'terminal.copy', when: 'terminalHasSelection' },
  { key: 'mod+shift+c', command: 'terminal.copy', when: 'terminalHasSelection' },
  { key: 'mod+shift+v', command: 'terminal.paste', when: 'focusedPane' },
  // The scrollback, unless the program in the alternate screen takes these keys.
  { key: 'shift+pageup', command: 'terminal.scrollPageUp', when: 'focusedTerminal && !terminalProgramKeys' },
  { key: 'shift+pagedown', command: 'terminal.scrollPageDown', when: 'focusedTerminal && !terminalProgramKeys' },
  { key: 'shift+home', command: 'terminal.scrollToTop', when: 'focusedTerminal && !terminalProgramKeys' },
  { key: 'shift+end', command: 'terminal.scrollToBottom', when: 'focusedTerminal && !terminalProgramKeys' },
  { key: 'mod+=', command: 'terminal.zoomIn' },
  { key: 'mod+shift+=', command: 'terminal.zoomIn' },
  { key: 'mod+-', command: 'terminal.zoomOut' },
  { key: 'mod+0', command: 'terminal.zoomReset' },
  { key: 'cmd+alt+i', command: 'devtools.open' },
  { key: 'ctrl+shift+i', command: 'devtools.open' },
  { key: 'mod+q', command: 'app.quit' },
  { key: 'mod+shift+w', command: 'window.close' },
  { key: 'ctrl+pagedown', command: 'workspace.next' },
  { key: 'ctrl+pageup', command: 'workspace.prev' },
  { key: 'ctrl+tab', command: 'workspace.mruNext' },
  { key: 'ctrl+shift+tab', command: 'workspace.mruPrev' },
  ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => ({ key: `mod+${n}`, command: 'workspace.jump', arg: n })),
  { key: 'mod+p', command: 'file.find' },
  { key: 'mod+s', command: 'file.save', when: 'editorFocused' },
  { key: 'mod+l', command: 'editor.gotoLine', when: 'editorFocused' },
];
