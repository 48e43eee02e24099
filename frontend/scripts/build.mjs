// The page's build: type check, Vite's production build into dist/, then the size report.
// `npm run build` and the C++ build both run this; it needs no network once node_modules is there.
import { spawnSync } from 'node:child_process';

const root = new URL('..', import.meta.url).pathname;
const steps = [
  ['node_modules/typescript/bin/tsc', '--noEmit', '-p', '.'],
  ['node_modules/vite/bin/vite.js', 'build', '--logLevel', 'warn'],
  ['scripts/report-sizes.mjs'],
];
for (const step of steps) {
  const run = spawnSync(process.execPath, step, { cwd: root, stdio: 'inherit' });
  if (run.status !== 0) process.exit(run.status ?? 1);
}
