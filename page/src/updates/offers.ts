// The start-up offers of a window, one toast at most: agent hooks, else git,
// else a newer version; and the commands that ask for them later.

import type { CommandRegistry } from '../keys/command_registry';
import { t } from '../messages/catalogue';
import type { OfferDeps } from './deps';
import { initAgentHooks, offerInstallToast } from './agent_hooks';
import { initSoftware } from './software';
import { checkForUpdates, initUpdater } from './updater';

// Each step starts when the one before has finished; none waits for the user.
// A failure ends the chain and reaches the page's last-resort handler.
export async function startOffers(deps: OfferDeps): Promise<void> {
  await initAgentHooks(deps);
  await initSoftware(deps);
  await initUpdater(deps);
}

export function registerOfferCommands(registry: CommandRegistry, deps: OfferDeps): void {
  registry.register({ id: 'agentHooks.install', title: t('cmd.agentHooksInstall'), run: () => offerInstallToast(deps) });
  registry.register({ id: 'updater.check', title: t('cmd.updateCheck'), run: () => checkForUpdates(deps, true) });
}
