// @vitest-environment happy-dom
import { describe, expect, it, onTestFinished } from 'vitest';
import {
  NativePaneBinder, NativePaneBridge, clickCounter, installKeyStream, installNativeFocus, startNativeMode, wheelLines,
} from '../../src/terminal/native_panes';
import type { PaneTheme } from '../../src/terminal/themes';

type Sent = { cmd: string; args?: Record<string, unknown> };

function recorder() {
  const sent: Sent[] = [];
  const invoke = (<T>(cmd: string, args?: Record<string, unknown>) => {
    sent.push({ cmd, args });
    return Promise.resolve(null as T);
  });
  return { sent, invoke };
}

const theme: PaneTheme = {
  background: '#171717', foreground: '#e0e0e0', cursor: '#fff', selectionBackground: '#535353',
  palette: [], fontFamily: 'JetBrainsMono Nerd Font Mono', fontSize: 14,
};

function setup() {
  const { sent, invoke } = recorder();
  const frames: Array<() => void> = [];
  const observers: Array<() => void> = [];
  let currentTheme = theme;
  const binder = new NativePaneBinder(new NativePaneBridge(invoke), {
    theme: () => currentTheme,
    requestFrame: (cb) => { frames.push(cb); return frames.length; },
    observe: (cb) => { observers.push(cb); return { observe() {}, unobserve() {}, disconnect() {} }; },
  });
  const runFrame = () => { const f = frames.splice(0); f.forEach((cb) => cb()); };
  const slot = (x = 10) => {
    const el = document.createElement('div');
    el.getBoundingClientRect = () => ({ left: x, top: 20.5, width: 300, height: 200 }) as DOMRect;
    return el;
  };
  return { sent, binder, runFrame, observers, slot, setTheme: (t: PaneTheme) => { currentTheme = t; } };
}

describe('native pane binder', () => {
  it('sends the theme with the first mount only, and visibility on every mount and unmount', () => {
    const { sent, binder, slot } = setup();
    const unmount = binder.mount('t1', slot());
    expect(sent.slice(0, 2)).toEqual([
      { cmd: 'ghostty_pane_upsert', args: { id: 't1', x: 10, y: 20.5, w: 300, h: 200, theme } },
      { cmd: 'ghostty_pane_set_visible', args: { id: 't1', visible: true } },
    ]);
    unmount();
    expect(sent[2]).toEqual({ cmd: 'ghostty_pane_set_visible', args: { id: 't1', visible: false } });
    binder.mount('t1', slot());
    expect(sent[3].args?.theme).toBeNull();
    binder.dispose('t1');
    binder.mount('t1', slot());
    expect(sent.at(-2)?.args?.theme).toEqual(theme);
  });

  it('a pane handed to another window is forgotten here without hiding it there', () => {
    const { sent, binder, runFrame, observers, slot } = setup();
    const unmount = binder.mount('t1', slot());
    observers[0]();
    const before = sent.length;
    binder.handOff('t1');
    unmount();
    runFrame();
    expect(sent.slice(before)).toEqual([]);
    expect(binder.has('t1')).toBe(false);
  });

  it('coalesces size reports into one batch per frame and skips unmounted slots', () => {
    const { sent, binder, runFrame, observers, slot } = setup();
    binder.mount('t1', slot(0));
    const off = binder.mount('t2', slot(400));
    sent.length = 0;
    observers[0](); observers[0](); observers[1]();
    off();
    sent.length = 0;
    runFrame();
    expect(sent).toEqual([{ cmd: 'ghostty_pane_upsert_many', args: { panes: [{ id: 't1', x: 0, y: 20.5, w: 300, h: 200 }] } }]);
    runFrame();
    expect(sent).toHaveLength(1);
  });

  it('sends a theme only when it changed', () => {
    const { sent, binder, setTheme } = setup();
    binder.retheme();
    binder.retheme();
    setTheme({ ...theme, fontSize: 15 });
    binder.retheme();
    expect(sent.filter((s) => s.cmd === 'ghostty_panes_set_theme').map((s) => (s.args?.theme as PaneTheme).fontSize))
      .toEqual([14, 15]);
  });

  it('holds the grid for a sash gesture and dims for a drag', () => {
    const { sent, binder, slot, runFrame } = setup();
    binder.mount('t1', slot());
    sent.length = 0;
    binder.beginSashGesture();
    binder.endSashGesture();
    binder.beginDragGesture();
    binder.endDragGesture();
    runFrame();
    expect(sent.map((s) => [s.cmd, s.args?.on ?? s.args?.held ?? null])).toEqual([
      ['ghostty_panes_passthrough', true], ['ghostty_panes_grid_hold', true],
      ['ghostty_panes_passthrough', false], ['ghostty_panes_grid_hold', false],
      ['ghostty_panes_passthrough', true], ['ghostty_panes_dim', true],
      ['ghostty_panes_passthrough', false], ['ghostty_panes_dim', false],
      ['ghostty_pane_upsert_many', null],
    ]);
  });
});

describe('native key stream', () => {
  function keys() {
    const { sent, invoke } = recorder();
    const bridge = new NativePaneBridge(invoke);
    onTestFinished(installKeyStream(bridge, invoke, () => 't1', window));
    const press = (init: KeyboardEventInit) => {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      window.dispatchEvent(e);
      return e;
    };
    return { sent, bridge, press };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('forwards keys in order with their modifiers', async () => {
    const { sent, press } = keys();
    expect(press({ key: 'q', code: 'KeyQ', ctrlKey: true }).defaultPrevented).toBe(true);
    press({ key: 'Enter', code: 'Enter' });
    await settle(); await settle();
    expect(sent).toEqual([
      { cmd: 'ghostty_pane_key_event', args: { id: 't1', code: 'KeyQ', text: 'q', mods: 1 } },
      { cmd: 'ghostty_pane_key_event', args: { id: 't1', code: 'Enter', text: null, mods: 0 } },
    ]);
  });

  it('forwards Ctrl with Alt or Shift, with the letter the layout types', async () => {
    const { sent, bridge, press } = keys();
    bridge.setKeyEquivalents(['ctrl+q', 'ctrl+w', 'ctrl+shift+p']);
    expect(press({ key: 'x', code: 'KeyX', ctrlKey: true, altKey: true }).defaultPrevented).toBe(true);
    press({ key: 'E', code: 'KeyE', ctrlKey: true, shiftKey: true });
    press({ key: '_', code: 'Minus', ctrlKey: true, shiftKey: true });
    // French AZERTY: the keys marked A and Z sit on the US Q and W.
    press({ key: 'a', code: 'KeyQ', ctrlKey: true });
    press({ key: 'z', code: 'KeyW', ctrlKey: true });
    // A key equivalent by the letter the layout types: AZERTY's Q, on the US A.
    press({ key: 'q', code: 'KeyA', ctrlKey: true });
    press({ key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true });
    await settle(); await settle();
    expect(sent.filter((s) => s.cmd === 'ghostty_pane_key_event').map((s) => s.args)).toEqual([
      { id: 't1', code: 'KeyX', text: 'x', mods: 3 },
      { id: 't1', code: 'KeyE', text: 'E', mods: 9 },
      { id: 't1', code: 'Minus', text: '_', mods: 9 },
      { id: 't1', code: 'KeyQ', text: 'a', mods: 1 },
      { id: 't1', code: 'KeyW', text: 'z', mods: 1 },
    ]);
  });

  it('leaves meta, modifiers, key equivalents and overlays alone', async () => {
    const { sent, bridge, press } = keys();
    press({ key: 'x', code: 'KeyX', metaKey: true });
    press({ key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    bridge.setKeyEquivalents(['Ctrl+T']);
    sent.length = 0;
    press({ key: 't', code: 'KeyT', ctrlKey: true });
    bridge.setOverlayYield(true);
    sent.length = 0;
    press({ key: 'a', code: 'KeyA' });
    await settle();
    expect(sent).toEqual([]);
  });
});

describe('native focus', () => {
  it('a press on chrome that takes no typing leaves the keyboard with the focused terminal', () => {
    const { sent, binder, slot } = setup();
    const pane = slot();
    pane.setAttribute('data-pane-id', 't1');
    const button = document.createElement('button');
    const input = document.createElement('input');
    const editor = document.createElement('div');
    editor.setAttribute('data-pane-id', 'e1');
    document.body.append(pane, button, input, editor);
    binder.mount('t1', pane);
    const off = installNativeFocus(binder, window, () => 't1');
    const press = (el: Element) => {
      sent.length = 0;
      el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      return sent.map((s) => s.cmd);
    };
    expect(press(pane)).toEqual(['ghostty_pane_focus']);
    expect(press(input)).toEqual(['ghostty_pane_blur_all']);
    expect(press(button)).toEqual(['ghostty_pane_focus']);
    expect(press(button)).toEqual([]);  // it has the keyboard already: no second focus report
    expect(press(editor)).toEqual(['ghostty_pane_blur_all']);
    expect(press(button)).toEqual(['ghostty_pane_focus']);
    // A field the page focuses by itself takes the typing until it lets go.
    sent.length = 0;
    input.focus();
    expect(sent.map((s) => s.cmd)).toEqual(['ghostty_pane_blur_all']);
    sent.length = 0;
    input.blur();
    expect(sent.map((s) => s.cmd)).toEqual(['ghostty_pane_focus']);
    binder.bridge.setOverlayYield(true);
    expect(press(button)).toEqual(['ghostty_pane_blur_all']);
    off();
    for (const el of [pane, button, input, editor]) el.remove();
  });
});

describe('click count', () => {
  it('counts quick presses in one place, up to three, whatever the browser says', () => {
    const count = clickCounter(400, 4);
    const press = (t: number, x: number, detail = 1, button = 0) =>
      count({ timeStamp: t, clientX: x, clientY: 10, button, detail });
    expect([press(0, 10), press(100, 12), press(200, 12), press(300, 12)]).toEqual([1, 2, 3, 1]);
    expect(press(1000, 12)).toBe(1);       // too late
    expect(press(1100, 30)).toBe(1);       // too far
    expect(press(1150, 30, 1, 2)).toBe(1); // another button
    expect(press(5000, 0, 2)).toBe(2);     // the browser's own count stands
  });
});

describe('wheel', () => {
  it('counts pixels in forties and lines as they are', () => {
    expect(wheelLines({ deltaY: 120, deltaMode: 0 })).toBe(3);
    expect(wheelLines({ deltaY: 3, deltaMode: 1 })).toBe(3);
  });
  it('counts a notch as one line, whatever pixels the web view gives it', () => {
    // WebKitGTK's notch in a window 700 pixels high, then in a taller one.
    expect(wheelLines({ deltaY: -78, deltaMode: 0, wheelDeltaY: 120 })).toBe(-1);
    expect(wheelLines({ deltaY: 99, deltaMode: 0, wheelDeltaY: -120 })).toBe(1);
    expect(wheelLines({ deltaY: 234, deltaMode: 0, wheelDeltaY: -360 })).toBe(3);
    expect(wheelLines({ deltaY: 3, deltaMode: 1, wheelDeltaY: -120 })).toBe(3);
  });
});

describe('file drops', () => {
  it('types each dropped path into the pane under the drop point', async () => {
    const { sent, invoke } = recorder();
    const handlers = new Map<string, (p: unknown) => void>();
    const pane = document.createElement('div');
    pane.setAttribute('data-pane-id', 't7');
    const inner = document.createElement('span');
    pane.appendChild(inner);
    document.body.appendChild(pane);
    const points: Array<[number, number]> = [];
    const realFromPoint = document.elementFromPoint;
    document.elementFromPoint = (x: number, y: number) => { points.push([x, y]); return x < 100 ? inner : document.body; };
    try {
      startNativeMode(invoke, {
        theme: () => theme,
        focusedPane: () => undefined,
        subscribe: <T,>(event: string, h: (p: T) => void) => { handlers.set(event, h as (p: unknown) => void); return () => {}; },
        platform: 'Linux x86_64',
      });
      const drop = handlers.get('webview/file-drop')!;
      expect(drop).toBeDefined();
      sent.length = 0;
      drop({ paths: ['/tmp/a b.txt', '/tmp/c'], position: { x: 40, y: 60 } });
      drop({ paths: ['/tmp/outside'], position: { x: 400, y: 60 } });
      drop({ paths: [], position: { x: 40, y: 60 } });
      expect(sent.filter((c) => c.cmd === 'ghostty_pane_drop')).toEqual([
        { cmd: 'ghostty_pane_drop', args: { id: 't7', path: '/tmp/a b.txt' } },
        { cmd: 'ghostty_pane_drop', args: { id: 't7', path: '/tmp/c' } },
      ]);
      expect(points[0]).toEqual([40 / (window.devicePixelRatio || 1), 60 / (window.devicePixelRatio || 1)]);
    } finally {
      document.elementFromPoint = realFromPoint;
      pane.remove();
    }
  });
});
