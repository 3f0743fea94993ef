// Fails the build when the page's build output is not exactly the files the
// executable embeds (a new asset must be added to the embedded list too).
import fs from 'node:fs';
import path from 'node:path';

const [outDir, ...expected] = process.argv.slice(2);
const found = [];
(function walk(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p);
    else found.push(path.relative(outDir, p).split(path.sep).join('/'));
  }
})(outDir);
const missing = expected.filter((f) => !found.includes(f));
const extra = found.filter((f) => !expected.includes(f));
if (missing.length || extra.length) {
  console.error(`front-end build output differs from the embedded list` +
    (missing.length ? `\n  missing: ${missing.join(', ')}` : '') +
    (extra.length ? `\n  not embedded: ${extra.join(', ')}` : ''));
  process.exit(1);
}
