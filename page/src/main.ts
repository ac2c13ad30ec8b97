import '@xterm/xterm/css/xterm.css';
import './styles.css';
import { pageLoad, stage } from './boot';
import { renderShell } from './app_shell';

stage('script');
void pageLoad({ render: renderShell });
