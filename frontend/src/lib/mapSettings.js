// Rules of a map's settings the form applies before the back end sees them:
// how its number fields are read, where the top-left corner may lie for each
// coordinate system, the level, the output settings (output format, tile
// format and its quality, PNG deflate, JPEG background, folder layout, tile
// size, range of levels, attribution), every problem of a form at once and
// the member a refused save is about. The messages are the back end's own, so a check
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
  { label: 'JPEG', value: 'jpeg' },
];

// How PNG tiles (palette tiles too) are deflated; the pixels are the same
// whichever is chosen. hint is what the choice costs and gives.
export const PNG_DEFLATES = [
  { label: '不压缩', value: 'stored', hint: '写入最快，文件最大（可达压缩后的十倍）' },
  { label: '快速', value: 'fast', hint: '文件通常小数倍，切图耗时约多两成' },
  { label: '最小', value: 'smallest', hint: '比“快速”再小一些，切图更慢' },
];

// Where a folder output puts each tile. Archives address their tiles
// themselves.
export const TILE_LAYOUTS = [
  { label: 'tiles/{z}/{x}_{y}', value: 'xy' },
  { label: 'tiles/{z}/{x}/{y}（XYZ）', value: 'xyz' },
  { label: 'tiles/{z}/{x}/{y}（TMS，行号自南向北）', value: 'tms' },
];

export const TILE_PIXELS = [256, 512];

export const DEFAULT_BACKGROUND = 'FFFFFF';

// What a new map has, and what a record without the members means.
export function defaultOutputSettings() {
  return {
    OutputFormat: 'folder', TileFormat: 'png', WebpQuality: 0, PngDeflate: 'stored', JpegQuality: 85,
    Background: DEFAULT_BACKGROUND, TileLayout: 'xy', TilePixels: 256, LowestLevel: 0, HighestLevel: 0,
    Attribution: '',
  };
}

// The quality a lossy WebP starts from when lossless is turned off.
export const DEFAULT_LOSSY_QUALITY = 80;

export function isWebp(form) {
  return form.TileFormat === 'webp';
}

export function isJpeg(form) {
  return form.TileFormat === 'jpeg';
}

export function isPng(form) {
  return form.TileFormat === 'png';
}

export function isFolderOutput(form) {
  return form.OutputFormat === 'folder';
}

// True when a publishing option of the "更多输出选项" section is not its
// default; an encoding's option counts only while tiles are so encoded.
export function moreOptionsSet(form) {
  const defaults = defaultOutputSettings();
  return (isPng(form) && form.PngDeflate !== defaults.PngDeflate)
    || (isJpeg(form) && String(form.Background).toUpperCase() !== DEFAULT_BACKGROUND)
    || ['TileLayout', 'TilePixels', 'LowestLevel', 'HighestLevel', 'Attribution']
      .some((member) => form[member] !== defaults[member]);
}

// The colour picker's value for Background ('#RRGGBB', or null when the
// record's colour is none) and Background for a colour it picked: six hex
// digits in upper case, no '#'. A cleared picker means the default.
export function pickerColour(background) {
  return /^[0-9A-Fa-f]{6}$/.test(String(background)) ? `#${background.toUpperCase()}` : null;
}

export function backgroundFromPicker(colour) {
  return colour ? colour.replace(/^#/, '').toUpperCase() : DEFAULT_BACKGROUND;
}

// The highest level a range may name: the drawing level, one less with
// 512-px tiles. null while the drawing level is no level.
export function topLevel(form) {
  if (levelProblem(form.OriginalLevel)) return null;
  const level = parseDecimal(form.OriginalLevel);
  return Number(form.TilePixels) === 512 ? level - 1 : level;
}

// The choices of either end of the range: 0 for the mosaic's own, then
// every level up to the top one.
export function levelChoices(form) {
  const top = topLevel(form) ?? 22;
  const levels = Array.from({ length: Math.max(top, 0) }, (_, i) => ({ label: String(i + 1), value: i + 1 }));
  return [{ label: '自动', value: 0 }, ...levels];
}

// What is wrong with the range of levels, { member: message }. Nothing is
// said while the drawing level is wrong: the range is measured from it, and
// its own problem is shown.
export function levelRangeProblems(form) {
  const top = topLevel(form);
  if (top === null) return {};
  const problems = {};
  const fits = (level) => Number.isInteger(level) && level >= 0 && level <= top;
  const lowest = form.LowestLevel;
  const highest = form.HighestLevel;
  if (!fits(lowest)) problems.LowestLevel = `最低级别无效，只能在0-${top}之间`;
  if (!fits(highest)) problems.HighestLevel = `最高级别无效，只能在0-${top}之间`;
  if (!problems.LowestLevel && !problems.HighestLevel && highest !== 0 && lowest > highest) {
    problems.LowestLevel = '最低级别不能高于最高级别';
    problems.HighestLevel = '最低级别不能高于最高级别';
  }
  return problems;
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
  add('PngDeflate', PNG_DEFLATES.some((o) => o.value === form.PngDeflate) ? '' : 'PNG 压缩方式无效');
  const jpegQuality = form.JpegQuality;
  add('JpegQuality', Number.isInteger(jpegQuality) && jpegQuality >= 1 && jpegQuality <= 100
    ? '' : 'JPEG 质量无效，只能在1-100之间');
  add('Background', pickerColour(form.Background) ? '' : '背景色无效，应为 RRGGBB 形式的十六进制颜色');
  add('TileLayout', TILE_LAYOUTS.some((o) => o.value === form.TileLayout) ? '' : '切片目录结构无效');
  add('TilePixels', TILE_PIXELS.includes(form.TilePixels) ? '' : '切片尺寸无效，只能是256或512');
  Object.assign(problems, levelRangeProblems(form));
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
  ['PNG 压缩方式无效', ['PngDeflate']],
  ['JPEG 质量无效', ['JpegQuality']],
  ['背景色无效', ['Background']],
  ['切片目录结构无效', ['TileLayout']],
  ['切片尺寸无效', ['TilePixels']],
  ['最低级别不能高于最高级别', ['LowestLevel', 'HighestLevel']],
  ['最低级别无效', ['LowestLevel']],
  ['最高级别无效', ['HighestLevel']],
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
