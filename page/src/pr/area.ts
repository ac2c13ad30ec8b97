// The window's pull-request area: its model, opening panes (from a terminal's
// "PR" button or the picker of open pull requests), and the toasts it shows.

import { t } from '../messages/catalogue';
import { allPaneIds, allPanes, workspaceOf, type PrPane } from '../workspace/layout';
import { dismissToast, showNotice } from '../chrome/toasts';
import { focusPane, type Workbench } from '../workspace/workbench';
import { offerDeps } from '../updates/deps';
import { ensureInstalled, withdrawOffer } from '../updates/software';
import { ghArgs, parsePrList, pickerTitle, type GhResult } from './gh';
import { PrModel } from './model';

// The shape of the palette's pick mode: items with an id and a title, no key.
export interface PickerItem { id: string; title: string; key: null }
export interface PickerRequest { placeholder: string; items: PickerItem[]; onPick(id: string): void }

export interface PrArea {
  model: PrModel;
  openPrPane(terminalPaneId: string): Promise<void>;
  openPrPicker(paneId: string): Promise<void>;
  openFor(fromPaneId: string, root: string, branch: string, number?: number): Promise<void>;
  ensureInstalled(): Promise<boolean>;
  // Where the picker of open pull requests opens; the palette's pick mode.
  setOpenPicker(open: (req: PickerRequest) => void): void;
}

// Offers the GitHub CLI's installation when it is missing; answers whether
// it is there (a status that cannot be read counts as installed).
export function ensureGhInstalled(wb: Workbench): Promise<boolean> {
  return ensureInstalled(offerDeps(wb), 'gh', { title: t('software.gh.title') ?? '', body: t('software.gh.body') ?? '' });
}

export function showSignIn(wb: Workbench): number {
  const id = showNotice({
    title: t('forge.login.title') ?? '', body: t('forge.login.body') ?? '',
    actions: [
      { label: t('toast.dismiss') ?? '', onClick: () => dismissToast(id) },
      { label: t('forge.login.action') ?? '', primary: true, onClick: () => { dismissToast(id); void wb.ws.newTerminal(undefined, 'gh auth login'); } },
    ],
  });
  return id;
}

const areas = new WeakMap<Workbench, PrArea>();

export function prAreaOf(wb: Workbench): PrArea {
  let area = areas.get(wb);
  if (!area) {
    area = createPrArea(wb);
    areas.set(wb, area);
  }
  return area;
}

function createPrArea(wb: Workbench): PrArea {
  const ensureInstalled = () => ensureGhInstalled(wb);
  const gh = (a: { cwd: string; args: string[]; stdin?: string }): Promise<GhResult> => wb.rt.commands.ghRun(a);
  let signIn: number | undefined;
  const model = new PrModel({
    gh, ensureInstalled, signIn: () => { signIn = showSignIn(wb); },
    answered: () => {
      withdrawOffer('gh');
      if (signIn !== undefined) dismissToast(signIn);
      signIn = undefined;
    },
    paneTitle: (id) => {
      const p = workspaceOf(wb.ws.store.get(), id)?.layout.panes[id];
      return p?.title;
    },
    updateTitle: (id, title) => wb.ws.dispatch({ type: 'updateTitle', id, title }),
  });
  const retain = () => model.retain(new Set(allPaneIds(wb.ws.store.get())));
  retain();
  wb.ws.store.subscribe(retain);
  // The palette's pick mode when the window has a palette; callers may put another in its place.
  let openPicker = (req: PickerRequest) => {
    const palette = (wb as unknown as { palette?: { openPicker(p: PickerRequest): void } }).palette;
    if (palette) palette.openPicker(req);
    else console.warn('[pr] no palette to pick from');
  };

  // A pane is its pull request's: by number once known; a pane opened from a
  // terminal's branch before it has loaded one is that branch's.
  const numberOf = (p: PrPane) => p.number ?? model.prState(p.id)?.pr?.number;
  const findPane = (root: string, want: { branch: string; number?: number }) =>
    allPanes(wb.ws.store.get()).find((p): p is PrPane => p.kind === 'pr' && p.root === root && (want.number === undefined
      ? p.number === undefined && p.branch === want.branch
      : numberOf(p) === want.number));

  const openFor = async (fromPaneId: string, root: string, branch: string, number?: number) => {
    const want = { branch, number };
    const existing = findPane(root, want);
    if (existing) {
      const ws = workspaceOf(wb.ws.store.get(), existing.id);
      if (ws && ws.id !== wb.ws.store.get().activeId) wb.ws.dispatch({ type: 'activateWorkspace', id: ws.id });
      focusPane(wb, existing.id);
      return;
    }
    if (!(await ensureInstalled())) return;
    if (findPane(root, want)) return;
    const pane: PrPane = { kind: 'pr', id: '', title: '', cwd: root, root, branch };
    if (number !== undefined) pane.number = number;
    await wb.ws.splitRightWith(fromPaneId, pane);
  };

  const notice = (body: string) => {
    showNotice({ title: t('pr.pickList') ?? '', body, actions: [] });
  };

  const openPrPicker = async (paneId: string) => {
    const pane = workspaceOf(wb.ws.store.get(), paneId)?.layout.panes[paneId];
    const folder = pane?.kind === 'pr' ? pane.root : wb.chrome?.sessions.get(paneId)?.git?.root;
    if (!folder) {
      notice(t('pr.pickNoRepo') ?? '');
      return;
    }
    if (!(await ensureInstalled())) return;
    let r: GhResult;
    try {
      r = await gh({ cwd: folder, args: ghArgs.list() });
    } catch {
      await ensureInstalled();
      return;
    }
    if (r.exitCode !== 0) {
      notice(r.stderr.trim());
      return;
    }
    const entries = parsePrList(r.stdout);
    if (entries.length === 0) {
      notice(t('pr.pickEmpty') ?? '');
      return;
    }
    const items = entries.map((e): PickerItem => ({ id: String(e.number), title: pickerTitle(e), key: null }));
    openPicker({
      placeholder: t('pr.pickPlaceholder') ?? '', items,
      onPick: (id) => {
        const e = entries.find((x) => String(x.number) === id);
        if (e) void openFor(paneId, folder, e.headRef, e.number);
      },
    });
  };

  return {
    model, openFor, openPrPicker, ensureInstalled,
    openPrPane: async (terminalPaneId: string) => {
      const git = wb.chrome?.sessions.get(terminalPaneId)?.git;
      if (!git) return;
      await openFor(terminalPaneId, git.root, git.branch);
    },
    setOpenPicker: (open) => { openPicker = open; },
  };
}

export function registerPrCommands(wb: Workbench): void {
  wb.registry.register({
    id: 'pr.list', title: t('pr.pickList'),
    run: () => {
      const s = wb.ws.store.get();
      const ws = s.workspaces.find((w) => w.id === s.activeId);
      const id = ws?.layout.focusedPaneId;
      if (id) return prAreaOf(wb).openPrPicker(id);
    },
  });
}
