// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import type { FakeTransport } from '../support/fake_transport';
import { pageFake } from '../support/page_fake';
import { bootPage, closePage, openPage, settle } from '../support/page_boot';
import { toasts } from '../../src/chrome/toasts';
import { allPanes } from '../../src/workspace/layout';
import { prAreaOf, type PickerRequest } from '../../src/pr/area';
import { renderMarkdown } from '../../src/pr/markdown';
import type { Workbench } from '../../src/workspace/workbench';
import { FILES_PAGE_1, HOSTILE_BODY, REVIEW_COMMENTS, VIEW_42 } from '../support/gh_fixtures';

// A fixed pause is not enough on a busy machine: the page settles after it.
const flush = () => settle(fake, 40);
let fake: FakeTransport;
let gh: (args: string[], stdin?: string) => { stdout: string; stderr: string; exitCode: number } | Error;
let ghInstalled: boolean;

// The page loads the pane's views with the first pane; their first import
// here takes longer than a settle, so it is done once before the tests.
beforeAll(() => import('../../src/pr/pane'));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  ghInstalled = true;
  gh = (args) => {
    if (args[1] === 'view') return { stdout: JSON.stringify(VIEW_42), stderr: '', exitCode: 0 };
    if (args[1]?.includes('/files')) return { stdout: JSON.stringify(FILES_PAGE_1), stderr: '', exitCode: 0 };
    if (args[1]?.includes('/comments')) return { stdout: JSON.stringify(REVIEW_COMMENTS), stderr: '', exitCode: 0 };
    return { stdout: '', stderr: 'unexpected', exitCode: 1 };
  };
  fake = pageFake()
    .on('software_status', () => ({ programs: [{ id: 'git', installed: true }, { id: 'gh', installed: ghInstalled, dismissed: true, onDemand: true }] }))
    .on('software_install', () => ({ command: 'sudo apt-get install -y gh' }))
    .on('gh_run', (a) => {
      const r = gh(a.args as string[], a.stdin as string | undefined);
      if (r instanceof Error) throw r.message;
      return r;
    });
  openPage(fake);
});

afterEach(closePage);

const boot = async (): Promise<Workbench> => (await bootPage(flush)).wb;

const gitContext = (id: string) => fake.fire('pty/context', {
  id, context: {
    cwd: '/w/repo', command: null, lastExit: null,
    git: { root: '/w/repo', repoName: 'repo', branch: 'feature/rows', isWorktree: false, label: 'feature/rows', base: 'main', diff: { additions: 0, deletions: 0, files: 0 } },
  },
});
const $ = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
const ghCalls = () => fake.calls.filter((c) => c.cmd === 'gh_run').map((c) => c.args as { cwd: string; args: string[]; stdin?: string });
const prPanes = (wb: Workbench) => allPanes(wb.ws.store.get()).filter((p) => p.kind === 'pr');

async function openFromButton(): Promise<void> {
  gitContext('t1');
  await flush();
  ($('.status-pr') as HTMLButtonElement).click();
  await flush();
  await flush();
}

describe('the pull-request pane', () => {
  it('opens from the PR button beside its terminal, once per branch', async () => {
    const wb = await boot();
    await openFromButton();
    const panes = prPanes(wb);
    expect(panes).toEqual([{ kind: 'pr', id: expect.any(String), title: '#42 Faster diff rows', cwd: '/w/repo', root: '/w/repo', branch: 'feature/rows' }]);
    expect($('.pr-title')?.textContent).toBe('#42 Faster diff rows');
    expect($('.pr-state')?.textContent).toBe('open');
    expect($('.pr-header .pr-checks')?.getAttribute('aria-label')).toBe('All checks passing');
    expect($('.pr-header .diff-counts')?.textContent).toBe('+1.5k −999');
    expect($('.pr-pane')?.closest('.pane')?.querySelector('.pane-title')?.textContent).toBe('#42 Faster diff rows');
    expect($('.status-pr-state')?.textContent).toBe('#42 · open');
    // The PR button of the terminal again focuses the pane instead of opening a second.
    wb.ws.dispatch({ type: 'focusPane', id: 't1' });
    await prAreaOf(wb).openPrPane('t1');
    expect(prPanes(wb)).toHaveLength(1);
    expect(wb.ws.layout().focusedPaneId).toBe(panes[0].id);
  });

  it('shows the Changes tab first, with files, threads and both modes', async () => {
    await boot();
    await openFromButton();
    await flush();
    expect($('.pr-tab.is-selected')?.textContent).toBe('Changes');
    expect($$('.diff-path').map((e) => e.textContent)).toEqual(['src/a.ts', 'img/logo.png']);
    expect($$('.diff-note').map((e) => e.textContent)).toEqual(['Binary file — no diff to show']);
    expect($$('.diff-after .pr-comment').map((e) => e.querySelector('.md')?.textContent)).toEqual(['Why 3?', 'Because.']);
    expect($('.diff-outdated .pr-outdated')?.textContent).toBe('Outdated');
    const unified = [...document.querySelectorAll('.diff-modes button')].find((b) => b.textContent === 'Unified') as HTMLButtonElement;
    unified.click();
    await flush();
    expect(unified.getAttribute('aria-pressed')).toBe('true');
    expect($$('.diff-unified').length).toBeGreaterThan(0);
    expect($('.diff-unified.is-add mark.diff-mark')?.textContent).toBe('3');
    const split = [...document.querySelectorAll('.diff-modes button')].find((b) => b.textContent === 'Split') as HTMLButtonElement;
    split.click();
    await flush();
    expect($$('.diff-split').length).toBe(4);
    expect($('.diff-side.is-del mark.diff-mark')?.textContent).toBe('2');
  });

  it('draws only the first rows of a long file before the row height is known', async () => {
    const patch = '@@ -1,1 +1,5000 @@\n' + Array.from({ length: 5000 }, (_, i) => '+line ' + i).join('\n');
    const prev = gh;
    gh = (args, stdin) => (args[1]?.includes('/files')
      ? { stdout: JSON.stringify([{ filename: 'big.txt', status: 'added', additions: 5000, deletions: 0, changes: 5000, patch }]), stderr: '', exitCode: 0 }
      : prev(args, stdin));
    await boot();
    await openFromButton();
    await flush();
    const drawn = $$('.diff-file .diff-row').length;
    expect(drawn).toBe(60);
  });

  it('posts a line comment from the composer under its row', async () => {
    await boot();
    await openFromButton();
    await flush();
    const added = [...document.querySelectorAll('.diff-side.is-add, .diff-unified.is-add')][0] as HTMLElement;
    (added.querySelector('.diff-add-btn') as HTMLButtonElement).click();
    await flush();
    const field = $('.diff-composer textarea') as HTMLTextAreaElement;
    expect(field.getAttribute('aria-label')).toBe('Comment on this line');
    expect(document.activeElement).toBe(field);
    gh = ((prev) => (args: string[], stdin?: string) => (args[2] === 'POST' ? { stdout: '{}', stderr: '', exitCode: 0 } : prev(args, stdin)))(gh);
    field.value = 'Why not 4?';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await flush();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    await flush();
    await flush();
    const post = fake.calls.find((c) => c.cmd === 'gh_run' && (c.args.args as string[])[2] === 'POST')!;
    expect(post.args).toEqual({
      cwd: '/w/repo', stdin: 'Why not 4?',
      args: ['api', '--method', 'POST', 'repos/{owner}/{repo}/pulls/42/comments', '-f', 'commit_id=abc123def', '-f', 'path=src/a.ts',
        '-F', 'line=2', '-f', 'side=RIGHT', '-F', 'body=@-'],
    });
    expect($('.diff-composer')).toBeNull();
  });

  it('shows review comments on either side of an unchanged line, and those on lines the diff lacks as outdated', async () => {
    const prev = gh;
    const c = (id: number, line: number, side: string, body: string) =>
      ({ id, user: { login: 'r' }, body, created_at: '', path: 'src/a.ts', line, side, in_reply_to_id: null });
    gh = (args, stdin) => (args[1]?.includes('/comments')
      ? { stdout: JSON.stringify([c(1, 1, 'LEFT', 'on the old side'), c(2, 50, 'RIGHT', 'far away')]), stderr: '', exitCode: 0 }
      : prev(args, stdin));
    await boot();
    await openFromButton();
    await flush();
    // "const a = 1;" is old line 1 and new line 1: the comment sits under its row.
    expect($$('.diff-after .pr-comment .md').map((e) => e.textContent)).toEqual(['on the old side']);
    expect($$('.diff-outdated .pr-comment').map((e) => [e.querySelector('.md')?.textContent, e.querySelector('.pr-outdated')?.textContent]))
      .toEqual([['far away', 'Outdated']]);
  });

  it('a line comment goes with the commit and lines of the diff the user saw; a failure or a vanished line keeps the text', async () => {
    let sha = 'abc123def';
    let filesAnswer: () => Promise<{ stdout: string; stderr: string; exitCode: number }> | { stdout: string; stderr: string; exitCode: number } =
      () => ({ stdout: JSON.stringify(FILES_PAGE_1), stderr: '', exitCode: 0 });
    let postAnswer = { stdout: '', stderr: 'HTTP 422: Validation Failed (pull_request_review_thread.line)', exitCode: 1 };
    const base = gh;
    gh = ((args: string[], stdin?: string) => {
      if (args[1] === 'view') return { stdout: JSON.stringify({ ...VIEW_42, headRefOid: sha }), stderr: '', exitCode: 0 };
      if (args[1]?.includes('/files')) return filesAnswer();
      if (args[2] === 'POST') return postAnswer;
      return base(args, stdin);
    }) as typeof gh;
    const wb = await boot();
    await openFromButton();
    await flush();
    const added = $$('.diff-side.is-add, .diff-unified.is-add')[0];
    (added.querySelector('.diff-add-btn') as HTMLButtonElement).click();
    await flush();
    const type = async (text: string) => {
      const field = $('.diff-composer textarea') as HTMLTextAreaElement;
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await flush();
    };
    const send = async () => {
      ($('.diff-composer .pr-btn.is-primary') as HTMLButtonElement).click();
      await flush();
      await flush();
    };
    const posts = () => ghCalls().filter((c) => c.args[2] === 'POST').map((c) => [c.args[5], c.args[9], c.stdin]);
    await type('Why not 4?');

    // gh refuses: its reason beside the box, the text still in it.
    await send();
    expect(posts()).toEqual([['commit_id=abc123def', 'line=2', 'Why not 4?']]);
    expect($('.diff-composer-error')?.textContent).toBe('HTTP 422: Validation Failed (pull_request_review_thread.line)');
    expect(($('.diff-composer textarea') as HTMLTextAreaElement).value).toBe('Why not 4?');

    // A push arrives: the pull request reloads with a new head while its files are still on their way.
    sha = 'fff999';
    let deliver!: () => void;
    const moved = [{ ...FILES_PAGE_1[0], patch: FILES_PAGE_1[0].patch + '\n+let d = 5;' }];
    filesAnswer = () => new Promise((res) => { deliver = () => res({ stdout: JSON.stringify(moved), stderr: '', exitCode: 0 }); });
    await prAreaOf(wb).model.refresh(prPanes(wb)[0] as Parameters<ReturnType<typeof prAreaOf>['model']['refresh']>[0]);
    await flush();
    expect(prAreaOf(wb).model.prState(prPanes(wb)[0].id)?.pr?.headSha).toBe('fff999');
    // Sent now, it goes with the diff still shown: the old commit and its line.
    await type('Why not 5?');
    postAnswer = { stdout: '', stderr: 'HTTP 502: Bad Gateway', exitCode: 1 };
    await send();
    expect(posts().at(-1)).toEqual(['commit_id=abc123def', 'line=2', 'Why not 5?']);
    expect($('.diff-composer-error')?.textContent).toBe('HTTP 502: Bad Gateway');

    // The new diff arrives with the line still in it: the first Send asks to check it, the next goes with the new commit.
    deliver();
    await flush();
    await send();
    expect($('.diff-composer-error')?.textContent).toBe('New commits changed this diff while you wrote. Check the line and send again.');
    expect(posts()).toHaveLength(2);
    await send();
    expect(posts().at(-1)).toEqual(['commit_id=fff999', 'line=2', 'Why not 5?']);

    // Another push takes the line away: the composer says so, keeps the text and sends nothing.
    sha = 'eee777';
    filesAnswer = () => ({ stdout: JSON.stringify([{ ...FILES_PAGE_1[0], patch: '@@ -7,1 +7,1 @@\n-old\n+new' }]), stderr: '', exitCode: 0 });
    await prAreaOf(wb).model.refresh(prPanes(wb)[0] as Parameters<ReturnType<typeof prAreaOf>['model']['refresh']>[0]);
    await flush();
    await flush();
    expect($('.diff-detached .diff-composer-error')?.textContent).toBe(
      'This line is no longer in the diff: new commits changed it. Your comment is kept here; copy it before you cancel.');
    expect(($('.diff-detached textarea') as HTMLTextAreaElement).value).toBe('Why not 5?');
    expect(($('.diff-detached .pr-btn.is-primary') as HTMLButtonElement).disabled).toBe(true);
    await send();
    expect(posts()).toHaveLength(3);
  });

  it('shows the Conversation tab with Markdown, the review overview and the composer', async () => {
    await boot();
    await openFromButton();
    ([...document.querySelectorAll('.pr-tab')].find((b) => b.textContent === 'Conversation') as HTMLButtonElement).click();
    await flush();
    expect($('.pr-description h2')?.textContent).toBe('Why');
    expect($('.pr-description strong')?.textContent).toBe('slow');
    expect($('.pr-description pre')?.getAttribute('data-lang')).toBe('ts');
    expect($$('.pr-review-lineno').map((e) => e.textContent)).toEqual(['L2', 'Outdated']);
    expect($('.pr-composer textarea')?.getAttribute('placeholder')).toBe('Leave a comment… (Ctrl+Enter to send)');
    ($('.pr-description a') as HTMLAnchorElement).click();
    expect(fake.calls.filter((c) => c.cmd === 'open_url').map((c) => c.args)).toEqual([{ url: 'https://github.com/o/r/issues/7' }]);
  });

  it('offers to create a pull request when the branch has none', async () => {
    gh = () => ({ stdout: '', stderr: 'no pull requests found for branch "feature/rows"', exitCode: 1 });
    await boot();
    await openFromButton();
    expect($('.pr-empty p')?.textContent).toBe('This branch has no pull request yet.');
    expect($('.pr-empty button')?.textContent).toBe('Create pull request');
  });

  it('offers to sign in when gh is not logged in, typing gh auth login into a new terminal', async () => {
    gh = () => ({ stdout: '', stderr: 'To get started with GitHub CLI, please run:  gh auth login', exitCode: 4 });
    await boot();
    await openFromButton();
    const toast = toasts.get()[0];
    expect(toast.title).toBe('Sign in to GitHub');
    expect(toast.actions?.map((a) => a.label)).toEqual(['Dismiss', 'Sign in']);
    toast.actions![1].onClick();
    await flush();
    expect(toasts.get()).toEqual([]);
    expect(fake.calls.filter((c) => c.cmd === 'pty_write').map((c) => c.args.data)).toEqual(['gh auth login\r']);
  });

  it('a pane that cannot load says so in its header, row and body and tries again; stale notices go once it loads', async () => {
    ghInstalled = false;
    const wb = await boot();
    await openFromButton();
    expect(toasts.get().map((x) => x.title)).toContain("GitHub CLI isn't installed");
    // Installed now, but not signed in.
    ghInstalled = true;
    const good = gh;
    gh = () => ({ stdout: '', stderr: 'To get started with GitHub CLI, please run:  gh auth login', exitCode: 4 });
    ($('.status-pr') as HTMLButtonElement).click();
    await flush();
    await flush();
    const [pr] = prPanes(wb);
    const pane = $('[data-pane-id="' + pr.id + '"]')!;
    expect(pane.querySelector('.pane-title')?.textContent).toBe("The pull request couldn't load");
    expect($$('.sidebar-row .row-label').map((e) => e.textContent)).toContain("The pull request couldn't load");
    expect($$('.sidebar-row .row-label').map((e) => e.textContent)).not.toContain('Loading pull request…');
    expect(pane.querySelector('.pr-failed .pr-error')?.textContent).toContain('gh auth login');
    expect(toasts.get().map((x) => x.title)).toContain('Sign in to GitHub');
    // Signed in: trying again loads it, and neither notice is left.
    gh = good;
    (pane.querySelector('.pr-failed button') as HTMLButtonElement).click();
    await flush();
    await flush();
    expect(pane.querySelector('.pane-title')?.textContent).toBe('#42 Faster diff rows');
    expect(toasts.get()).toEqual([]);
  });

  it('speaks Spanish in its state and file statuses', async () => {
    fake.on('get_locale', () => 'es');
    await boot();
    await openFromButton();
    await flush();
    expect($('.pr-state')?.textContent).toBe('abierta');
    expect($('.status-pr-state')?.textContent).toBe('#42 · abierta');
    expect($$('.diff-status').map((e) => e.textContent)).toEqual(['modificado', 'añadido']);
  });

  it('offers to install gh instead of opening a pane when it is missing', async () => {
    ghInstalled = false;
    const wb = await boot();
    await openFromButton();
    expect(prPanes(wb)).toEqual([]);
    const toast = toasts.get()[0];
    expect(toast.title).toBe("GitHub CLI isn't installed");
    toast.actions![1].onClick();
    await flush();
    expect(fake.calls.filter((c) => c.cmd === 'pty_write').map((c) => c.args.data)).toEqual(['sudo apt-get install -y gh\r']);
  });
});

describe('a pane whose view throws', () => {
  it('shows a short error in its place with a button that draws it again; the other panes keep working', async () => {
    const wb = await boot();
    await openFromButton();
    const model = prAreaOf(wb).model;
    const [pr] = prPanes(wb);
    const good = model.prState(pr.id)!;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    // A pull request the view cannot draw.
    const broken = new Proxy({}, { get() { throw new Error('cannot draw this\nsecond line'); } });
    model.prStates.set(new Map([[pr.id, { ...good, pr: broken as typeof good.pr }]]));
    await flush();
    const failed = $('[data-pane-id="' + pr.id + '"] .pane-failed');
    expect(failed?.querySelector('.pane-failed-title')?.textContent).toBe('This pane could not be drawn.');
    expect(failed?.querySelector('.pane-failed-message')?.textContent).toBe('cannot draw this');
    // The terminal beside it still draws, and so does a new pane.
    expect($('[data-pane-id="t1"] .pane-header')).not.toBeNull();
    await wb.ws.splitRight('t1');
    await flush();
    expect($$('.pane')).toHaveLength(3);
    expect($('[data-pane-id="' + pr.id + '"] .pane-header')).not.toBeNull();
    // Once the data can be drawn, the button draws the pane again.
    model.prStates.set(new Map([[pr.id, good]]));
    ($('.pane-failed-reload') as HTMLButtonElement).click();
    await flush();
    expect($('.pane-failed')).toBeNull();
    expect($('.pr-title')?.textContent).toBe('#42 Faster diff rows');
  });
});

describe('the open-PR picker', () => {
  it('keys its rows and panes by number: two forks proposing the same branch open two panes', async () => {
    const wb = await boot();
    gitContext('t1');
    await flush();
    const fork = (n: number, login: string) => ({ number: n, title: 'Fix from ' + login, headRefName: 'fix', isDraft: n === 42, author: { login } });
    gh = (args) => {
      if (args[1] === 'list') return { stdout: JSON.stringify([fork(42, 'octocat'), fork(43, 'mallory')]), stderr: '', exitCode: 0 };
      const n = Number(args.at(-1));
      if (args[1] === 'view' && n) return { stdout: JSON.stringify({ ...VIEW_42, number: n, title: 'PR ' + n }), stderr: '', exitCode: 0 };
      return { stdout: '[]', stderr: '', exitCode: 0 };
    };
    // The window's own palette, its pick mode watched.
    const picks: PickerRequest[] = [];
    vi.spyOn(wb.palette!, 'openPicker').mockImplementation((req) => { picks.push(req as PickerRequest); });
    wb.registry.execute('pr.list');
    await flush();
    expect(ghCalls()[0]).toEqual({ cwd: '/w/repo', args: ['pr', 'list', '--json', 'number,title,headRefName,isDraft,author', '--limit', '50'] });
    expect(picks.map((p) => [p.placeholder, p.items])).toEqual([['Pick a pull request…', [
      { id: '42', title: '#42 · draft · Fix from octocat — octocat', key: null },
      { id: '43', title: '#43 · Fix from mallory — mallory', key: null },
    ]]]);
    picks[0].onPick('42');
    await flush();
    picks[0].onPick('43');
    await flush();
    expect(prPanes(wb).map((p) => p.kind === 'pr' && [p.branch, p.number, p.title]).sort()).toEqual([['fix', 42, '#42 PR 42'], ['fix', 43, '#43 PR 43']]);
    expect(ghCalls().filter((c) => c.args[1] === 'view').map((c) => c.args.at(-1))).toEqual(expect.arrayContaining(['42', '43']));
    expect(ghCalls().some((c) => c.args[1] === 'view' && c.args.at(-1) === 'fix')).toBe(false);
    // Picking one again focuses its pane.
    const first = prPanes(wb).find((p) => p.kind === 'pr' && p.number === 42)!;
    picks[0].onPick('42');
    await flush();
    expect(prPanes(wb)).toHaveLength(2);
    expect(wb.ws.store.get().workspaces[0].layout.focusedPaneId).toBe(first.id);
  });

  it('is offered in the "+" menu only while the active folder is a repository', async () => {
    const wb = await boot();
    const entries = async () => {
      ($('.plus-menu .icon-btn') as HTMLButtonElement).click();
      await flush();
      const list = $$('.plus-menu .menu-item').map((b) => b.textContent);
      ($('.plus-menu .icon-btn') as HTMLButtonElement).click();
      await flush();
      return list;
    };
    wb.chrome!.files.activeRoot.set('/w/repo');
    expect(await entries()).not.toContain('PR: open pull requests in this folder');
    gitContext('t1');
    await flush();
    expect(await entries()).toContain('PR: open pull requests in this folder');
  });

  it.each([
    ['outside a repository', false, () => ({ stdout: '', stderr: '', exitCode: 0 }), 'The focused pane is not inside a git repository.'],
    ['with no open pull requests', true, () => ({ stdout: '[]', stderr: '', exitCode: 0 }), 'No open pull requests in this repository.'],
    ['when gh fails', true, () => ({ stdout: '', stderr: ' HTTP 500 \n', exitCode: 1 }), 'HTTP 500'],
  ])('tells %s in a toast', async (_name, inRepo, answer, body) => {
    const wb = await boot();
    if (inRepo) gitContext('t1');
    await flush();
    gh = answer;
    wb.registry.execute('pr.list');
    await flush();
    expect(toasts.get().map((x) => [x.title, x.body, x.actions])).toEqual([['PR: open pull requests in this folder', body, []]]);
  });
});

describe('Markdown', () => {
  it('draws raw HTML, scripts and javascript links as text, and opens only http links', async () => {
    const opened: string[] = [];
    const host = document.createElement('div');
    document.body.appendChild(host);
    render(<div>{renderMarkdown(HOSTILE_BODY, (u) => opened.push(u))}</div>, host);
    expect(host.querySelector('img, script')).toBeNull();
    expect(host.textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(host.textContent).toContain('<script>window.__pwned=2</script>');
    const anchors = [...host.querySelectorAll('a')];
    expect(anchors.map((a) => a.getAttribute('href'))).toEqual(['https://example.com/a']);
    expect(host.textContent).toContain('x and ok');
    anchors[0].click();
    expect(opened).toEqual(['https://example.com/a']);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  // The deepest chain of elements under a node, walked without recursion.
  const depthOf = (root: Node) => {
    let max = 0;
    const stack: Array<[Node, number]> = [[root, 0]];
    while (stack.length) {
      const [n, d] = stack.pop()!;
      max = Math.max(max, d);
      for (let c = n.firstChild; c; c = c.nextSibling) stack.push([c, d + 1]);
    }
    return max;
  };

  it.each([
    ['10 KB of nested quotes', '>'.repeat(10_000) + ' deepest'],
    ['5,000 nested list items', '- '.repeat(5_000) + 'deepest'],
  ])('%s draw with the deepest levels as text', (_name, src) => {
    const host = document.createElement('div');
    render(<div>{renderMarkdown(src, () => {})}</div>, host);
    expect(host.textContent).toContain('deepest');
    expect(depthOf(host)).toBeLessThan(60);
  });

  it.each([
    ['# Title  ', 'h1', 'Title'],
    ['####### seven', 'p', '####### seven'],
    ['a ~~b~~ `c` \\*d\\*', 'del', 'b'],
    ['- [x] done', 'li', '[x] done'],
    ['see https://example.com/x now', 'p', 'see https://example.com/x now'],
    ['![alt](https://x/y.png)', 'p', '![alt](https://x/y.png)'],
    ['| a | b |\n|---|---|\n| 1 | 2 |', 'td', '1'],
    ['3. three\n4. four', 'ol', 'threefour'],
  ])('%j draws a %s', (src, tag, text) => {
    const host = document.createElement('div');
    render(<div>{renderMarkdown(src, () => {})}</div>, host);
    expect(host.querySelector(tag)?.textContent).toBe(text);
    expect(host.querySelector('img')).toBeNull();
  });
});
