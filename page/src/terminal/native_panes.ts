// Native terminal panes, page side. The native program draws each terminal
// under the transparent page at its slot's rectangle; the page reports those
// rectangles, the panes' visibility, theme and end of life, and forwards the
// focused pane's keys, pointer and wheel input as commands.

import { eventChord } from '../keys/keybindings';
import type { PaneTheme } from './themes';
import type { ViewportJump } from './view_api';

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface Rect { x: number; y: number; w: number; h: number }
export interface Cutout extends Rect { r: number }
export type PointerPhase = 'press' | 'drag' | 'release';

export function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

// ctrl 1, alt 2, meta 4, shift 8
export function modsOf(e: { ctrlKey: boolean; altKey: boolean; metaKey: boolean; shiftKey: boolean }): number {
  return (e.ctrlKey ? 1 : 0) + (e.altKey ? 2 : 0) + (e.metaKey ? 4 : 0) + (e.shiftKey ? 8 : 0);
}

// One command per operation; failures are logged, never awaited.
export class NativePaneBridge {
  focusId: string | undefined;
  overlayYield = false;
  keyEquivalents = new Set<string>();

  constructor(private readonly invoke: Invoke) {}

  private send(cmd: string, args?: Record<string, unknown>): void {
    try {
      this.invoke(cmd, args).catch((e) => console.warn('[ghostty-panes]', e));
    } catch (e) {
      console.warn('[ghostty-panes]', e);
    }
  }

  upsert(id: string, r: Rect, theme: PaneTheme | null): void {
    this.send('ghostty_pane_upsert', { id, x: r.x, y: r.y, w: r.w, h: r.h, theme });
  }
  upsertMany(list: { id: string; rect: Rect }[]): void {
    this.send('ghostty_pane_upsert_many', { panes: list.map(({ id, rect: r }) => ({ id, x: r.x, y: r.y, w: r.w, h: r.h })) });
  }
  setVisible(id: string, visible: boolean): void { this.send('ghostty_pane_set_visible', { id, visible }); }
  setTheme(theme: PaneTheme): void { this.send('ghostty_panes_set_theme', { theme }); }
  copy(id: string): void { this.send('ghostty_pane_copy', { id }); }
  selectAll(id: string): void { this.send('ghostty_pane_select_all', { id }); }
  jump(id: string, to: ViewportJump): void { this.send('ghostty_pane_jump', { id, to }); }
  paste(id: string): void { this.send('ghostty_pane_paste', { id }); }
  pastePrimary(id: string): void { this.send('ghostty_pane_paste_primary', { id }); }
  pointer(id: string, phase: PointerPhase, button: number, x: number, y: number, clicks: number, mods: number): void {
    this.send('ghostty_pane_mouse', { id, phase, button, x, y, clicks, mods });
  }
  focus(id: string): void {
    this.focusId = id;
    this.send('ghostty_pane_focus', { id });
  }
  blurAll(): void {
    this.focusId = undefined;
    this.send('ghostty_pane_blur_all');
  }
  dispose(id: string): void {
    if (this.focusId === id) this.focusId = undefined;
    this.send('ghostty_pane_dispose', { id });
  }
  setPassthrough(on: boolean): void { this.send('ghostty_panes_passthrough', { on }); }
  holdGrid(held: boolean): void { this.send('ghostty_panes_grid_hold', { held }); }
  setDimmed(on: boolean): void { this.send('ghostty_panes_dim', { on }); }
  setKeyEquivalents(list: string[]): void {
    this.keyEquivalents = new Set(list.map((k) => k.toLowerCase()));
    this.send('ghostty_set_key_equivalents', { bindings: list });
  }
  setOverlayYield(on: boolean): void {
    this.overlayYield = on;
    if (on) this.focusId = undefined;
    this.send('ghostty_panes_overlay', { on });
  }
  setOverlayCutouts(list: Cutout[]): void { this.send('ghostty_panes_cutouts', { rects: list }); }
}

export interface BinderEnv {
  theme: () => PaneTheme;
  requestFrame?: (cb: () => void) => number;
  observe?: (cb: () => void) => { observe(el: Element): void; unobserve(el: Element): void; disconnect(): void };
  win?: Window;
}

function defaultObserver(cb: () => void) {
  if (typeof ResizeObserver === 'undefined') return { observe() {}, unobserve() {}, disconnect() {} };
  return new ResizeObserver(cb);
}

// The page-wide binder of pane slots to native panes.
export class NativePaneBinder {
  readonly mounted = new Map<string, HTMLElement>();
  readonly known = new Set<string>();
  readonly selections = new Set<string>();
  readonly programKeys = new Set<string>();
  lastTheme = '';
  readonly pending = new Set<string>();
  private frame: number | undefined;
  private readonly cutouts = new Set<HTMLElement>();
  private cutoutObserver: ReturnType<typeof defaultObserver> | undefined;
  private readonly requestFrame: (cb: () => void) => number;
  private readonly observe: (cb: () => void) => ReturnType<typeof defaultObserver>;

  constructor(readonly bridge: NativePaneBridge, private readonly env: BinderEnv) {
    this.requestFrame = env.requestFrame ?? ((cb) => requestAnimationFrame(cb));
    this.observe = env.observe ?? defaultObserver;
    const win = env.win ?? window;
    win.addEventListener('resize', () => { for (const id of this.mounted.keys()) this.queue(id); });
    // A move to a screen of another scale changes no CSS size: the panes are
    // placed again, which gives the native side the new scale.
    const watchScale = () => {
      win.matchMedia?.(`(resolution: ${win.devicePixelRatio}dppx)`)?.addEventListener('change', () => {
        for (const id of this.mounted.keys()) this.queue(id);
        watchScale();
      }, { once: true });
    };
    watchScale();
  }

  private queue(id: string): void {
    this.pending.delete(id);
    this.pending.add(id);
    if (this.frame !== undefined) return;
    this.frame = this.requestFrame(() => this.flush());
  }

  private flush(): void {
    this.frame = undefined;
    const ids = [...this.pending];
    this.pending.clear();
    const list = ids.flatMap((id) => {
      const el = this.mounted.get(id);
      return el ? [{ id, rect: rectOf(el) }] : [];
    });
    if (list.length > 0) this.bridge.upsertMany(list);
  }

  mount(id: string, el: HTMLElement): () => void {
    this.mounted.set(id, el);
    this.bridge.upsert(id, rectOf(el), this.known.has(id) ? null : this.env.theme());
    this.bridge.setVisible(id, true);
    this.known.add(id);
    this.pending.delete(id);
    // The observer also reports once when it starts, so every mount is
    // followed by one batched report.
    const observer = this.observe(() => this.queue(id));
    observer.observe(el);
    return () => {
      observer.disconnect();
      if (this.mounted.get(id) !== el) return;
      this.mounted.delete(id);
      this.pending.delete(id);
      this.bridge.setVisible(id, false);
    };
  }

  has(id: string): boolean { return this.known.has(id); }

  retheme(): void {
    const theme = this.env.theme();
    const text = JSON.stringify(theme);
    if (text === this.lastTheme) return;
    this.lastTheme = text;
    this.bridge.setTheme(theme);
  }

  noteSelection(id: string, has: boolean): void {
    if (has) this.selections.add(id); else this.selections.delete(id);
  }
  hasSelection(id: string): boolean { return this.selections.has(id); }
  noteProgramKeys(id: string, on: boolean): void {
    if (on) this.programKeys.add(id); else this.programKeys.delete(id);
  }
  programTakesKeys(id: string): boolean { return this.programKeys.has(id); }
  jump(id: string, to: ViewportJump): void { this.bridge.jump(id, to); }

  copy(id: string): void { this.bridge.copy(id); }
  copySelection(id: string): void { this.bridge.copy(id); }
  selectAll(id: string): void { this.bridge.selectAll(id); }
  paste(id: string): void { this.bridge.paste(id); }
  pastePrimary(id: string): void { this.bridge.pastePrimary(id); }
  pointer(id: string, phase: PointerPhase, button: number, x: number, y: number, clicks: number, mods: number): void {
    this.bridge.pointer(id, phase, button, x, y, clicks, mods);
  }
  focus(id: string): void { this.bridge.focus(id); }
  blurAll(): void { this.bridge.blurAll(); }

  syncAll(): void {
    for (const id of this.mounted.keys()) this.queue(id);
    if (this.cutouts.size > 0) this.sendCutouts();
  }

  private sendCutouts(): void {
    const win = this.env.win ?? window;
    this.bridge.setOverlayCutouts([...this.cutouts].map((el) => {
      const r = parseFloat(win.getComputedStyle(el).borderTopLeftRadius);
      return { ...rectOf(el), r: Number.isFinite(r) ? r : 0 };
    }));
  }

  registerCutout(el: HTMLElement): () => void {
    this.cutoutObserver ??= this.observe(() => this.sendCutouts());
    this.cutouts.add(el);
    this.cutoutObserver.observe(el);
    this.sendCutouts();
    return () => {
      this.cutoutObserver?.unobserve(el);
      this.cutouts.delete(el);
      this.sendCutouts();
    };
  }

  beginSashGesture(): void { this.bridge.setPassthrough(true); this.bridge.holdGrid(true); }
  endSashGesture(): void { this.bridge.setPassthrough(false); this.bridge.holdGrid(false); this.syncAll(); }
  beginDragGesture(): void { this.bridge.setPassthrough(true); this.bridge.setDimmed(true); }
  endDragGesture(): void { this.bridge.setPassthrough(false); this.bridge.setDimmed(false); }
  pushKeyEquivalents(list: string[]): void { this.bridge.setKeyEquivalents(list); }
  setOverlayYield(on: boolean): void { this.bridge.setOverlayYield(on); }

  // The pane went to another window's page, which shows it from now on: it
  // is forgotten here without a word to the native side, so an unmount
  // arriving late cannot hide it there.
  handOff(id: string): void {
    this.mounted.delete(id);
    this.selections.delete(id);
    this.programKeys.delete(id);
    this.pending.delete(id);
    this.known.delete(id);
  }

  dispose(id: string): void {
    this.mounted.delete(id);
    this.selections.delete(id);
    this.programKeys.delete(id);
    this.pending.delete(id);
    this.known.delete(id);
    this.bridge.dispose(id);
  }
}

// ---- the key stream ----

const MODIFIER_KEYS = ['control', 'alt', 'shift', 'meta', ''];
const LOCK_PREFIXES = ['Control', 'Alt', 'Shift', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock'];
const OVERLAY_CLASSES = ['palette', 'confirm-dialog'];

// The chord as the key bindings name it, its letter the layout's.
export function keyString(e: KeyboardEvent): string | undefined {
  if (MODIFIER_KEYS.includes((e.key ?? '').toLowerCase())) return undefined;
  return eventChord({ code: e.code ?? '', key: e.key ?? '', ctrlKey: e.ctrlKey, altKey: e.altKey,
    shiftKey: e.shiftKey, metaKey: e.metaKey });
}

function insideOverlay(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if ((el as HTMLElement).isContentEditable) return true;
  return el.closest('[role="dialog"],[role="alertdialog"],.palette,.confirm-dialog') !== null;
}

function overlayShown(doc: Document): boolean {
  if (doc.querySelector('[aria-modal="true"]')) return true;
  return OVERLAY_CLASSES.some((c) => doc.getElementsByClassName(c).length > 0);
}

// Installs the keydown listener (bubbling phase) that forwards keys to the
// focused native pane, one command after the other.
export function installKeyStream(bridge: NativePaneBridge, invoke: Invoke, focusedPane: () => string | undefined,
                                 win: Window = window): () => void {
  let tail: Promise<unknown> = Promise.resolve();
  const onKey = (e: KeyboardEvent) => {
    const doc = win.document;
    if (bridge.overlayYield || overlayShown(doc) || e.defaultPrevented) return;
    if (insideOverlay(e.target instanceof Element ? e.target : null) || insideOverlay(doc.activeElement)) return;
    const ks = keyString(e);
    if (ks !== undefined && bridge.keyEquivalents.has(ks)) return;
    const id = bridge.focusId ?? focusedPane();
    if (!id) return;
    // Super's keys are the desktop's.
    if (e.metaKey) return;
    if (LOCK_PREFIXES.some((p) => (e.key ?? '').startsWith(p)) || !e.code) return;
    e.preventDefault();
    const args = { id, code: e.code, text: e.key.length === 1 ? e.key : null, mods: modsOf(e) };
    tail = tail.then(() => invoke('ghostty_pane_key_event', args)).catch((err) => console.warn('[ghostty-keys]', err));
  };
  win.addEventListener('keydown', onKey);
  return () => win.removeEventListener('keydown', onKey);
}

// ---- focus ----

// The pane told it has the keyboard is the one the key stream types into: a
// press outside every pane takes the keyboard from the panes only where it
// lands on something that takes typing; elsewhere (a toast's button, the
// sidebar) keys still go to the focused terminal, which shows it has them.
export function installNativeFocus(binder: NativePaneBinder, win: Window = window,
                                   focusedPane: () => string | undefined = () => undefined): () => void {
  const onDown = (e: MouseEvent) => {
    const el = e.target instanceof Element ? e.target : null;
    const id = el?.closest('[data-pane-id]')?.getAttribute('data-pane-id');
    if (id && binder.has(id)) { binder.focus(id); return; }
    const takesTyping = insideOverlay(el) || overlayShown(win.document) || binder.bridge.overlayYield;
    const keeps = !id && !takesTyping ? focusedPane() : undefined;
    if (keeps === undefined || !binder.has(keeps)) binder.blurAll();
    else if (binder.bridge.focusId !== keeps) binder.focus(keeps);
  };
  // Typing that goes to a field of the page (a file name, a comment) is not
  // the terminal's, and comes back to it when the field lets the focus go.
  const onFocusIn = (e: FocusEvent) => {
    // Once: a program told of the focus hears each change one time.
    if (insideOverlay(e.target instanceof Element ? e.target : null) && binder.bridge.focusId !== undefined) binder.blurAll();
  };
  const onFocusOut = (e: FocusEvent) => {
    const from = e.target instanceof Element ? e.target : null;
    const to = e.relatedTarget instanceof Element ? e.relatedTarget : null;
    if (!insideOverlay(from) || insideOverlay(to) || overlayShown(win.document) || binder.bridge.overlayYield) return;
    // Not when the whole window loses the focus: the field gets it back.
    if (!win.document.hasFocus()) return;
    const id = focusedPane();
    if (id !== undefined && binder.has(id) && binder.bridge.focusId !== id) binder.focus(id);
  };
  win.addEventListener('mousedown', onDown, { capture: true });
  win.addEventListener('focusin', onFocusIn, { capture: true });
  win.addEventListener('focusout', onFocusOut, { capture: true });
  return () => {
    win.removeEventListener('mousedown', onDown, { capture: true });
    win.removeEventListener('focusin', onFocusIn, { capture: true });
    win.removeEventListener('focusout', onFocusOut, { capture: true });
  };
}

// Follows the active layout's focused pane: a terminal is focused natively,
// anything else blurs every pane.
export function followFocusedPane(binder: NativePaneBinder, focused: () => { id?: string; terminal: boolean }) {
  let last: string | undefined | null = null;
  return () => {
    const f = focused();
    if (f.id === last) return;
    last = f.id;
    if (f.id !== undefined && f.terminal) binder.focus(f.id); else binder.blurAll();
  };
}

// ---- the slot's input ----

// One notch of the wheel is one line. The web view's pixels per notch follow
// the window's height (78 at 700 pixels), so a notch is read from the
// wheel's own count where the event has one: 120 to a notch, opposite in sign.
export function wheelLines(e: { deltaY: number; deltaMode: number; wheelDeltaY?: number }): number {
  if (e.deltaMode === 1) return e.deltaY;
  if (e.deltaMode === 0 && e.wheelDeltaY) return -e.wheelDeltaY / 120;
  return e.deltaY / 40;
}

// Counts presses of one button close together in time and place. WebKitGTK
// can report every press with a click count of 1, which would leave double
// and triple clicks without their word and line selections.
export function clickCounter(interval = 400, slop = 4) {
  let last = { t: -Infinity, x: 0, y: 0, button: -1, count: 0 };
  return (e: { timeStamp: number; clientX: number; clientY: number; button: number; detail: number }): number => {
    const near = Math.abs(e.clientX - last.x) <= slop && Math.abs(e.clientY - last.y) <= slop;
    const count = e.button === last.button && near && e.timeStamp - last.t <= interval ? (last.count % 3) + 1 : 1;
    last = { t: e.timeStamp, x: e.clientX, y: e.clientY, button: e.button, count };
    return Math.max(e.detail || 1, count);
  };
}

export function bindSlotInput(binder: NativePaneBinder, invoke: Invoke, id: string, el: HTMLElement): () => void {
  const clicks = clickCounter();
  const at = (e: MouseEvent) => {
    const r = el.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const p = at(e);
    const wheelDeltaY = (e as WheelEvent & { wheelDeltaY?: number }).wheelDeltaY;
    invoke('ghostty_pane_scroll', { id, dy: wheelLines({ deltaY: e.deltaY, deltaMode: e.deltaMode, wheelDeltaY }), x: p.x, y: p.y })
      .catch(() => {});
  };
  const onDown = (e: PointerEvent) => {
    if (e.button === 1) {
      e.preventDefault();
      binder.pastePrimary(id);
      return;
    }
    if (e.button !== 0 && e.button !== 2) return;
    try { el.setPointerCapture(e.pointerId); } catch { /* capture is optional */ }
    const p = at(e);
    binder.pointer(id, 'press', e.button, p.x, p.y, clicks(e), modsOf(e));
  };
  const onMove = (e: PointerEvent) => {
    if ((e.buttons & 1) === 0) return;
    const p = at(e);
    binder.pointer(id, 'drag', 0, p.x, p.y, 1, modsOf(e));
  };
  const onUp = (e: PointerEvent) => {
    if (e.button !== 0 && e.button !== 2) return;
    try { el.releasePointerCapture(e.pointerId); } catch { /* capture is optional */ }
    const p = at(e);
    binder.pointer(id, 'release', e.button, p.x, p.y, 1, modsOf(e));
  };
  el.addEventListener('wheel', onWheel, { passive: false });
  el.addEventListener('pointerdown', onDown);
  el.addEventListener('pointermove', onMove);
  el.addEventListener('pointerup', onUp);
  return () => {
    el.removeEventListener('wheel', onWheel);
    el.removeEventListener('pointerdown', onDown);
    el.removeEventListener('pointermove', onMove);
    el.removeEventListener('pointerup', onUp);
  };
}

// ---- dropped files ----

type Subscribe = <T>(event: string, handler: (payload: T) => void) => () => void;

// Files dropped on a terminal pane are typed into its session, each path
// quoted for the session's shell by the native side. Page-drawn terminals
// take them the same way.
export function installFileDrop(invoke: Invoke, subscribe: Subscribe, win: Window = window): () => void {
  return subscribe<{ paths?: string[]; position?: { x: number; y: number } }>('webview/file-drop', (p) => {
    if (!p?.paths?.length || !p.position) return;
    const dpr = win.devicePixelRatio || 1;
    const el = win.document.elementFromPoint(p.position.x / dpr, p.position.y / dpr);
    const id = el?.closest('[data-pane-id]')?.getAttribute('data-pane-id');
    if (!id) return;
    for (const path of p.paths) invoke('ghostty_pane_drop', { id, path }).catch(() => {});
  });
}

// ---- native-mode start ----

export interface NativeStart {
  bridge: NativePaneBridge;
  binder: NativePaneBinder;
}

// Sets native mode up once native_mode answered true: the key stream, the
// file drops onto panes, the debugging object, the bridge and the binder.
export function startNativeMode(invoke: Invoke, env: BinderEnv & {
  focusedPane: () => string | undefined;
  subscribe?: <T>(event: string, handler: (payload: T) => void) => () => void;
  platform?: string;
}): NativeStart {
  const win = env.win ?? window;
  const bridge = new NativePaneBridge(invoke);
  installKeyStream(bridge, invoke, env.focusedPane, win);
  if (env.subscribe) installFileDrop(invoke, env.subscribe, win);
  const direct = (cmd: string) => (args: Record<string, unknown>) => invoke(cmd, args);
  (win as unknown as { __tavikGhostty: unknown }).__tavikGhostty = {
    native: true,
    scroll: (id: string, dy: number) => invoke('ghostty_pane_scroll', { id, dy }),
    type: (id: string, text: string) => invoke('ghostty_pane_input_text', { id, text }),
    readText: (id: string) => invoke('ghostty_pane_read_text', { id }),
    hitTest: (x: number, y: number) => invoke('ghostty_pane_hit_test', { x, y }),
    postLiveResize: (start: boolean) => invoke('ghostty_pane_post_live_resize', { start }),
    key: (id: string, keycode: number, chars: string, mods: number, unmodChars?: string, via?: string) =>
      invoke('ghostty_pane_key', { id, keycode, chars, mods, unmodChars: unmodChars ?? null, via: via ?? null }),
    flags: (id: string, keycode: number, mods: number, via?: string) =>
      invoke('ghostty_pane_flags', { id, keycode, mods, via: via ?? null }),
    menuAction: (action: string) => direct('ghostty_pane_menu_action')({ action }),
    bindingAction: (id: string, action: string) => direct('ghostty_pane_binding_action')({ id, action }),
    keyOwner: () => invoke('ghostty_pane_key_owner'),
    alpha: (id: string) => invoke('ghostty_pane_alpha', { id }),
    mask: (id: string) => invoke('ghostty_pane_mask', { id }),
    ime: (id: string, op: string, text: string) => invoke('ghostty_pane_ime', { id, op, text }),
    marked: (id: string) => invoke('ghostty_pane_marked', { id }),
    drop: (id: string, path: string) => invoke('ghostty_pane_drop', { id, path }),
  };
  const binder = new NativePaneBinder(bridge, env);
  const root = win.document.documentElement;
  root.setAttribute('data-native-panes', '');
  const platform = env.platform ?? win.navigator.platform ?? '';
  if (!/mac/i.test(platform)) {
    root.setAttribute('data-native-panes-under', '');
    win.document.body?.style.removeProperty('background');
    if (/linux/i.test(platform)) root.setAttribute('data-window-csd', '');
  }
  installNativeFocus(binder, win, env.focusedPane);
  env.subscribe?.<{ id: string; hasSelection: boolean }>('native-pane/selection', (p) => binder.noteSelection(p.id, p.hasSelection));
  env.subscribe?.<{ id: string; program: boolean }>('native-pane/keys', (p) => binder.noteProgramKeys(p.id, p.program));
  return { bridge, binder };
}
