// The in-page application menu: a button in the top bar and its drop-down,
// rebuilt from the live model every time it opens.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { t } from '../messages/catalogue';
import { Icon } from '../chrome/icons';
import { chordMenuLabel, type PlatformModifier } from '../keys/keybindings';
import { holdOverlay } from '../chrome/overlay';
import { inPageMenu, runMenuRow, shownAccelerator, type AppMenu, type AppMenuItem, type MenuRunner } from './model';
import './menu.css';

export interface AppMenuProps {
  build: () => AppMenu;
  run: MenuRunner;
  mod: PlatformModifier;
  registerCutout?: (el: HTMLElement) => () => void;
  // Gives the keyboard back to the focused pane; after a row, also once what
  // the row started (`after`) has finished. `from` is the menu.
  refocus?: (after?: unknown, from?: Element | null) => void;
  // What had the keyboard as the menu opened: the Edit rows act on it.
  opener?: { current: Element | null };
}

function useCutoutOf(ref: { current: HTMLElement | null }, register: AppMenuProps['registerCutout']) {
  useEffect(() => (ref.current && register ? register(ref.current) : undefined), [register]);
}

function Rows({ items, props, close, depth }: { items: AppMenuItem[]; props: AppMenuProps; close: () => void; depth: number }) {
  const [open, setOpen] = useState<number | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useCutoutOf(ref, props.registerCutout);
  return (
    <div class={'app-menu-panel' + (depth > 0 ? ' is-flyout' : '')} role="menu" ref={ref}>
      {items.map((it, i) => {
        if (it.kind === 'separator') return <div key={i} class="app-menu-sep" role="separator" />;
        if (it.kind === 'submenu') {
          return (
            <div key={i} class="app-menu-sub" onMouseEnter={() => setOpen(i)}>
              <button class={'app-menu-row' + (open === i ? ' is-open' : '')} role="menuitem" aria-haspopup="menu"
                aria-expanded={open === i} onFocus={() => setOpen(i)} onClick={() => setOpen(i)}>
                <span class="app-menu-label">{it.label}</span>
                <Icon name="chevron" />
              </button>
              {open === i && <Rows items={it.items} props={props} close={close} depth={depth + 1} />}
            </div>
          );
        }
        if (it.kind !== 'command') return null;
        return (
          <button key={i} class="app-menu-row" role="menuitem" data-command={it.id} onMouseEnter={() => setOpen(null)}
            onClick={() => {
              const from = ref.current?.closest('.app-menu') ?? null;
              close();
              const started = runMenuRow(it, props.run);
              props.refocus?.(started, from);
            }}>
            <span class="app-menu-label">{it.label}</span>
            {it.accelerator && <span class="app-menu-accel">{chordMenuLabel(shownAccelerator(it.accelerator, props.mod), props.mod)}</span>}
          </button>
        );
      })}
    </div>
  );
}

export function AppMenuButton(props: AppMenuProps) {
  const [items, setItems] = useState<AppMenuItem[] | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const close = () => setItems(null);
  // Before paint: the panes give up the keyboard as the panel shows.
  useLayoutEffect(() => {
    if (!items) return;
    const release = holdOverlay();
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && !ref.current.contains(e.target)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      close();
      props.refocus?.(undefined, ref.current);
    };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
      release();
    };
  }, [items]);
  const toggle = () => {
    if (items) { close(); return; }
    const next = inPageMenu(props.build());
    setItems(next.length > 0 ? next : null);
  };
  return (
    <div class="app-menu" ref={ref}>
      <button class={'app-menu-button' + (items ? ' is-open' : '')} title={t('menu.app')} aria-label={t('menu.app')}
        aria-haspopup="menu" aria-expanded={items !== null}
        onMouseDown={(e) => {
          e.stopPropagation();
          // Before the press moves the keyboard to the button.
          if (!items && props.opener) props.opener.current = document.activeElement;
        }} onClick={toggle}>
        <Icon name="menu" />
      </button>
      {items && <Rows items={items} props={props} close={close} depth={0} />}
    </div>
  );
}
