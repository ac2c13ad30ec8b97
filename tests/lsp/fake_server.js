#!/usr/bin/env node
// A stand-in TypeScript language server for end-to-end tests, installed as a
// project's node_modules/.bin/typescript-language-server. Each start appends
// a line to ".fake-lsp-launches" in its folder; ".fake-lsp" there picks how it
// behaves:
//   "serve"    answers initialize, hover and completion, reports one warning
//              per open or changed file, starts a child that sleeps, and ends
//              on "exit";
//   "crash"    answers initialize, then exits 1 after 200 ms;
//   "fail"     writes an error line and exits 1 at once;
//   "silent"   never answers;
//   "garbage"  answers initialize, then writes a frame without a length.
'use strict';
const fs = require('fs');
const { spawn } = require('child_process');

const mode = (() => { try { return fs.readFileSync('.fake-lsp', 'utf8').trim(); } catch { return 'serve'; } })();
fs.appendFileSync('.fake-lsp-launches', `${process.pid} ${mode}\n`);

const send = (msg) => {
  const body = Buffer.from(JSON.stringify(msg), 'utf8');
  process.stdout.write(`Content-Length: ${body.length}\r\n\r\n`);
  process.stdout.write(body);
};

if (mode === 'fail') {
  process.stderr.write('Error: Could not find a valid TypeScript installation\n');
  process.exit(1);
}

if (mode === 'serve') {
  // Waits in the server's process group, as a real server's helpers do; its
  // command line names the project.
  spawn('sh', ['-c', 'sleep 1000; :', process.cwd()], { stdio: 'ignore' });
  // With ".fake-lsp-detached" there, also one in a session of its own.
  if (fs.existsSync('.fake-lsp-detached')) spawn('sh', ['-c', 'sleep 1000; :', process.cwd()], { stdio: 'ignore', detached: true });
}

let buf = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  buf = Buffer.concat([buf, chunk]);
  for (;;) {
    const sep = buf.indexOf('\r\n\r\n');
    if (sep < 0) return;
    const m = /content-length:\s*(\d+)/i.exec(buf.subarray(0, sep).toString());
    const length = m ? Number(m[1]) : 0;
    if (buf.length < sep + 4 + length) return;
    const body = buf.subarray(sep + 4, sep + 4 + length).toString('utf8');
    buf = buf.subarray(sep + 4 + length);
    handle(JSON.parse(body));
  }
});
process.stdin.on('end', () => process.exit(0));

function handle(msg) {
  if (mode === 'silent') return;
  if (msg.method === 'initialize') {
    send({ jsonrpc: '2.0', id: msg.id, result: { capabilities: { textDocumentSync: 2, hoverProvider: true, completionProvider: {} } } });
    if (mode === 'crash') setTimeout(() => process.exit(1), 200);
    if (mode === 'garbage') setTimeout(() => process.stdout.write('Content-Type: text/plain\r\n\r\nnot a message'), 200);
    return;
  }
  if (msg.method === 'shutdown') { send({ jsonrpc: '2.0', id: msg.id, result: null }); return; }
  if (msg.method === 'exit') process.exit(0);
  if (msg.method === 'textDocument/didOpen' || msg.method === 'textDocument/didChange') {
    const { uri, version } = msg.params.textDocument;
    send({
      jsonrpc: '2.0', method: 'textDocument/publishDiagnostics',
      params: { uri, version, diagnostics: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 5 } }, severity: 2, message: `fake warning v${version}` }] },
    });
    return;
  }
  if (msg.method === 'textDocument/hover') {
    send({ jsonrpc: '2.0', id: msg.id, result: { contents: { kind: 'plaintext', value: 'fake hover' } } });
    return;
  }
  if (msg.method === 'textDocument/completion') {
    send({ jsonrpc: '2.0', id: msg.id, result: { isIncomplete: false, items: [{ label: 'fakeCompletion' }] } });
    return;
  }
  if (msg.id !== undefined) send({ jsonrpc: '2.0', id: msg.id, result: null });
}
