// What the start-up offers need of the page: the command facade, events,
// new terminals and the quit confirmations. Tests hand in fakes.

import type { CommandFacade, EventBus } from '../runtime';
import { toasts } from '../toasts';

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
