import { describe, expect, it } from 'vitest';
import { CATALOGUES, fill, setLocale, t, currentLanguage } from '../../src/messages/catalogue';
import {
  THEMES, TOKEN_NAMES, appearanceOf, clampFontSize, cssVar, nativePaneTheme, pageTerminalTheme,
  readPreference, resolveChoice, rgba, setOsDark, setPreference, setPreview,
} from '../../src/terminal/themes';

const placeholders = (s: string) => (s.match(/\{[a-z]+\}/gi) ?? []).sort();

// The keys the rest of the page and its tests look texts up by.
const REQUIRED_KEYS = [
  'find.placeholder find.matchCase find.wholeWord find.regex find.previous find.next find.close',
  'link.hint pane.menu pane.menuHint pane.close pane.splitRight pane.splitDown pane.moveUp',
  'pane.moveDown pane.moveLeft pane.moveRight pane.move pane.moveUpLeft pane.moveDownLeft',
  'pane.moveUpRight pane.moveDownRight pane.detach pane.focusNext pane.focusPrev pane.focusLeft',
  'pane.focusRight pane.focusUp pane.focusDown pane.closeItem pane.moveToWorkspace pane.dropMerge',
  'pane.openPr cmd.fileOpen cmd.fileSave cmd.gotoLine cmd.goToDefinition cmd.findReferences',
  'cmd.processDebug cmd.palette cmd.terminalNew cmd.terminalClear cmd.terminalZoomIn',
  'cmd.terminalZoomOut cmd.terminalZoomReset cmd.sidebarToggle cmd.rightSidebarToggle cmd.findOpen',
  'cmd.devtools cmd.workspaceNext cmd.workspacePrev cmd.workspaceClose cmd.keybindingsOpen',
  'cmd.workspaceMruNext cmd.workspaceMruPrev cmd.agentHooksInstall cmd.updateCheck editor.search.find',
  'editor.search.replace editor.search.next editor.search.previous editor.search.all',
  'editor.search.matchCase editor.search.regexp editor.search.byWord editor.search.replaceOne',
  'editor.search.replaceAll editor.search.close editor.gotoLine.label editor.gotoLine.go',
  'editor.openFailed editor.saveFailed editor.notShown editor.binaryRefused editor.truncatedRefused editor.lossyRefused',
  'editor.tab.splitRight editor.tab.splitDown editor.tab.moveToWorkspace editor.tab.detach',
  'editor.tab.close editor.buffer.copy editor.buffer.paste editor.conflict.body editor.conflict.reload',
  'editor.conflict.ignore confirm.closeFile.title confirm.closeFile.body confirm.closeFile.confirm',
  'confirm.cancel confirm.closePane.title confirm.closePane.body confirm.closePane.confirm',
  'confirm.closeEditorPane.title confirm.closeEditorPane.body confirm.closeEditorPane.confirm',
  'confirm.closeWorkspace.title confirm.closeWorkspace.body confirm.closeWorkspace.confirm',
  'confirm.closeWindow.title confirm.closeWindow.body confirm.closeWindow.confirm confirm.quit.title',
  'confirm.quit.body confirm.quit.windowsBody confirm.quit.dirtyBody confirm.quit.confirm pr.loading',
  'pr.noPr pr.create pr.pickList pr.pickPlaceholder pr.pickEmpty pr.pickNoRepo pr.tab.changes',
  'pr.tab.conversation pr.reviewComments pr.noDescription pr.refresh pr.files pr.conversation',
  'pr.comment pr.commentPlaceholder pr.send pr.checks.passing pr.checks.failing pr.checks.pending',
  'pr.diff.loading pr.diff.empty pr.diff.binary pr.diff.truncated pr.diff.expand pr.diff.collapse',
  'pr.diff.unified pr.diff.split pr.diff.viewMode pr.review.comment pr.review.placeholder',
  'pr.review.send pr.review.cancel pr.review.posting pr.review.outdated pr.review.addOnLine',
  'pr.review.diffChanged pr.review.lineGone pane.failed pane.reload',
  'sidebar.toggle sidebar.newWorkspace sidebar.dropNewWorkspace sidebar.workspace sidebar.running',
  'sidebar.finished sidebar.failed rightSidebar.toggle filesSidebar.add filesSidebar.newFile',
  'filesSidebar.newFileName filesSidebar.newFileFailed filesSidebar.allTabs filesSidebar.noTabs',
  'filesSidebar.emptyDir filesSidebar.refresh filesTree.reveal filesTree.revealFailed process.play',
  'process.stop process.historyEmpty process.running process.ok process.failed process.debugTitle',
  'process.debugCatalog process.debugLog process.debugClear process.debugClose commandPanel.toggle',
  'commandPanel.running commandPanel.history commandPanel.scripts commandPanel.noneRunning',
  'commandPanel.noScripts commandPanel.rerun commandPanel.exitCode agent.working agent.permission',
  'agent.reply agent.done agent.interrupted agent.error keybindings.parseError keybindings.openFailed',
  'menu.app menu.file menu.edit menu.view menu.window menu.closeWindow menu.quit menu.undo menu.redo',
  'menu.cut menu.copy menu.paste menu.selectAll menu.minimize menu.maximize menu.restore',
  'palette.placeholder palette.empty fileFind.command fileFind.placeholder fileFind.empty',
  'fileFind.loading fileFind.scopeAll software.git.title software.git.body software.gh.title',
  'software.gh.body software.install software.dismiss forge.login.title forge.login.body',
  'forge.login.action agentHooks.title agentHooks.body agentHooks.updateTitle agentHooks.updateBody',
  'agentHooks.install agentHooks.update agentHooks.dismiss agentHooks.installedTitle',
  'agentHooks.installedBody agentHooks.installFailed updater.available.title updater.available.body',
  'updater.later updater.restart updater.downloading updater.downloadingBody updater.installing',
  'updater.installingBody updater.upToDate.title updater.upToDate.body updater.storeManaged.title',
  'updater.storeManaged.body updater.failed toast.dismiss toast.attachFailed toast.detachFailed',
  'toast.startupFailed toast.unexpected theme.prefix theme.auto',
].join(' ').split(' ');

describe('message catalogue', () => {
  it('English and Spanish hold the same 305 keys with the same placeholders', () => {
    const en = Object.keys(CATALOGUES.en).sort();
    const es = Object.keys(CATALOGUES.es).sort();
    expect(en).toHaveLength(305);
    expect(es).toEqual(en);
    for (const k of en) {
      expect(CATALOGUES.es[k].trim(), k).not.toBe('');
      expect(placeholders(CATALOGUES.es[k]), k).toEqual(placeholders(CATALOGUES.en[k]));
    }
  });

  it('holds every key the page looks texts up by, in both languages', () => {
    expect(REQUIRED_KEYS).toHaveLength(254);
    const missing = REQUIRED_KEYS.filter((k) => !(k in CATALOGUES.en) || !(k in CATALOGUES.es));
    expect(missing).toEqual([]);
  });

  it.each([
    ['es', 'es'], ['es_ES', 'es'], ['ES-mx', 'es'], ['fr', 'en'], ['pt-BR', 'en'], ['', 'en'],
  ])('locale %j chooses %s', (loc, lang) => {
    setLocale(loc);
    expect(currentLanguage()).toBe(lang);
    setLocale('en');
  });

  it('falls back to English and fills the first placeholder', () => {
    setLocale('es');
    expect(t('theme.prefix')).toBe('Tema:');
    expect(t('no.such.key')).toBeUndefined();
    setLocale('en');
    expect(fill(t('confirm.quit.windowsBody')!, { count: 3 })).toBe('3 windows are open.');
    expect(fill('{a} and {a}', { a: '$&' })).toBe('$& and {a}');
  });
});

describe('themes', () => {
  it('fourteen themes, each with all 22 tokens as lower-case #rrggbb', () => {
    expect(THEMES.map((th) => th.id)).toEqual(['dark-plus', 'light-plus', 'monokai', 'solarized-dark', 'solarized-light',
      'one-dark', 'dracula', 'github-dark', 'github-light', 'nord', 'tokyo-night', 'catppuccin-mocha', 'catppuccin-latte', 'quiet-light']);
    expect(TOKEN_NAMES).toHaveLength(22);
    for (const th of THEMES) {
      expect(Object.keys(th.tokens).sort()).toEqual([...TOKEN_NAMES].sort());
      for (const v of Object.values(th.tokens)) expect(v).toMatch(/^#[0-9a-f]{6}$/);
    }
    expect(cssVar('surfaceRaised')).toBe('--surface-raised');
    expect(cssVar('ansiBrightBlack')).toBe('--ansi-bright-black');
  });

  it('resolves choices and appearances', () => {
    expect(resolveChoice('auto', false).id).toBe('light-plus');
    expect(resolveChoice('auto', true).id).toBe('dark-plus');
    expect(resolveChoice('bogus', true).id).toBe('dark-plus');
    expect(resolveChoice('nord', false).tokens.surface).toBe('#2e3440');
    expect(appearanceOf('auto', false)).toBe('auto');
    expect(appearanceOf('nord', false)).toBe('dark');
    expect(appearanceOf('github-light', true)).toBe('light');
  });

  it('preference, preview and system changes answer the same state when nothing changes', () => {
    const s = { preference: 'dracula', osDark: true };
    expect(setPreference(s, 'bogus')).toBe(s);
    expect(setOsDark(s, true)).toBe(s);
    const p = setPreview(s, 'github-light');
    expect(p.preview).toBe('github-light');
    expect(setPreview(p, 'github-light')).toBe(p);
    expect(setPreview(p, undefined)).toEqual(s);
    expect(setPreference(p, 'nord')).toEqual({ preference: 'nord', osDark: true });
  });

  it('reads the stored preference defensively', () => {
    const store = (v: string | null) => ({ getItem: () => v });
    expect(readPreference(store('nord'))).toBe('nord');
    expect(readPreference(store('nope'))).toBe('auto');
    expect(readPreference(store(null))).toBe('auto');
    expect(readPreference({ getItem: () => { throw new Error('denied'); } })).toBe('auto');
  });

  it.each([[9, 10], [25, 24], [14.4, 14], [14.5, 15], [Number.NaN, 14]])('font size %s clamps to %s', (a, b) =>
    expect(clampFontSize(a)).toBe(b));

  it('derives the terminal themes from the style variables', () => {
    const th = THEMES[0];
    const vars: Record<string, string> = Object.fromEntries(TOKEN_NAMES.map((n) => [cssVar(n), ' ' + th.tokens[n] + ' ']));
    const read = (n: string) => vars[n] ?? '';
    const page = pageTerminalTheme(read);
    expect(page.background).toBe('#171717');
    expect(page.selectionBackground).toBe('rgba(224, 224, 224, 0.3)');
    expect(page.brightWhite).toBe('#e5e5e5');
    const pane = nativePaneTheme(read, 16);
    expect(pane.selectionBackground).toBe('#535353');
    expect(pane.palette).toHaveLength(16);
    expect(pane.fontSize).toBe(16);
    expect(rgba('#abc', 0.18)).toBe('rgba(170, 187, 204, 0.18)');
    expect(rgba('red', 0.3)).toBe('red');
  });
});
