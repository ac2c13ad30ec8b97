// The offer to install (or update) the hooks through which coding agents
// report their state. Loaded on demand by the start-up chain.

import { t } from '../messages/catalogue';
import { dismissToast, showNotice, showToast } from '../chrome/toasts';
import type { OfferDeps } from './deps';

export interface AgentStatusEntry { kind: string; state: string; available: boolean }
export interface AgentHooksStatus { dismissed: boolean; agents: AgentStatusEntry[]; state: string }

const available = (s: AgentHooksStatus) => (Array.isArray(s.agents) ? s.agents : []).filter((a) => a.available);
const someStale = (s: AgentHooksStatus) => available(s).some((a) => a.state === 'stale');

export async function initAgentHooks(deps: OfferDeps): Promise<void> {
  let status: AgentHooksStatus;
  try {
    status = (await deps.commands().agentHooksStatus()) as AgentHooksStatus;
  } catch {
    return;
  }
  if (!status || typeof status !== 'object') return;
  // A stale install is offered again even after "Not now".
  if (someStale(status) || (!status.dismissed && status.state === 'none')) offerInstallToast(deps, status);
}

export function offerInstallToast(deps: OfferDeps, status?: AgentHooksStatus): number {
  const update = status !== undefined && someStale(status);
  const count = status ? available(status).filter((a) => a.state === 'none' || a.state === 'stale').length : 0;
  let body = t(update ? 'agentHooks.updateBody' : 'agentHooks.body') ?? '';
  if (count > 0) body += ` (${count})`;
  const id = showNotice({
    title: t(update ? 'agentHooks.updateTitle' : 'agentHooks.title') ?? '',
    body,
    actions: [
      {
        label: t('agentHooks.dismiss') ?? '',
        onClick: () => {
          dismissToast(id);
          deps.commands().agentHooksDismiss().catch(() => {});
        },
      },
      {
        label: t(update ? 'agentHooks.update' : 'agentHooks.install') ?? '', primary: true, icon: 'download',
        onClick: () => { dismissToast(id); void runAgentHooksInstall(deps); },
      },
    ],
  });
  return id;
}

export async function runAgentHooksInstall(deps: OfferDeps): Promise<void> {
  try {
    await deps.commands().agentHooksInstall();
  } catch (e) {
    showToast(t('agentHooks.installFailed') ?? '', e);
    return;
  }
  showToast(t('agentHooks.installedTitle') ?? '', t('agentHooks.installedBody'));
}
