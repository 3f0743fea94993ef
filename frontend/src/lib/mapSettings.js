// Rules of a map's settings the form applies before the back end sees them:
// where the top-left corner may lie for each coordinate system, and the
// output settings (output format, tile format, WebP quality). The messages
// are the back end's own, so a check made here reads as the save's answer.

// Northernmost latitude of the Web-Mercator tile grid, atan(sinh(pi)) in
// degrees; nothing at or beyond it (north or south) lies on any tile.
export const MAX_TILE_LATITUDE = 85.0511287798066;

// GCJ-02 and BD-09 are offsets defined for China only: their corner stays in
// the north-eastern quarter. Every other code may lie anywhere on the grid.
const CHINA_ONLY = new Set(['gcj02', 'bd09']);

// The open range of the corner for a coordinate system, with the range as
// the messages show it.
export function cornerRange(system) {
  if (CHINA_ONLY.has(system)) {
    return {
      minLng: 0, maxLng: 180, minLat: 0, maxLat: MAX_TILE_LATITUDE,
      lngText: '0 ~ 180（不含端点）', latText: '0 ~ 85.05112878（不含端点）',
    };
  }
  return {
    minLng: -180, maxLng: 180, minLat: -MAX_TILE_LATITUDE, maxLat: MAX_TILE_LATITUDE,
    lngText: '-180 ~ 180（不含端点）', latText: '-85.05112878 ~ 85.05112878（不含端点）',
  };
}

// Whether a coordinate field holds nothing: 0 is a corner (Greenwich, the
// equator), an empty text is not.
export function isBlank(value) {
  return value === null || value === undefined || String(value).trim() === '';
}

// A coordinate field as a number: a number as it is, a text by Number (NaN
// for anything that is not one).
function asNumber(value) {
  return typeof value === 'number' ? value : Number(String(value).trim());
}

// The first reason the corner cannot be used, or '' when it can. Blank
// fields are the caller's concern ("必须设置").
export function cornerProblem(form) {
  const range = cornerRange(form.CoordinateSystem);
  const lng = asNumber(form.StartLng);
  const lat = asNumber(form.StartLat);
  // Written so that NaN fails too.
  if (!(lng > range.minLng && lng < range.maxLng)) return `左上角经度无效，允许范围：${range.lngText}`;
  if (!(lat > range.minLat && lat < range.maxLat)) return `左上角纬度无效，允许范围：${range.latText}`;
  return '';
}

export const OUTPUT_FORMATS = [
  { label: '文件夹', value: 'folder' },
  { label: 'MBTiles', value: 'mbtiles' },
  { label: 'PMTiles', value: 'pmtiles' },
];

export const TILE_FORMATS = [
  { label: 'PNG', value: 'png' },
  { label: 'WebP', value: 'webp' },
];

// What a new map has, and what a record without the members means.
export function defaultOutputSettings() {
  return { OutputFormat: 'folder', TileFormat: 'png', WebpQuality: 0 };
}

// The quality a lossy WebP starts from when lossless is turned off.
export const DEFAULT_LOSSY_QUALITY = 80;

export function isWebp(form) {
  return form.TileFormat === 'webp';
}

// WebpQuality 0 is lossless.
export function isLossless(form) {
  return !(Number(form.WebpQuality) > 0);
}

// The quality after the "无损" switch is set: 0 when lossless, otherwise the
// lossy quality the form held (or the default one when it held none).
export function qualityForLossless(form, lossless) {
  if (lossless) return 0;
  const quality = Number(form.WebpQuality);
  return quality >= 1 && quality <= 100 ? quality : DEFAULT_LOSSY_QUALITY;
}
