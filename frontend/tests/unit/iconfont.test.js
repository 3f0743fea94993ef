// @vitest-environment node
// The icon font: every class of iconfont.css has a drawn glyph at its fixed
// code point in the built font, and a missing glyph file stops the build.
import { describe, it, expect, beforeAll, afterAll } from 'vitest';
import { readFileSync, mkdtempSync, cpSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildIconFont } from '../../scripts/build-iconfont.mjs';

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const EXPECTED = {
  tianjia: 0xeb34, shouye: 0xe63f, tupian: 0xe66a, kongneirong: 0xe612, zuixiaohua: 0xe65a,
  guanbi: 0xe661, shanchu: 0xe664, shezhi: 0xe653, qiepian: 0xe692, kejian: 0xe63b,
  baocun: 0xe67c, kaishi: 0xe642, chonglai: 0xe61c, jiazai: 0xe6a0, bangzhu: 0xe61b,
  kefu: 0xe603, bianji: 0xe608, gongneng: 0xe615, yulang: 0xe645, wenjianjia: 0xe66c,
  qingkong: 0xe680, ditu: 0xe643,
};

// Minimal TrueType reader: the table directory, the cmap (format 4), the
// outline length of each glyph (loca) and the family name (name, Windows).
function readTtf(buf) {
  const tables = {};
  for (let i = 0, n = buf.readUInt16BE(4); i < n; i++) {
    const rec = 12 + i * 16;
    tables[buf.toString('latin1', rec, rec + 4)] = { offset: buf.readUInt32BE(rec + 8), length: buf.readUInt32BE(rec + 12) };
  }
  const cmap = tables.cmap.offset;
  const glyphOf = new Map();
  for (let i = 0, n = buf.readUInt16BE(cmap + 2); i < n; i++) {
    const sub = cmap + buf.readUInt32BE(cmap + 4 + i * 8 + 4);
    if (buf.readUInt16BE(sub) !== 4) continue;
    const segs = buf.readUInt16BE(sub + 6) / 2;
    const ends = sub + 14;
    const starts = ends + segs * 2 + 2;
    const deltas = starts + segs * 2;
    const ranges = deltas + segs * 2;
    for (let s = 0; s < segs; s++) {
      const end = buf.readUInt16BE(ends + s * 2);
      const start = buf.readUInt16BE(starts + s * 2);
      const delta = buf.readInt16BE(deltas + s * 2);
      const rangeAt = ranges + s * 2;
      const range = buf.readUInt16BE(rangeAt);
      for (let c = start; c <= end && c !== 0xffff; c++) {
        const g = range === 0 ? c + delta : buf.readUInt16BE(rangeAt + range + (c - start) * 2);
        glyphOf.set(c, g & 0xffff);
      }
    }
  }
  const longLoca = buf.readInt16BE(tables.head.offset + 50) === 1;
  const loca = (g) => (longLoca ? buf.readUInt32BE(tables.loca.offset + g * 4) : buf.readUInt16BE(tables.loca.offset + g * 2) * 2);
  const names = tables.name.offset;
  const strings = names + buf.readUInt16BE(names + 4);
  let family = null;
  for (let i = 0, n = buf.readUInt16BE(names + 2); i < n; i++) {
    const rec = names + 6 + i * 12;
    if (buf.readUInt16BE(rec) !== 3 || buf.readUInt16BE(rec + 6) !== 1) continue;
    const at = strings + buf.readUInt16BE(rec + 10);
    family = Buffer.from(buf.subarray(at, at + buf.readUInt16BE(rec + 8))).swap16().toString('utf16le');
  }
  return { glyphOf, outlineLength: (g) => loca(g + 1) - loca(g), family };
}

describe('icon font', () => {
  let dir;
  let font;
  beforeAll(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'iconfont-'));
    const built = await buildIconFont({ outDir: path.join(dir, 'out') });
    font = readTtf(built.ttf);
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('has a drawn glyph of its own at each fixed code point', () => {
    expect(font.family).toBe('iconfont');
    const glyphs = new Set();
    for (const [name, codePoint] of Object.entries(EXPECTED)) {
      const g = font.glyphOf.get(codePoint);
      expect(g, name).toBeGreaterThan(0);
      expect(font.outlineLength(g), name).toBeGreaterThan(0);
      glyphs.add(g);
    }
    expect(glyphs.size).toBe(22);
    for (const ext of ['ttf', 'woff', 'woff2']) expect(existsSync(path.join(dir, 'out', `iconfont.${ext}`))).toBe(true);
  });

  it('stylesheet names the font files and maps each class to its code point', () => {
    const css = readFileSync(path.join(frontend, 'src/styles/iconfont.css'), 'utf8');
    const face = css.match(/@font-face\s*{([^}]*)}/)[1];
    expect(face).toMatch(/font-family:\s*"iconfont"/);
    for (const [file, format] of [['woff2', 'woff2'], ['woff', 'woff'], ['ttf', 'truetype']]) {
      expect(face).toContain(`url('../assets/iconfont/iconfont.${file}') format('${format}')`);
    }
    expect(css).toMatch(/\.iconfont\s*{[^}]*font-family:\s*"iconfont" !important;[^}]*font-size:\s*16px;/);
    const rules = Object.fromEntries(
      [...css.matchAll(/\.icon-([a-z]+):before\s*{\s*content:\s*"\\([0-9a-f]+)";\s*}/g)].map((m) => [m[1], parseInt(m[2], 16)]),
    );
    expect(rules).toEqual(EXPECTED);
  });

  it('refuses to build when a glyph file is missing', async () => {
    const glyphDir = path.join(dir, 'glyphs');
    cpSync(path.join(frontend, 'iconfont/glyphs'), glyphDir, { recursive: true });
    rmSync(path.join(glyphDir, 'jiazai.svg'));
    await expect(buildIconFont({ glyphDir, outDir: path.join(dir, 'partial') })).rejects.toThrow(/jiazai\.svg/);
    expect(existsSync(path.join(dir, 'partial'))).toBe(false);
  });
});
