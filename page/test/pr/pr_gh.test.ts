import { describe, expect, it } from 'vitest';
import {
  classifyStderr, firstChars, ghArgs, indexComments, parseArrayRun, parseFiles, parsePatch, parsePrList,
  parsePullRequest, parseReviewComments, pickerTitle, rollupChecks, threadsOf, unreadableMessage,
} from '../../src/pr/gh';
import { formatCount } from '../../src/chrome/file_icons';
import { FILES_PAGE_1, FILES_PAGE_2, REVIEW_COMMENTS, VIEW_42 } from '../support/gh_fixtures';

describe('the view command', () => {
  it('reads a pull request', () => {
    const pr = parsePullRequest(JSON.stringify(VIEW_42), 'feature/rows')!;
    expect(pr).toMatchObject({
      number: 42, title: 'Faster diff rows', state: 'open', author: 'octocat', baseRef: 'main', headRef: 'feature/rows',
      headSha: 'abc123def', diff: { additions: 1500, deletions: 999, files: 2 }, checks: 'passing',
    });
    expect(pr.comments).toEqual([{ id: 'IC_1', author: 'hubot', body: 'Looks good', createdAt: '2026-12-01T10:00:00Z' }]);
  });

  it.each([
    ['OPEN', true, 'draft'], ['OPEN', 'true', 'open'], ['MERGED', false, 'merged'], ['CLOSED', true, 'closed'],
  ])('state %s with isDraft %s reads as %s', (state, isDraft, want) => {
    expect(parsePullRequest(JSON.stringify({ ...VIEW_42, state, isDraft }), 'b')?.state).toBe(want);
  });

  it.each([
    ['an empty state', { ...VIEW_42, state: '' }],
    ['an unknown state', { ...VIEW_42, state: 'LOCKED' }],
    ['no number', { ...VIEW_42, number: '42' }],
    ['a list', [VIEW_42]],
  ])('%s is unreadable', (_name, value) => {
    expect(parsePullRequest(JSON.stringify(value), 'b')).toBeUndefined();
  });

  it('reads mistyped fields as empty', () => {
    const pr = parsePullRequest(JSON.stringify({ number: 7, state: 'OPEN', title: 5, author: 'x', additions: 'many', comments: {} }), 'b')!;
    expect(pr).toMatchObject({ title: '', author: '', diff: { additions: 0, deletions: 0, files: 0 }, comments: [], checks: 'none' });
  });

  it('names the unreadable output with its first 500 characters, never splitting a surrogate pair', () => {
    const text = 'x'.repeat(499) + '😀' + 'tail';
    expect(unreadableMessage(text)).toBe('gh returned output this pane could not read:\n' + 'x'.repeat(499) + '😀');
    expect(firstChars('😀😀😀', 2)).toBe('😀😀');
  });
});

describe('the checks rollup', () => {
  const run = (status: string, conclusion = '') => ({ status, conclusion });
  it.each<[string, unknown, string]>([
    ['no list', undefined, 'none'],
    ['an empty list', [], 'none'],
    ['a success and a run in progress', [run('COMPLETED', 'SUCCESS'), run('IN_PROGRESS')], 'pending'],
    ['neutral and skipped runs', [run('COMPLETED', 'NEUTRAL'), run('COMPLETED', 'SKIPPED')], 'passing'],
    ['a timed-out run among pending ones', [run('QUEUED'), run('COMPLETED', 'TIMED_OUT')], 'failing'],
    ['a completed run with an unknown conclusion', [run('COMPLETED', 'WHATEVER')], 'pending'],
    ['a status context in error', [{ state: 'ERROR' }], 'failing'],
    ['a status context still expected', [{ state: 'EXPECTED' }], 'pending'],
    ['entries that are not objects', [1, 'x'], 'passing'],
    ['stale and startup failures', [run('COMPLETED', 'STALE')], 'failing'],
  ])('%s', (_name, rollup, want) => {
    expect(rollupChecks(rollup)).toBe(want);
  });
});

describe('changed files', () => {
  it('reads two pages printed back to back as one list', () => {
    const out = JSON.stringify(FILES_PAGE_1) + JSON.stringify(FILES_PAGE_2);
    const files = parseFiles(out)!;
    expect(files.map((f) => f.path)).toEqual(['src/a.ts', 'img/logo.png', 'docs/old.md']);
    expect(parseFiles(JSON.stringify(FILES_PAGE_1) + '\n' + JSON.stringify(FILES_PAGE_2) + '\n')).toHaveLength(3);
  });

  it('keeps brackets inside strings out of the page bounds', () => {
    expect(parseArrayRun('[{"a":"]["}][{"b":"\\"]"}]')).toEqual([{ a: '][' }, { b: '"]' }]);
  });

  it.each(['{"message":"Not Found"}', '[1][2', 'nope', '[1] x'])('%s is unreadable', (out) => {
    expect(parseFiles(out)).toBeUndefined();
  });

  it('tells binary, too large and renamed files without a patch apart', () => {
    const entries = [
      { filename: 'r', status: 'renamed', changes: 0 },
      { filename: 'm', status: 'modified', changes: 0 },
      { filename: 't', status: 'modified', changes: 3 },
      { filename: 'c', status: 'copied' },
      { filename: 'x', status: 'weird', patch: '' },
      { filename: '' }, 'junk',
    ];
    const files = parseFiles(JSON.stringify(entries))!;
    expect(files.map((f) => [f.path, f.status, f.binary, f.truncated, f.hunks.length])).toEqual([
      ['r', 'renamed', false, false, 0],
      ['m', 'modified', true, false, 0],
      ['t', 'modified', false, true, 0],
      ['c', 'copied', false, false, 0],
      ['x', 'changed', false, false, 0],
    ]);
    expect(files[0].previousPath).toBeNull();
    expect(parseFiles(JSON.stringify(FILES_PAGE_2))![0].previousPath).toBe('docs/older.md');
  });
});

describe('the hunk parser', () => {
  it('numbers lines from the hunk starts and defaults missing counts to 1', () => {
    const hunks = parsePatch('diff junk before\n@@ -5 +7,2 @@ ctx\n ctx line\n-gone\n\\ No newline at end of file\n+new\n\n?odd\n');
    expect(hunks).toHaveLength(1);
    const h = hunks[0];
    expect([h.header, h.oldStart, h.oldCount, h.newStart, h.newCount]).toEqual(['@@ -5 +7,2 @@ ctx', 5, 1, 7, 2]);
    expect(h.lines).toEqual([
      { kind: 'context', oldLine: 5, newLine: 7, text: 'ctx line' },
      { kind: 'del', oldLine: 6, newLine: null, text: 'gone' },
      { kind: 'add', oldLine: null, newLine: 8, text: 'new' },
      { kind: 'context', oldLine: 7, newLine: 9, text: '' },
    ]);
  });

  it('starts a new hunk at each header', () => {
    const hunks = parsePatch('@@ -1,2 +1,2 @@\n a\n-b\n+c\n@@ -10,1 +10,2 @@\n x\n+y');
    expect(hunks.map((h) => [h.oldStart, h.newStart, h.lines.length])).toEqual([[1, 1, 3], [10, 10, 2]]);
    expect(hunks[1].lines[1]).toEqual({ kind: 'add', oldLine: null, newLine: 11, text: 'y' });
  });
});

describe('review comments', () => {
  it('reads ids, sides and replies, and threads them', () => {
    const list = parseReviewComments(JSON.stringify(REVIEW_COMMENTS.slice(0, 2)) + JSON.stringify(REVIEW_COMMENTS.slice(2)))!;
    expect(list.map((c) => [c.id, c.line, c.side, c.inReplyToId])).toEqual([
      ['101', 2, 'RIGHT', null], ['102', 2, 'RIGHT', '101'], ['103', null, 'LEFT', null],
    ]);
    const threads = threadsOf(list);
    expect(threads.map((th) => [th.root.id, th.replies.map((r) => r.id)])).toEqual([['101', ['102']], ['103', []]]);
    const index = indexComments(list);
    expect([...index.byLine.values()].map((l) => l.map((c) => c.id))).toEqual([['101', '102']]);
    expect(index.outdated.get('src/a.ts')?.map((c) => c.id)).toEqual(['103']);
  });

  it('places every comment once: on a line the diff shows, else with the outdated ones of its file; replies go with their thread', () => {
    const c = (id: string, path: string, line: number | null, side: 'LEFT' | 'RIGHT', inReplyToId: string | null = null) =>
      ({ id, author: '', body: '', createdAt: '', path, line, side, inReplyToId });
    const list = [
      c('1', 'a.ts', 5, 'LEFT'), c('2', 'a.ts', 5, 'RIGHT'), c('3', 'a.ts', 99, 'RIGHT'), c('4', 'a.ts', null, 'RIGHT', '1'),
      c('5', 'gone.ts', 1, 'RIGHT'), c('6', 'a.ts', 5, 'RIGHT', '3'),
    ];
    const index = indexComments(list, (path, _side, line) => path === 'a.ts' && line === 5);
    expect(Object.fromEntries([...index.byLine].map(([k, l]) => [k.replaceAll('\u0000', ' '), l.map((x) => x.id)])))
      .toEqual({ 'a.ts LEFT 5': ['1', '4'], 'a.ts RIGHT 5': ['2'] });
    expect(Object.fromEntries([...index.outdated].map(([k, l]) => [k, l.map((x) => x.id)]))).toEqual({ 'a.ts': ['3', '6'], 'gone.ts': ['5'] });
  });

  it('opens a thread for a reply whose parent is not listed, and skips entries without an id', () => {
    const list = parseReviewComments(JSON.stringify([
      { id: 'a', in_reply_to_id: 999, path: 'p', line: 1, side: 'left' }, { id: '' }, { id: Infinity }, { body: 'no id' },
    ]))!;
    expect(list).toHaveLength(1);
    expect(list[0].side).toBe('RIGHT');
    expect(threadsOf(list).map((th) => th.root.id)).toEqual(['a']);
  });
});

describe('standard error', () => {
  it.each([
    ['no pull requests found for branch "x"', 'empty'],
    ['none of the git remotes configured for this repository point to a known GitHub host', 'error'],
    ['fatal: not a git repository (or any of the parent directories)', 'error'],
    ['HTTP 401: Bad credentials (https://api.github.com/graphql)', 'auth'],
    ['To get started with GitHub CLI, please run:  gh auth login', 'auth'],
    ['GraphQL: Could not resolve to a Repository', 'error'],
    ['', 'error'],
  ])('%s → %s', (stderr, want) => {
    expect(classifyStderr(stderr)).toBe(want);
  });
});

describe('the list command', () => {
  it('skips bad entries and titles the rest for the picker', () => {
    const entries = parsePrList(JSON.stringify([
      { number: 3, title: 'Fix', headRefName: 'fix', isDraft: true, author: { login: 'a' } },
      { number: 4, headRefName: 'x', isDraft: 'yes' },
      { number: '5', headRefName: 'y' }, { number: 6 }, null,
    ]));
    expect(entries.map(pickerTitle)).toEqual(['#3 · draft · Fix — a', '#4 ·  — ']);
    expect(parsePrList('oops')).toEqual([]);
  });

  it('asks with the exact argument lists', () => {
    expect(ghArgs.list()).toEqual(['pr', 'list', '--json', 'number,title,headRefName,isDraft,author', '--limit', '50']);
    const fields = 'number,title,body,state,isDraft,author,baseRefName,headRefOid,url,additions,deletions,changedFiles,files,comments,statusCheckRollup';
    expect(ghArgs.view('b')).toEqual(['pr', 'view', '--json', fields, '--', 'b']);
    expect(ghArgs.view(42)).toEqual(['pr', 'view', '--json', fields, '--', '42']);
    expect(ghArgs.comment(42)).toEqual(['pr', 'comment', '--body-file', '-', '--', '42']);
    // A branch named like an option stays a branch: it comes after "--".
    expect(ghArgs.view('--repo=evil/x').slice(-2)).toEqual(['--', '--repo=evil/x']);
    expect(ghArgs.files(42)).toEqual(['api', 'repos/{owner}/{repo}/pulls/42/files?per_page=100', '--paginate']);
  });
});

it.each([[999, '999'], [1000, '1k'], [1500, '1.5k'], [2000, '2k'], [0, '0']])('the count %d is shown as %s', (n, want) => {
  expect(formatCount(n)).toBe(want);
});
