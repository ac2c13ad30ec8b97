// Per-pane pull-request state: the pull request, its changed files and its
// review comments, each with a loader that runs one request per pane at a
// time and keeps only the latest request that arrived meanwhile.

import { observable, type Observable } from '../runtime/observable';
import { errorText } from '../chrome/toasts';
import type { PrPane } from '../workspace/layout';
import {
  classifyStderr, ghArgs, parseFiles, parsePullRequest, parseReviewComments, stderrMessage, unreadableMessage,
  type GhResult, type PrFileDiff, type PullRequest, type ReviewComment, type Side,
} from './gh';

export interface PrStateEntry { status: 'loading' | 'ready' | 'empty' | 'error'; pr: PullRequest | null; revalidating: boolean; message: string }
// `sha`: the head commit the pull request had when these files were asked for;
// a line comment goes with it and their line numbers.
export interface PrFileState { status: 'loading' | 'ready' | 'error'; files: PrFileDiff[]; sha: string; message: string }
export interface LineTarget { path: string; side: Side; line: number; sha: string }
export interface ReviewState { comments: ReviewComment[]; posting: boolean; message: string }

export const NO_REVIEWS: ReviewState = Object.freeze({ comments: [], posting: false, message: '' }) as ReviewState;

export interface PrModelDeps {
  gh(a: { cwd: string; args: string[]; stdin?: string }): Promise<GhResult>;
  // Offers the tool's installation when it is missing; answers whether it is there.
  ensureInstalled(): Promise<boolean>;
  signIn(): void;
  paneTitle(id: string): string | undefined;
  // The tool answered: notices that it is missing or signed out no longer hold.
  answered?(): void;
  updateTitle(id: string, title: string): void;
}

type PaneMap<T> = Observable<ReadonlyMap<string, T>>;

// One request at a time per key; a request arriving while one runs replaces
// any earlier waiting one and runs when the running one ends.
export class SerialLoader {
  private running = new Set<string>();
  private waiting = new Map<string, () => Promise<void>>();

  run(key: string, job: () => Promise<void>): Promise<void> {
    if (this.running.has(key)) {
      this.waiting.set(key, job);
      return Promise.resolve();
    }
    this.running.add(key);
    return (async () => {
      let next: (() => Promise<void>) | undefined = job;
      try {
        while (next) {
          try {
            await next();
          } catch (e) {
            console.warn('[pr] load failed', e);
          }
          next = this.waiting.get(key);
          this.waiting.delete(key);
        }
      } finally {
        this.running.delete(key);
      }
    })();
  }

  busy(key: string): boolean { return this.running.has(key); }
}


export class PrModel {
  readonly prStates: PaneMap<PrStateEntry> = observable(new Map());
  readonly fileStates: PaneMap<PrFileState> = observable(new Map());
  readonly reviewStates: PaneMap<ReviewState> = observable(new Map());
  private views = new SerialLoader();
  private files = new SerialLoader();
  private reviews = new SerialLoader();

  // The panes of the layout once told; a load that ends after its pane left writes nothing.
  private live: ReadonlySet<string> | null = null;

  constructor(private d: PrModelDeps) {}

  private put<T>(m: PaneMap<T>, id: string, value: T): void {
    if (this.live && !this.live.has(id)) return;
    const next = new Map(m.get());
    next.set(id, value);
    m.set(next);
  }

  prState(id: string): PrStateEntry | undefined { return this.prStates.get().get(id); }
  fileState(id: string): PrFileState | undefined { return this.fileStates.get().get(id); }
  reviewState(id: string): ReviewState { return this.reviewStates.get().get(id) ?? NO_REVIEWS; }

  // Drops the state of panes that left every workspace.
  retain(ids: ReadonlySet<string>): void {
    this.live = ids;
    for (const m of [this.prStates, this.fileStates, this.reviewStates] as Array<PaneMap<unknown>>) {
      const cur = m.get();
      if ([...cur.keys()].every((k) => ids.has(k))) continue;
      m.set(new Map([...cur].filter(([k]) => ids.has(k))));
    }
  }

  private patchPr(id: string, patch: Partial<PrStateEntry>): void {
    const cur = this.prState(id) ?? { status: 'loading', pr: null, revalidating: false, message: '' };
    this.put(this.prStates, id, { ...cur, ...patch });
  }

  // Sets the error state from a failed run; the previous pull request stays.
  private failPr(id: string, message: string): void {
    this.patchPr(id, { status: 'error', revalidating: false, message });
  }

  refresh(pane: PrPane): Promise<void> {
    const cur = this.prState(pane.id);
    if (!cur) this.put(this.prStates, pane.id, { status: 'loading', pr: null, revalidating: false, message: '' });
    else if (cur.status === 'loading') return Promise.resolve();
    else this.patchPr(pane.id, { revalidating: true });
    return this.views.run(pane.id, () => this.loadView(pane));
  }

  private async loadView(pane: PrPane): Promise<void> {
    let r: GhResult;
    try {
      // Once the pane has its pull request, the number holds it: another fork's branch of the same name never takes its place.
      const number = pane.number ?? this.prState(pane.id)?.pr?.number;
      r = await this.d.gh({ cwd: pane.root, args: ghArgs.view(number ?? pane.branch) });
    } catch (e) {
      this.failPr(pane.id, errorText(e));
      await this.d.ensureInstalled();
      return;
    }
    if (r.exitCode === 0) {
      const pr = parsePullRequest(r.stdout, pane.branch);
      if (!pr) {
        this.failPr(pane.id, unreadableMessage(r.stdout));
        return;
      }
      this.patchPr(pane.id, { status: 'ready', pr, revalidating: false, message: '' });
      this.d.answered?.();
      const title = '#' + pr.number + ' ' + pr.title;
      const shown = this.d.paneTitle(pane.id);
      if (shown !== undefined && shown !== title) this.d.updateTitle(pane.id, title);
      return;
    }
    const kind = classifyStderr(r.stderr);
    if (kind === 'empty') {
      this.patchPr(pane.id, { status: 'empty', pr: null, revalidating: false, message: '' });
      this.d.answered?.();
      return;
    }
    if (kind === 'auth') this.d.signIn();
    this.failPr(pane.id, stderrMessage(r));
  }

  // Posts a comment on the pull request; answers whether the composer keeps its text.
  async postComment(pane: PrPane, text: string): Promise<boolean> {
    const cur = this.prState(pane.id);
    const body = text.trim();
    if (!cur?.pr || !body) return true;
    const pending = { id: 'pending', author: '', body, createdAt: '' };
    this.patchPr(pane.id, { pr: { ...cur.pr, comments: [...cur.pr.comments, pending] } });
    const unpend = () => {
      const pr = this.prState(pane.id)?.pr;
      if (pr) this.patchPr(pane.id, { pr: { ...pr, comments: pr.comments.filter((c) => c !== pending) } });
    };
    let r: GhResult;
    try {
      r = await this.d.gh({ cwd: pane.root, args: ghArgs.comment(cur.pr.number), stdin: body });
    } catch (e) {
      unpend();
      this.failPr(pane.id, errorText(e));
      return true;
    }
    if (r.exitCode !== 0) {
      unpend();
      if (classifyStderr(r.stderr) === 'auth') this.d.signIn();
      this.failPr(pane.id, stderrMessage(r));
      return true;
    }
    await this.refresh(pane);
    return this.prState(pane.id)?.status === 'error';
  }

  // The changed files and the review comments, loaded together.
  loadChanges(pane: PrPane, number: number, sha: string): Promise<void> {
    const prev = this.fileState(pane.id);
    this.put(this.fileStates, pane.id, { status: 'loading', files: prev?.files ?? [], sha: prev?.sha ?? '', message: '' });
    return Promise.all([
      this.files.run(pane.id, () => this.loadFiles(pane, number, sha)),
      this.loadReviews(pane, number),
    ]).then(() => {});
  }

  private async loadFiles(pane: PrPane, number: number, sha: string): Promise<void> {
    // Files kept under an error stay with the commit they were read for.
    const keep = () => {
      const cur = this.fileState(pane.id);
      return { files: cur?.files ?? [], sha: cur?.sha ?? '' };
    };
    const fail = (message: string) => this.put(this.fileStates, pane.id, { status: 'error', ...keep(), message });
    let r: GhResult;
    try {
      r = await this.d.gh({ cwd: pane.root, args: ghArgs.files(number) });
    } catch (e) {
      fail(errorText(e));
      await this.d.ensureInstalled();
      return;
    }
    if (r.exitCode !== 0) {
      fail(stderrMessage(r));
      return;
    }
    const files = parseFiles(r.stdout);
    if (!files) fail(unreadableMessage(r.stdout));
    else this.put(this.fileStates, pane.id, { status: 'ready', files, sha, message: '' });
  }

  loadReviews(pane: PrPane, number: number): Promise<void> {
    return this.reviews.run(pane.id, () => this.fetchReviews(pane, number));
  }

  private patchReviews(id: string, patch: Partial<ReviewState>): void {
    this.put(this.reviewStates, id, { ...this.reviewState(id), ...patch });
  }

  private async fetchReviews(pane: PrPane, number: number): Promise<void> {
    let r: GhResult;
    try {
      r = await this.d.gh({ cwd: pane.root, args: ghArgs.reviewComments(number) });
    } catch (e) {
      this.patchReviews(pane.id, { message: errorText(e) });
      await this.d.ensureInstalled();
      return;
    }
    if (r.exitCode !== 0) {
      this.patchReviews(pane.id, { message: stderrMessage(r) });
      return;
    }
    const comments = parseReviewComments(r.stdout);
    if (!comments) this.patchReviews(pane.id, { message: unreadableMessage(r.stdout) });
    else this.patchReviews(pane.id, { comments, message: '' });
  }

  // Posts a comment on one line of the diff read for `target.sha`; answers
  // null once posted, else why not (the composer keeps its text beside it).
  async postLineComment(pane: PrPane, number: number, target: LineTarget, text: string): Promise<string | null> {
    const body = text.trim();
    if (!body) return '';
    if (this.reviewState(pane.id).posting) return '';
    this.patchReviews(pane.id, { posting: true });
    let r: GhResult;
    try {
      r = await this.d.gh({
        cwd: pane.root, args: ghArgs.lineComment(number, target.sha, target.path, target.line, target.side), stdin: body,
      });
    } catch (e) {
      this.patchReviews(pane.id, { posting: false });
      await this.d.ensureInstalled();
      return errorText(e);
    }
    if (r.exitCode !== 0) {
      this.patchReviews(pane.id, { posting: false });
      if (classifyStderr(r.stderr) === 'auth') this.d.signIn();
      return stderrMessage(r);
    }
    await this.loadReviews(pane, number);
    this.patchReviews(pane.id, { posting: false });
    return null;
  }
}
