// A pane whose view throws (outside text it could not draw, a fault of ours)
// shows a short error in its place with a way to draw it again; the rest of
// the window keeps working.

import { Component, Fragment, type ComponentChildren } from 'preact';
import { t } from '../messages/catalogue';
import { errorText } from '../chrome/toasts';

interface State { failed: boolean; message: string; round: number }

export class PaneBoundary extends Component<{ children: ComponentChildren }, State> {
  state: State = { failed: false, message: '', round: 0 };

  static getDerivedStateFromError(e: unknown): Partial<State> {
    return { failed: true, message: Array.from(errorText(e).split('\n')[0]).slice(0, 200).join('') };
  }

  componentDidCatch(e: unknown): void {
    console.error('[pane] view failed', e);
  }

  render() {
    const s = this.state;
    if (s.failed) {
      return (
        <div class="pane-slot pane-failed" role="alert">
          <p class="pane-failed-title">{t('pane.failed')}</p>
          <pre class="pane-failed-message">{s.message}</pre>
          <button class="pane-failed-reload" onClick={() => this.setState({ failed: false, message: '', round: s.round + 1 })}>
            {t('pane.reload')}
          </button>
        </div>
      );
    }
    // A new key on reload draws the view from scratch.
    return <Fragment key={s.round}>{this.props.children}</Fragment>;
  }
}
