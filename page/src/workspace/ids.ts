// The page-wide minter of ids for workspaces and non-terminal panes.

let mint: (() => string) | undefined;

export function setMintId(fn: (() => string) | undefined): void { mint = fn; }

export function mintPaneId(): string {
  if (!mint) throw new Error('mintId not set — startApp must run first');
  return mint();
}
