import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PrModel, SerialLoader } from '../../src/pr/model';
import type { GhResult } from '../../src/pr/gh';
import type { PrPane } from '../../src/workspace/layout';
import { FILES_PAGE_1, FILES_PAGE_2, REVIEW_COMMENTS, VIEW_42 } from '../support/gh_fixtures';

const pane: PrPane = { kind: 'pr', id: 'p1', title: '', cwd: '/repo', root: '/repo', branch: 'feature/rows' };
const ok = (v: unknown): GhResult => ({ stdout: typeof v === 'string' ? v : JSON.stringify(v), stderr: '', exitCode: 0 });
const fail = (stderr: string, exitCode = 1): GhResult => ({ stdout: '', stderr, exitCode });

interface Call { cwd: string; args: string[]; stdin?: string }

// A facade answering recorded gh output by the subcommand; answers can be held.
function fakeGh() {
  const calls: Call[] = [];
  const answers: Array<(c: Call) => GhResult | Error | undefined> = [];
  let held: Array<() => void> | null = null;
  const gh = (c: Call) => {
    calls.push(c);
    const run = () => {
      for (const a of answers) {
        const r = a(c);
        if (r instanceof Error) return Promise.reject(r.message);
        if (r) return Promise.resolve(r);
      }
      return Promise.resolve(fail('unexpected'));
    };
    if (held) return new Promise<GhResult>((res, rej) => held!.push(() => run().then(res, rej)));
    return run();
  };
  return {
    calls, gh,
    answer(f: (c: Call) => GhResult | Error | undefined) { answers.unshift(f); },
    hold() { held = []; },
    release() { const h = held ?? []; held = null; h.forEach((f) => f()); },
    releaseOne() { held?.shift()?.(); },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

let g: ReturnType<typeof fakeGh>;
let model: PrModel;
let titles: Array<[string, string]>;
let ensure: ReturnType<typeof vi.fn<() => Promise<boolean>>>;
let signIn: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  g = fakeGh();
  titles = [];
  ensure = vi.fn<() => Promise<boolean>>(async () => true);
  signIn = vi.fn<() => void>();
  g.answer((c) => (c.args[1] === 'view' ? ok(VIEW_42) : undefined));
  model = new PrModel({
    gh: g.gh, ensureInstalled: ensure, signIn, paneTitle: () => '',
    updateTitle: (id, title) => titles.push([id, title]),
  });
});

describe('loading the pull request', () => {
  it('loads, renames the pane and reads ready', async () => {
    await model.refresh(pane);
    expect(g.calls[0]).toEqual({ cwd: '/repo', args: ['pr', 'view', '--json', expect.any(String), '--', 'feature/rows'] });
    expect(model.prState('p1')).toMatchObject({ status: 'ready', revalidating: false });
    expect(model.prState('p1')?.pr?.number).toBe(42);
    expect(titles).toEqual([['p1', '#42 Faster diff rows']]);
    // From then on the pane's pull request is its number's, never the branch name's.
    await model.refresh(pane);
    expect(g.calls[1].args.slice(-2)).toEqual(['--', '42']);
  });

  it('three Refresh presses during a load give one more load; during the first load they do nothing', async () => {
    g.hold();
    void model.refresh(pane);
    model.refresh(pane); model.refresh(pane);
    expect(g.calls).toHaveLength(1);
    g.release();
    await flush(); await flush();
    expect(g.calls).toHaveLength(1);

    g.hold();
    void model.refresh(pane);
    expect(model.prState('p1')?.revalidating).toBe(true);
    void model.refresh(pane); void model.refresh(pane); void model.refresh(pane);
    expect(g.calls).toHaveLength(2);
    g.releaseOne();
    await flush(); await flush();
    expect(g.calls).toHaveLength(3);
    g.release();
    await flush(); await flush();
    expect(g.calls).toHaveLength(3);
    expect(model.prState('p1')?.revalidating).toBe(false);
  });

  it.each([
    ['no pull requests found for branch "feature/rows"', 'empty', '', false],
    ['HTTP 401: Bad credentials', 'error', 'HTTP 401: Bad credentials', true],
    ['  \n', 'error', 'gh exited with 4', false],
    ['fatal: not a git repository', 'error', 'fatal: not a git repository', false],
  ])('stderr %j reads as %s', async (stderr, status, message, signedOut) => {
    g.answer((c) => (c.args[1] === 'view' ? fail(stderr, 4) : undefined));
    await model.refresh(pane);
    expect(model.prState('p1')).toMatchObject({ status, message });
    expect(signIn).toHaveBeenCalledTimes(signedOut ? 1 : 0);
  });

  it('keeps the previous pull request under an error and offers the installation when gh did not run', async () => {
    await model.refresh(pane);
    g.answer(() => new Error('No such file or directory'));
    await model.refresh(pane);
    expect(model.prState('p1')).toMatchObject({ status: 'error', message: 'No such file or directory' });
    expect(model.prState('p1')?.pr?.number).toBe(42);
    expect(ensure).toHaveBeenCalledTimes(1);
  });

  it('reads unreadable output as an error naming it', async () => {
    g.answer((c) => (c.args[1] === 'view' ? ok(JSON.stringify({ ...VIEW_42, state: '' })) : undefined));
    await model.refresh(pane);
    expect(model.prState('p1')?.message).toMatch(/^gh returned output this pane could not read:\n\{"number":42/);
  });
});

describe('commenting', () => {
  it('shows the comment as pending, posts it on standard input and refreshes', async () => {
    await model.refresh(pane);
    g.hold();
    const done = model.postComment(pane, '  Nice work  ');
    expect(model.prState('p1')?.pr?.comments.at(-1)).toEqual({ id: 'pending', author: '', body: 'Nice work', createdAt: '' });
    g.answer((c) => (c.args[1] === 'comment' ? ok('') : undefined));
    g.release();
    const keep = await done;
    expect(g.calls[1]).toEqual({ cwd: '/repo', args: ['pr', 'comment', '--body-file', '-', '--', '42'], stdin: 'Nice work' });
    expect(g.calls[2].args[1]).toBe('view');
    expect(keep).toBe(false);
    expect(model.prState('p1')?.pr?.comments.some((c) => c.id === 'pending')).toBe(false);
  });

  it('a failed comment leaves no pending one and keeps the text', async () => {
    await model.refresh(pane);
    g.answer((c) => (c.args[1] === 'comment' ? fail('GraphQL: locked') : undefined));
    expect(await model.postComment(pane, 'hi')).toBe(true);
    expect(model.prState('p1')).toMatchObject({ status: 'error', message: 'GraphQL: locked' });
    expect(model.prState('p1')?.pr?.comments.map((c) => c.id)).toEqual(['IC_1']);
  });
});

describe('changes and review comments', () => {
  beforeEach(() => {
    g.answer((c) => (c.args[1]?.endsWith('/files?per_page=100') ? ok(JSON.stringify(FILES_PAGE_1) + JSON.stringify(FILES_PAGE_2)) : undefined));
    g.answer((c) => (c.args[1]?.endsWith('/comments?per_page=100') ? ok(REVIEW_COMMENTS) : undefined));
  });

  it('loads both, the files over two pages', async () => {
    await model.loadChanges(pane, 42, 'abc123def');
    expect(model.fileState('p1')).toMatchObject({ status: 'ready', sha: 'abc123def' });
    expect(model.fileState('p1')?.files).toHaveLength(3);
    expect(model.reviewState('p1').comments.map((c) => c.id)).toEqual(['101', '102', '103']);
  });

  it('posts a line comment with the exact arguments and the body on standard input', async () => {
    await model.refresh(pane);
    g.answer((c) => (c.args[2] === 'POST' ? ok('{}') : undefined));
    const failure = await model.postLineComment(pane, 42, { path: 'src/a.ts', side: 'RIGHT', line: 3, sha: 'abc123def' }, ' why? ');
    const post = g.calls.find((c) => c.args[2] === 'POST')!;
    expect(post).toEqual({
      cwd: '/repo', stdin: 'why?',
      args: ['api', '--method', 'POST', 'repos/{owner}/{repo}/pulls/42/comments', '-f', 'commit_id=abc123def',
        '-f', 'path=src/a.ts', '-F', 'line=3', '-f', 'side=RIGHT', '-F', 'body=@-'],
    });
    expect(g.calls.at(-1)?.args[1]).toMatch(/comments\?per_page=100$/);
    expect(failure).toBeNull();
    expect(model.reviewState('p1').posting).toBe(false);
  });

  it.each<[string, GhResult | Error, string]>([
    ['a refusal', fail('HTTP 422: pull_request_review_thread.line must be part of the diff'), 'HTTP 422: pull_request_review_thread.line must be part of the diff'],
    ['a silent failure', fail('', 1), 'gh exited with 1'],
    ['gh that did not run', new Error('No such file or directory'), 'No such file or directory'],
  ])('a failed line comment answers why: %s', async (_name, answer, why) => {
    await model.refresh(pane);
    g.answer((c) => (c.args[2] === 'POST' ? answer : undefined));
    expect(await model.postLineComment(pane, 42, { path: 'src/a.ts', side: 'LEFT', line: 9, sha: 'abc123def' }, 'x')).toBe(why);
    expect(model.reviewState('p1').posting).toBe(false);
  });

  it('drops the state of panes that left the layout', async () => {
    await model.refresh(pane);
    await model.loadChanges(pane, 42, 'abc123def');
    model.retain(new Set(['other']));
    expect([model.prState('p1'), model.fileState('p1'), model.reviewStates.get().get('p1')]).toEqual([undefined, undefined, undefined]);
  });

  it('a load that ends after its pane left leaves nothing behind', async () => {
    model.retain(new Set(['p1']));
    g.hold();
    const loading = model.refresh(pane);
    model.retain(new Set());
    g.release();
    await loading;
    expect(model.prStates.get().size).toBe(0);
  });
});

it('a serial loader keeps only the latest waiting job', async () => {
  const order: string[] = [];
  let release!: () => void;
  const l = new SerialLoader();
  const first = l.run('k', () => new Promise<void>((r) => { order.push('a'); release = r; }));
  void l.run('k', async () => { order.push('b'); });
  void l.run('k', async () => { order.push('c'); });
  release();
  await first;
  expect(order).toEqual(['a', 'c']);
  expect(l.busy('k')).toBe(false);
});
