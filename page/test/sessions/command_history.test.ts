import { describe, expect, it } from 'vitest';
import { CommandHistory, formatDuration, labelCommand } from '../../src/sessions/command_history';

describe('command labels', () => {
  it.each([
    ['npm run test:unit', 'npm', 'test', 'test:unit'],
    ['npx vite', 'npm', 'dev', 'vite'],
    ['cd app && cargo build --release', 'cargo', 'build', 'build --release'],
    ['make', 'make', 'run', 'make'],
    ['', 'shell', 'other', ''],
    ['NODE_ENV=1 env A=2 pnpm run lint', 'pnpm', 'check', 'lint'],
    ['yarn install', 'yarn', 'other', 'install'],
    ['bun run dev', 'bun', 'dev', 'dev'],
    ['deno task serve', 'deno', 'dev', 'serve'],
    ['python3 -m pytest', 'python', 'test', '-m pytest'],
    ['cd "my app" ; go test ./... | tee log', 'go', 'test', 'test ./...'],
    ['./build.sh', 'shell', 'other', './build.sh'],
    ['A=1', 'shell', 'other', 'A=1'],
  ])('%s', (line, runner, verb, label) => expect(labelCommand(line)).toEqual({ runner, verb, label }));
});

describe('durations', () => {
  it.each([
    [999, '999ms'], [-5, '0ms'], [1000, '1s'], [59_400, '59s'], [61_000, '1m 1s'], [120_000, '2m'],
    [3_600_000, '1h'], [3_660_000, '1h 1m'],
  ])('%d ms', (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe('pane command history', () => {
  const ctx = (command: string | null, lastExit: number | null = null) => ({ cwd: '/r', command, lastExit, git: null });
  it('records a command once, closes it on the prompt or on the next build, and keeps 50', () => {
    let now = 100;
    const h = new CommandHistory(() => now);
    h.record('t1', ctx('npm run dev'));
    h.record('t1', ctx('npm run dev'));
    expect(h.of('t1')).toHaveLength(1);
    now = 200;
    h.record('t1', ctx('npm run build'));
    expect(h.of('t1')[0]).toMatchObject({ outcome: 'ok', exitCode: null, finishedAt: 200 });
    h.record('t1', ctx('git status'));
    expect(h.of('t1')[1].outcome).toBe('running');
    now = 300;
    h.record('t1', ctx(null, 3));
    expect(h.of('t1')[1]).toMatchObject({ id: 't1:2', outcome: 'failed', exitCode: 3, finishedAt: 300 });
    for (let i = 0; i < 50; i++) { h.record('t1', ctx('make t' + i)); h.record('t1', ctx(null, 0)); }
    expect(h.of('t1')).toHaveLength(50);
    expect(h.of('t1')[0].commandline).toBe('make t0');
    h.keepOnly(['t2']);
    expect(h.of('t1')).toEqual([]);
  });
});
