// A plain confirmation dialog for closing busy terminals.

export interface ConfirmOptions { title: string; body: string; confirm: string; cancel: string; danger?: boolean }

export function confirmDialog(o: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    const backdrop = document.createElement('div');
    backdrop.className = 'confirm-backdrop';
    const dialog = document.createElement('div');
    dialog.className = 'confirm-dialog';
    dialog.setAttribute('role', 'alertdialog');
    const title = document.createElement('div');
    title.className = 'confirm-title';
    title.textContent = o.title;
    const body = document.createElement('div');
    body.className = 'confirm-body';
    body.textContent = o.body;
    const buttons = document.createElement('div');
    buttons.className = 'confirm-buttons';
    const done = (answer: boolean) => {
      document.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      resolve(answer);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); done(false); }
    };
    const cancel = document.createElement('button');
    cancel.textContent = o.cancel;
    cancel.addEventListener('click', () => done(false));
    const ok = document.createElement('button');
    ok.textContent = o.confirm;
    ok.className = o.danger ? 'danger' : 'primary';
    ok.addEventListener('click', () => done(true));
    buttons.append(cancel, ok);
    dialog.append(title, body, buttons);
    backdrop.appendChild(dialog);
    document.body.appendChild(backdrop);
    document.addEventListener('keydown', onKey, true);
    ok.focus();
  });
}

// Distinct names in first-seen order, at most four, then "(+N)".
export function nameList(names: ReadonlyArray<string>): string {
  const shown = [...new Set(names)].slice(0, 4);
  const rest = names.length - shown.length;
  return shown.join(', ') + (rest > 0 ? ` (+${rest})` : '');
}
