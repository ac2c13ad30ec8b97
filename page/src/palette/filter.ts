// The palette's list: the registered commands with their shortcuts, and the
// filter the query applies to it (or to a caller's picker items).

import type { CommandRegistry } from '../keys/command_registry';
import type { KeybindingRegistry } from '../keys/keybindings';
import { themeById } from '../terminal/themes';

export interface PaletteItem {
  id: string;
  title: string;
  // The chord in its normalised form, or null.
  key: string | null;
  // A second, muted line (picker items only).
  detail?: string;
}

export function commandItems(registry: CommandRegistry, keys: KeybindingRegistry): PaletteItem[] {
  return registry.list().filter((c) => c.title !== undefined && c.title !== '')
    .map((c) => ({ id: c.id, title: c.title!, key: keys.keyFor(c.id) ?? null }));
}

// "tema" is Spanish for theme: it finds the theme commands by their ids in
// any language.
export function searchText(q: string): string {
  if (q === 'tema' || /^tema[ :.]/.test(q)) return 'theme' + q.slice(4);
  return q;
}

// Substring match over title and id; kept items keep their order.
export function filterItems<T extends PaletteItem>(items: ReadonlyArray<T>, query: string): T[] {
  const q = query.trim().toLowerCase();
  const s = searchText(q);
  if (s === '') return items.slice();
  const has = (item: T, text: string) => item.title.toLowerCase().includes(text) || item.id.toLowerCase().includes(text);
  return items.filter((item) => has(item, s) || (s !== q && has(item, q)));
}

export const THEME_COMMAND = 'theme.set.';

// The theme a palette row previews, if it is a theme command.
export function themeOfCommand(id: string): string | undefined {
  if (!id.startsWith(THEME_COMMAND)) return undefined;
  const choice = id.slice(THEME_COMMAND.length);
  return choice === 'auto' || themeById(choice) ? choice : undefined;
}

export function clampIndex(i: number, length: number): number {
  return length === 0 ? 0 : Math.max(0, Math.min(length - 1, i));
}
