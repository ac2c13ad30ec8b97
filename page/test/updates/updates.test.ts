import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeTransport, flush } from '../support/fake_transport';
import { setTransport, type UpdateEvent, type UpdateHandle } from '../../src/runtime/transport';
import { createCommandFacade, EventBus, OutputFanout } from '../../src/runtime/runtime';
import { toasts, showToast, type Toast } from '../../src/chrome/toasts';
import { CommandRegistry } from '../../src/keys/command_registry';
import { registerOfferCommands, startOffers } from '../../src/updates/offers';
import { offerInstallToast, type AgentHooksStatus } from '../../src/updates/agent_hooks';
import { ensureInstalled } from '../../src/updates/software';
import type { OfferDeps } from '../../src/updates/deps';

// "update/status" is a global event: what the page emits comes back to its listeners.
class LoopbackTransport extends FakeTransport {
  override emit(event: string, payload?: unknown): Promise<void> {
    this.fire(event, payload);
    return super.emit(event, payload);
  }
}

let fake: LoopbackTransport;
let terminals: string[];
let confirms: boolean[];
let asked: number;
let deps: OfferDeps;

beforeEach(() => {
  fake = new LoopbackTransport();
  setTransport(fake);
  toasts.set([]);
  terminals = [];
  confirms = [];
  asked = 0;
  const fanout = new OutputFanout();
  const commands = createCommandFacade(fanout);
  const bus = new EventBus(fanout, () => 'main');
  deps = {
    commands: () => commands, bus: () => bus,
    newTerminal: async (command) => { terminals.push(command); },
    confirmQuit: async () => { asked++; return confirms.shift() ?? true; },
  };
  fake.on('get_app_profile', () => ({ debug: false, userDir: '/h/.tavik' })).on('has_store_identity', () => false);
});
afterEach(() => setTransport(null));

const shown = (): Toast | undefined => toasts.get().at(-1);
const click = async (label: string) => {
  const a = shown()?.actions?.find((x) => x.label === label);
  if (!a) throw new Error(`no action ${label} in ${JSON.stringify(shown())}`);
  a.onClick();
  await flush();
};
const hooks = (agents: Array<[string, string, boolean]>, dismissed = false, state?: string): AgentHooksStatus => ({
  dismissed, agents: agents.map(([kind, s, available]) => ({ kind, state: s, available })),
  state: state ?? (agents.some(([, s, a]) => a && (s === 'none' || s === 'stale')) ? 'none' : 'current'),
});
const programs = (gitInstalled: boolean) => ({
  programs: [
    { id: 'gh', installed: false, dismissed: false, onDemand: true },
    { id: 'git', installed: gitInstalled, dismissed: false, onDemand: false },
  ],
});

function feed(version = '2.1.0', events: UpdateEvent[] = [], fail?: string): UpdateHandle {
  return {
    version, body: 'Notes',
    downloadAndInstall: async (onEvent) => {
      for (const e of events) onEvent(e);
      if (fail) throw new Error(fail);
    },
  };
}

describe('the start-up chain shows one offer at most', () => {
  it('hooks first: neither the git offer nor an update check follows', async () => {
    fake.on('agent_hooks_status', () => hooks([['claude', 'none', true]])).on('software_status', () => programs(false));
    fake.update = feed();
    await startOffers(deps);
    expect(shown()?.title).toBe('Enable agent status');
    expect(fake.named('software_status')).toHaveLength(0);
    expect(fake.updateChecks).toBe(0);
  });

  it('then git, without an update check', async () => {
    fake.on('agent_hooks_status', () => hooks([['claude', 'current', true]])).on('software_status', () => programs(false));
    fake.update = feed();
    await startOffers(deps);
    expect(shown()).toMatchObject({ title: "Git isn't installed", body: expect.stringContaining('uses git') });
    expect(fake.updateChecks).toBe(0);
  });

  it('then the update, when nothing else applies; failing status questions end their step silently', async () => {
    fake.on('agent_hooks_status', () => { throw 'no'; }).on('software_status', () => { throw 'no'; });
    fake.update = feed();
    await startOffers(deps);
    expect(shown()?.title).toBe('Update available');
    expect(shown()?.actions?.map((a) => a.label)).toEqual(['Later', 'Restart to update']);
  });

  it('an earlier toast keeps git and updates back; the hooks offer waits behind it', async () => {
    fake.on('agent_hooks_status', () => hooks([['claude', 'current', true]])).on('software_status', () => programs(false));
    fake.update = feed();
    showToast("The first terminal couldn't start", 'boom');
    await startOffers(deps);
    expect(shown()?.title).toBe("The first terminal couldn't start");
    expect(fake.updateChecks).toBe(0);
    fake.on('agent_hooks_status', () => hooks([['claude', 'none', true]]));
    await startOffers(deps);
    expect(shown()?.title).toBe("The first terminal couldn't start");
    await click('Dismiss');
    expect(shown()?.title).toBe('Enable agent status');
  });

  it('no automatic check in the debug profile; the command still checks', async () => {
    fake.on('agent_hooks_status', () => hooks([], false, 'current')).on('software_status', () => programs(true));
    fake.on('get_app_profile', () => ({ debug: true, userDir: '/h/.tavik-debug' }));
    fake.update = feed();
    await startOffers(deps);
    expect(fake.updateChecks).toBe(0);
    expect(shown()).toBeUndefined();
    const registry = new CommandRegistry();
    registerOfferCommands(registry, deps);
    registry.execute('updater.check');
    await flush(); await flush();
    expect(fake.updateChecks).toBe(1);
    expect(shown()?.title).toBe('Update available');
  });
});

describe('the hooks offer', () => {
  const cases: Array<{ name: string; status: AgentHooksStatus; title?: string; count?: string }> = [
    { name: 'dismissed, all current', status: hooks([['claude', 'current', true], ['codex', 'current', true]], true) },
    { name: 'dismissed, one stale', status: hooks([['claude', 'current', true], ['codex', 'stale', true]], true),
      title: 'Update agent hooks', count: ' (1)' },
    { name: 'one none and one stale', status: hooks([['claude', 'none', true], ['codex', 'stale', true]]),
      title: 'Update agent hooks', count: ' (2)' },
    { name: 'dismissed, nothing installed', status: hooks([['claude', 'none', true]], true) },
    { name: 'two missing, absent agents not counted',
      status: hooks([['claude', 'none', true], ['gemini', 'none', true], ['kiro', 'stale', false]]),
      title: 'Enable agent status', count: ' (2)' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      fake.on('agent_hooks_status', () => c.status).on('software_status', () => programs(true));
      await (await import('../../src/updates/agent_hooks')).initAgentHooks(deps);
      if (!c.title) { expect(shown()).toBeUndefined(); return; }
      expect(shown()?.title).toBe(c.title);
      expect(shown()?.body?.endsWith('.' + c.count)).toBe(true);
    });
  }

  it('from the command: the install form without a count', () => {
    offerInstallToast(deps);
    expect(shown()).toMatchObject({
      title: 'Enable agent status',
      body: 'Install Tavik hooks for your coding agents (Claude, Codex, Grok, Cursor, Gemini, Kiro, …) so panes show when an agent is working, needs you, or is done.',
    });
    expect(shown()?.actions?.map((a) => [a.label, a.primary ?? false, a.icon])).toEqual([
      ['Not now', false, undefined], ['Install', true, 'download']]);
  });

  it('Install installs and says so; a failure shows the error; Not now dismisses', async () => {
    offerInstallToast(deps);
    await click('Install');
    expect(fake.named('agent_hooks_install')).toHaveLength(1);
    expect(shown()).toMatchObject({ title: 'Agent hooks installed', body: 'Restart any running agent session in a Tavik pane to load the hooks.' });
    await click('Dismiss');
    fake.on('agent_hooks_install', () => { throw 'claude: not found'; });
    offerInstallToast(deps);
    await click('Install');
    expect(shown()).toMatchObject({ title: "Agent hooks couldn't be installed", body: 'claude: not found' });
    // An offer waits behind an error until it is read.
    offerInstallToast(deps);
    expect(shown()?.title).toBe("Agent hooks couldn't be installed");
    await click('Dismiss');
    await click('Not now');
    expect(shown()).toBeUndefined();
    expect(fake.named('agent_hooks_dismiss')).toHaveLength(1);
  });
});

describe('software offers', () => {
  it('git Install types the native answer into a new terminal; a failed install opens none', async () => {
    fake.on('agent_hooks_status', () => hooks([], false, 'current')).on('software_status', () => programs(false))
      .on('software_install', () => ({ command: 'sudo apt-get install -y git' }));
    await startOffers(deps);
    await click('Install');
    expect(fake.named('software_install')[0].args).toEqual({ id: 'git' });
    expect(terminals).toEqual(['sudo apt-get install -y git']);
    fake.on('software_install', () => { throw 'no'; });
    await startOffers(deps);
    await click('Install');
    expect(terminals).toHaveLength(1);
  });

  it('ensureInstalled offers gh even when dismissed, and counts a failed status as installed', async () => {
    const texts = { title: "GitHub CLI isn't installed", body: 'b' };
    fake.on('software_status', () => ({ programs: [{ id: 'gh', installed: false, dismissed: true, onDemand: true }] }));
    expect(await ensureInstalled(deps, 'gh', texts)).toBe(false);
    expect(shown()?.title).toBe("GitHub CLI isn't installed");
    toasts.set([]);
    fake.on('software_status', () => { throw 'x'; });
    expect(await ensureInstalled(deps, 'gh', texts)).toBe(true);
    expect(shown()).toBeUndefined();
  });
});

describe('manual checks', () => {
  const run = async () => {
    const registry = new CommandRegistry();
    registerOfferCommands(registry, deps);
    registry.execute('updater.check');
    for (let i = 0; i < 4; i++) await flush();
  };
  it('up to date, store-managed; a failing check says so only when asked for', async () => {
    await run();
    expect(shown()).toMatchObject({ title: "You're up to date", body: 'Tavik is running the latest version.' });
    fake.on('has_store_identity', () => true);
    await run();
    expect(shown()).toMatchObject({ title: 'Managed by Microsoft Store', body: 'This copy of Tavik updates through the Store, not here.' });
    expect(fake.updateChecks).toBe(1);
    fake.on('has_store_identity', () => false);
    fake.updaterCheck = () => Promise.reject('the server answered HTTP 500 for https://h/latest.json');
    await run();
    expect(shown()).toMatchObject({ title: "Couldn't check for updates", body: 'the server answered HTTP 500 for https://h/latest.json' });
    toasts.set([]);
    await (await import('../../src/updates/updater')).checkForUpdates(deps, false);
    expect(shown()).toBeUndefined();
  });
});

describe('installing', () => {
  const offer = async (handle: UpdateHandle) => {
    fake.update = handle;
    await (await import('../../src/updates/updater')).checkForUpdates(deps, true);
    expect(shown()?.title).toBe('Update available');
  };

  it('shows the progress, with a percentage only when the length is known, then restarts after the confirmations', async () => {
    const bodies: string[] = [];
    const off = toasts.subscribe((l) => { if (l[0]) bodies.push(`${l[0].title}: ${l[0].body}`); });
    await offer(feed('2.1.0', [
      { event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50 } },
      { event: 'Progress', data: { chunkLength: 150 } }, { event: 'Finished' }]));
    await click('Restart to update');
    off();
    expect(bodies.slice(1)).toEqual([
      'Downloading update: Fetching the new version…', 'Downloading update: Fetching the new version… 0%',
      'Downloading update: Fetching the new version… 25%', 'Downloading update: Fetching the new version… 100%',
      'Installing update: Tavik will restart in a moment…']);
    expect(shown()?.actions).toEqual([]);
    expect(asked).toBe(1);
    expect(fake.relaunched).toBe(1);
  });

  it('a download without a length shows no percentage', async () => {
    await offer(feed('2.1.0', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }]));
    const bodies: string[] = [];
    const off = toasts.subscribe((l) => { if (l[0]) bodies.push(l[0].body ?? ''); });
    await click('Restart to update');
    off();
    expect(bodies.slice(0, 3)).toEqual(['Fetching the new version…', 'Fetching the new version…', 'Fetching the new version…']);
  });

  it('a failure shows its error, not the error event', async () => {
    await offer(feed('2.1.0', [{ event: 'Started', data: { contentLength: 10 } }], 'signature does not verify'));
    await click('Restart to update');
    expect(shown()).toMatchObject({ title: "The update couldn't be installed", body: 'signature does not verify' });
    expect(fake.emitted.at(-1)).toEqual({ event: 'update/status', payload: { phase: 'error', message: 'signature does not verify' } });
    fake.fire('update/status', { phase: 'downloading', downloaded: 1, total: 2 });
    expect(shown()?.title).toBe("The update couldn't be installed");
    expect(fake.relaunched).toBe(0);
    // Read and dismissed, it leaves no stale progress behind.
    expect(toasts.get().map((x) => x.title)).toEqual(["The update couldn't be installed"]);
  });

  it('declining the restart keeps the program running with the update installed; asking again restarts without a download', async () => {
    let downloads = 0;
    const handle = feed('2.1.0', [{ event: 'Finished' }]);
    const inner = handle.downloadAndInstall;
    handle.downloadAndInstall = (e) => { downloads++; return inner(e); };
    await offer(handle);
    confirms = [false, true];
    await click('Restart to update');
    expect(shown()).toMatchObject({ title: 'Update installed', body: 'The new version starts the next time Tavik starts.' });
    expect(fake.relaunched).toBe(0);
    await click('Restart to update');
    expect(downloads).toBe(1);
    expect(asked).toBe(2);
    expect(fake.relaunched).toBe(1);
  });
});
