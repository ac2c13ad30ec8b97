// The palette's and Go to File's place in the window: their commands, the
// roots Go to File searches, and what picking a file does.

import { PaletteController, type Picker } from './controller';
import { findRoots, recentFiles, type FindResult } from './file_find';
import { t } from '../messages/catalogue';
import { runThenReturn, type Workbench } from '../workspace/workbench';

export function createPalette(wb: Workbench): PaletteController {
  const chrome = () => wb.chrome;
  return new PaletteController({
    registry: wb.registry,
    keys: wb.keys,
    previewTheme: (choice) => wb.previewTheme(choice),
    roots: () => {
      const sessions = chrome()?.sessions;
      return findRoots({
        state: wb.ws.store.get(),
        gitOf: (id) => sessions?.contexts.get(id)?.git ?? sessions?.get(id)?.git,
        allGit: () => [...(sessions?.records.get().values() ?? [])].map((r) => r.git),
        folderTabs: (chrome()?.files.tabs.get() ?? []).map((tab) => tab.root),
      });
    },
    recent: (roots) => recentFiles(wb.ws.store.get(), roots),
    find: (a) => wb.rt.commands.fsFind(a),
    openFile: (row) => openFoundFile(wb, row),
    refocus: (after) => {
      const from = typeof document === 'undefined' ? null : document.querySelector('.palette-backdrop');
      runThenReturn(wb, () => after, from);
    },
    mruCancel: () => wb.registry.execute('workspace.mruCancel'),
  });
}

// The folder tabs stay on the folder they showed while the file opens (the
// open may move the focus to another pane); then the tree shows the file
// when it shows the file's root.
export async function openFoundFile(wb: Workbench, row: FindResult): Promise<void> {
  const files = wb.chrome?.files;
  const noted = files?.activeRoot.get() ?? null;
  if (files && noted) files.pick(noted);
  try {
    await wb.registry.get('file.open')?.run({ path: row.path, cwd: row.root });
  } finally {
    if (files && noted) files.pick(noted);
    if (files && wb.chrome?.rightOpen.get() && files.activeRoot.get() === row.root) await files.reveal(row.root, row.path);
  }
}

export function registerPaletteCommands(wb: Workbench, palette: PaletteController): void {
  wb.registry.register({ id: 'palette.toggle', title: t('cmd.palette'), run: () => palette.togglePalette() });
  wb.registry.register({ id: 'file.find', title: t('fileFind.command'), run: () => palette.toggleFiles() });
}

// Borrows the palette as a picker over the caller's items.
export function openPicker(wb: Workbench, picker: Picker): void {
  wb.palette?.openPicker(picker);
}
