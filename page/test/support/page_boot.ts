// A whole page booted against a recording fake of the native side, and all it
// started undone again after the test.

import { render } from 'preact';
import type { FakeTransport } from './fake_transport';
import { fakeViews, type FakeView } from './fake_view';
import { setTransport } from '../../src/transport';
import { setRuntime } from '../../src/runtime';
import { pageLoad } from '../../src/boot';
import { renderShell } from '../../src/app_shell';
import { toasts } from '../../src/toasts';
import { confirmation } from '../../src/confirm';
import type { Workbench } from '../../src/workbench';

let abort = new AbortController();

// Before a test: an empty app root, no toast or dialog left from the last
// test, `fake` as the native side, and a Linux navigator.
export function openPage(fake: FakeTransport): void {
  document.body.innerHTML = '<div id="app"></div>';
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

// The page loaded with fake terminal views, once `settle` has let it draw.
export async function bootPage(settle: () => Promise<unknown>): Promise<{ wb: Workbench; views: Map<string, FakeView> }> {
  const { views, factory } = fakeViews();
  const wb = await pageLoad({ render: renderShell, viewFactory: factory, signal: abort.signal });
  await settle();
  return { wb: wb!, views };
}
