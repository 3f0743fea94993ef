import { describe, it, expect } from 'vitest';
import {
  detailLine, elapsedText, formatBytes, formatDuration, isRecordOfRun, summaryView, tickElapsed,
  usedLine,
} from '../../src/lib/cutProgress.js';

describe('formatDuration', () => {
  it.each([
    [0, '0秒'],
    [999, '0秒'],
    [40_000, '40秒'],
    [59_999, '59秒'],
    [60_000, '1分0秒'],
    [72_500, '1分12秒'],
    [3_599_999, '59分59秒'],
    [3_600_000, '1小时0分'],
    [3_720_000, '1小时2分'],
    [26 * 3_600_000 + 59_000, '26小时0分'],
    [-1, ''],
    [undefined, ''],
    [Number.NaN, ''],
    ['40000', ''],
  ])('%j ms → %j', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('detailLine', () => {
  // A record of a running step as GetTaskProgress answers it.
  const at = (stepNumber, stepUnit, change = {}) => ({
    stepCode: 'x', stepNumber, stepCount: 7, stepUnit, done: 1234, total: 5496, elapsedMs: 72_000, etaMs: 40_000, ...change,
  });

  it.each([
    ['the example', at(4, '切片位置'), '第 4/7 步 · 切片位置 1234/5496 · 已用 1分12秒 · 预计剩余 40秒'],
    ['a step without units', at(1, ''), '第 1/7 步 · 已用 1分12秒 · 预计剩余 40秒'],
    ['a total of 0', at(4, '切片位置', { done: 0, total: 0 }), '第 4/7 步 · 已用 1分12秒 · 预计剩余 40秒'],
    ['no units done yet', at(2, '预切片', { done: undefined }), '第 2/7 步 · 预切片 0/5496 · 已用 1分12秒 · 预计剩余 40秒'],
    ['the time left not known yet', at(4, '切片位置', { etaMs: -1 }), '第 4/7 步 · 切片位置 1234/5496 · 已用 1分12秒'],
    // The back end rounds it up to whole seconds; the page shows it as given.
    ['the time left as given', at(4, '切片位置', { etaMs: 1000 }), '第 4/7 步 · 切片位置 1234/5496 · 已用 1分12秒 · 预计剩余 1秒'],
    ['a resumed cut names its earlier runs\' time', at(5, '切片', { elapsedMs: 65_000, earlierMs: 40_000 }),
      '第 5/7 步 · 切片 1234/5496 · 已用 1分5秒（含之前 40秒） · 预计剩余 40秒'],
    ['a record without units or times', { stepCode: 'cutting', stepNumber: 4, stepCount: 7, stepUnit: '切片位置', percent: 63 }, '第 4/7 步'],
    ['the preparing view', { stepCode: 'preparing', percent: 0 }, ''],
    ['a stopped cut', { stepCode: 'stopped', done: 3, total: 9, elapsedMs: 5000, etaMs: -1 }, ''],
    ['a finished cut', { stepCode: 'done', elapsedMs: 5000, etaMs: 0 }, ''],
    ['a label without a code', { step: '切片中', done: 3, total: 9 }, ''],
    ['a step number of 0', at(0, ''), ''],
    ['no record', null, ''],
  ])('%s', (_, progress, line) => {
    expect(detailLine(progress)).toBe(line);
  });
});

describe('elapsedText and usedLine', () => {
  it.each([
    [72_000, undefined, '1分12秒'],
    [72_000, 0, '1分12秒'],
    [65_000, 40_000, '1分5秒（含之前 40秒）'],
    [3_720_000, 3_600_000, '1小时2分（含之前 1小时0分）'],
    // under a second of earlier runs is not worth a word
    [5000, 999, '5秒'],
    [5000, -1, '5秒'],
    [undefined, 40_000, ''],
  ])('%j ms with %j ms before → %j', (elapsed, earlier, text) => {
    expect(elapsedText(elapsed, earlier)).toBe(text);
    expect(usedLine({ elapsedMs: elapsed, earlierMs: earlier })).toBe(text && `已用 ${text}`);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1.0 MB'],
    [12.34 * 1024 * 1024, '12.3 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [2 * 1024 ** 5, '2048.0 TB'],
    [-1, ''],
    [null, ''],
  ])('%j → %j', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('summaryView', () => {
  it('keeps the levels in the record order and totals from the record', () => {
    const view = summaryView({
      stepCode: 'done',
      summary: {
        outputPath: '/out', tiles: 21, bytes: 2048, elapsedMs: 95_000,
        levels: [{ level: 18, tiles: 16, bytes: 1500 }, { level: 17, tiles: 5, bytes: 548 }],
      },
    });
    expect(view).toEqual({
      outputPath: '/out',
      archive: '',
      archiveSize: '',
      elapsed: '1分35秒',
      rows: [{ level: 18, tiles: 16, size: '1.5 KB' }, { level: 17, tiles: 5, size: '548 B' }],
      total: { tiles: 21, size: '2.0 KB' },
    });
  });

  it('names the earlier runs\' part of a resumed cut\'s time', () => {
    const view = summaryView({ earlierMs: 40_000, summary: { outputPath: '/out', elapsedMs: 65_000, levels: [] } });
    expect(view.elapsed).toBe('1分5秒（含之前 40秒）');
  });

  it('names the archive of a cut into one, with its size', () => {
    const view = summaryView({
      summary: { outputPath: '/out', archive: '/out/西湖.pmtiles', archiveBytes: 3 * 1024 * 1024, levels: [] },
    });
    expect(view.archive).toBe('/out/西湖.pmtiles');
    expect(view.archiveSize).toBe('3.0 MB');
  });

  it.each([[{ summary: null }], [{}], [null], [{ summary: 'x' }]])('no summary in %j', (progress) => {
    expect(summaryView(progress)).toBeNull();
  });
});

describe('isRecordOfRun', () => {
  const click = Date.parse('2026-04-10T15:46:06.500+08:00');
  it.each([
    ['started after the click (nanoseconds)', '2026-04-10T15:46:07.123456789+08:00', null, true],
    ['started in the same millisecond', '2026-04-10T15:46:06.500+08:00', null, true],
    ['a clock a little behind the page', '2026-04-10T15:46:05.600+08:00', null, true],
    ['an older run', '2026-04-10T15:40:00+08:00', null, false],
    ['the run shown at the click', '2026-04-10T15:46:06.600+08:00', '2026-04-10T15:46:06.600+08:00', false],
    ['no start time', undefined, null, false],
    ['an unreadable start time', 'gestern', null, false],
  ])('%s', (_, startTime, shown, fresh) => {
    expect(isRecordOfRun({ stepCode: 'starting', startTime }, click, shown)).toBe(fresh);
  });

  it('a failed poll is no record', () => {
    expect(isRecordOfRun(null, click)).toBe(false);
  });
});

describe('tickElapsed', () => {
  const record = (elapsedMs, lastUpdate, startTime = 'S') => ({ stepCode: 'compressing', startTime, lastUpdate, elapsedMs });

  it('counts on while the record stands still, and takes a new record as it is', () => {
    let clock = tickElapsed(null, record(1000, 'u1'), 50_000);
    expect(clock.elapsedMs).toBe(1000);
    clock = tickElapsed(clock, record(1000, 'u1'), 52_000);
    expect(clock.elapsedMs).toBe(3000);
    clock = tickElapsed(clock, record(1000, 'u1'), 80_000);
    expect(clock.elapsedMs).toBe(31_000);
    // written at 31.5 s, seen late: the new record is true and later
    clock = tickElapsed(clock, record(31_500, 'u2'), 82_000);
    expect(clock.elapsedMs).toBe(31_500);
  });

  it('never shows less within one cut, and starts afresh for another', () => {
    let clock = tickElapsed(null, record(10_000, 'u1'), 0);
    clock = tickElapsed(clock, record(10_000, 'u1'), 2000);
    // a record seen with little delay after one seen with much
    clock = tickElapsed(clock, record(11_000, 'u2'), 2100);
    expect(clock.elapsedMs).toBe(12_000);
    clock = tickElapsed(clock, record(500, 'v1', 'T'), 2200);
    expect(clock.elapsedMs).toBe(500);
  });

  it('a page clock going back adds nothing', () => {
    let clock = tickElapsed(null, record(5000, 'u1'), 10_000);
    clock = tickElapsed(clock, record(5000, 'u1'), 9000);
    expect(clock.elapsedMs).toBe(5000);
  });

  it.each([[{ stepCode: 'cutting' }], [record(-1, 'u')], [null]])('no time used in %j', (r) => {
    expect(tickElapsed(null, r, 0)).toBeNull();
  });
});
