import { describe, it, expect } from 'vitest';
import {
  MAX_TILE_LATITUDE, cornerProblem, cornerRange, defaultOutputSettings, isBlank, isLossless, isWebp,
  qualityForLossless, DEFAULT_LOSSY_QUALITY,
} from '../../src/lib/mapSettings.js';

const LNG_WORLD = '左上角经度无效，允许范围：-180 ~ 180（不含端点）';
const LAT_WORLD = '左上角纬度无效，允许范围：-85.05112878 ~ 85.05112878（不含端点）';
const LNG_CHINA = '左上角经度无效，允许范围：0 ~ 180（不含端点）';
const LAT_CHINA = '左上角纬度无效，允许范围：0 ~ 85.05112878（不含端点）';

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
    ['wgs84', 'abc', 10, LNG_WORLD],
    ['wgs84', 10, Number.NaN, LAT_WORLD],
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

  it.each([['', true], ['  ', true], [null, true], [undefined, true], [0, false], ['0', false], ['x', false]])(
    'isBlank(%j) = %j',
    (value, blank) => {
      expect(isBlank(value)).toBe(blank);
    },
  );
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
