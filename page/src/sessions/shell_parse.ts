// A small POSIX shell grammar, enough to find the build, run and test
// commands in a line a shell or an agent reports. It never fails: an
// unterminated quote or parenthesis simply runs to the end of the text.

export interface Redirect { op: string; target?: string }
export interface SimpleCommand {
  kind: 'simple'; argv: string[]; assignments: Array<{ name: string; value: string }>; redirects: Redirect[];
}
export interface Subshell { kind: 'subshell'; body: ShellScript }
export type ShellCommand = SimpleCommand | Subshell;
export interface Pipeline { stages: ShellCommand[] }
export interface AndOrList { first: Pipeline; rest: Array<{ op: '&&' | '||'; pipeline: Pipeline }>; background: boolean }
export interface ShellScript { raw: string; dialect: 'posix'; items: AndOrList[] }

export type CommandKind = 'build' | 'run' | 'test' | 'other';
export interface ProcessRecipe { raw: string; display: string; cwdHint?: string }

const BLANK = new Set([' ', '\t', '\r']);
const ESC = '\\';

// Index just past a quoted or parenthesised run that starts at i.
function skipRun(s: string, i: number): number {
  const c = s[i];
  if (c === "'") {
    const end = s.indexOf("'", i + 1);
    return end < 0 ? s.length : end + 1;
  }
  if (c === '"') {
    for (let j = i + 1; j < s.length; j++) {
      if (s[j] === ESC) { j++; continue; }
      if (s[j] === '"') return j + 1;
    }
    return s.length;
  }
  if (c === '(') {
    let depth = 0;
    for (let j = i; j < s.length; j++) {
      const d = s[j];
      if (d === ESC) { j++; continue; }
      if (d === "'" || d === '"') { j = skipRun(s, j) - 1; continue; }
      if (d === '(') depth++;
      else if (d === ')' && --depth === 0) return j + 1;
    }
    return s.length;
  }
  if (c === ESC) return Math.min(s.length, i + 2);
  return i + 1;
}

const opensRun = (c: string) => c === "'" || c === '"' || c === '(' || c === ESC;

function splitItems(line: string): Array<{ text: string; background: boolean }> {
  const out: Array<{ text: string; background: boolean }> = [];
  let start = 0;
  const cut = (end: number, background: boolean, next: number) => {
    out.push({ text: line.slice(start, end), background });
    start = next;
  };
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (opensRun(c)) { i = skipRun(line, i); continue; }
    if (c === '#' && (i === 0 || BLANK.has(line[i - 1]) || line[i - 1] === '\n')) {
      const nl = line.indexOf('\n', i);
      const end = nl < 0 ? line.length : nl;
      out.push({ text: line.slice(start, i), background: false });
      start = end;
      i = end;
      continue;
    }
    if (c === ';' || c === '\n') { cut(i, false, i + 1); i++; continue; }
    if (c === '&') {
      if (line[i + 1] === '&') { i += 2; continue; }
      if (line[i - 1] === '>' || line[i + 1] === '>') { i++; continue; }
      cut(i, true, i + 1);
      i++;
      continue;
    }
    i++;
  }
  out.push({ text: line.slice(start), background: false });
  return out.filter((p) => p.text.trim() !== '');
}

// Cuts at a two-character operator set, answering the parts and the operator before each.
function splitOps(text: string, isOp: (s: string, i: number) => string | undefined): Array<{ op?: string; text: string }> {
  const out: Array<{ op?: string; text: string }> = [];
  let start = 0;
  let op: string | undefined;
  let i = 0;
  while (i < text.length) {
    if (opensRun(text[i])) { i = skipRun(text, i); continue; }
    const found = isOp(text, i);
    if (found) {
      out.push({ op, text: text.slice(start, i) });
      op = found;
      i += found.length;
      start = i;
      continue;
    }
    i++;
  }
  out.push({ op, text: text.slice(start) });
  return out;
}

const andOr = (s: string, i: number) => {
  const two = s.slice(i, i + 2);
  return two === '&&' || two === '||' ? two : undefined;
};
const pipe = (s: string, i: number) => (s[i] === '|' && s[i + 1] !== '|' && s[i - 1] !== '|' ? '|' : undefined);

// Reads one raw word (quotes kept) from i; answers it and the index after it.
function rawWord(s: string, i: number): [string, number] {
  let j = i;
  while (j < s.length && !BLANK.has(s[j]) && s[j] !== '\n') {
    if (s[j] === "'" || s[j] === '"' || s[j] === ESC) j = skipRun(s, j);
    else j++;
  }
  return [s.slice(i, j), j];
}

function unquote(w: string): string {
  let out = '';
  for (let i = 0; i < w.length; i++) {
    const c = w[i];
    if (c === "'") {
      const end = w.indexOf("'", i + 1);
      const stop = end < 0 ? w.length : end;
      out += w.slice(i + 1, stop);
      i = stop;
    } else if (c === '"') {
      let j = i + 1;
      for (; j < w.length && w[j] !== '"'; j++) {
        if (w[j] === ESC && j + 1 < w.length) j++;
        out += w[j];
      }
      i = j;
    } else if (c === ESC) {
      if (i + 1 < w.length) { out += w[i + 1]; i++; } else out += c;
    } else {
      out += c;
    }
  }
  return out;
}

const REDIRECT = /^(\d*)(&>|>>|>|<<|<)/;
const ASSIGNMENT = /^([A-Za-z_][A-Za-z0-9_]*)=/;
const WRAPPERS = new Set(['nohup', 'nice', 'time', 'command', 'builtin', 'exec']);

function parseCommand(text: string): ShellCommand | undefined {
  let i = 0;
  while (i < text.length && BLANK.has(text[i])) i++;
  if (i >= text.length) return undefined;
  if (text[i] === '(') {
    const end = skipRun(text, i);
    const closed = text[end - 1] === ')' && end - 1 > i;
    return { kind: 'subshell', body: parse(text.slice(i + 1, closed ? end - 1 : end)) };
  }
  const argv: string[] = [];
  const assignments: Array<{ name: string; value: string }> = [];
  const redirects: Redirect[] = [];
  let pendingTarget: Redirect | undefined;
  while (i < text.length) {
    while (i < text.length && (BLANK.has(text[i]) || text[i] === '\n')) i++;
    if (i >= text.length) break;
    const [raw, next] = rawWord(text, i);
    i = next;
    if (pendingTarget) {
      pendingTarget.target = unquote(raw);
      pendingTarget = undefined;
      continue;
    }
    const r = REDIRECT.exec(raw);
    if (r && !(r[1] && r[2] === '&>')) {
      let op = r[0];
      let rest = raw.slice(op.length);
      if (rest[0] === '&' && /\d/.test(rest[1] ?? '')) {
        op += rest;
        rest = '';
      }
      const red: Redirect = { op };
      redirects.push(red);
      if (op === r[0]) {
        if (rest !== '') red.target = unquote(rest);
        else pendingTarget = red;
      }
      continue;
    }
    const a = ASSIGNMENT.exec(raw);
    if (a && argv.length === 0) {
      assignments.push({ name: a[1], value: unquote(raw.slice(a[0].length)) });
      continue;
    }
    argv.push(unquote(raw));
  }
  while (argv.length > 0 && WRAPPERS.has(argv[0].toLowerCase())) argv.shift();
  return { kind: 'simple', argv, assignments, redirects };
}

function parsePipeline(text: string): Pipeline | undefined {
  const stages = splitOps(text, pipe)
    .map((p) => parseCommand(p.text))
    .filter((c): c is ShellCommand => c !== undefined);
  return stages.length ? { stages } : undefined;
}

export function parse(line: string): ShellScript {
  const items: AndOrList[] = [];
  for (const item of splitItems(line)) {
    let list: AndOrList | undefined;
    for (const part of splitOps(item.text, andOr)) {
      if (part.text.trim() === '') continue;
      const pipeline = parsePipeline(part.text);
      if (!pipeline) continue;
      if (!list) list = { first: pipeline, rest: [], background: item.background };
      else list.rest.push({ op: (part.op as '&&' | '||' | undefined) ?? '&&', pipeline });
    }
    if (list) items.push(list);
  }
  return { raw: line, dialect: 'posix', items };
}

export function simpleCommands(script: ShellScript): SimpleCommand[] {
  const out: SimpleCommand[] = [];
  const walk = (s: ShellScript) => {
    for (const item of s.items) {
      for (const p of [item.first, ...item.rest.map((r) => r.pipeline)]) {
        for (const c of p.stages) {
          if (c.kind === 'simple') out.push(c); else walk(c.body);
        }
      }
    }
  };
  walk(script);
  return out;
}

// ---- classification ----

export const AGENT_PROGRAMS = new Set(['claude', 'codex', 'grok', 'aider', 'opencode', 'copilot']);
export const FULLSCREEN_PROGRAMS = new Set([
  'vim', 'nvim', 'vi', 'view', 'nano', 'emacs', 'less', 'more', 'top', 'htop', 'btop', 'lazygit', 'gitui', 'tmux', 'screen',
]);
const SHELLS = new Set(['zsh', 'bash', 'sh', 'fish', 'dash', 'login', '-zsh', '-bash', 'nu', 'pwsh', 'powershell']);
const UTILITIES = new Set([
  'cd', 'ls', 'll', 'la', 'echo', 'pwd', 'export', 'unset', 'true', 'false', 'which', 'type', 'alias', 'unalias',
  'history', 'clear', 'cls', 'exit', 'logout', 'set', 'source', '.', 'pushd', 'popd', 'dirs', 'umask', 'ulimit', 'bg',
  'fg', 'jobs', 'wait', 'hash', 'help', 'command', 'builtin', 'read', 'printf', 'cat', 'head', 'tail', 'grep', 'rg',
  'find', 'mkdir', 'rmdir', 'rm', 'mv', 'cp', 'touch', 'chmod', 'chown', 'ln', 'open', 'man', 'file', 'wc', 'sort',
  'uniq', 'tr', 'sed', 'awk', 'date', 'env', 'printenv', 'uname', 'whoami', 'id', 'df', 'du', 'ps', 'kill', 'curl',
  'wget', 'sleep', 'time', 'yes', 'seq', 'basename', 'dirname', 'realpath', 'readlink', 'stat', 'tee', 'xargs',
  'pbcopy', 'pbpaste', 'pgrep', 'pkill', 'lsof', 'killall',
]);
const PACKAGE_RUNNERS = new Set(['npm', 'pnpm', 'yarn', 'bun', 'bunx', 'npx', 'deno', 'yarnpkg']);
const MAINTENANCE = new Set([
  'install', 'i', 'ci', 'add', 'remove', 'rm', 'uninstall', 'update', 'upgrade', 'outdated', 'audit', 'publish', 'link',
  'unlink', 'pack', 'login', 'logout', 'whoami', 'config', 'cache', 'store', 'dlx', 'exec', 'create', 'init', 'why',
  'list', 'ls', 'view', 'info', 'search', 'fund', 'dedupe', 'prune', 'rebuild', 'explain',
]);
const TEST_RUNNERS = new Set(['pytest', 'vitest', 'jest', 'mocha', 'playwright', 'cypress']);
const BUILD_TOOLS = new Set([
  'xcodebuild', 'make', 'cmake', 'ninja', 'gradle', 'gradlew', 'mvn', 'mvnw', 'tsc', 'webpack', 'rollup', 'esbuild',
]);
const FRAMEWORK_CLI = 'tauri';
const DEV_SERVERS = new Set([
  'vite', 'nuxt', 'remix', 'astro', 'webpack-dev-server', 'nodemon', 'tsx', 'ts-node', 'uvicorn', 'gunicorn', 'next',
  'tavik', 'tavik-dev',
]);
const SUBCOMMAND_TOOLS: Record<string, Record<string, string>> = {
  cargo: { t: 'test', r: 'run', b: 'build', c: 'check' },
  go: {}, swift: {}, dotnet: { watch: 'watch' }, docker: {}, 'docker-compose': {}, podman: {},
  rails: { s: 'server' }, flask: {}, composer: {}, mix: {}, bundle: {}, [FRAMEWORK_CLI]: {},
};

const SCRIPT_SEEDS: Array<[CommandKind, string[]]> = [
  ['test', ['test', 'tests', 'spec', 'specs', 'jest', 'vitest', 'mocha', 'pytest', 'e2e', 'unit', 'integration', 'coverage', 'bench', 'benchmark']],
  ['build', ['build', 'compile', 'bundle', 'dist', 'package', 'assemble', 'webpack', 'rollup', 'esbuild', 'tsc', 'typecheck', 'check', 'lint', 'format', 'fmt', 'publish', 'release', 'deploy', 'make']],
  ['run', ['run', 'start', 'dev', 'serve', 'preview', 'watch', 'develop', 'up', 'server']],
];

// A seed matches a word equal to it or continued by ":", "-" or "_".
export function seedMatch(word: string, seed: string): boolean {
  if (!word.startsWith(seed)) return false;
  const next = word[seed.length];
  return next === undefined || next === ':' || next === '-' || next === '_';
}

export function stripDashes(word: string): string {
  if (word.startsWith('--')) return word.slice(2);
  if (word.startsWith('-')) return word.slice(1);
  return word;
}

export function scriptKind(word: string | undefined): CommandKind | undefined {
  if (word === undefined) return undefined;
  const w = stripDashes(word).toLowerCase();
  if (w === '') return undefined;
  for (const [kind, seeds] of SCRIPT_SEEDS) if (seeds.some((s) => seedMatch(w, s))) return kind;
  return undefined;
}

export function baseName(word: string): string {
  const i = word.lastIndexOf('/');
  return i < 0 ? word : word.slice(i + 1);
}

const progOf = (word: string) => baseName(word).toLowerCase();

function packageRule(prog: string, rest: string[]): CommandKind {
  if (rest.length === 0) return 'other';
  if (prog === 'npx' || prog === 'bunx') return toolRule(rest) ?? 'other';
  const first = rest[0].toLowerCase();
  if ((prog === 'yarn' || prog === 'pnpm') && first === 'dlx') return toolRule(rest.slice(1)) ?? 'other';
  if (MAINTENANCE.has(first)) return 'other';
  if (prog === 'deno') {
    if (first === 'task') return rest[1] !== undefined ? (scriptKind(rest[1]) ?? toolRule(rest.slice(1)) ?? 'other') : 'other';
    if (first === 'test') return 'test';
    if (first === 'run' || first === 'serve') return 'run';
    if (first === 'compile' || first === 'bundle') return 'build';
    return 'other';
  }
  for (let i = 0; i + 1 < rest.length; i++) {
    const w = rest[i].toLowerCase();
    if ((w === 'run' || w === 'run-script' || w === 'task') && !rest[i + 1].startsWith('-')) {
      return scriptKind(rest[i + 1]) ?? toolRule(rest.slice(i + 1)) ?? 'other';
    }
  }
  return scriptKind(rest[0]) ?? toolRule(rest) ?? 'other';
}

function toolRule(words: string[]): CommandKind | undefined {
  if (words.length === 0) return undefined;
  const prog = progOf(words[0]);
  if (prog === 'npx' || prog === 'bunx') return toolRule(words.slice(1));
  if (PACKAGE_RUNNERS.has(prog)) return packageRule(prog, words.slice(1));
  if (TEST_RUNNERS.has(prog)) return 'test';
  if (BUILD_TOOLS.has(prog)) return 'build';
  if (DEV_SERVERS.has(prog)) return (prog === 'next' ? scriptKind(words[1]) : undefined) ?? 'run';
  if (prog === 'bundle' && words[1] === 'exec' && words.length > 2) return toolRule(words.slice(2));
  const aliases = SUBCOMMAND_TOOLS[prog];
  if (aliases) {
    for (const w of words.slice(1, 8)) {
      if (w.startsWith('-')) continue;
      const kind = scriptKind(aliases[w] ?? w);
      if (kind) return kind;
    }
    return prog === FRAMEWORK_CLI ? 'run' : 'other';
  }
  return undefined;
}

export function classifyWords(words: ReadonlyArray<string>): CommandKind {
  if (words.length === 0) return 'other';
  const prog = progOf(words[0]);
  if (SHELLS.has(prog) || AGENT_PROGRAMS.has(prog) || FULLSCREEN_PROGRAMS.has(prog) || UTILITIES.has(prog)) return 'other';
  if (PACKAGE_RUNNERS.has(prog)) return packageRule(prog, words.slice(1));
  return toolRule([...words]) ?? 'other';
}

const isCdWithArg = (c: SimpleCommand) => c.argv[0] === 'cd' && c.argv.length > 1;

// A leading env with its NAME=VALUE words is set aside, unless nothing would remain.
function withoutEnv(argv: string[]): string[] {
  if (argv[0] !== 'env') return argv;
  let i = 1;
  while (i < argv.length && ASSIGNMENT.test(argv[i])) i++;
  return i < argv.length ? argv.slice(i) : argv;
}

// The word naming what a line runs: its first command, past leading
// assignments, wrappers and env; none when the line runs nothing.
export function commandWord(line: string | null | undefined): string | undefined {
  if (!line || line.trim() === '') return undefined;
  const first = simpleCommands(parse(line))[0];
  if (!first) return undefined;
  const argv = withoutEnv(first.argv);
  return argv[0] === 'env' ? undefined : argv[0];
}

export function classify(line: string | null | undefined): CommandKind {
  if (!line || line.trim() === '') return 'other';
  const cmds = simpleCommands(parse(line));
  if (cmds.length === 0) return 'other';
  const chosen = cmds.find((c) => !isCdWithArg(c)) ?? cmds[0];
  return classifyWords(withoutEnv(chosen.argv));
}

export function isBuildRunOrTest(line: string | null | undefined): boolean {
  return classify(line) !== 'other';
}

interface WalkState { cwd?: string; recipe?: { display: string; cwdHint?: string } }

function walkScript(script: ShellScript, state: WalkState): void {
  for (const item of script.items) {
    for (const p of [item.first, ...item.rest.map((r) => r.pipeline)]) {
      for (const c of p.stages) {
        if (c.kind === 'subshell') {
          const inner: WalkState = { cwd: state.cwd };
          walkScript(c.body, inner);
          if (inner.recipe) state.recipe = inner.recipe;
        } else if (isCdWithArg(c)) {
          state.cwd = c.argv[1];
        } else if (classifyWords(withoutEnv(c.argv)) !== 'other') {
          state.recipe = state.cwd !== undefined ? { display: c.argv.join(' '), cwdHint: state.cwd } : { display: c.argv.join(' ') };
        }
      }
    }
  }
}

export function extractRecipe(line: string): ProcessRecipe | undefined {
  const state: WalkState = {};
  walkScript(parse(line), state);
  if (!state.recipe) {
    for (const l of line.split('\n')) {
      const t = l.trim();
      if (!t.startsWith('#')) continue;
      const m = /(^|[^A-Za-z0-9_])cd\s/.exec(t);
      if (!m) continue;
      walkScript(parse(t.slice(m.index + m[1].length)), state);
    }
  }
  if (!state.recipe) return undefined;
  const recipe: ProcessRecipe = { raw: line.trim(), display: state.recipe.display.replace(/\s+/g, ' ').trim() };
  if (state.recipe.cwdHint !== undefined) recipe.cwdHint = state.recipe.cwdHint;
  return recipe;
}

// ---- paths ----

export function normalisePath(p: string): string {
  const abs = p.startsWith('/');
  const out: string[] = [];
  for (const seg of p.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') { out.pop(); continue; }
    out.push(seg);
  }
  if (abs) return '/' + out.join('/');
  return out.length ? out.join('/') : '.';
}

export function joinPath(base: string, rel: string): string {
  const baseSegs = normalisePath(base).split('/').filter((s) => s !== '');
  let relSegs = rel.split('/').filter((s) => s !== '' && s !== '.');
  while (relSegs[0] === '..') {
    baseSegs.pop();
    relSegs = relSegs.slice(1);
  }
  // A cd into app from /w/app stays /w/app: the overlap is counted once.
  let overlap = 0;
  for (let k = Math.min(baseSegs.length, relSegs.length); k > 0; k--) {
    const tail = baseSegs.slice(baseSegs.length - k);
    if (tail.every((s, i) => s === relSegs[i])) { overlap = k; break; }
  }
  const prefix = base.startsWith('/') ? '/' : '';
  return normalisePath(prefix + [...baseSegs, ...relSegs.slice(overlap)].join('/'));
}
