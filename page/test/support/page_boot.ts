// A whole page booted against a recording fake of the native side, and all it
// started undone again after the test.

import { render } from 'preact';
import type { FakeTransport } from './fake_transport';
import { fakeViews, type FakeView } from './fake_view';
import { setTransport } from '../../src/runtime/transport';
import { setRuntime } from '../../src/runtime/runtime';
import { pageLoad } from '../../src/app/boot';
import { renderShell } from '../../src/app/app_shell';
import { toasts } from '../../src/chrome/toasts';
import { confirmation } from '../../src/chrome/confirm';
import type { Workbench } from '../../src/workspace/workbench';

let abort = new AbortController();

// Before a test: an empty app root, no toast, dialog or stored window left
// from the last test, `fake` as the native side, and a Linux navigator.
export function openPage(fake: FakeTransport): void {
  document.body.innerHTML = '<div id="app"></div>';
  sessionStorage.clear();
  abort = new AbortController();
  toasts.set([]);
  confirmation.set(null);
  setTransport(fake);
  Object.defineProperty(navigator, 'platform', { value: 'Linux x86_64', configurable: true });
}

// After a test: the shell unmounted and the page's own work stopped, so
// nothing of it runs into the next test.
export function closePage(): void {
  const app = document.getElementById('app');
  if (app) render(null, app);
  abort.abort();
  setTransport(null);
  setRuntime(undefined);
}

// What ends the page's work when the test is over, for a test that loads
// the page its own way.
export const pageSignal = (): AbortSignal => abort.signal;

// Lets effects run and promises settle: after `atLeast` ms, waits until
// neither the page nor the commands it sends to `fake` change for a few
// turns, however slow the machine is.
export async function settle(fake: FakeTransport, atLeast = 0): Promise<void> {
  if (atLeast > 0) await new Promise((r) => setTimeout(r, atLeast));
  const state = () => `${fake.calls.length}|${document.body.innerHTML}`;
  let last = state();
  for (let turn = 0, still = 0; turn < 1000 && still < 5; turn++) {
    await new Promise((r) => setTimeout(r, 2));
    const now = state();
    still = now === last ? still + 1 : 0;
    last = now;
  }
}

// The page loaded with fake terminal views, once `settle` has let it draw.
export async function bootPage(settle: () => Promise<unknown>): Promise<{ wb: Workbench; views: Map<string, FakeView> }> {
  const { views, factory } = fakeViews();
  const wb = await pageLoad({ render: renderShell, viewFactory: factory, signal: abort.signal });
  await settle();
  return { wb: wb!, views };
}

// The same window's page loaded again after `closePage` (its web process
// ended): a fresh document and `fake` as the native side, its session
// storage kept.
export function reloadPage(fake: FakeTransport): void {
  const stored = Object.fromEntries(Object.entries(sessionStorage));
  openPage(fake);
  for (const [k, v] of Object.entries(stored)) sessionStorage.setItem(k, v);
}
