import { describe, it, expect } from 'vitest';
import {
  MAX_TILE_LATITUDE, backgroundFromPicker, cornerProblem, cornerRange, defaultOutputSettings, isLossless, isWebp,
  levelChoices, levelProblem, moreOptionsSet, parseDecimal, pickerColour, qualityForLossless, recordForForm,
  recordToSave, refusalProblems, settingsProblems, DEFAULT_LOSSY_QUALITY,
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
  it('gives a new map a folder of stored PNG tiles of 256 px, every level, and the section shut', () => {
    expect(defaultOutputSettings()).toEqual({
      OutputFormat: 'folder', TileFormat: 'png', WebpQuality: 0, PngDeflate: 'stored', JpegQuality: 85,
      Background: 'FFFFFF', TileLayout: 'xy', TilePixels: 256, LowestLevel: 0, HighestLevel: 0, Attribution: '',
    });
    const form = defaultOutputSettings();
    expect(isWebp(form)).toBe(false);
    expect(isLossless(form)).toBe(true);
    expect(moreOptionsSet(form)).toBe(false);
  });

  it.each([
    [{ PngDeflate: 'fast' }, true],
    [{ TileLayout: 'tms' }, true],
    [{ TilePixels: 512 }, true],
    [{ LowestLevel: 3 }, true],
    [{ HighestLevel: 16 }, true],
    [{ Attribution: '© 某测绘院' }, true],
    [{ TileFormat: 'jpeg', Background: '000000' }, true],
    [{ TileFormat: 'jpeg', Background: 'ffffff' }, false],
    // an encoding's option while tiles are encoded otherwise
    [{ TileFormat: 'jpeg', PngDeflate: 'fast' }, false],
    [{ TileFormat: 'webp', Background: '000000' }, false],
    // not in the section
    [{ TileFormat: 'jpeg', JpegQuality: 60, OutputFormat: 'pmtiles' }, false],
  ])('%j opens the section: %j', (changed, open) => {
    expect(moreOptionsSet({ ...defaultOutputSettings(), ...changed })).toBe(open);
  });

  it('gives the colour picker #RRGGBB and keeps RRGGBB in upper case', () => {
    expect(pickerColour('f0e6d2')).toBe('#F0E6D2');
    expect(pickerColour('#FFFFFF')).toBeNull();
    expect(pickerColour('')).toBeNull();
    expect(backgroundFromPicker('#f0e6d2')).toBe('F0E6D2');
    // a cleared picker is the default white
    expect(backgroundFromPicker(null)).toBe('FFFFFF');
  });

  it('offers the levels up to the drawing level, one less with 512-px tiles', () => {
    const values = (form) => levelChoices(form).map((o) => o.value);
    expect(levelChoices({ OriginalLevel: '3', TilePixels: 256 })).toEqual([
      { label: '自动', value: 0 }, { label: '1', value: 1 }, { label: '2', value: 2 }, { label: '3', value: 3 },
    ]);
    expect(values({ OriginalLevel: 3, TilePixels: 512 })).toEqual([0, 1, 2]);
    expect(values({ OriginalLevel: 1, TilePixels: 512 })).toEqual([0]);
    // no drawing level yet: every level there is
    expect(values({ OriginalLevel: 'abc', TilePixels: 256 })).toHaveLength(23);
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
    SourcePath: '/src', OutputPath: '/out', Compress: false, Id: 4, ...defaultOutputSettings(),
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
    // (LowestLevel 30 is not judged: the range is measured from the drawing
    // level, which is wrong here)
    expect(settingsProblems({
      ...valid, CoordinateSystem: 'utm', StartLng: 'abc', StartLat: 90, OriginalLevel: '17.5',
      OutputFormat: 'zip', TileFormat: 'jpg', WebpQuality: 101, PngDeflate: 'zlib', JpegQuality: 0,
      Background: '#FFFFFF', TileLayout: 'wmts', TilePixels: 300, LowestLevel: 30,
    })).toEqual({
      StartLng: UNSET, StartLat: LAT_WORLD, OriginalLevel: LEVEL, CoordinateSystem: '坐标系无效',
      OutputFormat: '输出格式无效', TileFormat: '切片格式无效', WebpQuality: 'WebP 质量无效，只能在0-100之间',
      PngDeflate: 'PNG 压缩方式无效', JpegQuality: 'JPEG 质量无效，只能在1-100之间',
      Background: '背景色无效，应为 RRGGBB 形式的十六进制颜色', TileLayout: '切片目录结构无效',
      TilePixels: '切片尺寸无效，只能是256或512',
    });
  });

  it.each([
    // [changed members, problems]
    [{ TileFormat: 'jpeg', JpegQuality: 1, Background: '0a0B0c', TileLayout: 'tms', PngDeflate: 'smallest' }, {}],
    [{ JpegQuality: 100.5 }, { JpegQuality: 'JPEG 质量无效，只能在1-100之间' }],
    [{ Background: 'FFFFF' }, { Background: '背景色无效，应为 RRGGBB 形式的十六进制颜色' }],
    [{ Background: 'GGGGGG' }, { Background: '背景色无效，应为 RRGGBB 形式的十六进制颜色' }],
    [{ TilePixels: '512' }, { TilePixels: '切片尺寸无效，只能是256或512' }],
    // the range: 0 is automatic at either end, the top is the drawing level
    [{ LowestLevel: 5, HighestLevel: 18 }, {}],
    [{ LowestLevel: 18, HighestLevel: 0 }, {}],
    [{ LowestLevel: 7, HighestLevel: 7 }, {}],
    [{ LowestLevel: 19 }, { LowestLevel: '最低级别无效，只能在0-18之间' }],
    [{ HighestLevel: -1 }, { HighestLevel: '最高级别无效，只能在0-18之间' }],
    [{ HighestLevel: 12.5 }, { HighestLevel: '最高级别无效，只能在0-18之间' }],
    [{ LowestLevel: 9, HighestLevel: 8 }, { LowestLevel: '最低级别不能高于最高级别', HighestLevel: '最低级别不能高于最高级别' }],
    // 512-px tiles: the top is one less
    [{ TilePixels: 512, HighestLevel: 17 }, {}],
    [{ TilePixels: 512, LowestLevel: 18, HighestLevel: 18 }, {
      LowestLevel: '最低级别无效，只能在0-17之间', HighestLevel: '最高级别无效，只能在0-17之间',
    }],
    // the drawing level as typed
    [{ OriginalLevel: ' 12 ', HighestLevel: 13 }, { HighestLevel: '最高级别无效，只能在0-12之间' }],
  ])('%j → %j', (changed, problems) => {
    expect(settingsProblems({ ...valid, ...changed })).toEqual(problems);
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
    ['PNG 压缩方式无效', ['PngDeflate']],
    ['JPEG 质量无效，只能在1-100之间', ['JpegQuality']],
    ['背景色无效，应为 RRGGBB 形式的十六进制颜色', ['Background']],
    ['切片目录结构无效', ['TileLayout']],
    ['切片尺寸无效，只能是256或512', ['TilePixels']],
    ['最低级别无效，只能在0-17之间', ['LowestLevel']],
    ['最高级别无效，只能在0-17之间', ['HighestLevel']],
    ['最低级别不能高于最高级别', ['LowestLevel', 'HighestLevel']],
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
