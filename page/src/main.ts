import '@xterm/xterm/css/xterm.css';
import './app/styles.css';
import { pageLoad, stage } from './app/boot';
import { renderShell } from './app/app_shell';

stage('script');
void pageLoad({ render: renderShell });
