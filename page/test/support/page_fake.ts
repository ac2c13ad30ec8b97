// The native side as a booted page sees it with nothing going on: one main
// window, page-drawn terminals, English, no user bindings.

import { FakeTransport } from './fake_transport';

export function pageFake(): FakeTransport {
  let sessions = 0;
  const fake: FakeTransport = new FakeTransport()
    .on('window_hello', () => ({ windowId: fake.label, isMain: fake.label === 'main', terminals: [], editorPanes: [] }))
    .on('ghostty_native_mode', () => false)
    .on('get_locale', () => 'en')
    .on('pty_create', () => ({ id: 't' + ++sessions }))
    .on('get_user_keybindings', () => ({ json: null }))
    .on('window_button_layout', () => '')
    .on('window_is_maximized', () => false)
    .on('fs_list', () => []);
  return fake;
}
