// Moving editor files between panes, workspaces and windows. Unsaved text
// always travels: within the window the live buffer itself is handed over
// (undo history included); to another window its text and saved text go in
// the pane record, so the file arrives as dirty as it left.

import { lastSegment, type Edge, type EditorPane } from '../workspace/layout';
import { mintPaneId } from '../workspace/ids';
import { t, tf } from '../messages/catalogue';
import { showToast } from '../chrome/toasts';
import { newEditorRecord, type EditorCore } from './editor';
import type { PaneEditor } from './pane_editor';
import type { TakeResult } from '../dnd/types';

export interface FileRefDto { path: string }
export interface DirtyBufferDto { path: string; text: string; savedText: string }
export interface EditorPaneDetachDto {
  id: string; cwd: string; files: FileRefDto[]; activePath: string; dirty: DirtyBufferDto[];
}

export type MergePlan = 'keepSourceDirty' | 'closeSourceClean' | 'move';

// The part of a sent record its source needs back to let go of it.
export interface SentRecord {
  files: ReadonlyArray<{ path: string }>;
  dirty: ReadonlyArray<{ path: string; text: string }>;
}

export function mergeTabPlan(targetFiles: ReadonlyArray<{ path: string }>, path: string, sourceDirty: boolean): MergePlan {
  if (!targetFiles.some((f) => f.path === path)) return 'move';
  return sourceDirty ? 'keepSourceDirty' : 'closeSourceClean';
}

export const isWholePaneDetach = (pane: EditorPane) => pane.files.length === 1;

export function buildDirtyBuffers(files: ReadonlyArray<{ path: string }>, pe: PaneEditor | undefined): DirtyBufferDto[] {
  if (!pe) return [];
  return files.filter((f) => pe.isDirty(f.path)).map((f) => {
    const text = pe.textOf(f.path);
    return { path: f.path, text, savedText: pe.savedTextOf(f.path) ?? text };
  });
}

export function buildEditorPaneDetachPayload(pane: EditorPane, pe: PaneEditor | undefined): EditorPaneDetachDto {
  return {
    id: pane.id, cwd: pane.cwd, files: pane.files.map((f) => ({ path: f.path })), activePath: pane.activePath,
    dirty: buildDirtyBuffers(pane.files, pe),
  };
}

export function buildTabDetachPayload(id: string, cwd: string, path: string, text: string, savedText: string): EditorPaneDetachDto {
  return { id, cwd, files: [{ path }], activePath: path, dirty: text === savedText ? [] : [{ path, text, savedText }] };
}

export function paneFromDetach(dto: EditorPaneDetachDto): EditorPane {
  return {
    kind: 'editor', id: dto.id, title: lastSegment(dto.activePath), cwd: dto.cwd,
    files: dto.files.map((f) => ({ path: f.path })), activePath: dto.activePath,
  };
}

const isStr = (v: unknown): v is string => typeof v === 'string';

// The record another window sent, or null when it is not one.
export function readEditorPaneDto(v: unknown): EditorPaneDetachDto | null {
  const o = v as Partial<Record<keyof EditorPaneDetachDto, unknown>> | null;
  if (!o || typeof o !== 'object' || !isStr(o.id) || !isStr(o.cwd) || !isStr(o.activePath)) return null;
  if (!Array.isArray(o.files) || !Array.isArray(o.dirty)) return null;
  const files = o.files.filter((f): f is FileRefDto => isStr((f as FileRefDto)?.path));
  const dirty = o.dirty.filter((b): b is DirtyBufferDto =>
    isStr((b as DirtyBufferDto)?.path) && isStr((b as DirtyBufferDto).text) && isStr((b as DirtyBufferDto).savedText));
  if (files.length !== o.files.length || dirty.length !== o.dirty.length || o.id === '') return null;
  return { id: o.id, cwd: o.cwd, files, activePath: o.activePath, dirty };
}

export function createTransfers(core: EditorCore) {
  const { deps: d, host, handoff } = core;
  const closeInSource = (id: string, path: string) => d.ws.dispatch({ type: 'closeEditorFile', id, path });
  const cloneDirty = (dto: EditorPaneDetachDto, path?: string) => {
    for (const b of dto.dirty) if (path === undefined || b.path === path) handoff.cloneForSplit(b.path, { text: b.text, savedText: b.savedText });
  };
  const source = (id: string, path: string) => {
    const pane = core.editorPane(id);
    const pe = host.get(id);
    return pane && pe && pane.files.some((f) => f.path === path) ? { pane, pe } : undefined;
  };
  const loadShown = async (id: string, path: string) => {
    await core.loadInto(id, path);
    host.get(id)?.setActive(path);
  };

  const splitTab = (down: boolean) => async (id: string, path: string) => {
    const src = source(id, path);
    if (!src || !src.pe.has(path)) return;
    const text = src.pe.textOf(path);
    handoff.cloneForSplit(path, { text, savedText: src.pe.savedTextOf(path) ?? text });
    const record = newEditorRecord(src.pane.cwd, path);
    const newId = await (down ? d.ws.splitDownWith(id, record) : d.ws.splitRightWith(id, record));
    await loadShown(newId, path);
  };

  // Takes the live buffer out of the source and parks it for its new pane.
  const takeOut = (id: string, path: string) => {
    const src = source(id, path);
    const taken = src?.pe.takeState(path);
    if (!src || !taken) return undefined;
    handoff.put(path, taken);
    return src;
  };

  const moveTab = (down: boolean) => async (id: string, path: string) => {
    const src = takeOut(id, path);
    if (!src) return;
    const record = newEditorRecord(src.pane.cwd, path);
    const newId = await (down ? d.ws.splitDownWith(id, record) : d.ws.splitRightWith(id, record));
    core.clearMark(id, path);
    closeInSource(id, path);
    await loadShown(newId, path);
  };

  async function moveTabToZone(id: string, path: string, target: { paneId: string; edge: Edge }): Promise<void> {
    const src = takeOut(id, path);
    if (!src) return;
    const newId = mintPaneId();
    d.ws.dispatch({ type: 'insertPane', pane: newEditorRecord(src.pane.cwd, path, newId), target });
    core.clearMark(id, path);
    closeInSource(id, path);
    await loadShown(newId, path);
  }

  async function moveTabToWorkspaceAt(id: string, path: string, workspaceId: string | null, orderIndex?: number): Promise<void> {
    const pane = core.editorPane(id);
    if (!pane || !host.get(id)) return;
    const movePane = (paneId: string) => {
      if (workspaceId === null) d.ws.moveToNewWorkspace(paneId);
      else d.ws.moveToWorkspaceAt(paneId, workspaceId, orderIndex !== undefined ? { orderIndex } : {});
    };
    if (pane.files.length === 1) { movePane(id); return; }
    if (!source(id, path)?.pe.has(path)) return;
    // Split off beside the source in its own workspace, whichever is active,
    // and let go of the buffer only once the new pane is in the layout.
    const newId = mintPaneId();
    d.ws.dispatch({ type: 'insertPane', pane: newEditorRecord(pane.cwd, path, newId), target: { paneId: id, edge: 'right' } });
    if (!core.editorPane(newId) || !takeOut(id, path)) return;
    core.clearMark(id, path);
    closeInSource(id, path);
    movePane(newId);
    await loadShown(newId, path);
  }

  async function mergeTabInto(sourceId: string, path: string, targetId: string): Promise<void> {
    if (sourceId === targetId) return;
    const src = source(sourceId, path);
    const target = core.editorPane(targetId);
    if (!src || !target) return;
    const plan = mergeTabPlan(target.files, path, src.pe.isDirty(path));
    if (plan === 'keepSourceDirty') {
      core.focus(targetId);
      showToast(t('toast.moveKept') ?? '', tf('editor.move.openThere', { name: lastSegment(path) }));
      return;
    }
    if (plan === 'closeSourceClean') {
      src.pe.closeFile(path);
    } else {
      const taken = src.pe.takeState(path);
      if (!taken) return;
      handoff.put(path, taken);
      d.ws.dispatch({ type: 'openEditorFile', id: targetId, path });
      await loadShown(targetId, path);
    }
    core.clearMark(sourceId, path);
    closeInSource(sourceId, path);
    core.focus(targetId);
  }

  async function mergePaneInto(sourceId: string, targetId: string): Promise<void> {
    const src = core.editorPane(sourceId);
    if (sourceId === targetId || !src || !core.editorPane(targetId)) return;
    for (const f of src.files) await mergeTabInto(sourceId, f.path, targetId);
    if (core.editorPane(targetId)?.files.some((f) => f.path === src.activePath)) {
      d.ws.dispatch({ type: 'activateEditorFile', id: targetId, path: src.activePath });
    }
  }

  async function sendToNewWindow(dto: EditorPaneDetachDto): Promise<boolean> {
    try {
      await d.commands().paneDetach({ kind: 'editor', pane: dto });
      return true;
    } catch (e) {
      showToast(t('toast.detachFailed') ?? '', e);
      return false;
    }
  }

  async function detachPane(id: string): Promise<void> {
    const pane = core.editorPane(id);
    if (!pane) return;
    if (!(await sendToNewWindow(buildEditorPaneDetachPayload(pane, host.get(id))))) return;
    // No question: the unsaved buffers went with the pane.
    d.ws.closePane(id);
    await core.afterClose();
  }

  async function closeDetachedTab(id: string, path: string): Promise<void> {
    host.get(id)?.closeFile(path);
    core.clearMark(id, path);
    closeInSource(id, path);
    await core.afterClose();
  }

  async function detachTab(id: string, path: string): Promise<void> {
    const pane = core.editorPane(id);
    if (!pane) return;
    if (isWholePaneDetach(pane)) { await detachPane(id); return; }
    const pe = host.get(id);
    const text = pe?.textOf(path) ?? '';
    const dto = buildTabDetachPayload(mintPaneId(), pane.cwd, path, text, pe?.savedTextOf(path) ?? text);
    if (await sendToNewWindow(dto)) await closeDetachedTab(id, path);
  }

  const lists = (id: string, path: string) => core.editorPane(id)?.files.some((f) => f.path === path) ?? false;
  const carriedOf = <B extends { path: string }>(dto: { dirty: ReadonlyArray<B> }, path: string) => dto.dirty.find((b) => b.path === path);

  // The files of `dto` pane `id` holds now: listed, and a file that came with
  // unsaved text holding exactly that text.
  function holding(id: string | undefined, dto: SentRecord): string[] {
    if (id === undefined) return [];
    const pe = host.get(id);
    return dto.files.map((f) => f.path).filter((path) => {
      if (!lists(id, path)) return false;
      const carried = carriedOf(dto, path);
      return !carried || (pe !== undefined && pe.has(path) && pe.textOf(path) === carried.text);
    });
  }

  function tookOf(id: string | undefined, dto: SentRecord, reasons = new Map<string, string>()): TakeResult {
    const taken = holding(id, dto);
    const left = dto.files.map((f) => f.path).filter((path) => !taken.includes(path));
    if (left.length === 0) return { taken };
    const reason = left.map((path) => reasons.get(path) ?? tf('editor.move.notOpened', { name: lastSegment(path) })).join(' ');
    return { taken, reason };
  }

  async function adoptWhole(dto: EditorPaneDetachDto, insert: () => void): Promise<TakeResult> {
    // A pane of that id here already is not the one sent.
    if (core.editorPane(dto.id)) return tookOf(undefined, dto);
    insert();
    if (!core.editorPane(dto.id)) return tookOf(undefined, dto);
    cloneDirty(dto);
    await core.syncPaneBuffers(dto.id, dto.files, dto.activePath);
    return tookOf(dto.id, dto);
  }

  const adoptDetachedEditorPane = (dto: EditorPaneDetachDto) => adoptWhole(dto, () => d.ws.adoptPane(paneFromDetach(dto)));

  const adoptEditorPaneAt = (dto: EditorPaneDetachDto, target: { paneId: string; edge: Edge }) =>
    adoptWhole(dto, () => d.ws.dispatch({ type: 'insertPane', pane: paneFromDetach(dto), target }));

  // A file the pane already lists takes the carried text when its own is the
  // saved text; other unsaved text there is the user's to keep or replace.
  // Answers why the carried text was not taken, if it was not.
  async function takeInto(targetId: string, path: string, carried: DirtyBufferDto): Promise<string | undefined> {
    const name = lastSegment(path);
    await core.loadInto(targetId, path);
    const pe = host.get(targetId);
    if (!pe?.has(path)) return tf('editor.move.notOpened', { name });
    if (pe.textOf(path) === carried.text) return undefined;
    if (pe.isDirty(path)) {
      const replace = await d.confirm({
        title: t('confirm.replaceMoved.title') ?? '', body: tf('confirm.replaceMoved.body', { name }),
        confirm: t('confirm.replaceMoved.confirm') ?? '', cancel: t('confirm.replaceMoved.cancel') ?? '', danger: true,
      });
      if (!replace) return tf('editor.move.keptThere', { name });
      if (!host.get(targetId)?.has(path)) return tf('editor.move.notOpened', { name });
    }
    await pe.forceReload(path, carried.text);
    pe.markSaved(path, carried.savedText);
    return undefined;
  }

  async function mergeRemotePaneInto(dto: EditorPaneDetachDto, targetId: string): Promise<TakeResult> {
    const reasons = new Map<string, string>();
    for (const f of dto.files) {
      if (!core.editorPane(targetId)) break;
      const carried = carriedOf(dto, f.path);
      if (lists(targetId, f.path)) {
        const why = carried ? await takeInto(targetId, f.path, carried) : undefined;
        if (why) reasons.set(f.path, why);
        continue;
      }
      cloneDirty(dto, f.path);
      d.ws.dispatch({ type: 'openEditorFile', id: targetId, path: f.path });
      await core.loadInto(targetId, f.path);
    }
    if (lists(targetId, dto.activePath)) {
      d.ws.dispatch({ type: 'activateEditorFile', id: targetId, path: dto.activePath });
      host.get(targetId)?.setActive(dto.activePath);
    }
    if (core.editorPane(targetId)) core.focus(targetId);
    return tookOf(targetId, dto, reasons);
  }

  // After a drop on another window: the files it confirmed leave this pane
  // without a question, unless they changed here since they were sent.
  async function releaseSent(id: string, sent: SentRecord, outcome: { outcome: string; taken?: ReadonlyArray<string>; reason?: string }): Promise<void> {
    const pane = core.editorPane(id);
    if (!pane) return;
    const pe = host.get(id);
    const confirmed = new Set(outcome.outcome === 'newWindow' ? sent.files.map((f) => f.path) : outcome.taken ?? []);
    const letGo: string[] = [];
    const why: string[] = [];
    let refused = false;
    for (const { path } of sent.files) {
      if (!pane.files.some((f) => f.path === path)) continue;
      const carried = carriedOf(sent, path);
      const unchanged = carried ? pe !== undefined && pe.textOf(path) === carried.text : !(pe?.isDirty(path) ?? false);
      if (!confirmed.has(path)) refused = true;
      else if (unchanged) letGo.push(path);
      else why.push(tf('editor.move.changedMeanwhile', { name: lastSegment(path) }));
    }
    if (refused) why.unshift(outcome.reason ?? tf('editor.move.notOpened', { name: lastSegment(sent.files[0]?.path ?? '') }));
    if (letGo.length > 0 && letGo.length === pane.files.length) {
      d.ws.closePane(id);
      await core.afterClose();
    } else {
      for (const path of letGo) await closeDetachedTab(id, path);
    }
    if (why.length > 0) showToast(t('toast.moveKept') ?? '', why.join(' '));
  }

  return {
    splitTabRight: splitTab(false), splitTabDown: splitTab(true),
    moveTabRight: moveTab(false), moveTabDown: moveTab(true),
    moveTabToZone, moveTabToWorkspaceAt,
    moveTabToWorkspace: (id: string, path: string, workspaceId: string | null) => moveTabToWorkspaceAt(id, path, workspaceId),
    mergeTabInto, mergePaneInto, detachPane, detachTab, closeDetachedTab,
    adoptDetachedEditorPane, adoptEditorPaneAt, mergeRemotePaneInto, releaseSent,
    // The records a cross-window drag carries.
    paneDragPayload: (id: string) => {
      const pane = core.editorPane(id);
      return pane ? buildEditorPaneDetachPayload(pane, host.get(id)) : undefined;
    },
    tabDragPayload: (id: string, path: string) => {
      const pane = core.editorPane(id);
      if (!pane) return undefined;
      if (isWholePaneDetach(pane)) return buildEditorPaneDetachPayload(pane, host.get(id));
      const pe = host.get(id);
      const text = pe?.textOf(path) ?? '';
      return buildTabDetachPayload(mintPaneId(), pane.cwd, path, text, pe?.savedTextOf(path) ?? text);
    },
  };
}

export type EditorTransfers = ReturnType<typeof createTransfers>;
