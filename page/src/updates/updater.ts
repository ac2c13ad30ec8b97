// Checking for a newer version and installing it, with its progress in the
// toast. Loaded on demand by the start-up chain.

import { t } from '../messages/catalogue';
import { dismissToast, showNotice, showToast } from '../chrome/toasts';
import { toastShowing, type OfferDeps } from './deps';

export type UpdateStatus =
  | { phase: 'downloading'; downloaded: number; total?: number }
  | { phase: 'installing' }
  | { phase: 'error'; message: string };

export function downloadingBody(downloaded: number, total?: number): string {
  const base = t('updater.downloadingBody') ?? '';
  if (typeof total !== 'number' || total === 0) return base;
  return `${base} ${Math.round((downloaded * 100) / total)}%`;
}

export async function initUpdater(deps: OfferDeps): Promise<void> {
  if (toastShowing()) return;
  const profile = await deps.commands().getAppProfile().catch(() => null);
  // The debug profile never checks on its own.
  if (profile?.debug === true) return;
  await checkForUpdates(deps, false);
}

export async function checkForUpdates(deps: OfferDeps, manual: boolean): Promise<void> {
  const c = deps.commands();
  if ((await c.hasStoreIdentity().catch(() => false)) === true) {
    if (manual) showToast(t('updater.storeManaged.title') ?? '', t('updater.storeManaged.body'));
    return;
  }
  let update;
  try {
    update = await c.updateCheck();
  } catch (e) {
    // A check that never reached the feed must not say "up to date".
    if (manual) showToast(t('updater.checkFailed') ?? '', e);
    return;
  }
  if (!update) {
    if (manual) showToast(t('updater.upToDate.title') ?? '', t('updater.upToDate.body'));
    return;
  }
  const id = showNotice({
    title: t('updater.available.title') ?? '',
    body: t('updater.available.body') ?? '',
    actions: [
      { label: t('updater.later') ?? '', onClick: () => dismissToast(id) },
      {
        label: t('updater.restart') ?? '', primary: true, icon: 'download',
        onClick: () => { void installUpdate(deps); },
      },
    ],
  });
}

export async function installUpdate(deps: OfferDeps): Promise<void> {
  // The progress notice goes with its download: a failure's error must not
  // leave it waiting behind.
  let progress: number;
  const off = deps.bus().subscribe<UpdateStatus>('update/status', (s) => {
    if (s?.phase === 'downloading') {
      progress = showNotice({ title: t('updater.downloading') ?? '', body: downloadingBody(s.downloaded, s.total), actions: [] });
    } else if (s?.phase === 'installing') {
      progress = showNotice({ title: t('updater.installing') ?? '', body: t('updater.installingBody') ?? '', actions: [] });
    }
  });
  progress = showNotice({ title: t('updater.downloading') ?? '', body: downloadingBody(0), actions: [] });
  let restarting: boolean;
  try {
    restarting = await deps.commands().updateInstall({ confirmRestart: deps.confirmQuit });
  } catch (e) {
    off();
    dismissToast(progress);
    showToast(t('updater.failed') ?? '', e);
    return;
  }
  if (restarting) return;
  // The user kept the program running: the new version is installed and
  // starts with the next launch, or now on a second request.
  off();
  const id = showNotice({
    title: t('updater.installed.title') ?? '',
    body: t('updater.installed.body') ?? '',
    actions: [
      { label: t('updater.later') ?? '', onClick: () => dismissToast(id) },
      { label: t('updater.restart') ?? '', primary: true, onClick: () => { void installUpdate(deps); } },
    ],
  });
}
