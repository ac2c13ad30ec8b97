// Flow control of a page-drawn terminal: xterm.js parses what it is given a
// slice at a time, and output handed over faster piles up in its write
// buffer (past 50 MB it throws the rest away, and every key waits behind the
// pile). So the view counts what it has written and not yet seen parsed, and
// past the high mark asks the native side to stop reading the session's pty
// until the count is down to the low mark: the writing program then blocks,
// as on any terminal, and nothing is lost.

// In UTF-16 code units, as xterm.js counts. The high mark is about what the
// native side lets through while a frame is drawn; the low mark keeps enough
// queued to cover the way back to the reader, so the parser is not left idle.
export const FLOW_HIGH = 4_000_000;
export const FLOW_LOW = 1_000_000;

export class OutputFlow {
  private pending = 0;
  private paused = false;
  private disposed = false;

  constructor(
    private setPaused: (paused: boolean) => void,
    private high = FLOW_HIGH,
    private low = FLOW_LOW,
  ) {}

  get pendingChars(): number { return this.pending; }
  get isPaused(): boolean { return this.paused; }

  written(length: number): void {
    if (this.disposed) return;
    this.pending += length;
    if (!this.paused && this.pending > this.high) this.set(true);
  }

  parsed(length: number): void {
    if (this.disposed) return;
    this.pending -= length;
    if (this.paused && this.pending <= this.low) this.set(false);
  }

  // A view that goes while paused lets its session go on.
  dispose(): void {
    if (this.disposed) return;
    if (this.paused) this.set(false);
    this.disposed = true;
  }

  private set(paused: boolean): void {
    this.paused = paused;
    this.setPaused(paused);
  }
}
