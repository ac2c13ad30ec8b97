// Keeps a terminal widget's grid matched to its slot, and tells the session
// about each new size, or holds the news back during a gesture.

export interface GridLike {
  readonly cols: number;
  readonly rows: number;
  resize(cols: number, rows: number): void;
}

export class FitController {
  private held = false;
  private owed = false;
  private observer: ResizeObserver | undefined;
  private frame: number | undefined;

  constructor(
    private grid: GridLike,
    private propose: () => { cols: number; rows: number } | undefined,
    private sendResize: (cols: number, rows: number) => void,
    private beforeFit: () => void = () => {},
  ) {}

  observe(el: Element): void {
    this.observer?.disconnect();
    if (typeof ResizeObserver !== 'undefined') {
      this.observer = new ResizeObserver(() => this.schedule());
      this.observer.observe(el);
    }
    this.schedule();
  }

  unobserve(): void {
    this.observer?.disconnect();
    this.observer = undefined;
  }

  schedule(): void {
    if (this.frame !== undefined) return;
    const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: FrameRequestCallback) => setTimeout(() => f(0), 16) as unknown as number;
    this.frame = raf(() => { this.frame = undefined; this.fit(); });
  }

  fit(): void {
    this.beforeFit();
    const dims = this.propose();
    if (!dims || !Number.isFinite(dims.cols) || !Number.isFinite(dims.rows)) return;
    if (dims.cols === this.grid.cols && dims.rows === this.grid.rows) return;
    this.grid.resize(dims.cols, dims.rows);
    if (this.held) this.owed = true;
    else this.sendResize(this.grid.cols, this.grid.rows);
  }

  holdPty(): void { this.held = true; }

  releasePty(): void {
    this.held = false;
    if (!this.owed) return;
    this.owed = false;
    this.sendResize(this.grid.cols, this.grid.rows);
  }

  dispose(): void {
    this.unobserve();
    if (this.frame !== undefined && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(this.frame);
    this.frame = undefined;
  }
}
