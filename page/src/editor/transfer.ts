// Moving editor files between panes, workspaces and windows. Unsaved text
// always travels: within the window the live buffer itself is handed over
// (undo history included); to another window its text and saved text go in
// the pane record, so the file arrives as dirty as it left.

import { lastSegment, type Edge, type EditorPane } from '../layout';
import { mintPaneId } from '../ids';
import { t } from '../catalogue';
import { showToast } from '../toasts';
import { newEditorRecord, type EditorCore } from './editor';
import type { PaneEditor } from './pane_editor';

export interface FileRefDto { path: string }
export interface DirtyBufferDto { path: string; text: string; savedText: string }
export interface EditorPaneDetachDto {
  id: string; cwd: string; files: FileRefDto[]; activePath: string; dirty: DirtyBufferDto[];
}

export type MergePlan = 'keepSourceDirty' | 'closeSourceClean' | 'move';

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
    const src = takeOut(id, path);
    if (!src) return;
    const newId = await d.ws.splitRightWith(id, newEditorRecord(src.pane.cwd, path));
    core.clearMark(id, path);
    closeInSource(id, path);
    await loadShown(newId, path);
    movePane(newId);
  }

  async function mergeTabInto(sourceId: string, path: string, targetId: string): Promise<void> {
    if (sourceId === targetId) return;
    const src = source(sourceId, path);
    const target = core.editorPane(targetId);
    if (!src || !target) return;
    const plan = mergeTabPlan(target.files, path, src.pe.isDirty(path));
    if (plan === 'keepSourceDirty') { core.focus(targetId); return; }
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

  async function adoptDetachedEditorPane(dto: EditorPaneDetachDto): Promise<void> {
    d.ws.adoptPane(paneFromDetach(dto));
    cloneDirty(dto);
    await core.syncPaneBuffers(dto.id, dto.files, dto.activePath);
  }

  async function adoptEditorPaneAt(dto: EditorPaneDetachDto, target: { paneId: string; edge: Edge }): Promise<void> {
    d.ws.dispatch({ type: 'insertPane', pane: paneFromDetach(dto), target });
    cloneDirty(dto);
    await core.syncPaneBuffers(dto.id, dto.files, dto.activePath);
  }

  async function mergeRemotePaneInto(dto: EditorPaneDetachDto, targetId: string): Promise<void> {
    if (!core.editorPane(targetId)) return;
    for (const f of dto.files) {
      const target = core.editorPane(targetId);
      if (!target) return;
      if (target.files.some((x) => x.path === f.path)) continue;
      cloneDirty(dto, f.path);
      d.ws.dispatch({ type: 'openEditorFile', id: targetId, path: f.path });
      await core.loadInto(targetId, f.path);
    }
    if (core.editorPane(targetId)?.files.some((f) => f.path === dto.activePath)) {
      d.ws.dispatch({ type: 'activateEditorFile', id: targetId, path: dto.activePath });
      host.get(targetId)?.setActive(dto.activePath);
    }
    core.focus(targetId);
  }

  return {
    splitTabRight: splitTab(false), splitTabDown: splitTab(true),
    moveTabRight: moveTab(false), moveTabDown: moveTab(true),
    moveTabToZone, moveTabToWorkspaceAt,
    moveTabToWorkspace: (id: string, path: string, workspaceId: string | null) => moveTabToWorkspaceAt(id, path, workspaceId),
    mergeTabInto, mergePaneInto, detachPane, detachTab, closeDetachedTab,
    adoptDetachedEditorPane, adoptEditorPaneAt, mergeRemotePaneInto,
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
