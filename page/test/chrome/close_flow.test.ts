import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeTransport, flush } from '../support/fake_transport';
import { setTransport } from '../../src/runtime/transport';
import { createCommandFacade, OutputFanout } from '../../src/runtime/runtime';
import { CloseFlow, parseButtonLayout, DEFAULT_CAPTION_LAYOUT } from '../../src/chrome/close_flow';
import type { ConfirmOptions } from '../../src/chrome/confirm';

let fake: FakeTransport;
beforeEach(() => { fake = new FakeTransport(); setTransport(fake); });
afterEach(() => setTransport(null));

function flow(answers: boolean[] = [], dirty: string[] = []) {
  const asked: ConfirmOptions[] = [];
  const commands = createCommandFacade(new OutputFanout());
  const f = new CloseFlow({
    commands: () => commands,
    confirm: async (o) => { asked.push(o); return answers.shift() ?? false; },
    dirtyFiles: () => dirty,
  });
  return { f, asked };
}

describe('quit', () => {
  it('quits at once with one window and nothing running or unsaved', async () => {
    fake.on('window_count', () => 1).on('list_busy_terminals', () => []).on('list_dirty_files', () => []);
    const { f, asked } = flow();
    await f.handleCloseRequest('quit');
    expect(asked).toEqual([]);
    expect(fake.named('app_quit')).toHaveLength(1);
    expect(fake.named('list_busy_terminals')[0].args).toEqual({ all: true });
  });

  it('names the windows, the processes and the files, each paragraph once', async () => {
    fake.on('window_count', () => 2)
      .on('list_busy_terminals', () => [{ id: 't1', name: 'node' }, { id: 't4', name: 'node' }])
      .on('list_dirty_files', () => ['a.ts', 'b.ts', 'a.ts', 'c', 'd', 'e']);
    const { f, asked } = flow([false]);
    await f.requestAppQuit();
    expect(asked).toEqual([{
      title: 'Quit Tavik?', confirm: 'Quit', cancel: 'Cancel', danger: true,
      body: '2 windows are open.\n\nThese processes are still running: node (+1). Quitting will terminate them.'
        + '\n\nThese files have unsaved changes: a.ts, b.ts, c, d (+1). Quitting will discard them.',
      unsaved: true,
    }]);
    expect(fake.named('app_quit')).toHaveLength(0);
  });

  it('does not let failing queries block quitting', async () => {
    fake.on('window_count', () => { throw 'x'; }).on('list_busy_terminals', () => { throw 'y'; })
      .on('list_dirty_files', () => { throw 'z'; });
    const { f, asked } = flow();
    await f.requestAppQuit();
    expect(asked).toEqual([]);
    expect(fake.named('app_quit')).toHaveLength(1);
  });
});

describe('update restart', () => {
  it('asks what quitting asks, under its own title, and never quits by itself', async () => {
    fake.on('window_count', () => 1).on('list_busy_terminals', () => [{ id: 't1', name: 'vim' }])
      .on('list_dirty_files', () => ['notes.md']);
    const { f, asked } = flow([false, true]);
    expect(await f.confirmRestart()).toBe(false);
    expect(await f.confirmRestart()).toBe(true);
    expect(asked[0]).toMatchObject({
      title: 'Restart Tavik to update?', confirm: 'Restart',
      body: 'These processes are still running: vim. Quitting will terminate them.'
        + '\n\nThese files have unsaved changes: notes.md. Quitting will discard them.',
    });
    expect(fake.named('list_dirty_files')[0].args).toEqual({ all: true });
    expect(fake.named('app_quit')).toHaveLength(0);
    fake.on('list_busy_terminals', () => []).on('list_dirty_files', () => []);
    expect(await f.confirmRestart()).toBe(true);
    expect(asked).toHaveLength(2);
  });
});

describe('window close', () => {
  it('asks for processes, then for unsaved files; a cancel of the second keeps the window', async () => {
    fake.on('list_busy_terminals', () => ['a', 'b', 'c', 'd', 'e', 'f'].map((name, i) => ({ id: 't' + i, name })));
    const { f, asked } = flow([true, false], ['/w/x/notes.md']);
    await f.handleCloseRequest('window');
    expect(asked.map((a) => [a.title, a.body, a.confirm])).toEqual([
      ['Close this window?', 'These processes are still running: a, b, c, d (+2). Closing this window will terminate them.', 'Close'],
      ['Close this pane?', 'These files have unsaved changes: notes.md. Closing will discard them.', 'Close'],
    ]);
    expect(fake.named('list_busy_terminals')[0].args).toEqual({ all: null });
    expect(fake.named('window_close')).toHaveLength(0);
  });

  it('closes without asking when nothing runs', async () => {
    fake.on('list_busy_terminals', () => []);
    const { f, asked } = flow();
    await f.handleCloseRequest('anything');
    await flush();
    expect(asked).toEqual([]);
    expect(fake.named('window_close')).toHaveLength(1);
  });
});

describe('caption layout', () => {
  it.each([
    ['close,minimize:maximize', { left: ['close', 'minimize'], right: ['maximize'] }],
    ['icon:minimize,maximize,close', { left: [], right: ['minimize', 'maximize', 'close'] }],
    [' Close , close:minimize:maximize', { left: ['close'], right: ['minimize'] }],
    ['maximize', { left: [], right: ['maximize'] }],
    ['appmenu:spacer', DEFAULT_CAPTION_LAYOUT],
    ['', DEFAULT_CAPTION_LAYOUT],
    [null, DEFAULT_CAPTION_LAYOUT],
  ])('%j', (text, want) => expect(parseButtonLayout(text)).toEqual(want));
});
