// Offers to install a prerequisite tool that is missing (git at start-up,
// gh when a pull-request pane needs it).

import { t } from '../messages/catalogue';
import { dismissToast, showNotice } from '../chrome/toasts';
import { toastShowing, type OfferDeps } from './deps';

export interface SoftwareProgramStatus { id: string; installed: boolean; dismissed: boolean; onDemand: boolean }
export interface OfferTexts { title: string; body: string }

// The programs offered at start-up, with their texts.
export function startupTexts(id: string): OfferTexts | undefined {
  if (id !== 'git') return undefined;
  return { title: t('software.git.title') ?? '', body: t('software.git.body') ?? '' };
}

async function programs(deps: OfferDeps): Promise<SoftwareProgramStatus[] | undefined> {
  try {
    const s = await deps.commands().softwareStatus();
    return Array.isArray(s?.programs) ? (s.programs as SoftwareProgramStatus[]) : undefined;
  } catch {
    return undefined;
  }
}

export async function initSoftware(deps: OfferDeps): Promise<void> {
  if (toastShowing()) return;
  const list = await programs(deps);
  if (!list) return;
  const first = list.find((p) => !p.onDemand && !p.installed && !p.dismissed);
  const texts = first && startupTexts(first.id);
  if (first && texts) offerProgram(deps, first.id, texts);
}

// The offer showing for each program, so it can go once the program works.
const offers = new Map<string, number>();

export function withdrawOffer(id: string): void {
  const toast = offers.get(id);
  offers.delete(id);
  if (toast !== undefined) dismissToast(toast);
}

export function offerProgram(deps: OfferDeps, id: string, texts: OfferTexts): number {
  const toast = showNotice({
    title: texts.title,
    body: texts.body,
    actions: [
      {
        label: t('software.dismiss') ?? '',
        onClick: () => {
          dismissToast(toast);
          deps.commands().softwareDismiss({ id }).catch(() => {});
        },
      },
      {
        label: t('software.install') ?? '', primary: true, icon: 'download',
        onClick: () => {
          dismissToast(toast);
          void (async () => {
            const answer = await deps.commands().softwareInstall({ id }).catch(() => null);
            // The install runs visibly in the new terminal; nothing watches it.
            if (answer && typeof answer.command === 'string' && answer.command !== '') await deps.newTerminal(answer.command);
          })();
        },
      },
    ],
  });
  offers.set(id, toast);
  return toast;
}

// True when `id` is there (or its status is unknown); otherwise offers it,
// dismissed or not, and answers false.
export async function ensureInstalled(deps: OfferDeps, id: string, texts: OfferTexts): Promise<boolean> {
  const list = await programs(deps);
  const p = list?.find((x) => x.id === id);
  if (!p || p.installed) return true;
  offerProgram(deps, id, texts);
  return false;
}
