// The command palette and Go to File as drawn: a box over a backdrop, the
// text field, the rows. File names, folders and branches are text only.

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { memo } from 'preact/compat';
import { t, tf } from '../messages/catalogue';
import { chordMenuLabel, pageModifier } from '../keys/keybindings';
import { FileTypeIcon } from '../chrome/icons';
import { useObservable } from '../chrome/hooks';
import { rootBadge, rowFolder, rowKey, rowName, type FindResult } from './file_find';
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

// The selected row scrolls into view by the smallest move. A new list with
// the first row selected only goes back to the top when the list was
// scrolled: asking where rows are would lay the list out within the render.
function useSelectedInView(list: { current: HTMLDivElement | null }, s: PaletteState) {
  const scrolled = useRef(false);
  const last = useRef(s.selected);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const moved = s.selected !== last.current;
    last.current = s.selected;
    if (moved || s.selected > 0) {
      el.querySelector<HTMLElement>('.palette-row.is-selected')?.scrollIntoView?.({ block: 'nearest' });
    } else if (scrolled.current) {
      el.scrollTop = 0;
      scrolled.current = false;
    }
  }, [s.selected, s.items, s.results]);
  return (e: Event) => { scrolled.current = (e.currentTarget as HTMLElement).scrollTop > 0; };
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
  const onScroll = useSelectedInView(b.list, s);
  return (
    <Backdrop palette={palette}>
      <div class="palette" role="dialog" aria-label={t('cmd.palette')} ref={b.box} onMouseDown={b.keepFocus}>
        <input class="palette-input" ref={b.input} value={s.query} spellcheck={false} autocomplete="off"
          placeholder={s.picker ? s.picker.placeholder : t('palette.placeholder')}
          onInput={b.onInput} onKeyDown={b.onKeyDown} />
        <div class="palette-list" ref={b.list} role="listbox" onScroll={onScroll}>
          {s.items.length === 0 && <div class="palette-empty">{t('palette.empty')}</div>}
          {s.items.map((item, i) => (
            <div key={item.id} class={'palette-row' + (i === s.selected ? ' is-selected' : '')} role="option"
              aria-selected={i === s.selected} data-id={item.id}
              onMouseEnter={() => palette.select(i)} onClick={() => palette.pick(i)}>
              <span class="palette-title">
                <span class="palette-label">{item.title}</span>
                {item.detail && <span class="palette-detail">{item.detail}</span>}
              </span>
              {item.key && <kbd class="palette-key">{chordMenuLabel(item.key, pageModifier())}</kbd>}
            </div>
          ))}
        </div>
      </div>
    </Backdrop>
  );
}

// Rows drawn at first: more than the list shows; the rest come as the list
// is scrolled or the selection moves down, so a keystroke's new list costs
// the rows a user can see, not all fifty.
export const FILE_ROWS_AT_ONCE = 16;

interface FileRowProps { palette: PaletteController; r: FindResult; i: number; selected: boolean; badge: string | null }

// A row is drawn again only when what it shows changes.
const FileRow = memo(function FileRow({ palette, r, i, selected, badge }: FileRowProps) {
  const name = rowName(r);
  const folder = rowFolder(r);
  return (
    <div class={'palette-row file-row' + (selected ? ' is-selected' : '')} role="option"
      aria-selected={selected} title={r.path}
      onMouseEnter={() => palette.select(i)} onClick={() => palette.pick(i)}>
      <FileTypeIcon name={name} />
      <span class="palette-title">
        <span class="palette-label">{name}</span>
        {folder && <span class="palette-detail">{folder}</span>}
      </span>
      {badge !== null && <span class="palette-badge">{badge}</span>}
    </div>
  );
});

// How many of the rows to draw: a screenful and a half, more once scrolled
// near the end, and always past the selection.
function useRowWindow(s: PaletteState) {
  const more = useRef({ results: s.results, rows: 0 });
  const [, redraw] = useState(0);
  if (more.current.results !== s.results) more.current = { results: s.results, rows: 0 };
  const count = Math.min(s.results.length, Math.max(FILE_ROWS_AT_ONCE + more.current.rows, s.selected + 1 + FILE_ROWS_AT_ONCE / 2));
  const onScroll = (e: Event) => {
    const el = e.currentTarget as HTMLElement;
    if (count >= s.results.length || el.scrollTop + 2 * el.clientHeight < el.scrollHeight) return;
    more.current.rows += FILE_ROWS_AT_ONCE;
    redraw((n) => n + 1);
  };
  return { count, onScroll };
}

function GoToFile({ palette, s, cutouts }: { palette: PaletteController; s: PaletteState; cutouts?: CutoutHost }) {
  const b = useBox(palette, cutouts);
  const scrolled = useSelectedInView(b.list, s);
  const rows = useRowWindow(s);
  const many = s.roots.length > 1;
  const badgeOf = (path: string) => (many ? rootBadge(s.roots.find((r) => r.path === path), path) : null);
  const onScroll = (e: Event) => { scrolled(e); rows.onScroll(e); };
  return (
    <Backdrop palette={palette}>
      <div class="palette file-find" role="dialog" aria-label={t('fileFind.command')} ref={b.box} onMouseDown={b.keepFocus}>
        <input class="palette-input" ref={b.input} value={s.query} spellcheck={false} autocomplete="off"
          placeholder={t('fileFind.placeholder')} onInput={b.onInput} onKeyDown={b.onKeyDown} />
        {many && <div class="palette-scope">{tf('fileFind.scopeAll', { count: s.roots.length })}</div>}
        <div class="palette-list" ref={b.list} role="listbox" onScroll={onScroll}>
          {s.results.length === 0 && (
            <div class="palette-empty">{s.running ? t('fileFind.loading') : t('fileFind.empty')}</div>
          )}
          {s.results.slice(0, rows.count).map((r, i) => (
            <FileRow key={rowKey(r)} palette={palette} r={r} i={i} selected={i === s.selected} badge={badgeOf(r.root)} />
          ))}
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
