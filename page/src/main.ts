import '@xterm/xterm/css/xterm.css';
import './styles.css';
import { pageLoad } from './boot';
import { renderShell } from './app_shell';

void pageLoad({ render: renderShell });
