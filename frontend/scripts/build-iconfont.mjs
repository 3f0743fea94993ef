// Builds the icon font "iconfont" from the SVG glyphs in iconfont/glyphs/
// into src/assets/iconfont/iconfont.{ttf,woff,woff2}. Each glyph has a fixed
// code point that the classes in src/styles/iconfont.css refer to; a missing
// glyph file stops the build. The output is byte-for-byte the same on every
// run (fixed font timestamps), so the embedded bundle does not change for
// nothing.
import { readFileSync, createReadStream, mkdirSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SVGIcons2SVGFontStream } from 'svgicons2svgfont';
import svg2ttf from 'svg2ttf';
import ttf2woff from 'ttf2woff';
import wawoff2 from 'wawoff2';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const GLYPH_DIR = path.join(root, 'iconfont/glyphs');
const OUT_DIR = path.join(root, 'src/assets/iconfont');

// Class name (without "icon-") → code point.
export const ICONS = {
  tianjia: 0xeb34,
  shouye: 0xe63f,
  tupian: 0xe66a,
  kongneirong: 0xe612,
  zuixiaohua: 0xe65a,
  guanbi: 0xe661,
  shanchu: 0xe664,
  shezhi: 0xe653,
  qiepian: 0xe692,
  kejian: 0xe63b,
  baocun: 0xe67c,
  kaishi: 0xe642,
  chonglai: 0xe61c,
  jiazai: 0xe6a0,
  bangzhu: 0xe61b,
  kefu: 0xe603,
  bianji: 0xe608,
  gongneng: 0xe615,
  yulang: 0xe645,
  wenjianjia: 0xe66c,
  qingkong: 0xe680,
  ditu: 0xe643,
};

// Glyphs are drawn on a 1024 grid; 128 units hang below the baseline so the
// glyph's middle is the middle of the line box (a turning glyph stays put).
const EM = 1024;
const DESCENT = 128;

function svgFont(files) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const stream = new SVGIcons2SVGFontStream({
      fontName: 'iconfont',
      fontHeight: EM,
      descent: DESCENT,
      normalize: false,
      round: 100,
    });
    stream.on('data', (c) => chunks.push(Buffer.from(c)));
    // The glyph stream moves the outlines down by the descent but writes it as
    // a positive number; the font metrics need it below the baseline.
    stream.on('end', () =>
      resolve(Buffer.concat(chunks).toString('utf8').replace(`descent="${DESCENT}"`, `descent="${-DESCENT}"`)),
    );
    stream.on('error', reject);
    for (const { name, file, codePoint } of files) {
      const glyph = createReadStream(file);
      glyph.metadata = { name, unicode: [String.fromCodePoint(codePoint)] };
      stream.write(glyph);
    }
    stream.end();
  });
}

// Reads the glyphs from glyphDir, writes the three font files into outDir and
// returns the intermediate SVG font and the TrueType bytes.
export async function buildIconFont({ glyphDir = GLYPH_DIR, outDir = OUT_DIR } = {}) {
  const files = Object.entries(ICONS).map(([name, codePoint]) => ({
    name,
    codePoint,
    file: path.join(glyphDir, `${name}.svg`),
  }));
  const missing = files.filter((f) => !existsSync(f.file)).map((f) => path.basename(f.file));
  if (missing.length) throw new Error(`icon font: missing glyph file(s) in ${glyphDir}: ${missing.join(', ')}`);
  for (const f of files) {
    if (!/<path\b/.test(readFileSync(f.file, 'utf8'))) throw new Error(`icon font: no path in ${f.file}`);
  }

  const svg = await svgFont(files);
  const ttf = Buffer.from(svg2ttf(svg, { ts: 0, version: '1.0', description: 'iconfont', url: '' }).buffer);
  const woff = Buffer.from(ttf2woff(ttf));
  const woff2 = Buffer.from(await wawoff2.compress(ttf));

  mkdirSync(outDir, { recursive: true });
  writeFileSync(path.join(outDir, 'iconfont.ttf'), ttf);
  writeFileSync(path.join(outDir, 'iconfont.woff'), woff);
  writeFileSync(path.join(outDir, 'iconfont.woff2'), woff2);
  return { svg, ttf, outDir };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  buildIconFont().then(
    ({ outDir: dir }) => console.log(`iconfont: ${Object.keys(ICONS).length} glyphs → ${path.relative(root, dir)}`),
    (err) => {
      console.error(err.message || err);
      process.exit(1);
    },
  );
}
