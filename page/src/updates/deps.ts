// What the start-up offers need of the page: the command facade, events,
// new terminals and the quit confirmations. Tests hand in fakes.

import type { CommandFacade, EventBus } from '../runtime/runtime';
import { toasts } from '../chrome/toasts';
import type { Workbench } from '../workspace/workbench';

export interface OfferDeps {
  commands: () => CommandFacade;
  bus: () => EventBus;
  // Opens a terminal (no folder) and types `command` and a carriage return.
  newTerminal: (command: string) => Promise<unknown>;
  // The confirmations of quitting (busy terminals, unsaved files in every
  // window); true when the user lets the program end.
  confirmQuit: () => Promise<boolean>;
}

export const toastShowing = (): boolean => toasts.get().length > 0;

// A window's own: its facade and bus, its workspaces' new terminal, its
// close flow's questions (none yet: no restart).
export function offerDeps(wb: Workbench): OfferDeps {
  return {
    commands: () => wb.rt.commands, bus: () => wb.rt.bus,
    newTerminal: (command) => wb.ws.newTerminal(undefined, command),
    confirmQuit: () => (wb.chrome ? wb.chrome.closeFlow.confirmRestart() : Promise.resolve(false)),
  };
}
