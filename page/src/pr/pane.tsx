// A pull-request pane's body (toolbar, header, Conversation and Changes
// tabs, comment composer) and its status bar. Every outside text (titles,
// logins, branches, paths, bodies) reaches the page as text nodes.

import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { t, tf } from '../messages/catalogue';
import { sendKeyLabel } from '../keys/keybindings';
import { formatCount } from '../chrome/file_icons';
import { Icon } from '../chrome/icons';
import { lastSegment, type PrPane } from '../workspace/layout';
import { useObservable } from '../chrome/hooks';
import type { Workbench } from '../workspace/workbench';
import type { Checks, PullRequest, ReviewComment } from './gh';
import { Markdown } from './markdown';
import { prAreaOf } from './area';
import { DiffTab } from './diff_view';
import { CommentView, ThreadList, openUrlOf, sendChord } from './threads';
import './pr.css';

const CHECK_KEYS: Record<Exclude<Checks, 'none'>, string> = {
  passing: 'pr.checks.passing', failing: 'pr.checks.failing', pending: 'pr.checks.pending',
};

export function ChecksDot({ checks }: { checks: Checks }) {
  if (checks === 'none') return null;
  const label = t(CHECK_KEYS[checks]);
  return <span class={'pr-checks is-' + checks} role="img" aria-label={label} title={label} />;
}

function PrHeader({ pr }: { pr: PullRequest }) {
  return (
    <div class="pr-header">
      <h2 class="pr-title"><span class="pr-number">#{pr.number}</span> {pr.title}</h2>
      <div class="pr-meta">
        <span class={'pr-state is-' + pr.state}>{t('pr.state.' + pr.state)}</span>
        {pr.author && <span class="pr-author">{pr.author}</span>}
        <span class="pr-refs" title={pr.baseRef + ' ← ' + pr.headRef}>{pr.baseRef + ' ← ' + pr.headRef}</span>
        <ChecksDot checks={pr.checks} />
        <span class="diff-counts">
          <span class="diff-add">+{formatCount(pr.diff.additions)}</span> <span class="diff-del">−{formatCount(pr.diff.deletions)}</span>
        </span>
      </div>
    </div>
  );
}

// Review comments by file in first-seen order, then by line ("Outdated" without one).
function ReviewOverview({ comments, open }: { comments: ReadonlyArray<ReviewComment>; open: (u: string) => void }) {
  const files = new Map<string, Map<string, ReviewComment[]>>();
  for (const c of comments) {
    let lines = files.get(c.path);
    if (!lines) files.set(c.path, (lines = new Map()));
    const key = c.line === null ? '' : String(c.line);
    const l = lines.get(key);
    if (l) l.push(c); else lines.set(key, [c]);
  }
  return (
    <section class="pr-section">
      <h3 class="pr-section-title">{t('pr.reviewComments')}</h3>
      {[...files].map(([path, lines]) => (
        <div class="pr-review-file" key={path}>
          <div class="pr-review-path">{path}</div>
          {[...lines].map(([line, list]) => (
            <div class="pr-review-line" key={line}>
              <div class="pr-review-lineno">{line === '' ? t('pr.review.outdated') : 'L' + line}</div>
              <ThreadList comments={list} open={open} />
            </div>
          ))}
        </div>
      ))}
    </section>
  );
}

function Conversation({ wb, pane, pr }: { wb: Workbench; pane: PrPane; pr: PullRequest }) {
  const area = prAreaOf(wb);
  const reviews = useObservable(area.model.reviewStates).get(pane.id)?.comments ?? [];
  const open = openUrlOf(wb);
  useEffect(() => { void area.model.loadReviews(pane, pr.number); }, [pane.id, pane.root, pr.number]);
  return (
    <div class="pr-conversation">
      <section class="pr-section pr-description">
        {pr.body.trim() ? <Markdown source={pr.body} open={open} /> : <p class="secondary">{t('pr.noDescription')}</p>}
      </section>
      {reviews.length > 0 && <ReviewOverview comments={reviews} open={open} />}
      {pr.comments.length > 0 && (
        <section class="pr-section">
          <h3 class="pr-section-title">{t('pr.conversation')}</h3>
          {pr.comments.map((c, i) => <CommentView key={c.id + ':' + i} c={c} open={open} pending={c.id === 'pending'} />)}
        </section>
      )}
    </div>
  );
}

function Composer({ wb, pane }: { wb: Workbench; pane: PrPane }) {
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const send = async () => {
    if (sending || !text.trim()) return;
    setSending(true);
    try {
      const keep = await prAreaOf(wb).model.postComment(pane, text);
      if (!keep) setText('');
    } finally {
      setSending(false);
    }
  };
  return (
    <div class="pr-composer">
      <textarea class="pr-textarea" rows={2} aria-label={t('pr.comment')} placeholder={tf('pr.commentPlaceholder', { key: sendKeyLabel() })}
        value={text} onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
        onKeyDown={(e) => { if (sendChord(e)) { e.preventDefault(); e.stopPropagation(); void send(); } }} />
      <button class="pr-btn is-primary" disabled={sending || !text.trim()} onClick={() => void send()}>{t('pr.send')}</button>
    </div>
  );
}

type Tab = 'changes' | 'conversation';

export function PrPaneBody({ wb, pane, focused }: { wb: Workbench; pane: PrPane; focused: boolean }) {
  const area = prAreaOf(wb);
  const st = useObservable(area.model.prStates).get(pane.id);
  const [tab, setTab] = useState<Tab>('changes');
  const refresh = () => { void area.model.refresh(pane); };
  useEffect(refresh, [pane.id, pane.root, pane.branch]);
  useEffect(() => { if (focused) refresh(); }, [focused]);
  useEffect(() => {
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [pane.id, pane.root, pane.branch]);
  const pr = st?.pr ?? null;
  let content: ComponentChildren;
  if (pr) {
    content = (
      <>
        {st?.status === 'error' && <pre class="pr-error">{st.message}</pre>}
        <PrHeader pr={pr} />
        {tab === 'conversation' ? <Conversation wb={wb} pane={pane} pr={pr} /> : <DiffTab wb={wb} pane={pane} pr={pr} />}
      </>
    );
  } else if (st?.status === 'empty') {
    content = (
      <div class="pr-empty">
        <p>{t('pr.noPr')}</p>
        <button class="pr-btn is-primary" onClick={() => void wb.ws.newTerminal(pane.root, 'gh pr create --web')}>{t('pr.create')}</button>
      </div>
    );
  } else if (st?.status === 'error') {
    content = (
      <div class="pr-failed">
        <p>{t('pr.failedTitle')}</p>
        <pre class="pr-error">{st.message}</pre>
        <button class="pr-btn is-primary" onClick={refresh}>{t('pr.retry')}</button>
      </div>
    );
  } else {
    content = <p class="pr-loading secondary">{t('pr.loading')}</p>;
  }
  const tabButton = (id: Tab, key: string) => (
    <button role="tab" class={'pr-tab' + (tab === id ? ' is-selected' : '')} aria-selected={tab === id}
      onClick={() => setTab(id)}>{t(key)}</button>
  );
  return (
    <div class="pane-slot pr-pane" data-pr-pane={pane.id}>
      <div class="pr-toolbar">
        <div class="pr-tabs" role="tablist">
          {tabButton('changes', 'pr.tab.changes')}
          {tabButton('conversation', 'pr.tab.conversation')}
        </div>
        <button class={'pr-btn pr-refresh' + (st?.revalidating ? ' is-busy' : '')} aria-busy={st?.revalidating ? 'true' : 'false'}
          onClick={refresh}>{t('pr.refresh')}</button>
      </div>
      <div class="pr-scroll">{content}</div>
      {tab === 'conversation' && pr && <Composer wb={wb} pane={pane} />}
    </div>
  );
}

export function PrStatusBar({ wb, pane }: { wb: Workbench; pane: PrPane }) {
  const st = useObservable(prAreaOf(wb).model.prStates).get(pane.id);
  const pr = st?.pr;
  return (
    <footer class="pane-statusbar">
      <span class="status-folder" title={pane.root}><Icon name="folder" /><span class="status-text">{lastSegment(pane.root)}</span></span>
      <span class="status-branch"><Icon name="branch" /><span class="status-text">{pane.branch}</span></span>
      {pr && <span class="status-pr-state">{'#' + pr.number + ' · ' + t('pr.state.' + pr.state)}</span>}
      {pr && <ChecksDot checks={pr.checks} />}
    </footer>
  );
}
