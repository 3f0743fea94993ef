#!/usr/bin/env node
// Builds the preview-page template that the built-in content server serves:
// takes the hand-written page and inlines Leaflet's stylesheet and script
// (with its licence) in place of the markers, so the page needs no network.
//
//   node scripts/build-demo-template.mjs <page> <leaflet-package-dir> <output>
//
// Markers in <page>, each alone on its line:
//   /* @inline leaflet.css */   inside a <style> element
//   /* @inline leaflet.js */    inside a <script> element
//
// The result is checked: no absolute web address and no early end of the
// <style>/<script> element may come out of the inlined code, and the
// page's own placeholders must come through unchanged.
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';

function fail(message) {
  console.error(`build-demo-template: ${message}`);
  process.exit(1);
}

const [pagePath, leafletDir, outputPath] = process.argv.slice(2);
if (!pagePath || !leafletDir || !outputPath) {
  fail('usage: build-demo-template.mjs <page> <leaflet-package-dir> <output>');
}

const read = (path) => readFileSync(path, 'utf8');
const page = read(pagePath);
const leafletVersion = JSON.parse(read(join(leafletDir, 'package.json'))).version;
const licence = read(join(leafletDir, 'LICENSE')).trim();
let css = read(join(leafletDir, 'dist', 'leaflet.css'));
let js = read(join(leafletDir, 'dist', 'leaflet.js'));

// Stylesheet: drop comments (they hold bug-tracker addresses) and the rules'
// images, which belong to controls and markers the page does not use and
// would otherwise be requested beside demo.html.
css = css.replace(/\/\*[\s\S]*?\*\//g, '');
css = css.replace(/^[ \t]*background-image:\s*url\(images\/[^)]*\);[ \t]*\r?\n/gm, '');

// Script: the banner is replaced by the full licence below, the source-map
// reference would point at a file that is not there. The remaining absolute
// addresses are string literals (the SVG namespace, the attribution link);
// writing "://" as ":\/\/" keeps every literal's value and leaves the page
// free of addresses a reader might take for a download.
js = js.replace(/^\/\*\s*@preserve[\s\S]*?\*\/\s*/, '');
js = js.replace(/\n\/\/# sourceMappingURL=.*\s*$/, '\n');
js = js.replace(/:\/\//g, ':\\/\\/');

if (licence.includes('*/')) fail('Leaflet licence text would end the comment');
const header =
  `/*! Leaflet ${leafletVersion}, a JavaScript library for interactive maps (leafletjs.com).\n` +
  licence.split('\n').map((line) => (line ? ` * ${line}` : ' *')).join('\n') +
  '\n */\n';

const checks = [
  [css, /<\/style/i, 'leaflet.css contains "</style"'],
  [js, /<\/script|<!--/i, 'leaflet.js contains "</script" or "<!--"'],
];
for (const [text, pattern, message] of checks) if (pattern.test(text)) fail(message);

function inline(text, marker, replacement) {
  const pattern = new RegExp(`^[ \\t]*/\\* @inline ${marker.replace('.', '\\.')} \\*/[ \\t]*$`, 'm');
  if (!pattern.test(text)) fail(`marker for ${marker} not found in ${pagePath}`);
  // A function replacement: "$" in Leaflet's code must not be read as a
  // back-reference.
  return text.replace(pattern, () => replacement.trimEnd());
}

let out = inline(page, 'leaflet.css', css);
out = inline(out, 'leaflet.js', header + js);

const placeholders = [
  'centerLng', 'centerLat', 'minLevel', 'maxLevel', 'corrdType', 'OriginalCoordinateSystem',
  'west', 'south', 'east', 'north', 'tileExt', 'basemapUrl',
];
for (const key of placeholders) {
  const count = (text) => text.split(`{${key}}`).length - 1;
  if (count(out) !== count(page)) fail(`the inlined code changes the count of {${key}}`);
}
if (/https?:\/\//i.test(out)) fail('the built page contains an absolute web address');

mkdirSync(dirname(outputPath), { recursive: true });
const temp = `${outputPath}.tmp`;
writeFileSync(temp, out);
renameSync(temp, outputPath);
