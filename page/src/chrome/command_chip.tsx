// The command chip of a terminal's status bar and the panel it opens: the
// pane's running commands, its history and its scripts.

import { useRef, useState } from 'preact/hooks';
import { t, tf } from '../messages/catalogue';
import { Icon, Spinner } from './icons';
import { fileIcon } from './file_icons';
import { formatDuration, type PaneCommandEntry, type Runner, type Verb } from '../sessions/command_history';
import type { PaneRecord } from '../workspace/layout';
import type { Workbench } from '../workspace/workbench';
import { showToast } from './toasts';
import { useCutout, useDismiss, useObservable } from './hooks';

const stop = (e: Event) => e.stopPropagation();

function RunnerIcon({ runner }: { runner: Runner }) {
  const files: Partial<Record<Runner, string>> = { npm: 'package.json', yarn: 'yarn.lock', python: 'x.py', go: 'x.go', cargo: 'x.rs' };
  const f = files[runner];
  if (f) {
    const ic = fileIcon(f);
    return <span class="runner-icon" style={{ color: ic.colour }} title={runner}>{ic.badge}</span>;
  }
  if (runner === 'bun' || runner === 'deno') return <Icon name={runner} class="runner-icon" />;
  return <Icon name="terminal" class="runner-icon" />;
}

function VerbIcon({ verb }: { verb: Verb }) {
  const names: Partial<Record<Verb, string>> = { run: 'play', dev: 'play', build: 'hammer', test: 'flask', check: 'shield' };
  const n = names[verb];
  return n ? <Icon name={n} class="verb-icon" /> : null;
}

function OutcomeMark({ entry }: { entry: PaneCommandEntry }) {
  if (entry.outcome === 'running') return <Spinner title={t('process.running')} />;
  const ok = entry.outcome === 'ok';
  return (
    <span class={'outcome-mark ' + (ok ? 'is-ok' : 'is-failed')} title={t(ok ? 'process.ok' : 'process.failed')}>
      <Icon name={ok ? 'check' : 'x'} />
    </span>
  );
}

const entryLabel = (e: PaneCommandEntry) => e.meta.label || e.commandline;

// The start of a row, running or finished: outcome, verb, runner, label.
function EntryHead({ entry: e }: { entry: PaneCommandEntry }) {
  return (
    <>
      <OutcomeMark entry={e} /><VerbIcon verb={e.meta.verb} /><RunnerIcon runner={e.meta.runner} />
      <span class="command-label" title={e.commandline}>{entryLabel(e)}</span>
    </>
  );
}
const duration = (e: PaneCommandEntry) => formatDuration((e.finishedAt ?? e.startedAt) - e.startedAt);

// `anchor` holds the chip and the panel: a press on the chip is not outside,
// so the chip's own click toggles the panel shut.
function CommandPanel({ wb, pane, anchor, close }: {
  wb: Workbench; pane: PaneRecord; anchor: { current: HTMLElement | null }; close: () => void;
}) {
  const chrome = wb.chrome!;
  const list = useObservable(chrome.history.store).get(pane.id) ?? [];
  const rec = chrome.sessions.get(pane.id);
  const ref = useRef<HTMLDivElement>(null);
  const [stopping, setStopping] = useState<Set<string>>(new Set());
  useDismiss(anchor, true, close);
  useCutout(wb, ref);
  const newest = [...list].reverse();
  const running = newest.filter((e) => e.outcome === 'running');
  const finished = newest.filter((e) => e.outcome !== 'running');
  const folder = rec?.cwd || pane.cwd;
  const stopEntry = async (e: PaneCommandEntry) => {
    setStopping((s) => new Set(s).add(e.id));
    try {
      await wb.rt.commands.processKill({
        matchPlayLine: e.commandline, ...(folder.startsWith('/') ? { matchCwd: folder } : {}), observerPtyId: pane.id,
        signal: 'term',
      });
    } catch (err) {
      showToast(t('process.stop') ?? '', err);
    } finally {
      setStopping((s) => { const n = new Set(s); n.delete(e.id); return n; });
    }
  };
  return (
    <div class="command-panel" role="dialog" aria-label={t('commandPanel.toggle')} ref={ref} onMouseDown={stop}>
      <div class="command-panel-section">
        <div class="section-title">{t('commandPanel.running')}</div>
        {running.length === 0 && <div class="secondary">{t('commandPanel.noneRunning')}</div>}
        {running.map((e) => (
          <div class="command-row" key={e.id}>
            <EntryHead entry={e} />
            <button class="icon-btn" title={t('process.stop')} aria-label={t('process.stop')} disabled={stopping.has(e.id)}
              onClick={() => void stopEntry(e)}><Icon name="stop" /></button>
          </div>
        ))}
      </div>
      <div class="command-panel-section">
        <div class="section-title">{t('commandPanel.history')}</div>
        {finished.length === 0 && <div class="secondary">{t('process.historyEmpty')}</div>}
        {finished.map((e) => (
          <div class="command-row" key={e.id}>
            <EntryHead entry={e} />
            <span class="command-duration">{duration(e)}</span>
            {e.exitCode !== null && e.exitCode !== undefined && e.exitCode !== 0 &&
              <span class="command-exit">{tf('commandPanel.exitCode', { code: e.exitCode })}</span>}
            <button class="icon-btn" title={t('commandPanel.rerun')} aria-label={t('commandPanel.rerun')}
              onClick={() => void wb.rt.commands.ptyWrite({ id: pane.id, data: e.commandline + '\r' })}><Icon name="rerun" /></button>
          </div>
        ))}
      </div>
      <div class="command-panel-section">
        <div class="section-title">{t('commandPanel.scripts')}</div>
        <div class="secondary">{t('commandPanel.noScripts')}</div>
      </div>
    </div>
  );
}

export function CommandChip({ wb, pane }: { wb: Workbench; pane: PaneRecord }) {
  const chrome = wb.chrome!;
  const wrap = useRef<HTMLSpanElement>(null);
  const list = useObservable(chrome.history.store).get(pane.id) ?? [];
  const open = useObservable(chrome.commandPanel) === pane.id;
  if (list.length === 0) return null;
  const newest = [...list].reverse();
  const shown = [newest.find((e) => e.outcome === 'running'), newest.find((e) => e.outcome !== 'running')]
    .filter((e): e is PaneCommandEntry => e !== undefined)
    .sort((a, b) => b.startedAt - a.startedAt);
  return (
    <span class="command-chip-wrap" ref={wrap}>
      <button class="command-chip" title={t('commandPanel.toggle')} onMouseDown={stop}
        onClick={() => chrome.commandPanel.set(open ? null : pane.id)}>
        {shown.map((e) => (
          <span class="command-chip-entry" key={e.id}>
            <OutcomeMark entry={e} /><RunnerIcon runner={e.meta.runner} />
            <span class="command-label" title={e.commandline}>{entryLabel(e)}</span>
            {e.outcome !== 'running' && <span class="command-duration">{duration(e)}</span>}
          </span>
        ))}
      </button>
      {open && <CommandPanel wb={wb} pane={pane} anchor={wrap} close={() => chrome.commandPanel.set(null)} />}
    </span>
  );
}

