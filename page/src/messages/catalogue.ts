// The message catalogue: every text the page shows, by dotted key, in the
// language chosen once at start-up, falling back to English.

import { en } from './en';
import { es } from './es';

export const CATALOGUES: Readonly<Record<string, Readonly<Record<string, string>>>> = { en, es };

let chosen: Readonly<Record<string, string>> = en;
let chosenCode = 'en';

export function languageOf(locale: string): string {
  return locale.split(/[-_]/)[0].toLowerCase();
}

export function setLocale(locale: string): void {
  const code = languageOf(locale);
  chosenCode = CATALOGUES[code] ? code : 'en';
  chosen = CATALOGUES[chosenCode];
}

export function currentLanguage(): string {
  return chosenCode;
}

// The chosen language's text, else the English one, else undefined.
export function t(key: string): string | undefined {
  return chosen[key] ?? en[key];
}

// Fills the first occurrence of each {name} placeholder.
export function fill(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [k, v] of Object.entries(values)) out = out.replace('{' + k + '}', () => String(v));
  return out;
}

export function tf(key: string, values: Record<string, string | number>): string {
  return fill(t(key) ?? '', values);
}
