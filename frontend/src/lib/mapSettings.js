// Rules of a map's settings the form applies before the back end sees them:
// how its number fields are read, where the top-left corner may lie for each
// coordinate system, the level, the output settings (output format, tile
// format, WebP quality), every problem of a form at once and the member a
// refused save is about. The messages are the back end's own, so a check
// made here reads as the save's answer.

// Northernmost latitude of the Web-Mercator tile grid, atan(sinh(pi)) in
// degrees; nothing at or beyond it (north or south) lies on any tile.
export const MAX_TILE_LATITUDE = 85.0511287798066;

// The coordinate systems a corner may be given in, as the form offers them.
export const COORDINATE_SYSTEMS = [
  { label: 'CGCS2000 国家大地坐标系（天地图/北斗导航/测绘局）', value: 'cgcs2000' },
  { label: 'GCJ-02 火星坐标系（高德/腾讯地图/Google中国地图）', value: 'gcj02' },
  { label: 'BD-09 百度专用坐标系（百度地图）', value: 'bd09' },
  { label: 'WGS-84 国际通用坐标系（谷歌地图/Bing地图）', value: 'wgs84' },
];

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

// A number field as typed: a plain decimal number, its decimal mark a point
// or a comma (-58,45 is -58.45, as written in much of Europe and South
// America), spaces around it allowed. A number is taken as it is. Anything
// else (an empty field, "abc", "1e5", "1,2,3") is NaN. -0 is 0.
const PLAIN_DECIMAL = /^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/;

export function parseDecimal(value) {
  let number = Number.NaN;
  if (typeof value === 'number') number = value;
  else if (typeof value === 'string' && PLAIN_DECIMAL.test(value.trim())) number = Number(value.trim().replace(',', '.'));
  if (!Number.isFinite(number)) return Number.NaN;
  return number === 0 ? 0 : number;
}

// The back end's messages for the corner and the level.
export const CORNER_UNSET = '左上角经纬度必须设置';
export const LEVEL_INVALID = '原图级别无效，只能在1-22之间';

// What is wrong with each corner field ('' when nothing): a field that holds
// no number is unset, one outside the coordinate system's range is invalid.
// 0 is a corner (Greenwich, the equator).
export function cornerProblems(form) {
  const range = cornerRange(form.CoordinateSystem);
  const lng = parseDecimal(form.StartLng);
  const lat = parseDecimal(form.StartLat);
  const problem = (value, min, max, invalid) => {
    if (Number.isNaN(value)) return CORNER_UNSET;
    return value > min && value < max ? '' : invalid;
  };
  return {
    StartLng: problem(lng, range.minLng, range.maxLng, `左上角经度无效，允许范围：${range.lngText}`),
    StartLat: problem(lat, range.minLat, range.maxLat, `左上角纬度无效，允许范围：${range.latText}`),
  };
}

// The first reason the corner cannot be used, or '' when it can: an unset
// field before any range, then the longitude before the latitude.
export function cornerProblem(form) {
  const { StartLng, StartLat } = cornerProblems(form);
  if (StartLng === CORNER_UNSET || StartLat === CORNER_UNSET) return CORNER_UNSET;
  return StartLng || StartLat;
}

// The level the source was drawn at: a whole number from 1 to 22.
export function levelProblem(value) {
  const level = parseDecimal(value);
  return Number.isInteger(level) && level >= 1 && level <= 22 ? '' : LEVEL_INVALID;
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

// Every problem of the form a save would be refused for, as { member:
// message } (nothing for a member that is fine), in the back end's words.
// Whether the folders exist, and how they lie to each other, only the back
// end can tell.
export function settingsProblems(form) {
  const problems = {};
  const add = (member, message) => {
    if (message) problems[member] = message;
  };
  const corner = cornerProblems(form);
  add('StartLng', corner.StartLng);
  add('StartLat', corner.StartLat);
  add('OriginalLevel', levelProblem(form.OriginalLevel));
  add('SourcePath', form.SourcePath ? '' : '请选择源图文件夹');
  add('OutputPath', form.OutputPath ? '' : '请选择输出文件夹');
  add('CoordinateSystem', COORDINATE_SYSTEMS.some((o) => o.value === form.CoordinateSystem) ? '' : '坐标系无效');
  add('OutputFormat', OUTPUT_FORMATS.some((o) => o.value === form.OutputFormat) ? '' : '输出格式无效');
  add('TileFormat', TILE_FORMATS.some((o) => o.value === form.TileFormat) ? '' : '切片格式无效');
  const quality = form.WebpQuality;
  add('WebpQuality', Number.isInteger(quality) && quality >= 0 && quality <= 100 ? '' : 'WebP 质量无效，只能在0-100之间');
  return problems;
}

// The record a save sends, for a form without problems: the fields typed as
// text become the numbers they read as.
export function recordToSave(form) {
  return {
    ...form,
    StartLng: parseDecimal(form.StartLng),
    StartLat: parseDecimal(form.StartLat),
    OriginalLevel: parseDecimal(form.OriginalLevel),
  };
}

// The members the back end's refusals of a save are about, by how the
// message begins. A refusal about no one member ("error parsing arguments:
// …") has none.
const REFUSALS = [
  ['左上角经纬度必须设置', ['StartLng', 'StartLat']],
  ['左上角经度无效', ['StartLng']],
  ['左上角纬度无效', ['StartLat']],
  ['原图级别无效', ['OriginalLevel']],
  ['请选择源图文件夹', ['SourcePath']],
  ['源图文件夹', ['SourcePath']],
  ['请选择输出文件夹', ['OutputPath']],
  ['输出文件夹', ['OutputPath']],
  ['坐标系无效', ['CoordinateSystem']],
  ['输出格式无效', ['OutputFormat']],
  ['切片格式无效', ['TileFormat']],
  ['WebP 质量无效', ['WebpQuality']],
];

// The refusal of a save as problems of the form, { member: message }.
export function refusalProblems(error) {
  const text = String(error ?? '');
  const found = REFUSALS.find(([start]) => text.startsWith(start));
  return found ? Object.fromEntries(found[1].map((member) => [member, text])) : {};
}

// A map's record as the form shows it. A map keeps a corner of 0, 0 in its
// file until one is saved, and has no coordinate system before its first
// save: such a corner is no corner yet, and its fields start empty. A saved
// corner at 0, 0 is shown as it is.
export function recordForForm(record) {
  const unsaved = !record.CoordinateSystem && record.StartLng === 0 && record.StartLat === 0;
  return unsaved ? { ...record, StartLng: '', StartLat: '' } : { ...record };
}
