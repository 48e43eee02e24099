// Prints what the build made next to the figures the page was designed for.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync } from 'node:zlib';

const dist = new URL('../dist/', import.meta.url).pathname;
const files = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else files.push(path);
  }
})(dist);

const size = (p) => statSync(p).size;
const packed = (p) => brotliCompressSync(readFileSync(p)).length;
const groups = [
  ['entry page', (p) => p.endsWith('index.html'), 393, 188],
  ['script', (p) => p.endsWith('.js'), 399996, 105994],
  ['style sheet', (p) => p.endsWith('.css'), 109572, 38065],
  ['font files', (p) => /\.woff2?$/.test(p), 1019292, 1016257],
];
console.log('page files          count      bytes  brotli   (designed: bytes / brotli)');
let all = 0;
for (const [label, test, designed, designedPacked] of groups) {
  const chosen = files.filter(test);
  const bytes = chosen.reduce((n, p) => n + size(p), 0);
  const brotli = chosen.reduce((n, p) => n + packed(p), 0);
  all += chosen.length;
  console.log(`${label.padEnd(18)} ${String(chosen.length).padStart(6)} ${String(bytes).padStart(10)} ${String(brotli).padStart(7)}   (${designed} / ${designedPacked})`);
}
const css = files.filter((p) => p.endsWith('.css')).map((p) => readFileSync(p, 'utf8')).join('');
const faces = (css.match(/@font-face/g) ?? []).length;
const inline = (css.match(/url\(["']?data:font/g) ?? []).length;
console.log(`${all} files in all (designed: 75); ${faces} font faces (designed: 40); ${inline} inline font data URLs`);
