// Starts `vite preview` on the built page, runs the end-to-end tests against it, stops the server.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';

const root = new URL('..', import.meta.url).pathname;
if (!existsSync(`${root}dist/index.html`)) {
  console.error('e2e: no built page in dist/: run `npm run build` first');
  process.exit(1);
}

const port = await new Promise((resolve) => {
  const probe = createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});

// Started directly (not through npx), so that this process holds the server's own id.
const server = spawn(process.execPath, ['node_modules/vite/bin/vite.js', 'preview', '--port', String(port), '--strictPort'], {
  cwd: root,
  stdio: ['ignore', 'pipe', 'inherit'],
});
const base = `http://127.0.0.1:${port}/`;
const started = Date.now();
for (;;) {
  try {
    if ((await fetch(base)).ok) break;
  } catch {
    // not up yet
  }
  // Up in a second or two; a busy machine gets far longer before the run gives up.
  if (Date.now() - started > 60000 || server.exitCode !== null) {
    console.error('e2e: vite preview did not start');
    server.kill();
    process.exit(1);
  }
  await new Promise((r) => setTimeout(r, 100));
}

const tests = readdirSync(`${root}e2e`).filter((f) => f.endsWith('.test.mjs')).map((f) => `e2e/${f}`);
const run = spawn(process.execPath, ['--test', '--test-concurrency=1', ...tests], {
  cwd: root,
  stdio: 'inherit',
  env: { ...process.env, E2E_BASE_URL: base },
});
const code = await new Promise((resolve) => run.on('exit', (c) => resolve(c ?? 1)));
server.kill();
process.exit(code);
