// An editor pane: its tab bar (in place of a pane header), the conflict
// banner, the editor view's slot, and the tab and buffer menus.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { activeLayout, lastSegment, possibleMoves, workspaceOf, type EditorPane, type MoveDir } from '../workspace/layout';
import { t, tf } from '../messages/catalogue';
import { showToast } from '../chrome/toasts';
import { holdOverlay } from '../chrome/overlay';
import { FileTypeIcon, Icon } from '../chrome/icons';
import { PaneMenu } from '../chrome/window_chrome';
import { useCutout, useEscapeReturns, useObservable } from '../chrome/hooks';
import { runThenReturn, type Workbench } from '../workspace/workbench';
import type { Editor } from './index';
import { tabDragHandle } from '../dnd';
import './editor.css';

const stop = (e: Event) => e.stopPropagation();
const dragRegion = (on: boolean) => (on ? { 'data-tavik-drag-region': '' } : {});
const clampTo = (v: number, max: number) => Math.max(0, Math.min(v, max));

interface MenuAt { x: number; y: number; path?: string }

const MOVE_KEYS: Record<MoveDir, string> = {
  up: 'pane.moveUp', down: 'pane.moveDown', left: 'pane.moveLeft', right: 'pane.moveRight',
  upLeft: 'pane.moveUpLeft', downLeft: 'pane.moveDownLeft', upRight: 'pane.moveUpRight', downRight: 'pane.moveDownRight',
};

function Popup({ wb, at, close, children }: { wb: Workbench; at: MenuAt; close: () => void; children: preact.ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  useCutout(wb, ref);
  // Shown, it holds the overlay, which hands the keyboard back to the pane however it closes.
  useLayoutEffect(() => holdOverlay(), []);
  useEscapeReturns(wb, ref, close);
  return (
    <div class="popup-layer" onMouseDown={stop} onContextMenu={(e) => { e.preventDefault(); close(); }}>
      <div class="popup-backdrop" onClick={close} />
      <div class="popup-menu context-menu" role="menu" ref={ref} style={{ left: at.x + 'px', top: at.y + 'px' }}>{children}</div>
    </div>
  );
}

function TabMenu({ wb, ed, pane, path, at, close }: { wb: Workbench; ed: Editor; pane: EditorPane; path: string; at: MenuAt; close: () => void }) {
  const s = useObservable(wb.ws.store);
  const here = workspaceOf(s, pane.id);
  const layout = here?.layout ?? activeLayout(s);
  const several = pane.files.length > 1;
  const run = (fn: () => unknown) => () => {
    const from = document.activeElement?.closest('.popup-layer') ?? null;
    close();
    runThenReturn(wb, fn, from);
  };
  const item = (label: string | undefined, fn: () => unknown) =>
    <button class="menu-item" role="menuitem" onClick={run(fn)}>{label ?? ''}</button>;
  const moves = several ? [] : possibleMoves(layout, pane.id);
  const detachable = several || Object.keys(activeLayout(s).panes).length >= 2;
  return (
    <Popup wb={wb} at={at} close={close}>
      {item(t('editor.tab.splitRight'), () => ed.splitTabRight(pane.id, path))}
      {item(t('editor.tab.splitDown'), () => ed.splitTabDown(pane.id, path))}
      {(several || moves.length > 0) && (
        <div class="menu-section">
          {several ? (
            <>
              {item(t('pane.moveDown'), () => ed.moveTabDown(pane.id, path))}
              {item(t('pane.moveRight'), () => ed.moveTabRight(pane.id, path))}
            </>
          ) : moves.map((d) => <div key={d}>{item(t(MOVE_KEYS[d]), () => wb.ws.dispatch({ type: 'movePane', id: pane.id, dir: d }))}</div>)}
        </div>
      )}
      <div class="menu-section">
        <div class="menu-section-title">{t('editor.tab.moveToWorkspace')}</div>
        {s.workspaces.filter((w) => w !== here).map((w) => (
          <div key={w.id}>{item(w.name.trim() || t('pane.workspaceFallback'), () => ed.moveTabToWorkspace(pane.id, path, w.id))}</div>
        ))}
        {item(t('sidebar.newWorkspace'), () => ed.moveTabToWorkspace(pane.id, path, null))}
      </div>
      <div class="menu-section">
        {detachable && item(t('editor.tab.detach'), () => ed.detachTab(pane.id, path))}
        {item(t('editor.tab.close'), () => ed.closeTab(pane.id, path))}
      </div>
    </Popup>
  );
}

function BufferMenu({ wb, ed, pane, at, close }: { wb: Workbench; ed: Editor; pane: EditorPane; at: MenuAt; close: () => void }) {
  const pe = ed.core.host.get(pane.id);
  const view = pe?.getView();
  const sel = view?.state.selection.main;
  const selected = view && sel && !sel.empty ? view.state.sliceDoc(sel.from, sel.to) : '';
  const lsp = pe?.attachmentOf(pane.activePath);
  const run = (fn: () => unknown) => () => {
    const from = document.activeElement?.closest('.popup-layer') ?? null;
    close();
    runThenReturn(wb, fn, from);
  };
  const paste = async () => {
    const text = await navigator.clipboard.readText().catch(() => '');
    if (!text || !view) return;
    view.dispatch(view.state.replaceSelection(text));
    view.focus();
  };
  return (
    <Popup wb={wb} at={at} close={close}>
      <button class="menu-item" role="menuitem" disabled={!selected}
        onClick={run(() => navigator.clipboard.writeText(selected).catch(() => {}))}>{t('editor.buffer.copy')}</button>
      <button class="menu-item" role="menuitem" onClick={run(paste)}>{t('editor.buffer.paste')}</button>
      {lsp?.goToDefinition && view && (
        <button class="menu-item" role="menuitem" onClick={run(() => lsp.goToDefinition!(view))}>{t('cmd.goToDefinition')}</button>
      )}
      {lsp?.findReferences && view && (
        <button class="menu-item" role="menuitem" onClick={run(() => lsp.findReferences!(view))}>{t('cmd.findReferences')}</button>
      )}
    </Popup>
  );
}

export function EditorPaneView({ wb, pane, touchesTop }: { wb: Workbench; pane: EditorPane; touchesTop: boolean }) {
  const ed = wb.editor!;
  const pe = ed.core.host.ensure(pane.id);
  useObservable(pe.version);
  const dirty = useObservable(ed.core.dirtyPaths).get(pane.id);
  const conflicts = useObservable(ed.core.diskConflicts).get(pane.id);
  const slot = useRef<HTMLDivElement>(null);
  const tabs = useRef<HTMLDivElement>(null);
  const [tabMenu, setTabMenu] = useState<MenuAt | null>(null);
  const [bufferMenu, setBufferMenu] = useState<MenuAt | null>(null);
  const [paneMenu, setPaneMenu] = useState<MenuAt | null>(null);

  useEffect(() => {
    const p = ed.core.host.ensure(pane.id);
    if (slot.current) p.attach(slot.current, activeLayout(wb.ws.store.get()).focusedPaneId === pane.id);
    return () => p.detach();
  }, [pane.id]);

  const filesKey = pane.files.map((f) => f.path).join('\n');
  useEffect(() => {
    ed.core.syncPaneBuffers(pane.id, pane.files, pane.activePath)
      .catch((e) => showToast(t('editor.openFailed') ?? '', e));
  }, [pane.id, filesKey, pane.activePath]);

  useEffect(() => {
    tabs.current?.querySelector('.editor-tab.is-active')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [pane.id, pane.activePath]);

  const activate = (path: string) => wb.ws.dispatch({ type: 'activateEditorFile', id: pane.id, path });
  const conflict = conflicts?.has(pane.activePath) ?? false;
  const hasBuffer = pe.has(pane.activePath);
  const refused = pe.refusal(pane.activePath);
  return (
    <>
      <div class="editor-tab-bar" {...dragRegion(touchesTop)} onContextMenu={(e) => {
        if ((e.target as HTMLElement).closest('.editor-tab')) return;
        e.preventDefault();
        setPaneMenu({ x: e.clientX, y: e.clientY });
      }}>
        <div class="editor-tabs" ref={tabs} role="tablist" {...dragRegion(touchesTop)}>
          {pane.files.map((f) => {
            const name = lastSegment(f.path);
            const isDirty = dirty?.has(f.path) ?? false;
            return (
              <div key={f.path} class={'editor-tab' + (f.path === pane.activePath ? ' is-active' : '') + (isDirty ? ' is-dirty' : '')}
                role="tab" aria-selected={f.path === pane.activePath} title={f.path} data-editor-tab={f.path} data-tavik-no-drag=""
                onPointerDown={tabDragHandle(wb, pane.id, f.path)}
                onMouseDown={(e) => { if (e.button === 1) { e.preventDefault(); void ed.closeTab(pane.id, f.path); } }}
                onClick={() => { activate(f.path); pe.focus(); }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setTabMenu({ x: clampTo(e.clientX, window.innerWidth - 260), y: clampTo(e.clientY, window.innerHeight - 360), path: f.path });
                }}>
                <FileTypeIcon name={name} />
                <span class="editor-tab-name">{name}</span>
                <button class={'editor-tab-close' + (isDirty ? ' is-dirty' : '')} title={t('editor.tab.close')} aria-label={t('editor.tab.close')}
                  onMouseDown={stop} onClick={(e) => { e.stopPropagation(); void ed.closeTab(pane.id, f.path); }}>
                  <Icon name="cross" />
                </button>
              </div>
            );
          })}
        </div>
        <div class="editor-tab-spacer" {...dragRegion(touchesTop)} />
      </div>
      {conflict && (
        <div class="editor-conflict" role="alert">
          <span class="editor-conflict-text">{t('editor.conflict.body')}</span>
          <button onClick={() => void ed.core.reloadFromDisk(pane.id, pane.activePath)}>{t('editor.conflict.reload')}</button>
          <button onClick={() => ed.core.ignoreConflict(pane.id, pane.activePath)}>{t('editor.conflict.ignore')}</button>
        </div>
      )}
      {!hasBuffer && refused !== undefined && (
        <div class="editor-refused" role="note">
          <div class="editor-refused-title">{tf('editor.notShown', { name: lastSegment(pane.activePath) })}</div>
          <div class="editor-refused-reason">{refused}</div>
        </div>
      )}
      <div class={'pane-slot editor-slot' + (hasBuffer ? '' : ' is-empty')} ref={slot} tabIndex={-1}
        onContextMenu={(e) => {
          e.preventDefault();
          setBufferMenu({ x: clampTo(e.clientX, window.innerWidth - 240), y: clampTo(e.clientY, window.innerHeight - 200) });
        }} />
      {tabMenu?.path && <TabMenu wb={wb} ed={ed} pane={pane} path={tabMenu.path} at={tabMenu} close={() => setTabMenu(null)} />}
      {bufferMenu && <BufferMenu wb={wb} ed={ed} pane={pane} at={bufferMenu} close={() => setBufferMenu(null)} />}
      {paneMenu && <PaneMenu wb={wb} pane={pane} at={paneMenu} close={() => setPaneMenu(null)} />}
    </>
  );
}
