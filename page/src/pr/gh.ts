// What the page asks the GitHub command-line tool and how it reads the
// answers. Every field of the tool's JSON is read defensively: a missing or
// mistyped text is "", a number that is not finite is 0, a non-list is [].

export type PrState = 'open' | 'draft' | 'merged' | 'closed';
export type Checks = 'passing' | 'failing' | 'pending' | 'none';

export interface PrComment { id: string; author: string; body: string; createdAt: string }
export interface PullRequest {
  number: number; title: string; state: PrState; author: string;
  baseRef: string; headRef: string; headSha: string; body: string;
  diff: { additions: number; deletions: number; files: number };
  checks: Checks; comments: PrComment[];
}

export type FileStatus = 'added' | 'modified' | 'removed' | 'renamed' | 'copied' | 'changed' | 'unchanged';
export interface DiffLine { kind: 'context' | 'add' | 'del'; oldLine: number | null; newLine: number | null; text: string }
export interface DiffHunk { header: string; oldStart: number; oldCount: number; newStart: number; newCount: number; lines: DiffLine[] }
export interface PrFileDiff {
  path: string; previousPath: string | null; status: FileStatus;
  additions: number; deletions: number; binary: boolean; truncated: boolean; hunks: DiffHunk[];
}

export type Side = 'LEFT' | 'RIGHT';
export interface ReviewComment {
  id: string; author: string; body: string; createdAt: string;
  path: string; line: number | null; side: Side; inReplyToId: string | null;
}

export interface GhResult { stdout: string; stderr: string; exitCode: number }

// ---- argument lists ----

const VIEW_FIELDS = [
  'number', 'title', 'body', 'state', 'isDraft', 'author', 'baseRefName', 'headRefOid', 'url',
  'additions', 'deletions', 'changedFiles', 'files', 'comments', 'statusCheckRollup',
].join(',');
const pulls = (n: number) => 'repos/{owner}/{repo}/pulls/' + n;

// A branch name may start with "-": positional values go after "--", where gh
// reads nothing as an option.
export const ghArgs = {
  view: (target: number | string) => ['pr', 'view', '--json', VIEW_FIELDS, '--', String(target)],
  comment: (n: number) => ['pr', 'comment', '--body-file', '-', '--', String(n)],
  list: () => ['pr', 'list', '--json', 'number,title,headRefName,isDraft,author', '--limit', '50'],
  files: (n: number) => ['api', pulls(n) + '/files?per_page=100', '--paginate'],
  reviewComments: (n: number) => ['api', pulls(n) + '/comments?per_page=100', '--paginate'],
  lineComment: (n: number, sha: string, path: string, line: number, side: Side) => [
    'api', '--method', 'POST', pulls(n) + '/comments',
    '-f', 'commit_id=' + sha, '-f', 'path=' + path, '-F', 'line=' + line, '-f', 'side=' + side, '-F', 'body=@-',
  ],
};

// ---- defensive readers ----

type Obj = Record<string, unknown>;
export const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');
export const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const login = (v: unknown): string => (isObj(v) ? str(v.login) : '');

// The first n code points of a text, never splitting a surrogate pair.
export function firstChars(text: string, n: number): string {
  let out = '';
  let count = 0;
  for (const ch of text) {
    if (count++ >= n) break;
    out += ch;
  }
  return out;
}

export function unreadableMessage(output: string): string {
  return 'gh returned output this pane could not read:\n' + firstChars(output, 500);
}

export function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// `gh api --paginate` prints one JSON array per page back to back: the run
// of arrays reads as one list. Anything else answers undefined.
export function parseArrayRun(text: string): unknown[] | undefined {
  const whole = parseJson(text);
  if (whole !== undefined) return Array.isArray(whole) ? whole : undefined;
  const out: unknown[] = [];
  let i = 0;
  const n = text.length;
  const blank = (c: string) => c === ' ' || c === '\n' || c === '\r' || c === '\t';
  while (i < n) {
    while (i < n && blank(text[i])) i++;
    if (i >= n) break;
    if (text[i] !== '[') return undefined;
    let depth = 0;
    let inString = false;
    let j = i;
    for (; j < n; j++) {
      const c = text[j];
      if (inString) {
        if (c === '\\') j++;
        else if (c === '"') inString = false;
      } else if (c === '"') inString = true;
      else if (c === '[' || c === '{') depth++;
      else if (c === ']' || c === '}') {
        depth--;
        if (depth === 0) break;
      }
    }
    if (j >= n) return undefined;
    const page = parseJson(text.slice(i, j + 1));
    if (!Array.isArray(page)) return undefined;
    for (const item of page) out.push(item);
    i = j + 1;
  }
  return out;
}

// ---- the view command ----

const FAILING_CONCLUSIONS = new Set(['FAILURE', 'TIMED_OUT', 'CANCELLED', 'ACTION_REQUIRED', 'STARTUP_FAILURE', 'STALE']);
const PASSING_CONCLUSIONS = new Set(['SUCCESS', 'NEUTRAL', 'SKIPPED']);

function checkOf(entry: unknown): 'passing' | 'failing' | 'pending' {
  if (!isObj(entry)) return 'passing';
  const state = str(entry.state);
  if (state) {
    if (state === 'FAILURE' || state === 'ERROR') return 'failing';
    return state === 'SUCCESS' ? 'passing' : 'pending';
  }
  if (entry.status !== 'COMPLETED') return 'pending';
  const conclusion = str(entry.conclusion);
  if (FAILING_CONCLUSIONS.has(conclusion)) return 'failing';
  return PASSING_CONCLUSIONS.has(conclusion) ? 'passing' : 'pending';
}

export function rollupChecks(rollup: unknown): Checks {
  const entries = list(rollup);
  if (entries.length === 0) return 'none';
  const each = entries.map(checkOf);
  if (each.includes('failing')) return 'failing';
  return each.includes('pending') ? 'pending' : 'passing';
}

function stateOf(o: Obj): PrState | undefined {
  switch (o.state) {
    case 'OPEN': return o.isDraft === true ? 'draft' : 'open';
    case 'MERGED': return 'merged';
    case 'CLOSED': return 'closed';
    default: return undefined;
  }
}

// The pull request of a branch, or undefined when the output is unreadable.
export function parsePullRequest(stdout: string, branch: string): PullRequest | undefined {
  const o = parseJson(stdout);
  if (!isObj(o) || typeof o.number !== 'number' || !Number.isFinite(o.number)) return undefined;
  const state = stateOf(o);
  if (!state) return undefined;
  return {
    number: o.number, title: str(o.title), state, author: login(o.author),
    baseRef: str(o.baseRefName), headRef: branch, headSha: str(o.headRefOid), body: str(o.body),
    diff: { additions: num(o.additions), deletions: num(o.deletions), files: num(o.changedFiles) },
    checks: rollupChecks(o.statusCheckRollup),
    comments: list(o.comments).filter(isObj).map((c) => ({
      id: str(c.id), author: login(c.author), body: str(c.body), createdAt: str(c.createdAt),
    })),
  };
}

// ---- the list command ----

export interface PrListEntry { number: number; title: string; headRef: string; author: string; isDraft: boolean }

export function parsePrList(stdout: string): PrListEntry[] {
  return list(parseJson(stdout)).flatMap((e) => {
    if (!isObj(e) || typeof e.number !== 'number' || !Number.isFinite(e.number) || typeof e.headRefName !== 'string') return [];
    return [{ number: e.number, title: str(e.title), headRef: e.headRefName, author: login(e.author), isDraft: e.isDraft === true }];
  });
}

export function pickerTitle(e: PrListEntry): string {
  return '#' + e.number + (e.isDraft ? ' · draft' : '') + ' · ' + e.title + ' — ' + e.author;
}

// ---- changed files ----

const HUNK_HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
const STATUSES = new Set<FileStatus>(['added', 'modified', 'removed', 'renamed', 'copied', 'changed', 'unchanged']);

export function parsePatch(patch: string): DiffHunk[] {
  const lines = patch.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const hunks: DiffHunk[] = [];
  let hunk: DiffHunk | undefined;
  let oldLine = 0;
  let newLine = 0;
  for (const raw of lines) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const m = HUNK_HEADER.exec(line);
    if (m) {
      const count = (v: string | undefined) => (v === undefined ? 1 : Number(v));
      hunk = {
        header: line, oldStart: Number(m[1]), oldCount: count(m[2]), newStart: Number(m[3]), newCount: count(m[4]), lines: [],
      };
      hunks.push(hunk);
      oldLine = hunk.oldStart;
      newLine = hunk.newStart;
      continue;
    }
    if (!hunk || line.startsWith('\\')) continue;
    const marker = line[0];
    if (line === '' || marker === ' ') {
      hunk.lines.push({ kind: 'context', oldLine: oldLine++, newLine: newLine++, text: line.slice(1) });
    } else if (marker === '+') {
      hunk.lines.push({ kind: 'add', oldLine: null, newLine: newLine++, text: line.slice(1) });
    } else if (marker === '-') {
      hunk.lines.push({ kind: 'del', oldLine: oldLine++, newLine: null, text: line.slice(1) });
    }
  }
  return hunks;
}

export function parseFileEntry(e: unknown): PrFileDiff | undefined {
  if (!isObj(e) || !str(e.filename)) return undefined;
  const status = STATUSES.has(e.status as FileStatus) ? (e.status as FileStatus) : 'changed';
  const file: PrFileDiff = {
    path: str(e.filename), previousPath: typeof e.previous_filename === 'string' ? e.previous_filename : null, status,
    additions: num(e.additions), deletions: num(e.deletions), binary: false, truncated: false, hunks: [],
  };
  if (typeof e.patch === 'string') file.hunks = parsePatch(e.patch);
  else if (num(e.changes) > 0) file.truncated = true;
  else file.binary = status !== 'renamed' && status !== 'copied';
  return file;
}

export function parseFiles(stdout: string): PrFileDiff[] | undefined {
  const items = parseArrayRun(stdout);
  return items?.flatMap((e) => parseFileEntry(e) ?? []);
}

// ---- review comments ----

function idText(v: unknown): string {
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return typeof v === 'string' ? v : '';
}

export function parseReviewComments(stdout: string): ReviewComment[] | undefined {
  const items = parseArrayRun(stdout);
  return items?.flatMap((c) => {
    if (!isObj(c)) return [];
    const id = idText(c.id);
    if (!id) return [];
    const reply = idText(c.in_reply_to_id);
    return [{
      id, author: login(c.user), body: str(c.body), createdAt: str(c.created_at), path: str(c.path),
      line: typeof c.line === 'number' && Number.isFinite(c.line) ? c.line : null,
      side: c.side === 'LEFT' ? 'LEFT' : 'RIGHT', inReplyToId: reply || null,
    }];
  });
}

export interface Thread { root: ReviewComment; replies: ReviewComment[] }

export function threadsOf(comments: ReadonlyArray<ReviewComment>): Thread[] {
  const roots = new Map<string, Thread>();
  for (const c of comments) if (c.inReplyToId === null) roots.set(c.id, { root: c, replies: [] });
  const out: Thread[] = [];
  for (const c of comments) {
    const parent = c.inReplyToId === null ? undefined : roots.get(c.inReplyToId);
    if (c.inReplyToId === null) out.push(roots.get(c.id)!);
    else if (parent) parent.replies.push(c);
    else out.push({ root: c, replies: [] });
  }
  return out;
}

export const anchorKey = (path: string, side: Side, line: number) => path + '\u0000' + side + '\u0000' + line;

export interface CommentIndex {
  byLine: Map<string, ReviewComment[]>;
  outdated: Map<string, ReviewComment[]>;
  inline: Map<string, number>; // comments on shown lines, by path
}

// Comments by the line their thread's first comment is on (a reply goes with
// its thread); those without a line are outdated. `shown` answers whether the
// shown diff has that line: one it lacks is outdated too, so every comment
// has one place.
export function indexComments(comments: ReadonlyArray<ReviewComment>, shown?: (path: string, side: Side, line: number) => boolean): CommentIndex {
  const byLine = new Map<string, ReviewComment[]>();
  const outdated = new Map<string, ReviewComment[]>();
  const inline = new Map<string, number>();
  const push = (m: Map<string, ReviewComment[]>, k: string, c: ReviewComment) => {
    const l = m.get(k);
    if (l) l.push(c); else m.set(k, [c]);
  };
  const byId = new Map(comments.map((c) => [c.id, c]));
  const rootOf = (c: ReviewComment) => {
    let r = c;
    for (let hops = 0; r.inReplyToId !== null && hops < comments.length; hops++) {
      const up = byId.get(r.inReplyToId);
      if (!up) break;
      r = up;
    }
    return r;
  };
  for (const c of comments) {
    const r = rootOf(c);
    if (r.line === null || (shown && !shown(r.path, r.side, r.line))) push(outdated, r.path, c);
    else {
      push(byLine, anchorKey(r.path, r.side, r.line), c);
      inline.set(r.path, (inline.get(r.path) ?? 0) + 1);
    }
  }
  return { byLine, outdated, inline };
}

// ---- standard error ----

export type ErrorClass = 'empty' | 'auth' | 'error';

export function classifyStderr(stderr: string): ErrorClass {
  const s = stderr.toLowerCase();
  if (s.includes('no pull requests found')) return 'empty';
  if (s.includes('none of the git remotes configured') || s.includes('not a git repository')) return 'error';
  if (s.includes('bad credentials') || s.includes('http 401') || s.includes('gh auth login')) return 'auth';
  return 'error';
}

export function stderrMessage(r: GhResult): string {
  return r.stderr.trim() || 'gh exited with ' + r.exitCode;
}
