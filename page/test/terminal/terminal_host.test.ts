// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { FitController } from '../../src/terminal/fit';
import { findLinks, tooltipPosition } from '../../src/terminal/links';
import { TerminalHost } from '../../src/terminal/terminal_host';
import { writeOnlyClipboard } from '../../src/terminal/terminal_view';
import { EventBus, OutputFanout, createCommandFacade } from '../../src/runtime/runtime';
import { setTransport } from '../../src/runtime/transport';
import { FakeTransport, flush } from '../support/fake_transport';
import { fakeViews } from '../support/fake_view';
import { dragFraction, minFraction } from '../../src/workspace/sash';
import { nameList } from '../../src/chrome/confirm';
import { cleanPaste } from '../../src/terminal/paste';

describe('fit controller', () => {
  function setup() {
    const grid = { cols: 80, rows: 24, resize(c: number, r: number) { this.cols = c; this.rows = r; } };
    let proposed: { cols: number; rows: number } | undefined = { cols: 80, rows: 24 };
    const sent: Array<[number, number]> = [];
    const fit = new FitController(grid, () => proposed, (c, r) => sent.push([c, r]));
    return { grid, fit, sent, propose: (p?: { cols: number; rows: number }) => { proposed = p; } };
  }

  it('sends a resize only when the grid changes', () => {
    const { fit, sent, propose } = setup();
    fit.fit();
    expect(sent).toEqual([]);
    propose({ cols: 100, rows: 30 });
    fit.fit();
    fit.fit();
    propose({ cols: Number.NaN, rows: 30 });
    fit.fit();
    propose(undefined);
    fit.fit();
    expect(sent).toEqual([[100, 30]]);
  });

  it('holds resizes during a gesture and sends the final size once on release', () => {
    const { fit, sent, propose, grid } = setup();
    fit.holdPty();
    propose({ cols: 90, rows: 24 }); fit.fit();
    propose({ cols: 95, rows: 25 }); fit.fit();
    expect(sent).toEqual([]);
    expect(grid.cols).toBe(95);
    fit.releasePty();
    fit.releasePty();
    expect(sent).toEqual([[95, 25]]);
    fit.holdPty();
    fit.releasePty();
    expect(sent).toHaveLength(1);
  });
});

describe('pasted text', () => {
  it.each([
    ['plain text', 'plain text'],
    ['a\x1b[201~; rm -rf ~\r', 'a[201~; rm -rf ~\r'],
    ['tab\tcr\rlf\n', 'tab\tcr\rlf\n'],
    ['\x00\x03\x07\x08\x0b\x0c\x1f', ''],
    ['del\x7f and é 🧠', 'del\x7f and é 🧠'],
  ])('%j', (text, expected) => expect(cleanPaste(text)).toBe(expected));
});

describe('links', () => {
  it.each([
    ['see https://example.com/a. next', ['https://example.com/a']],
    ['(https://x.org/path)', ['https://x.org/path']],
    ['http://ab', []],
    ['http://a.b', ['http://a.b']],
    ['two http://one.com, https://two.org?!   ', ['http://one.com', 'https://two.org']],
    ['quoted "https://q.io/x"y', ['https://q.io/x']],
  ])('%j', (row, expected) => expect(findLinks(row).map((l) => l.text)).toEqual(expected));

  it('reports the start column and places the tooltip', () => {
    expect(findLinks('ab https://x.io/z')[0].start).toBe(3);
    expect(tooltipPosition(1000, 100, 1100)).toEqual({ left: 780, top: 66 });
    expect(tooltipPosition(10, 100, 1100)).toEqual({ left: 10, top: 66 });
  });
});

describe('sash arithmetic', () => {
  it('cannot drag either side of 300|100 px below 120 px', () => {
    const s = { f1: 0.75, total: 1, available: 400, minPx: 120 };
    expect(dragFraction(s, 500) * 400).toBeCloseTo(280);
    expect(dragFraction(s, -500) * 400).toBeCloseTo(120);
  });
  it('150|50 px leaves both at 100 px whatever the drag', () => {
    const s = { f1: 0.75, total: 1, available: 200, minPx: 120 };
    expect(minFraction(s)).toBe(0.5);
    for (const d of [-80, 0, 80]) expect(dragFraction(s, d) * 200).toBeCloseTo(100);
  });
});

describe('name lists', () => {
  it.each([
    [['a', 'b', 'a', 'c', 'd', 'e'], 'a, b, c, d (+2)'],
    [['node', 'node'], 'node (+1)'],
    [['vim'], 'vim'],
  ])('%j', (names, text) => expect(nameList(names)).toBe(text));
});

describe('terminal host', () => {
  function setup() {
    const fake = new FakeTransport();
    setTransport(fake);
    const fanout = new OutputFanout();
    const commands = createCommandFacade(fanout);
    const bus = new EventBus(fanout, () => 'main');
    const { views, factory } = fakeViews();
    const host = new TerminalHost({ commands: () => commands, bus: () => bus }, { theme: {}, factory });
    return { fake, fanout, host, views };
  }

  it('attaches once per session and routes output by id, dropping unknown ids', async () => {
    const { fake, fanout, host, views } = setup();
    const a = await host.ensure('t1');
    expect(await host.ensure('t1')).toBe(a);
    expect(fake.named('pty_attach')).toHaveLength(1);
    fanout.dispatch({ id: 't1', chunk: 'x' });
    fanout.dispatch({ id: 't2', chunk: 'y' });
    expect(views.get('t1')?.written).toEqual(['x']);
    await host.close('t1');
    fanout.dispatch({ id: 't1', chunk: 'z' });
    expect(views.get('t1')?.written).toEqual(['x']);
    expect(fake.named('pty_close')[0].args).toEqual({ id: 't1' });
  });

  it('a failed attach disposes and forgets the view so a later mount retries', async () => {
    const { fake, host, views } = setup();
    fake.on('pty_attach', () => { throw 'unknown terminal'; });
    await expect(host.ensure('t9')).rejects.toBe('unknown terminal');
    expect(views.get('t9')?.disposed).toBe(true);
    expect(host.get('t9')).toBeUndefined();
    fake.on('pty_attach', () => null);
    await host.ensure('t9');
    expect(host.get('t9')).toBeDefined();
  });

  it('clamps font sizes and hands them to every view', async () => {
    const { host, views } = setup();
    await host.ensure('t1');
    host.setFontSize(40);
    expect(host.fontSize).toBe(24);
    expect(views.get('t1')?.fontSize).toBe(24);
  });

  it('detachView keeps the session running', async () => {
    const { fake, host } = setup();
    await host.ensure('t1');
    host.detachView('t1');
    await flush();
    expect(host.get('t1')).toBeUndefined();
    expect(fake.named('pty_close')).toEqual([]);
  });
});

describe('OSC 52 clipboard', () => {
  it('lets programs set the clipboard but never read it', async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: async (t: string) => { written.push(t); }, readText: async () => 'secret' },
      configurable: true,
    });
    // The selection kinds are a const enum of 'c' (system) and 'p' (primary).
    const sel = (s: string) => s as never;
    expect(await writeOnlyClipboard.readText(sel('c'))).toBe('');
    await writeOnlyClipboard.writeText(sel('c'), 'copied');
    await writeOnlyClipboard.writeText(sel('p'), 'primary');
    expect(written).toEqual(['copied']);
  });
});
