// Draws the icon font's glyphs and writes them as SVG files into glyphs/.
// Run by hand after changing a drawing (node iconfont/draw-glyphs.mjs); the
// font build reads only the SVG files, which are committed.
//
// Every glyph sits on a 1024 unit grid (y down). Font glyphs are filled
// outlines only, so strokes are drawn as outlines here: a line is a capsule
// (round caps), a polyline is a chain of capsules (round joins), a ring is a
// disk with a hole. Solid outlines all turn one way and holes the other way,
// so the nonzero fill rule of the font renderer unions overlapping parts and
// punches the holes.
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const GRID = 1024;
const S = 80; // stroke weight shared by all line glyphs
const C = GRID / 2;

const rad = (deg) => (deg * Math.PI) / 180;
const polar = (cx, cy, r, deg) => [cx + r * Math.cos(rad(deg)), cy + r * Math.sin(rad(deg))];

// A contour is a list of pieces: [x, y] points joined by straight lines, or
// arcs {cx, cy, r, a0, a1} in degrees (0 = right, 90 = down).
const arc = (cx, cy, r, a0, a1) => ({ cx, cy, r, a0, a1 });
const isArc = (piece) => !Array.isArray(piece);

function flatten(contour) {
  const pts = [];
  for (const piece of contour) {
    if (!isArc(piece)) { pts.push(piece); continue; }
    const n = Math.max(2, Math.ceil(Math.abs(piece.a1 - piece.a0) / 5));
    for (let i = 0; i <= n; i++) {
      pts.push(polar(piece.cx, piece.cy, piece.r, piece.a0 + ((piece.a1 - piece.a0) * i) / n));
    }
  }
  return pts;
}

function signedArea(contour) {
  const pts = flatten(contour);
  let sum = 0;
  for (let i = 0; i < pts.length; i++) {
    const [x0, y0] = pts[i];
    const [x1, y1] = pts[(i + 1) % pts.length];
    sum += x0 * y1 - x1 * y0;
  }
  return sum / 2;
}

function reversed(contour) {
  return contour.slice().reverse().map((p) => (isArc(p) ? { ...p, a0: p.a1, a1: p.a0 } : p));
}

// Solid outlines run counter-clockwise on screen (negative area with y
// down), holes clockwise.
function oriented({ contour, hole }) {
  const area = signedArea(contour);
  const wantPositive = hole;
  return (area > 0) === wantPositive ? contour : reversed(contour);
}

const fmt = (v) => {
  const r = Math.round(v * 10) / 10;
  return Object.is(r, -0) ? '0' : String(r);
};
const pt = ([x, y]) => `${fmt(x)} ${fmt(y)}`;

function contourPath(contour) {
  let d = '';
  let cur = null;
  const moveOrLine = (p) => {
    if (cur === null) d += `M${pt(p)}`;
    else if (Math.hypot(p[0] - cur[0], p[1] - cur[1]) > 0.05) d += `L${pt(p)}`;
    cur = p;
  };
  for (const piece of contour) {
    if (!isArc(piece)) { moveOrLine(piece); continue; }
    const { cx, cy, r, a0, a1 } = piece;
    moveOrLine(polar(cx, cy, r, a0));
    // Pieces shorter than a half turn keep the arc flags unambiguous.
    const n = Math.max(1, Math.ceil(Math.abs(a1 - a0) / 120));
    const sweep = a1 > a0 ? 1 : 0;
    for (let i = 1; i <= n; i++) {
      const p = polar(cx, cy, r, a0 + ((a1 - a0) * i) / n);
      d += `A${fmt(r)} ${fmt(r)} 0 0 ${sweep} ${pt(p)}`;
      cur = p;
    }
  }
  return `${d}Z`;
}

// ---- Shapes: each returns a list of {contour, hole} ----

const solid = (contour) => [{ contour, hole: false }];
const hole = (contour) => [{ contour, hole: true }];

const circle = (cx, cy, r) => [arc(cx, cy, r, 0, 360)];
const disk = (cx, cy, r) => solid(circle(cx, cy, r));
const ring = (cx, cy, r, w = S) => [...disk(cx, cy, r + w / 2), ...hole(circle(cx, cy, r - w / 2))];

function capsule([x0, y0], [x1, y1], w = S) {
  const h = w / 2;
  const a = (Math.atan2(y1 - y0, x1 - x0) * 180) / Math.PI;
  return solid([arc(x1, y1, h, a - 90, a + 90), arc(x0, y0, h, a + 90, a + 270)]);
}

function polyline(points, { closed = false, w = S } = {}) {
  const out = [];
  const n = closed ? points.length : points.length - 1;
  for (let i = 0; i < n; i++) out.push(...capsule(points[i], points[(i + 1) % points.length], w));
  return out;
}

// Arc drawn with a pen of width w and round ends, from angle a0 to a1.
function arcStroke(cx, cy, r, a0, a1, w = S) {
  const h = w / 2;
  const sg = Math.sign(a1 - a0);
  const [ex, ey] = polar(cx, cy, r, a1);
  const [sx, sy] = polar(cx, cy, r, a0);
  return solid([
    arc(cx, cy, r + h, a0, a1),
    arc(ex, ey, h, a1, a1 + 180 * sg),
    arc(cx, cy, r - h, a1, a0),
    arc(sx, sy, h, a0 + 180 * sg, a0 + 360 * sg),
  ]);
}

function roundRectContour(x, y, w, h, r) {
  if (r <= 0) return [[x, y], [x + w, y], [x + w, y + h], [x, y + h]];
  return [
    arc(x + w - r, y + r, r, -90, 0),
    arc(x + w - r, y + h - r, r, 0, 90),
    arc(x + r, y + h - r, r, 90, 180),
    arc(x + r, y + r, r, 180, 270),
  ];
}
const roundRect = (x, y, w, h, r) => solid(roundRectContour(x, y, w, h, r));

// Outline of a rectangle whose pen centre runs along (x, y, w, h).
function rectFrame(x, y, w, h, r, sw = S) {
  const k = sw / 2;
  return [
    ...solid(roundRectContour(x - k, y - k, w + sw, h + sw, r + k)),
    ...hole(roundRectContour(x + k, y + k, w - sw, h - sw, Math.max(r - k, 0))),
  ];
}

const polygon = (points) => solid(points);

// Rotates shapes by deg degrees around (ox, oy).
function rotate(shapes, deg, ox = C, oy = C) {
  const turn = ([x, y]) => {
    const c = Math.cos(rad(deg));
    const s = Math.sin(rad(deg));
    return [ox + (x - ox) * c - (y - oy) * s, oy + (x - ox) * s + (y - oy) * c];
  };
  return shapes.map(({ contour, hole: isHole }) => ({
    hole: isHole,
    contour: contour.map((p) => {
      if (!isArc(p)) return turn(p);
      const [cx, cy] = turn([p.cx, p.cy]);
      return { ...p, cx, cy, a0: p.a0 + deg, a1: p.a1 + deg };
    }),
  }));
}

// ---- The glyphs ----

const glyphs = {
  // add: a plus in a circle
  tianjia: () => [
    ...ring(C, C, 392),
    ...capsule([C - 200, C], [C + 200, C]),
    ...capsule([C, C - 200], [C, C + 200]),
  ],

  // home: roof, walls and a door
  shouye: () => [
    ...polyline([[112, 488], [C, 136], [912, 488]]),
    ...polyline([[224, 400], [224, 888], [800, 888], [800, 400]]),
    ...polyline([[424, 888], [424, 648], [600, 648], [600, 888]]),
  ],

  // picture: a frame with a hill and the sun
  tupian: () => [
    ...rectFrame(120, 176, 784, 672, 72),
    ...polygon([[160, 728], [384, 472], [560, 672], [664, 568], [864, 776], [864, 808], [160, 808]]),
    ...disk(680, 384, 80),
  ],

  // empty content: an empty tray
  kongneirong: () => [
    ...polyline([[128, 560], [256, 232], [768, 232], [896, 560]]),
    ...polyline([[128, 560], [128, 832], [896, 832], [896, 560]]),
    ...polyline([[128, 560], [352, 560], [416, 664], [608, 664], [672, 560], [896, 560]]),
  ],

  // minimise: a horizontal bar
  zuixiaohua: () => capsule([184, C], [840, C]),

  // close: a cross
  guanbi: () => [...capsule([224, 224], [800, 800]), ...capsule([800, 224], [224, 800])],

  // delete: a trash can with its lid
  shanchu: () => [
    ...capsule([128, 248], [896, 248]),
    ...polyline([[376, 248], [376, 136], [648, 136], [648, 248]]),
    ...polyline([[232, 248], [272, 888], [752, 888], [792, 248]]),
    ...capsule([432, 432], [432, 712]),
    ...capsule([592, 432], [592, 712]),
  ],

  // settings: a gear
  shezhi: () => {
    const out = [...ring(C, C, 280), ...ring(C, C, 112)];
    for (let i = 0; i < 8; i++) out.push(...rotate(roundRect(C - 80, 80, 160, 180, 32), i * 45));
    return out;
  },

  // cut: a sheet divided into tiles by cut lines running past its edges
  qiepian: () => [
    ...rectFrame(176, 176, 672, 672, 56),
    ...capsule([C, 72], [C, 952]),
    ...capsule([72, C], [952, C]),
  ],

  // preview: an eye
  kejian: () => {
    // Each lid is an arc through both eye corners (112, 512) and (912, 512)
    // bulging 272 units away from the middle line.
    const half = 400;
    const bulge = 272;
    const r = (half * half + bulge * bulge) / (2 * bulge);
    const corner = (Math.atan2(r - bulge, half) * 180) / Math.PI;
    return [
      ...arcStroke(C, C - bulge + r, r, -180 + corner, -corner),
      ...arcStroke(C, C + bulge - r, r, corner, 180 - corner),
      ...ring(C, C, 120),
    ];
  },

  // save: a floppy disk
  baocun: () => [
    ...polyline([[136, 136], [712, 136], [888, 312], [888, 888], [136, 888]], { closed: true }),
    ...polyline([[320, 136], [320, 344], [640, 344], [640, 136]]),
    ...polyline([[296, 888], [296, 600], [728, 600], [728, 888]]),
  ],

  // start: a play triangle in a circle
  kaishi: () => {
    const tri = [[424, 344], [424, 680], [680, C]];
    return [...ring(C, C, 392), ...polygon(tri), ...polyline(tri, { closed: true, w: 56 })];
  },

  // restart: a circular arrow turning clockwise
  chonglai: () => {
    const r = 336;
    const end = -84;
    const [px, py] = polar(C, C, r, end);
    const t = [-Math.sin(rad(end)), Math.cos(rad(end))];
    const u = [Math.cos(rad(end)), Math.sin(rad(end))];
    const base = 128;
    const tip = [px + t[0] * 168, py + t[1] * 168];
    const head = [[px + u[0] * base, py + u[1] * base], tip, [px - u[0] * base, py - u[1] * base]];
    return [
      ...arcStroke(C, C, r, -10, 360 + end),
      ...polygon(head),
      ...polyline(head, { closed: true, w: 48 }),
    ];
  },

  // loading: dots growing round a circle, the same at any turn
  jiazai: () => {
    const out = [];
    for (let i = 0; i < 8; i++) out.push(...disk(...polar(C, C, 344, -90 + i * 45), 44 + i * 7));
    return out;
  },

  // help: a question mark in a circle
  bangzhu: () => {
    const [ax, ay] = polar(C, 408, 128, 50);
    return [
      ...ring(C, C, 392),
      ...arcStroke(C, 408, 128, 180, 410),
      ...polyline([[ax, ay], [C, 568], [C, 624]]),
      ...disk(C, 744, 52),
    ];
  },

  // support: a headset with a microphone
  kefu: () => [
    ...arcStroke(C, 528, 320, 180, 360),
    ...roundRect(136, 480, 176, 272, 56),
    ...roundRect(712, 480, 176, 272, 56),
    ...arcStroke(640, 712, 160, 0, 90),
    ...capsule([640, 872], [528, 872], 96),
  ],

  // edit: a pencil
  bianji: () => {
    // Drawn along the x axis with its point at (0, 0), then turned and moved.
    const h = 104;
    const body = [[0, 0], [176, -h], [768, -h], [768, h], [176, h]];
    const shapes = [
      ...polyline(body, { closed: true }),
      ...capsule([624, -h], [624, h]),
      ...polyline([[176, -h], [176, h]]),
    ];
    const placed = shapes.map(({ contour, hole: isHole }) => ({
      hole: isHole,
      contour: contour.map((p) => (isArc(p) ? { ...p, cx: p.cx + 168, cy: p.cy + C } : [p[0] + 168, p[1] + C])),
    }));
    return rotate(placed, -45);
  },

  // functions: four squares
  gongneng: () => {
    const out = [];
    for (const x of [152, 584]) for (const y of [152, 584]) out.push(...rectFrame(x, y, 288, 288, 48));
    return out;
  },

  // browse: a window with its title bar
  yulang: () => [
    ...rectFrame(120, 168, 784, 688, 64),
    ...capsule([120, 360], [904, 360]),
    ...disk(240, 264, 36),
    ...disk(344, 264, 36),
    ...disk(448, 264, 36),
  ],

  // folder
  wenjianjia: () => [
    ...polyline([[128, 200], [400, 200], [488, 312], [896, 312], [896, 840], [128, 840]], { closed: true }),
    ...capsule([128, 424], [896, 424]),
  ],

  // clear: a broom
  qingkong: () =>
    rotate(
      [
        ...capsule([C, 72], [C, 400]),
        ...rectFrame(368, 400, 288, 144, 32),
        ...polyline([[368, 544], [272, 904], [752, 904], [656, 544]]),
        ...capsule([448, 704], [424, 904]),
        ...capsule([576, 704], [600, 904]),
      ],
      30,
    ),

  // map: a map folded in three
  ditu: () => [
    ...polyline([[120, 248], [384, 152], [640, 248], [904, 152], [904, 776], [640, 872], [384, 776], [120, 872]], {
      closed: true,
    }),
    ...capsule([384, 152], [384, 776]),
    ...capsule([640, 248], [640, 872]),
  ],
};

export function glyphSvg(shapes) {
  const d = shapes.map((s) => contourPath(oriented(s))).join('');
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${GRID}" height="${GRID}" viewBox="0 0 ${GRID} ${GRID}">` +
    `<path d="${d}"/></svg>\n`
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'glyphs');
  mkdirSync(dir, { recursive: true });
  for (const [name, draw] of Object.entries(glyphs)) {
    writeFileSync(path.join(dir, `${name}.svg`), glyphSvg(draw()));
  }
  console.log(`${Object.keys(glyphs).length} glyphs written to ${dir}`);
}
