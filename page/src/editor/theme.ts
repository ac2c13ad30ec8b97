// The editor's look, in terms of the page's theme variables rather than their
// values, so a later theme choice repaints every open editor at once.

import { EditorView } from '@codemirror/view';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { tags } from '@lezer/highlight';
import type { Extension } from '@codemirror/state';

export interface EditorColours {
  fg: string; surface: string; raised: string; muted: string; border: string;
  cyan: string; green: string; yellow: string; magenta: string; red: string; blue: string; brightBlue: string;
}

const VARS: Record<keyof EditorColours, string> = {
  fg: '--fg', surface: '--surface', raised: '--surface-raised', muted: '--muted', border: '--border',
  cyan: '--ansi-cyan', green: '--ansi-green', yellow: '--ansi-yellow', magenta: '--ansi-magenta',
  red: '--ansi-red', blue: '--ansi-blue', brightBlue: '--ansi-bright-blue',
};

export function themeColours(): EditorColours {
  const out = {} as EditorColours;
  for (const [k, v] of Object.entries(VARS)) out[k as keyof EditorColours] = `var(${v})`;
  return out;
}

const mix = (colour: string, pct: number) => `color-mix(in srgb, ${colour} ${pct}%, transparent)`;

export function editorTheme(c: EditorColours): Extension {
  const view = EditorView.theme({
    '&': { color: c.fg, backgroundColor: c.surface, height: '100%' },
    '.cm-scroller': {
      fontFamily: 'Menlo, Monaco, "Courier New", monospace', fontSize: 'var(--mono-font-size)',
    },
    '.cm-content': { caretColor: c.fg },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: c.fg },
    '.cm-selectionBackground, .cm-content ::selection': { backgroundColor: mix(c.muted, 25) },
    '&.cm-focused .cm-selectionBackground, &.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground':
      { backgroundColor: mix(c.brightBlue, 35) },
    '.cm-activeLine': { backgroundColor: c.raised },
    '.cm-activeLineGutter': { backgroundColor: c.raised },
    '.cm-gutters': { backgroundColor: c.surface, color: c.muted, borderRight: `1px solid ${c.border}` },
    '.cm-searchMatch': { backgroundColor: mix(c.yellow, 35) },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: mix(c.yellow, 55) },
    '.cm-selectionMatch': { backgroundColor: mix(c.cyan, 25) },
    '.cm-panels': { backgroundColor: c.raised, color: c.fg, fontSize: '12px' },
    '.cm-panels.cm-panels-top': { borderBottom: `1px solid ${c.border}` },
    '.cm-panels.cm-panels-bottom': { borderTop: `1px solid ${c.border}` },
    '.cm-textfield, .cm-button': {
      backgroundColor: c.raised, color: c.fg, border: `1px solid ${c.border}`, borderRadius: '3px', fontSize: '12px',
      backgroundImage: 'none',
    },
    '.cm-tooltip': { backgroundColor: c.raised, color: c.fg, border: `1px solid ${c.border}`, borderRadius: '4px', fontSize: '12px' },
    '.cm-tooltip-autocomplete': { fontFamily: 'system-ui, sans-serif', fontSize: '12px' },
    '.cm-tooltip-autocomplete ul li[aria-selected]': { backgroundColor: mix(c.brightBlue, 35), color: c.fg },
    '.cm-completionMatchedText': { color: c.brightBlue, fontWeight: '600', textDecoration: 'none' },
    '.cm-references-panel': { fontFamily: 'Menlo, Monaco, "Courier New", monospace', fontSize: '12px', maxHeight: '160px', overflow: 'auto' },
  }, { dark: true });

  const style = HighlightStyle.define([
    { tag: [tags.keyword, tags.operator, tags.operatorKeyword, tags.controlKeyword, tags.definitionKeyword, tags.moduleKeyword], color: c.magenta },
    { tag: [tags.name, tags.definition(tags.name), tags.separator, tags.variableName], color: c.fg },
    { tag: [tags.propertyName, tags.url, tags.escape, tags.regexp, tags.link], color: c.cyan },
    { tag: [tags.function(tags.variableName), tags.function(tags.propertyName), tags.labelName], color: c.blue },
    { tag: [tags.constant(tags.name), tags.standard(tags.name), tags.color, tags.typeName, tags.className, tags.number,
      tags.changed, tags.annotation, tags.modifier, tags.self, tags.atom, tags.bool, tags.special(tags.variableName)], color: c.yellow },
    { tag: [tags.string, tags.inserted, tags.processingInstruction, tags.special(tags.string)], color: c.green },
    { tag: tags.heading, color: c.green, fontWeight: 'bold' },
    { tag: [tags.comment, tags.meta], color: c.muted, fontStyle: 'italic' },
    { tag: tags.strong, fontWeight: 'bold' },
    { tag: tags.emphasis, fontStyle: 'italic' },
    { tag: tags.strikethrough, textDecoration: 'line-through' },
    { tag: tags.invalid, color: c.red },
  ]);
  return [view, syntaxHighlighting(style)];
}
