// Recorded shapes of the GitHub CLI's answers, trimmed to what the page reads.

export const VIEW_42 = {
  number: 42,
  title: 'Faster diff rows',
  body: '## Why\n\nRows were **slow**. See [the issue](https://github.com/o/r/issues/7).\n\n- one\n- two\n\n```ts\nconst a = 1;\n```',
  state: 'OPEN',
  isDraft: false,
  author: { login: 'octocat', name: 'Octo Cat', is_bot: false },
  baseRefName: 'main',
  headRefOid: 'abc123def',
  url: 'https://github.com/o/r/pull/42',
  additions: 1500,
  deletions: 999,
  changedFiles: 2,
  files: [{ path: 'src/a.ts', additions: 3, deletions: 1 }],
  comments: [
    { id: 'IC_1', author: { login: 'hubot' }, body: 'Looks good', createdAt: '2026-12-01T10:00:00Z' },
  ],
  statusCheckRollup: [
    { __typename: 'CheckRun', name: 'build', status: 'COMPLETED', conclusion: 'SUCCESS' },
    { __typename: 'StatusContext', context: 'ci/lint', state: 'SUCCESS' },
  ],
};

export const FILES_PAGE_1 = [
  {
    filename: 'src/a.ts', status: 'modified', additions: 2, deletions: 1, changes: 3,
    patch: '@@ -1,3 +1,4 @@ export function f() {\n const a = 1;\n-let b = 2;\n+let b = 3;\n return a;\n+let c = 4;',
  },
  { filename: 'img/logo.png', status: 'added', additions: 0, deletions: 0, changes: 0 },
];

export const FILES_PAGE_2 = [
  { filename: 'docs/old.md', previous_filename: 'docs/older.md', status: 'renamed', additions: 0, deletions: 0, changes: 0 },
];

export const REVIEW_COMMENTS = [
  {
    id: 101, user: { login: 'reviewer' }, body: 'Why 3?', created_at: '2026-12-02T09:00:00Z',
    path: 'src/a.ts', line: 2, side: 'RIGHT', in_reply_to_id: null,
  },
  {
    id: 102, user: { login: 'octocat' }, body: 'Because.', created_at: '2026-12-02T09:05:00Z',
    path: 'src/a.ts', line: 2, side: 'RIGHT', in_reply_to_id: 101,
  },
  {
    id: 103, user: { login: 'reviewer' }, body: 'Old remark', created_at: '2026-11-30T09:00:00Z',
    path: 'src/a.ts', line: null, side: 'LEFT',
  },
];

export const HOSTILE_BODY = [
  'Before <img src=x onerror="window.__pwned=1"> after',
  '',
  '<script>window.__pwned=2</script>',
  '',
  '[x](javascript:window.__pwned=3) and [ok](https://example.com/a)',
].join('\n');
