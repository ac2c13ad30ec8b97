// The page's own small line icons, drawn as inline SVG so nothing is loaded
// at run time.

import { useEffect, useState } from 'preact/hooks';
import { fileIcon } from './file_icons';

const PATHS: Record<string, string> = {
  folder: 'M2 4.5h4l1.5 1.5H14v6.5H2z',
  folderOpen: 'M2 4.5h4l1.5 1.5H13v1.5H4.5L2.5 12.5zM2.5 12.5h10l1.5-5H4.5',
  branch: 'M5 3v10M5 9c0-2 6-1 6-4M11 3.5a1.2 1.2 0 1 0 0 .1M5 13.2a1.2 1.2 0 1 0 0 .1',
  fork: 'M4.5 3v3c0 2 7 2 7 0V3M8 8v5',
  plus: 'M8 3v10M3 8h10',
  minus: 'M3.5 8h9',
  square: 'M4 4h8v8H4z',
  squares: 'M5.5 3.5h7v7M3.5 5.5h7v7h-7z',
  cross: 'M4 4l8 8M12 4l-8 8',
  dots: 'M3.5 8h.1M8 8h.1M12.5 8h.1',
  menu: 'M3 4.5h10M3 8h10M3 11.5h10',
  chevron: 'M6 4l4 4-4 4',
  sidebarLeft: 'M2.5 3.5h11v9h-11zM6 3.5v9',
  sidebarRight: 'M2.5 3.5h11v9h-11zM10 3.5v9',
  play: 'M5 3.5l7 4.5-7 4.5z',
  hammer: 'M3 13l6-6M7.5 4.5l2-2 4 4-2 2z',
  flask: 'M6.5 2.5h3M7 2.5v4L3.5 13h9L9 6.5v-4',
  shield: 'M8 2.5l5 2v3.5c0 3-2.5 4.5-5 5.5-2.5-1-5-2.5-5-5.5V4.5zM5.8 8l1.6 1.6 3-3',
  terminal: 'M2.5 3.5h11v9h-11zM5 6.5l2 1.5-2 1.5M8.5 10h2.5',
  pr: 'M5 3v10M11 6.5V13M5 3.2a1.2 1.2 0 1 0 0 .1M11 13.2a1.2 1.2 0 1 0 0 .1M11 6.5c0-2-1-3-3-3H7',
  robot: 'M4 6h8v6.5H4zM8 3.5V6M6.3 9h.1M9.7 9h.1M2.5 8.5v2M13.5 8.5v2',
  check: 'M3.5 8.5l3 3 6-7',
  download: 'M8 2.5v7.5M5 7l3 3 3-3M3 12.5h10',
  x: 'M4.5 4.5l7 7M11.5 4.5l-7 7',
  stop: 'M4.5 4.5h7v7h-7z',
  rerun: 'M12.5 8a4.5 4.5 0 1 1-1.3-3.2M12.5 2.5v3h-3',
  alert: 'M8 2.5l6 10.5H2zM8 6.5v3M8 11.2v.1',
  hand: 'M5.5 8V4a1 1 0 0 1 2 0v3.5M7.5 7V3a1 1 0 0 1 2 0v4M9.5 7V4a1 1 0 0 1 2 0v5c0 2.5-1.5 4.5-4 4.5S4 12 3.2 10.5L2.5 9a1 1 0 0 1 1.7-1L5.5 9.5',
  slashed: 'M8 2.5a5.5 5.5 0 1 0 0 11 5.5 5.5 0 1 0 0-11M4.1 4.1l7.8 7.8',
  bun: 'M8 3c3.3 0 5.5 2.4 5.5 5.2S11.3 13 8 13 2.5 11 2.5 8.2 4.7 3 8 3M6 8.3h.1M10 8.3h.1',
  deno: 'M8 2.5a5.5 5.5 0 1 0 0 11 5.5 5.5 0 1 0 0-11M9.2 6.2h.1M6.5 13l1-3.5',
  claude: 'M8 2.5v11M2.5 8h11M4.1 4.1l7.8 7.8M11.9 4.1l-7.8 7.8',
  codex: 'M8 2.5l4.8 2.75v5.5L8 13.5l-4.8-2.75v-5.5zM6 7l1.5 1-1.5 1M8.5 9.5H10',
  grok: 'M8 2.5a5.5 5.5 0 1 0 0 11 5.5 5.5 0 1 0 0-11M5 11l6-6',
  copilot: 'M3 7.5c0-2 1.5-3.5 5-3.5s5 1.5 5 3.5V11c0 1.2-2 2.5-5 2.5S3 12.2 3 11zM6 8.5v1.5M10 8.5v1.5',
};

export function Icon({ name, title, class: cls }: { name: string; title?: string; class?: string }) {
  return (
    <svg class={'icon icon-' + name + (cls ? ' ' + cls : '')} viewBox="0 0 16 16" width="14" height="14" aria-hidden={title ? undefined : 'true'}>
      {title && <title>{title}</title>}
      <path d={PATHS[name] ?? ''} fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export function FileTypeIcon({ name, dir, open }: { name: string; dir?: boolean; open?: boolean }) {
  if (dir) return <Icon name={open ? 'folderOpen' : 'folder'} class="file-icon is-dir" />;
  const ic = fileIcon(name);
  return (
    <span class="file-icon" style={{ color: ic.colour }} aria-hidden="true">
      {ic.badge === '' ? <Icon name="square" /> : ic.badge}
    </span>
  );
}

// One ticker for every spinner on the page, running only while one is shown.
const FRAMES = '⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏';
const tickers = new Set<(n: number) => void>();
let timer: ReturnType<typeof setInterval> | undefined;
let frame = 0;

export function Spinner({ title }: { title?: string }) {
  const [n, setN] = useState(frame);
  useEffect(() => {
    tickers.add(setN);
    if (!timer) {
      timer = setInterval(() => {
        frame = (frame + 1) % FRAMES.length;
        for (const t of tickers) t(frame);
      }, 90);
    }
    return () => {
      tickers.delete(setN);
      if (tickers.size === 0 && timer) { clearInterval(timer); timer = undefined; }
    };
  }, []);
  return <span class="spinner" title={title} role={title ? 'img' : undefined} aria-label={title}>{FRAMES[n]}</span>;
}
