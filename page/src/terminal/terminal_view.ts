// A session drawn by the page itself with xterm.js, for when native panes are
// off. Loaded on first use: with native panes on, the page never needs it.

import { Terminal, type IDisposable } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { WebglAddon } from '@xterm/addon-webgl';
import { ClipboardAddon, type IClipboardProvider } from '@xterm/addon-clipboard';
import { FitController } from './fit';
import { findLinks, tooltipPosition } from './links';
import { cleanPaste } from './paste';
import { ctrlKeyBytes } from './ctrl_keys';
import { OutputFlow } from './output_flow';
import { type TerminalTheme } from './themes';
import { t, tf } from '../messages/catalogue';
import { chordMenuLabel, pageModifier } from '../keys/keybindings';
import { FONT_FAMILY, WEBGL_KEY, type TerminalViewLike, type ViewDeps, type ViewFactory, type ViewportJump } from './view_api';

function copyText(text: string): void {
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clip || typeof clip.writeText !== 'function') {
    console.warn('[terminal] clipboard API unavailable — copy skipped');
    return;
  }
  clip.writeText(text).catch((e) => console.warn('[terminal] clipboard write failed', e));
}
// Programs in the terminal may set the clipboard (OSC 52) but not read it:
// a read would type the clipboard into whatever program asked, which may be
// a remote host or a file being printed.
export const writeOnlyClipboard: IClipboardProvider = {
  readText: () => '',
  writeText: (selection, text) => {
    if (selection === 'c') copyText(text);
  },
};

function isApple(): boolean {
  return typeof navigator !== 'undefined' && /mac|iphone|ipod|ipad/i.test(navigator.platform ?? '');
}

class FindBar {
  readonly el: HTMLDivElement;
  private input: HTMLInputElement;
  private opts = { caseSensitive: false, wholeWord: false, regex: false };

  constructor(private search: SearchAddon, private returnFocus: () => void) {
    this.el = document.createElement('div');
    this.el.className = 'find-bar';
    this.input = document.createElement('input');
    this.input.type = 'text';
    this.input.placeholder = t('find.placeholder') ?? '';
    this.input.spellcheck = false;
    this.input.addEventListener('input', () => this.find(true, true));
    this.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); this.find(!e.shiftKey, false); }
      else if (e.key === 'Escape') { e.preventDefault(); this.close(); }
    });
    this.el.appendChild(this.input);
    const toggle = (key: keyof FindBar['opts'], label: string, text: string) => {
      const b = this.button(label, text, () => {
        this.opts[key] = !this.opts[key];
        b.classList.toggle('active', this.opts[key]);
        this.find(true, false);
      });
    };
    toggle('caseSensitive', t('find.matchCase') ?? '', 'Aa');
    toggle('wholeWord', t('find.wholeWord') ?? '', 'W');
    toggle('regex', t('find.regex') ?? '', '.*');
    this.button(t('find.previous') ?? '', '↑', () => this.find(false, false));
    this.button(t('find.next') ?? '', '↓', () => this.find(true, false));
    this.button(t('find.close') ?? '', '×', () => this.close());
  }

  private button(label: string, glyph: string, onClick: () => void): HTMLButtonElement {
    const b = document.createElement('button');
    b.className = 'find-btn icon';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.textContent = glyph;
    b.addEventListener('click', onClick);
    this.el.appendChild(b);
    return b;
  }

  private find(forward: boolean, incremental: boolean): void {
    const q = this.input.value;
    if (!q) { this.search.clearDecorations(); return; }
    const options = { ...this.opts, incremental, decorations: {
      matchOverviewRuler: '#888888', activeMatchColorOverviewRuler: '#ffffff',
    } };
    try {
      if (forward) this.search.findNext(q, options); else this.search.findPrevious(q, options);
    } catch {
      // A regular expression still being typed may not parse yet.
      this.search.clearDecorations();
    }
  }

  open(): void {
    this.el.classList.add('open');
    this.input.focus();
    this.input.select();
  }

  close(): void {
    this.search.clearDecorations();
    this.el.classList.remove('open');
    this.returnFocus();
  }
}

class LinkTooltip {
  private el: HTMLDivElement | undefined;
  show(x: number, y: number, url: string): void {
    if (!this.el) {
      this.el = document.createElement('div');
      this.el.className = 'link-tooltip';
      document.body.appendChild(this.el);
    }
    this.el.textContent = `${tf('link.hint', { key: chordMenuLabel(pageModifier(), pageModifier()) })} · ${url}`;
    const pos = tooltipPosition(x, y, window.innerWidth);
    this.el.style.left = pos.left + 'px';
    this.el.style.top = pos.top + 'px';
    this.el.style.display = 'block';
  }
  hide(): void { if (this.el) this.el.style.display = 'none'; }
  dispose(): void { this.el?.remove(); this.el = undefined; }
}

export class XtermView implements TerminalViewLike {
  readonly term: Terminal;
  owner: unknown;
  private fitAddon = new FitAddon();
  private search = new SearchAddon();
  private fitter: FitController;
  private wrapper: HTMLDivElement;
  private findBar: FindBar;
  private tooltip = new LinkTooltip();
  private opened = false;
  private webgl: WebglAddon | undefined;
  private disposables: IDisposable[] = [];
  private flow: OutputFlow;
  private parsing = false;  // a piece is in xterm.js
  private waiting: string[] = [];
  private onVisible = () => {
    if (document.visibilityState === 'visible' && this.webgl) this.webgl.clearTextureAtlas();
  };

  constructor(readonly id: string, opts: { theme: TerminalTheme; fontSize: number }, deps: ViewDeps) {
    const apple = isApple();
    this.term = new Terminal({
      cursorBlink: true,
      fontSize: opts.fontSize,
      fontFamily: FONT_FAMILY,
      scrollback: 5000,
      minimumContrastRatio: 4.5,
      rightClickSelectsWord: true,
      macOptionIsMeta: apple,
      macOptionClickForcesSelection: apple,
      theme: opts.theme,
      allowProposedApi: true,
      // Image and layout tools size themselves from these reports.
      windowOptions: { getWinSizePixels: true, getCellSizePixels: true },
    });
    this.term.loadAddon(this.fitAddon);
    this.term.loadAddon(this.search);
    this.term.loadAddon(new ClipboardAddon(undefined, writeOnlyClipboard));
    this.wrapper = document.createElement('div');
    this.wrapper.className = 'terminal-view';
    // The browser's own paste (middle click, the context menu) goes through
    // the same cleaning as ours before xterm brackets it.
    this.wrapper.addEventListener('paste', (e: ClipboardEvent) => {
      const text = e.clipboardData?.getData('text/plain');
      e.preventDefault();
      e.stopPropagation();
      if (text) this.paste(text);
    }, true);
    // A session closed meanwhile has nothing left to hold back.
    this.flow = new OutputFlow((paused) => { deps.commands().ptyPause({ id, paused }).catch(() => {}); });
    this.findBar = new FindBar(this.search, () => this.term.focus());
    this.fitter = new FitController(
      this.term,
      () => this.fitAddon.proposeDimensions(),
      (cols, rows) => { void deps.commands().ptyResize({ id, cols, rows }); },
      () => this.updateAnchor(),
    );
    const send = (data: string) => {
      deps.onUserInput?.(id, data);
      deps.commands().ptyWrite({ id, data }).catch((e) => console.warn('[terminal] ptyWrite', e));
    };
    // One handler for all of it (xterm.js keeps only the last one given).
    // Dead keys and AltGr never reach xterm.js: the web view hands over what a
    // dead key composes as a composition, which never clears xterm.js's note
    // of a dead key not yet processed, so the key after it (the Enter after a
    // ^) was dropped; neither sends anything of its own.
    this.term.attachCustomKeyEventHandler((e) => {
      if (e.type !== 'keydown') return true;
      if (e.key === 'Dead' || e.key === 'AltGraph') return false;
      // A key binding's chord the page keeps (Ctrl+Shift+C with nothing selected).
      if (e.defaultPrevented) return false;
      const bytes = e.isComposing ? undefined : ctrlKeyBytes(e);
      if (bytes === undefined) return true;
      e.preventDefault();
      this.term.input(bytes, true);
      return false;
    });
    this.disposables.push(
      this.term.onData(send),
      this.term.onBinary(send),
      this.term.onSelectionChange(() => {
        if (this.term.hasSelection()) copyText(this.term.getSelection());
      }),
      this.term.onScroll(() => this.updateAnchor()),
      this.term.buffer.onBufferChange((b) => {
        this.term.options.scrollSensitivity = b.type === 'alternate' ? 1.5 : 1;
      }),
      this.term.registerLinkProvider({
        provideLinks: (y, callback) => {
          const line = this.term.buffer.active.getLine(y - 1);
          if (!line) { callback(undefined); return; }
          const links = findLinks(line.translateToString(true)).map((l) => ({
            text: l.text,
            range: { start: { x: l.start + 1, y }, end: { x: l.start + l.text.length, y } },
            activate: (e: MouseEvent, text: string) => {
              if (pageModifier() === 'cmd' ? e.metaKey : e.ctrlKey) void deps.commands().openUrl({ url: text });
            },
            hover: (e: MouseEvent, text: string) => this.tooltip.show(e.clientX, e.clientY, text),
            leave: () => this.tooltip.hide(),
          }));
          callback(links.length ? links : undefined);
        },
      }),
    );
  }

  programTakesKeys(): boolean {
    const m = this.term.modes;
    return this.term.buffer.active.type === 'alternate' &&
      (m.mouseTrackingMode !== 'none' || m.applicationCursorKeysMode || m.applicationKeypadMode);
  }

  jump(to: ViewportJump): void {
    if (to === 'top') this.term.scrollToTop();
    else if (to === 'bottom') this.term.scrollToBottom();
    else this.term.scrollPages(to === 'pageUp' ? -1 : 1);
  }

  get cols(): number { return this.term.cols; }
  get rows(): number { return this.term.rows; }

  private updateAnchor(): void {
    const b = this.term.buffer.active;
    const el = this.term.element;
    if (el) el.classList.toggle('anchor-bottom', b.length > this.term.rows && b.viewportY === b.baseY);
  }

  private loadWebgl(): void {
    let off = false;
    try { off = localStorage.getItem(WEBGL_KEY) === 'off'; } catch { /* no storage: default renderer */ }
    if (off) return;
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => {
        try { webgl.dispose(); } catch (e) { console.warn('[terminal] dispose after context loss', e); }
        this.webgl = undefined;
        this.term.refresh(0, this.term.rows - 1);
      });
      this.term.loadAddon(webgl);
      this.webgl = webgl;
      document.addEventListener('visibilitychange', this.onVisible);
    } catch {
      console.warn('[terminal] WebGL unavailable, using DOM renderer');
    }
  }

  attach(el: HTMLElement): void {
    el.appendChild(this.wrapper);
    if (!this.opened) {
      this.opened = true;
      this.term.open(this.wrapper);
      this.loadWebgl();
      // The bundled face may still be loading; measure again once it is in.
      document.fonts?.load(`${this.term.options.fontSize}px "JetBrains Mono"`).then(() => {
        this.term.options.fontFamily = FONT_FAMILY;
        this.fitter.schedule();
      }, () => {});
    }
    el.appendChild(this.findBar.el);
    this.fitter.observe(el);
    this.term.focus();
  }

  detach(): void {
    this.fitter.unobserve();
    this.wrapper.remove();
    this.findBar.el.remove();
    this.tooltip.hide();
  }

  // One piece at a time in xterm.js, and whatever arrived meanwhile joined
  // into the next: xterm.js parses a piece whole and then lets a frame be
  // drawn, so when frames cost much (a screen of new colours on a software
  // renderer) it draws one per piece rather than one per channel message.
  write(text: string): void {
    this.flow.written(text.length);
    if (this.parsing) this.waiting.push(text);
    else this.hand(text);
  }

  private hand(text: string): void {
    this.parsing = true;
    this.term.write(text, () => {
      this.flow.parsed(text.length);
      if (this.waiting.length === 0) { this.parsing = false; return; }
      const next = this.waiting.length === 1 ? this.waiting[0] : this.waiting.join('');
      this.waiting = [];
      this.hand(next);
    });
  }
  paste(text: string): void { this.term.paste(cleanPaste(text)); }
  focus(): void { this.term.focus(); }
  blur(): void { this.term.blur(); }
  hasSelection(): boolean { return this.term.hasSelection(); }
  selectAll(): void { this.term.selectAll(); }
  // A copied selection ends, so the next Ctrl+C reaches the program.
  copySelection(): void {
    if (!this.term.hasSelection()) return;
    copyText(this.term.getSelection());
    this.term.clearSelection();
  }
  setTheme(theme: TerminalTheme): void {
    this.term.options.theme = theme;
    this.term.refresh(0, this.term.rows - 1);
  }
  setFontSize(size: number): void {
    this.term.options.fontSize = size;
    // Fit once the renderer has taken the new cell size in.
    this.fitter.schedule();
  }
  clearBuffer(): void { this.term.clear(); }
  openFind(): void { this.findBar.open(); }
  fit(): void { this.fitter.fit(); }
  holdPtyResize(): void { this.fitter.holdPty(); }
  releasePtyResize(): void { this.fitter.releasePty(); }
  onTitleChange(handler: (title: string) => void): void { this.disposables.push(this.term.onTitleChange(handler)); }

  // The WebGL renderer leaves its cursor blink timer running when it is
  // disposed, and that timer holds the whole terminal (its buffers, its GL
  // context) for as long as the page lives: stop the blink before disposing.
  private stopCursorBlink(): void {
    this.term.options.cursorBlink = false;
    const renderer = (this.webgl as unknown as { _renderer?: { _cursorBlinkStateManager?: { clear?: () => void } } } | undefined)?._renderer;
    renderer?._cursorBlinkStateManager?.clear?.();
  }

  dispose(): void {
    this.stopCursorBlink();
    this.waiting = [];
    this.flow.dispose();
    this.fitter.dispose();
    document.removeEventListener('visibilitychange', this.onVisible);
    for (const d of this.disposables) d.dispose();
    this.tooltip.dispose();
    this.detach();
    try { this.term.dispose(); } catch (e) { console.warn('[terminal] dispose after context loss', e); }
  }
}

export const xtermFactory: ViewFactory = (id, opts, deps) => new XtermView(id, opts, deps);
