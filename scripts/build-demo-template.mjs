#!/usr/bin/env node
// Builds the preview-page template that the built-in content server serves:
// takes the hand-written page and inlines Leaflet's stylesheet and script
// and the PMTiles reader's browser build (each with its licence) in place of
// the markers, so the page needs no network.
//
//   node scripts/build-demo-template.mjs <page> <node_modules-dir> <output>
//
// <node_modules-dir> holds the packages leaflet, pmtiles and fflate (which
// the pmtiles browser build carries inside it).
//
// Markers in <page>, each alone on its line:
//   /* @inline leaflet.css */   inside a <style> element
//   /* @inline leaflet.js */    inside a <script> element
//   /* @inline pmtiles.js */    inside a <script> element, after Leaflet's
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

const [pagePath, modulesDir, outputPath] = process.argv.slice(2);
if (!pagePath || !modulesDir || !outputPath) {
  fail('usage: build-demo-template.mjs <page> <node_modules-dir> <output>');
}
const leafletDir = join(modulesDir, 'leaflet');
const pmtilesDir = join(modulesDir, 'pmtiles');
const fflateDir = join(modulesDir, 'fflate');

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

function licenceComment(title, text) {
  if (text.includes('*/')) fail(`the licence text of ${title} would end the comment`);
  return `/*! ${title}\n` + text.split('\n').map((line) => (line ? ` * ${line}` : ' *')).join('\n') + '\n */\n';
}
const header = licenceComment(
  `Leaflet ${leafletVersion}, a JavaScript library for interactive maps (leafletjs.com).`, licence);

// The PMTiles reader's browser build: one script that defines the global
// "pmtiles" and carries fflate (MIT) for archives with gzip directories.
// The package ships no licence file; its licence is the one of the
// PMTiles project, BSD-3-Clause, given here in full.
const PMTILES_LICENCE = `Copyright 2021 Protomaps LLC

Redistribution and use in source and binary forms, with or without modification, are permitted provided that the following conditions are met:

1. Redistributions of source code must retain the above copyright notice, this list of conditions and the following disclaimer.

2. Redistributions in binary form must reproduce the above copyright notice, this list of conditions and the following disclaimer in the documentation and/or other materials provided with the distribution.

3. Neither the name of the copyright holder nor the names of its contributors may be used to endorse or promote products derived from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.`;
const pmtilesVersion = JSON.parse(read(join(pmtilesDir, 'package.json'))).version;
const fflateVersion = JSON.parse(read(join(fflateDir, 'package.json'))).version;
let pmtilesJs = read(join(pmtilesDir, 'dist', 'pmtiles.js'));
pmtilesJs = pmtilesJs.replace(/\n\/\/# sourceMappingURL=.*\s*$/, '\n');
pmtilesJs = pmtilesJs.replace(/:\/\//g, ':\\/\\/');
const pmtilesHeader =
  licenceComment(`pmtiles ${pmtilesVersion}, the PMTiles archive reader for browsers (BSD-3-Clause).`,
    PMTILES_LICENCE) +
  licenceComment(`fflate ${fflateVersion}, built into the reader above.`, read(join(fflateDir, 'LICENSE')).trim());

const checks = [
  [css, /<\/style/i, 'leaflet.css contains "</style"'],
  [js, /<\/script|<!--/i, 'leaflet.js contains "</script" or "<!--"'],
  [pmtilesJs, /<\/script|<!--/i, 'pmtiles.js contains "</script" or "<!--"'],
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
out = inline(out, 'pmtiles.js', pmtilesHeader + pmtilesJs);

const placeholders = [
  'centerLng', 'centerLat', 'minLevel', 'maxLevel', 'corrdType', 'OriginalCoordinateSystem',
  'west', 'south', 'east', 'north', 'tileExt', 'basemapUrl',
  'title', 'tileUrl', 'tileSize', 'scheme', 'archive', 'archiveFormat', 'attribution',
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
