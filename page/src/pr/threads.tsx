// What the Conversation tab and the diff's inline threads share: a comment,
// its thread, opening a link from one, and the chord that sends a reply.

import { t } from '../messages/catalogue';
import { threadsOf, type ReviewComment } from './gh';
import { Markdown } from './markdown';
import type { Workbench } from '../workspace/workbench';

export const openUrlOf = (wb: Workbench) => (url: string) => { void wb.rt.commands.openUrl({ url }).catch(() => {}); };

export function CommentView({ c, open, outdated, pending }: { c: ReviewComment | { author: string; body: string; createdAt: string }; open: (u: string) => void; outdated?: boolean; pending?: boolean }) {
  return (
    <div class={'pr-comment' + (pending ? ' is-pending' : '')}>
      <div class="pr-comment-meta">
        {c.author && <span class="pr-author">{c.author}</span>}
        {c.createdAt && <span class="pr-date" title={c.createdAt}>{c.createdAt.slice(0, 10)}</span>}
        {outdated && <span class="pr-outdated">{t('pr.review.outdated')}</span>}
      </div>
      <Markdown source={c.body} open={open} />
    </div>
  );
}

export function ThreadList({ comments, open, outdated }: { comments: ReadonlyArray<ReviewComment>; open: (u: string) => void; outdated?: boolean }) {
  return (
    <>
      {threadsOf(comments).map((th) => (
        <div class="pr-thread" key={th.root.id}>
          {[th.root, ...th.replies].map((c) => <CommentView key={c.id} c={c} open={open} outdated={outdated || c.line === null} />)}
        </div>
      ))}
    </>
  );
}

export const sendChord = (e: KeyboardEvent) => e.key === 'Enter' && (e.ctrlKey || e.metaKey);
