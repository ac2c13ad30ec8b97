// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { FLOW_HIGH, OutputFlow } from '../../src/terminal/output_flow';
import { XtermView } from '../../src/terminal/terminal_view';
import type { CommandFacade } from '../../src/runtime/runtime';

describe('output flow', () => {
  // Steps of written (+n) and parsed (-n) lengths, with marks 100 and 40,
  // and the pause requests they make.
  const table: Array<[string, number[], boolean[]]> = [
    ['up to the high mark is not too much', [+60, +40, -100], []],
    ['past the high mark pauses once', [+60, +41, +500], [true]],
    ['one large piece pauses too', [+1000], [true]],
    ['it goes on at the low mark, not before', [+150, -60, -49, -1], [true, false]],
    ['and pauses again when it piles up again', [+150, -110, +30, +31, -200], [true, false, true, false]],
    ['between the marks nothing changes', [+150, -100, +10, -10, +45], [true]],
  ];
  it.each(table)('%s', (_what, steps, expected) => {
    const asked: boolean[] = [];
    const flow = new OutputFlow((p) => asked.push(p), 100, 40);
    let pending = 0;
    for (const n of steps) {
      if (n > 0) flow.written(n); else flow.parsed(-n);
      pending += n;
    }
    expect(asked).toEqual(expected);
    expect(flow.pendingChars).toBe(pending);
    expect(flow.isPaused).toBe(expected.at(-1) ?? false);
  });

  it('lets the session go on when the view goes while paused, and only then', () => {
    const asked: boolean[] = [];
    const paused = new OutputFlow((p) => asked.push(p), 100, 40);
    paused.written(500);
    paused.dispose();
    paused.dispose();
    paused.parsed(500);
    paused.written(500);
    expect(asked).toEqual([true, false]);

    const running = new OutputFlow((p) => asked.push(p), 100, 40);
    running.written(50);
    running.dispose();
    expect(asked).toEqual([true, false]);
  });

});

describe('page-drawn terminal view', () => {
  function view() {
    const asked: Array<{ id: string; paused: boolean }> = [];
    const commands = {
      ptyPause: (a: { id: string; paused: boolean }) => { asked.push(a); return Promise.resolve(null); },
      ptyWrite: () => Promise.resolve(null),
      ptyResize: () => Promise.resolve(null),
    } as unknown as CommandFacade;
    const v = new XtermView('t1', { theme: {}, fontSize: 14 }, { commands: () => commands });
    const flow = (v as unknown as { flow: OutputFlow }).flow;
    return { v, flow, asked };
  }
  const parsedAll = async (flow: OutputFlow) => {
    for (let i = 0; i < 500 && flow.pendingChars > 0; i++) await new Promise((r) => setTimeout(r, 10));
  };

  it('pauses its session past the high mark and resumes it once xterm.js has parsed down to the low mark', async () => {
    const { v, flow, asked } = view();
    const line = '\x1b[38;5;1mcolour\x1b[0m text '.repeat(40) + '\r\n';
    const piece = line.repeat(Math.ceil(65536 / line.length));
    let written = 0;
    while (written <= FLOW_HIGH) {
      v.write(piece);
      written += piece.length;
    }
    // Written in one go: nothing is parsed before the page yields.
    expect(flow.pendingChars).toBe(written);
    expect(asked).toEqual([{ id: 't1', paused: true }]);
    await parsedAll(flow);
    expect(flow.pendingChars).toBe(0);
    expect(asked).toEqual([{ id: 't1', paused: true }, { id: 't1', paused: false }]);
    expect(v.term.buffer.active.getLine(v.term.buffer.active.cursorY - 1)?.translateToString(true)).toContain('colour text');
    v.dispose();
    expect(asked).toHaveLength(2);
  });

  it('hands xterm.js one piece at a time, what came meanwhile joined in order', async () => {
    const { v, flow } = view();
    const handed: string[] = [];
    const write = v.term.write.bind(v.term);
    v.term.write = ((data: string, cb?: () => void) => { handed.push(data); write(data, cb); }) as typeof v.term.write;
    v.write('one ');
    v.write('two ');
    v.write('three ');
    expect(handed).toEqual(['one ']);
    expect(flow.pendingChars).toBe(14);
    await parsedAll(flow);
    v.write('four\r\n');
    await parsedAll(flow);
    expect(handed).toEqual(['one ', 'two three ', 'four\r\n']);
    expect(v.term.buffer.active.getLine(0)?.translateToString(true)).toBe('one two three four');
    v.dispose();
  });

  it('counts characters as xterm.js does, and a view disposed while paused resumes', async () => {
    const { v, flow, asked } = view();
    // Astral characters are two code units each.
    v.write('🧠'.repeat(FLOW_HIGH / 2 + 1));
    expect(flow.pendingChars).toBe(FLOW_HIGH + 2);
    expect(asked).toEqual([{ id: 't1', paused: true }]);
    v.dispose();
    expect(asked).toEqual([{ id: 't1', paused: true }, { id: 't1', paused: false }]);
  });
});
