// The command palette and Go to File as drawn: a box over a backdrop, the
// text field, the rows. File names, folders and branches are text only.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { t, tf } from '../catalogue';
import { chordSymbols } from '../keybindings';
import { FileTypeIcon } from '../icons';
import { useObservable } from '../chrome';
import { rootBadge, rowFolder, rowKey, rowName } from './file_find';
import type { PaletteController, PaletteState } from './controller';
import './palette.css';

export interface CutoutHost { registerCutout?: (el: HTMLElement) => () => void }

function useBox(palette: PaletteController, cutouts: CutoutHost | undefined) {
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Before paint: keys typed right after the opening chord land in the field.
  useLayoutEffect(() => {
    input.current?.focus();
    if (!box.current || !cutouts?.registerCutout) return;
    return cutouts.registerCutout(box.current);
  }, [palette, cutouts]);
  const onKeyDown = (e: KeyboardEvent) => {
    if (!palette.key(e.key)) return;
    e.preventDefault();
    e.stopPropagation();
  };
  const onInput = (e: Event) => palette.setQuery((e.currentTarget as HTMLInputElement).value);
  // A press on a row must not take the keyboard from the text field.
  const keepFocus = (e: MouseEvent) => { if (e.target !== input.current) e.preventDefault(); };
  return { box, input, list, onKeyDown, onInput, keepFocus };
}

// The selected row scrolls into view by the smallest move.
function useSelectedInView(list: { current: HTMLDivElement | null }, s: PaletteState) {
  useLayoutEffect(() => {
    const row = list.current?.querySelector<HTMLElement>('.palette-row.is-selected');
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [s.selected, s.items, s.results]);
}

function Backdrop({ palette, children }: { palette: PaletteController; children: preact.ComponentChildren }) {
  return (
    <div class="palette-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) { e.preventDefault(); palette.cancel(); } }}>
      {children}
    </div>
  );
}

function CommandPalette({ palette, s, cutouts }: { palette: PaletteController; s: PaletteState; cutouts?: CutoutHost }) {
  const b = useBox(palette, cutouts);
  useSelectedInView(b.list, s);
  return (
    <Backdrop palette={palette}>
      <div class="palette" role="dialog" aria-label={t('cmd.palette')} ref={b.box} onMouseDown={b.keepFocus}>
        <input class="palette-input" ref={b.input} value={s.query} spellcheck={false} autocomplete="off"
          placeholder={s.picker ? s.picker.placeholder : t('palette.placeholder')}
          onInput={b.onInput} onKeyDown={b.onKeyDown} />
        <div class="palette-list" ref={b.list} role="listbox">
          {s.items.length === 0 && <div class="palette-empty">{t('palette.empty')}</div>}
          {s.items.map((item, i) => (
            <div key={item.id} class={'palette-row' + (i === s.selected ? ' is-selected' : '')} role="option"
              aria-selected={i === s.selected} data-id={item.id}
              onMouseEnter={() => palette.select(i)} onClick={() => palette.pick(i)}>
              <span class="palette-title">
                <span class="palette-label">{item.title}</span>
                {item.detail && <span class="palette-detail">{item.detail}</span>}
              </span>
              {item.key && <kbd class="palette-key">{chordSymbols(item.key)}</kbd>}
            </div>
          ))}
        </div>
      </div>
    </Backdrop>
  );
}

function GoToFile({ palette, s, cutouts }: { palette: PaletteController; s: PaletteState; cutouts?: CutoutHost }) {
  const b = useBox(palette, cutouts);
  useSelectedInView(b.list, s);
  const many = s.roots.length > 1;
  const rootOf = (path: string) => s.roots.find((r) => r.path === path);
  return (
    <Backdrop palette={palette}>
      <div class="palette file-find" role="dialog" aria-label={t('fileFind.command')} ref={b.box} onMouseDown={b.keepFocus}>
        <input class="palette-input" ref={b.input} value={s.query} spellcheck={false} autocomplete="off"
          placeholder={t('fileFind.placeholder')} onInput={b.onInput} onKeyDown={b.onKeyDown} />
        {many && <div class="palette-scope">{tf('fileFind.scopeAll', { count: s.roots.length })}</div>}
        <div class="palette-list" ref={b.list} role="listbox">
          {s.results.length === 0 && (
            <div class="palette-empty">{s.running ? t('fileFind.loading') : t('fileFind.empty')}</div>
          )}
          {s.results.map((r, i) => {
            const folder = rowFolder(r);
            return (
              <div key={rowKey(r)} class={'palette-row file-row' + (i === s.selected ? ' is-selected' : '')} role="option"
                aria-selected={i === s.selected} title={r.path}
                onMouseEnter={() => palette.select(i)} onClick={() => palette.pick(i)}>
                <FileTypeIcon name={rowName(r)} />
                <span class="palette-title">
                  <span class="palette-label">{rowName(r)}</span>
                  {folder && <span class="palette-detail">{folder}</span>}
                </span>
                {many && <span class="palette-badge">{rootBadge(rootOf(r.root), r.root)}</span>}
              </div>
            );
          })}
        </div>
      </div>
    </Backdrop>
  );
}

export function PaletteView({ palette, cutouts }: { palette: PaletteController; cutouts?: CutoutHost }) {
  const s = useObservable(palette.state);
  if (s.mode === 'commands') return <CommandPalette palette={palette} s={s} cutouts={cutouts} />;
  if (s.mode === 'files') return <GoToFile palette={palette} s={s} cutouts={cutouts} />;
  return null;
}
