import { describe, it, expect } from 'vitest';
import {
  MAX_TILE_LATITUDE, cornerProblem, cornerRange, defaultOutputSettings, isLossless, isWebp, levelProblem,
  parseDecimal, qualityForLossless, recordForForm, recordToSave, refusalProblems, settingsProblems,
  DEFAULT_LOSSY_QUALITY,
} from '../../src/lib/mapSettings.js';

const LNG_WORLD = '左上角经度无效，允许范围：-180 ~ 180（不含端点）';
const LAT_WORLD = '左上角纬度无效，允许范围：-85.05112878 ~ 85.05112878（不含端点）';
const LNG_CHINA = '左上角经度无效，允许范围：0 ~ 180（不含端点）';
const LAT_CHINA = '左上角纬度无效，允许范围：0 ~ 85.05112878（不含端点）';
const UNSET = '左上角经纬度必须设置';
const LEVEL = '原图级别无效，只能在1-22之间';

describe('parseDecimal', () => {
  it.each([
    ['117.02331', 117.02331],
    [' 25.07682 ', 25.07682],
    ['\u300025.5\t', 25.5], // an ideographic space around it
    // a decimal comma is a decimal mark
    ['-58,45', -58.45],
    ['117,02331', 117.02331],
    ['+5', 5],
    ['.5', 0.5],
    ['0', 0],
    ['-0', 0], // -0 is plain 0 (Object.is tells them apart)
    [0, 0],
    [-0, 0],
    [180, 180],
    // not a plain decimal number
    ['', NaN],
    ['  ', NaN],
    [null, NaN],
    [undefined, NaN],
    ['abc', NaN],
    ['东经117', NaN],
    ['1e5x', NaN],
    ['1e5', NaN],
    ['1,2,3', NaN],
    ['1.234,5', NaN],
    ['1 000', NaN],
    ['0x10', NaN],
    ['Infinity', NaN],
    [Infinity, NaN],
    [NaN, NaN],
  ])('%j → %s', (value, number) => {
    expect(parseDecimal(value)).toBe(number);
  });
});

describe('cornerProblem', () => {
  it.each([
    // the global systems: the whole tile grid, open at both ends
    ['wgs84', -73.9857, 40.7484, ''], // New York
    ['cgcs2000', -58.3816, -34.6037, ''], // Buenos Aires
    ['wgs84', 151.2093, -33.8688, ''], // Sydney
    ['wgs84', -0.1276, 51.5072, ''], // London, west of Greenwich
    ['wgs84', 0, 0, ''],
    ['wgs84', '-179.99', '-85.05112877', ''],
    ['wgs84', 180, 10, LNG_WORLD],
    ['cgcs2000', -180, 10, LNG_WORLD],
    ['wgs84', 10, MAX_TILE_LATITUDE, LAT_WORLD],
    ['wgs84', 10, -MAX_TILE_LATITUDE, LAT_WORLD],
    ['wgs84', 10, 85.05112878, LAT_WORLD],
    // a field that holds no number is unset, before any range
    ['wgs84', 'abc', 10, UNSET],
    ['wgs84', 10, Number.NaN, UNSET],
    ['wgs84', '', 10, UNSET],
    ['wgs84', 200, '  ', UNSET],
    ['gcj02', '1,2,3', 25, UNSET],
    // a decimal comma
    ['cgcs2000', '-58,45', '-34,6037', ''],
    ['gcj02', '-58,45', 25, LNG_CHINA],
    ['wgs84', '0', '-0', ''],
    // an unknown code is refused by the back end later; its corner gets the
    // wide range meanwhile
    ['', -73.9857, 40.7484, ''],
    // GCJ-02 and BD-09: China only, the north-eastern quarter
    ['gcj02', 117.02331, 25.07682, ''],
    ['bd09', 0, 25, LNG_CHINA],
    ['gcj02', -0.1276, 51.5, LNG_CHINA],
    ['bd09', 120, 0, LAT_CHINA],
    ['gcj02', 120, -33.9, LAT_CHINA],
    ['bd09', 120, MAX_TILE_LATITUDE, LAT_CHINA],
    // the longitude is reported first
    ['wgs84', 200, 90, LNG_WORLD],
  ])('%s (%j, %j) → %j', (CoordinateSystem, StartLng, StartLat, message) => {
    expect(cornerProblem({ CoordinateSystem, StartLng, StartLat })).toBe(message);
  });

  it('keeps the grid edge in the range', () => {
    expect(cornerRange('wgs84').maxLat).toBe(MAX_TILE_LATITUDE);
    expect(MAX_TILE_LATITUDE).toBeCloseTo((Math.atan(Math.sinh(Math.PI)) * 180) / Math.PI, 12);
  });
});

describe('output settings', () => {
  it('gives a new map a folder of lossless PNG tiles', () => {
    expect(defaultOutputSettings()).toEqual({ OutputFormat: 'folder', TileFormat: 'png', WebpQuality: 0 });
    const form = defaultOutputSettings();
    expect(isWebp(form)).toBe(false);
    expect(isLossless(form)).toBe(true);
  });

  it.each([
    // [quality held, switch set to, quality after]
    [0, true, 0],
    [75, true, 0],
    [0, false, DEFAULT_LOSSY_QUALITY],
    [75, false, 75],
    [1, false, 1],
    [100, false, 100],
    // a hand-edited value out of range starts from the default
    [250, false, DEFAULT_LOSSY_QUALITY],
    [null, false, DEFAULT_LOSSY_QUALITY],
  ])('quality %j with lossless %j → %j', (quality, lossless, after) => {
    expect(qualityForLossless({ TileFormat: 'webp', WebpQuality: quality }, lossless)).toBe(after);
  });

  it.each([[0, true], [null, true], [undefined, true], [1, false], [100, false]])(
    'quality %j is lossless: %j',
    (quality, lossless) => {
      expect(isLossless({ WebpQuality: quality })).toBe(lossless);
    },
  );
});

describe('levelProblem', () => {
  it.each([
    [18, ''], ['18', ''], [' 7 ', ''], ['1', ''], ['22', ''], ['18.0', ''], ['18,0', ''],
    // a level between two levels is none; the back end takes whole numbers only
    ['17.5', LEVEL], [17.5, LEVEL], ['17,5', LEVEL],
    ['0', LEVEL], ['23', LEVEL], ['-3', LEVEL], ['', LEVEL], [null, LEVEL], ['abc', LEVEL],
  ])('%j → %j', (level, message) => {
    expect(levelProblem(level)).toBe(message);
  });
});

describe('a whole form', () => {
  const valid = {
    Name: '测试图', CoordinateSystem: 'wgs84', StartLng: '-58,45', StartLat: ' -34.6 ', OriginalLevel: '18',
    SourcePath: '/src', OutputPath: '/out', Compress: false, Id: 4, OutputFormat: 'folder', TileFormat: 'png',
    WebpQuality: 0,
  };

  it('finds nothing in a valid form, and every problem of a bad one, each under its member', () => {
    expect(settingsProblems(valid)).toEqual({});
    expect(settingsProblems({ ...valid, CoordinateSystem: 'bd09', TileFormat: 'webp', WebpQuality: 100 })).toEqual({
      StartLng: LNG_CHINA, StartLat: LAT_CHINA,
    });
    // a new map saved as it came, and a form where nothing is right
    const fresh = { ...valid, CoordinateSystem: '', StartLng: '', StartLat: '', SourcePath: '', OutputPath: '' };
    expect(settingsProblems(fresh)).toEqual({
      StartLng: UNSET, StartLat: UNSET, SourcePath: '请选择源图文件夹', OutputPath: '请选择输出文件夹',
      CoordinateSystem: '坐标系无效',
    });
    expect(settingsProblems({
      ...valid, CoordinateSystem: 'utm', StartLng: 'abc', StartLat: 90, OriginalLevel: '17.5',
      OutputFormat: 'zip', TileFormat: 'jpg', WebpQuality: 101,
    })).toEqual({
      StartLng: UNSET, StartLat: LAT_WORLD, OriginalLevel: LEVEL, CoordinateSystem: '坐标系无效',
      OutputFormat: '输出格式无效', TileFormat: '切片格式无效', WebpQuality: 'WebP 质量无效，只能在0-100之间',
    });
  });

  it('sends the typed numbers as JSON numbers, every other member as it was', () => {
    const record = recordToSave(valid);
    expect(record).toEqual({ ...valid, StartLng: -58.45, StartLat: -34.6, OriginalLevel: 18 });
    expect(JSON.parse(JSON.stringify(record))).toMatchObject({ StartLng: -58.45, StartLat: -34.6, OriginalLevel: 18 });
    expect(valid.StartLng).toBe('-58,45');
  });

  it.each([
    ['左上角经纬度必须设置', ['StartLng', 'StartLat']],
    [LNG_CHINA, ['StartLng']],
    [LAT_WORLD, ['StartLat']],
    [LEVEL, ['OriginalLevel']],
    ['请选择源图文件夹', ['SourcePath']],
    ['源图文件夹不存在', ['SourcePath']],
    ['源图文件夹不能位于输出文件夹的 tiles 文件夹内', ['SourcePath']],
    ['请选择输出文件夹', ['OutputPath']],
    ['输出文件夹不存在', ['OutputPath']],
    ['输出文件夹不能是源图文件夹或位于源图文件夹内', ['OutputPath']],
    ['坐标系无效', ['CoordinateSystem']],
    ['输出格式无效', ['OutputFormat']],
    ['切片格式无效', ['TileFormat']],
    ['WebP 质量无效，只能在0-100之间', ['WebpQuality']],
    // about no one field
    ['error parsing arguments: cannot decode number 17.5 into TaskConfig.OriginalLevel of type int64', []],
    ['保存任务配置失败: 磁盘已满', []],
    ['任务不存在', []],
  ])('a save refused with "%s" is about %j', (error, members) => {
    expect(refusalProblems(error)).toEqual(Object.fromEntries(members.map((m) => [m, error])));
  });

  it.each([
    // never saved: the file's 0, 0 is no corner yet
    ['a new map', { CoordinateSystem: '', StartLng: 0, StartLat: 0 }, '', ''],
    ['a saved corner at 0, 0', { CoordinateSystem: 'wgs84', StartLng: 0, StartLat: 0 }, 0, 0],
    ['a corner without a system', { CoordinateSystem: '', StartLng: 117.02331, StartLat: 0 }, 117.02331, 0],
    ['a saved corner', { CoordinateSystem: 'gcj02', StartLng: 117.02331, StartLat: 25.07682 }, 117.02331, 25.07682],
  ])('%s shows the corner %j, %j', (_, record, lng, lat) => {
    const shown = recordForForm({ Name: 'x', Id: 3, ...record });
    expect(shown).toEqual({ Name: 'x', Id: 3, ...record, StartLng: lng, StartLat: lat });
  });
});
