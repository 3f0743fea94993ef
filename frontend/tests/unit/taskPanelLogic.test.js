import { describe, it, expect } from 'vitest';
import {
  logRowHtml, logRowsHtml, startsEntry, isNews, creep, nextProgress, precheck, cutState,
  cutViewOf, waitingProgress, preparingProgress, reportsProgress, wholePercent, nextPollDelay, POLL_IDLE_MS,
  POLL_RUNNING_MS,
} from '../../src/lib/taskPanelLogic.js';
import { escapeHtml } from '../../src/lib/messageText.js';

const T = '2026-04-10 15:46:06';

function row(line) {
  const div = document.createElement('div');
  div.innerHTML = logRowHtml(line);
  return [...div.children].map((s) => [s.className, s.textContent]);
}

describe('logRowHtml', () => {
  it.each([
    [`${T}\t开始切图`, 'log', '开始切图'],
    [`${T}\t切片执行完成，耗时 3 秒`, 'success', '切片执行完成，耗时 3 秒'],
    [`${T}\t读取源图失败`, 'error', '读取源图失败'],
    [`${T}\t发生错误：无法写入`, 'error', '发生错误：无法写入'],
    // "执行完成" wins over a failure word in the same line
    [`${T}\t压缩失败的文件已跳过，执行完成`, 'success', '压缩失败的文件已跳过，执行完成'],
  ])('%s → %s', (line, kind, message) => {
    expect(row(line)).toEqual([['time', T], [kind, message]]);
  });

  it('splits at characters 19 and 21, also for short and time-less lines', () => {
    expect(row('2026-04-10 15:46:06Xabc')).toEqual([['time', T], ['log', 'abc']]);
    expect(row('续行')).toEqual([['time', '续行'], ['log', '']]);
  });

  it('keeps markup in file names as text', () => {
    const html = logRowHtml(`${T}\t源图 <img src=x onerror=alert(1)>&.png 失败`);
    const div = document.createElement('div');
    div.innerHTML = html;
    expect(div.querySelector('img')).toBeNull();
    expect(div.querySelector('.error').textContent).toBe('源图 <img src=x onerror=alert(1)>&.png 失败');
    expect(escapeHtml(`a"b'c`)).toBe('a&quot;b&#39;c');
  });
});

// Each row as [[class, text, data-time]...] of its spans.
function rows(lines) {
  return logRowsHtml(lines).map((html) => {
    const div = document.createElement('div');
    div.innerHTML = html;
    return [...div.children].map((s) => [s.className, s.textContent, s.dataset.time ?? null]);
  });
}

describe('logRowsHtml', () => {
  const T2 = '2026-04-10 15:46:07';
  it.each([
    ['a failed batch: the continued lines stay red and have no time', [
      `${T}\t开始压缩`,
      `${T2}\t压缩失败: exit status 1`,
      '输出: quantize: out of memory',
      '目录: /out/tiles/12',
      `${T2}\t下一批`,
    ], [
      [['time', T, null], ['log', '开始压缩', null]],
      [['time', T2, null], ['error', '压缩失败: exit status 1', null]],
      [['time continued', '', T2], ['error', '输出: quantize: out of memory', null]],
      [['time continued', '', T2], ['error', '目录: /out/tiles/12', null]],
      [['time', T2, null], ['log', '下一批', null]],
    ]],
    // the words that decide the colour may stand on a continued line only
    ['colour from the whole entry', [`${T}\t切片`, '执行完成'], [
      [['time', T, null], ['success', '切片', null]],
      [['time continued', '', T], ['success', '执行完成', null]],
    ]],
    ['a blank continued line', [`${T}\t读取失败`, '', `${T}\t继续`], [
      [['time', T, null], ['error', '读取失败', null]],
      [['time continued', '', T], ['error', '', null]],
      [['time', T, null], ['log', '继续', null]],
    ]],
    // a time without its TAB, or a line shorter than a time, opens no entry
    ['a time without its TAB continues', [`${T}\t开始`, `${T} 不是新条目`, '短'], [
      [['time', T, null], ['log', '开始', null]],
      [['time continued', '', T], ['log', `${T} 不是新条目`, null]],
      [['time continued', '', T], ['log', '短', null]],
    ]],
    // the panel's own lines come before any entry and keep their form
    ['waiting line', ['等待切图开始'], [[['time', '等待切图开始', null], ['log', '', null]]]],
    ['no log', null, []],
  ])('%s', (_, lines, expected) => {
    expect(rows(lines)).toEqual(expected);
  });

  it('opens an entry only with a whole time and a TAB', () => {
    expect(startsEntry(`${T}\tx`)).toBe(true);
    expect(startsEntry(`${T}\t`)).toBe(true);
    expect(startsEntry(`${T} x`)).toBe(false);
    expect(startsEntry('2026-04-10 15:46\tx')).toBe(false);
    expect(startsEntry('输出: 2026-04-10 15:46:06\tx')).toBe(false);
    expect(startsEntry(undefined)).toBe(false);
  });

  it('keeps markup of continued lines and times as text', () => {
    const html = logRowsHtml([`${T}\t失败`, '<img src=x onerror=alert(1)>"'])[1];
    const div = document.createElement('div');
    div.innerHTML = html;
    expect(div.querySelector('img')).toBeNull();
    expect(div.querySelector('.error').textContent).toBe('<img src=x onerror=alert(1)>"');
  });
});

describe('progress polling', () => {
  it('creeps only between 0 and 60 exclusive, never into the next stage', () => {
    expect([0, 1, 19, 20, 38, 39, 40, 59, 60, 63, 100].map(creep))
      .toEqual([0, 2, 19, 21, 39, 39, 41, 59, 60, 63, 100]);
  });

  it.each([
    ['same lines', ['a', 'b'], ['a', 'b'], false],
    ['new last line', ['a', 'c'], ['a', 'b'], true],
    ['one more line', ['a', 'b', 'b'], ['a', 'b'], true],
    ['empty answer, shown lines', [], ['a'], true],
    ['both empty', [], [], false],
  ])('news: %s', (_, got, shown, news) => {
    expect(isNews({ logs: got }, { logs: shown })).toBe(news);
  });

  it('creeps while the log stands still, and never goes back on news of the same cut', () => {
    const start = '2026-12-16T20:00:00+08:00';
    let view = { stepCode: 'rowSampling', percent: 20, logs: ['a'], startTime: start };
    const same = { stepCode: 'rowSampling', percent: 20, logs: ['a'], msg: '', startTime: start };
    const seen = [];
    for (let i = 0; i < 45; i++) {
      ({ view } = nextProgress(view, same));
      seen.push(view.percent);
    }
    expect(seen.slice(0, 3)).toEqual([21, 22, 23]);
    expect(Math.max(...seen)).toBe(39);
    // A new log line of the same stage: the bar stays where it crept to.
    let r = nextProgress(view, { ...same, logs: ['a', 'b'] });
    expect(r.news).toBe(true);
    expect(r.view.percent).toBe(39);
    // The next stage's record moves it on.
    r = nextProgress(r.view, { stepCode: 'downscaling', percent: 40, logs: ['a', 'b', 'c'], msg: '', taskId: 3, startTime: start });
    expect(r.view).toEqual({ stepCode: 'downscaling', percent: 40, logs: ['a', 'b', 'c'], msg: '', taskId: 3, startTime: start });
    // Another cut, or a finished one, shows its stored percent as it is.
    r = nextProgress(r.view, { stepCode: 'starting', percent: 0, logs: ['x'], startTime: 'later' });
    expect(r.view.percent).toBe(0);
    r = nextProgress({ ...view, percent: 39 }, { stepCode: 'error', percent: 0, logs: ['e'], startTime: start });
    expect(r.view.percent).toBe(0);
  });

  it('resets to the waiting line on a failed call or an answer without a log, keeping the percent', () => {
    const view = { stepCode: 'cutting', percent: 66, logs: ['x', 'y'] };
    for (const answer of [null, { stepCode: 'cutting', percent: 70, logs: null }, { stepCode: 'cutting' }]) {
      expect(nextProgress(view, answer)).toEqual({ view: { stepCode: '', percent: 66, logs: ['等待切图开始'] }, news: false });
    }
    expect(view.logs).toEqual(['x', 'y']);
  });

  it('a map never cut, and a start, show their fixed views', () => {
    expect(nextProgress(preparingProgress(), null).view).toEqual(waitingProgress());
    expect(preparingProgress()).toEqual({ stepCode: 'preparing', percent: 0, logs: ['即将开始，请稍等...'] });
  });

  it('news with an empty log shows the waiting line', () => {
    const r = nextProgress({ stepCode: 'x', percent: 0, logs: ['a'] }, { stepCode: 'done', percent: 100, logs: [] });
    expect(r).toEqual({ view: { stepCode: 'done', percent: 100, logs: ['等待切图开始'] }, news: true });
  });
});

describe('progress polling of records that report their own progress', () => {
  const start = '2026-12-16T20:00:00.5+08:00';
  const record = (change) => ({
    taskId: 3, stepCode: 'cutting', percent: 60, titleTotal: 0, startTime: start, lastUpdate: start, msg: '', logs: ['a'],
    done: 0, total: 100, elapsedMs: 1000, etaMs: -1, summary: null, ...change,
  });

  it('takes every answer in, the log only scrolls on news, and nothing creeps', () => {
    let r = nextProgress(preparingProgress(), record({ percent: 21 }));
    expect(r).toEqual({ view: record({ percent: 21 }), news: true });
    r = nextProgress(r.view, record({ percent: 21, done: 40, elapsedMs: 3000 }));
    expect(r.news).toBe(false);
    expect(r.view).toMatchObject({ percent: 21, done: 40, elapsedMs: 3000 });
    expect(reportsProgress(record({}))).toBe(true);
    expect(reportsProgress({ stepCode: 'cutting', percent: 60, logs: [] })).toBe(false);
  });

  it('drops members of the view the new record does not carry', () => {
    const interrupted = { stepCode: 'error', interrupted: true, percent: 40, logs: ['x'], msg: '上次切图未完成' };
    expect(nextProgress(interrupted, record({})).view.interrupted).toBeUndefined();
  });

  // A simulated cut whose records arrive late and out of order (a slow poll
  // overtaken by a later one): the bar of that cut never goes down, and the
  // next cut starts from its own percent.
  it('never shows a lower percent within one cut', () => {
    let seed = 7;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const steps = ['starting', 'rowSampling', 'downscaling', 'cutting', 'compressing'];
    let view = preparingProgress();
    let shown = 0;
    for (let i = 0; i < 500; i++) {
      const percent = Math.max(0, Math.min(99, Math.floor(i / 5) + Math.floor(random() * 11) - 5));
      const step = steps[Math.min(steps.length - 1, Math.floor(percent / 20))];
      ({ view } = nextProgress(view, record({ stepCode: step, percent, logs: [String(i % 3)] })));
      expect(view.percent).toBeGreaterThanOrEqual(shown);
      shown = view.percent;
    }
    expect(shown).toBe(99);
    ({ view } = nextProgress(view, record({ stepCode: 'stopped', percent: 97 })));
    expect(view.percent).toBe(97);
    ({ view } = nextProgress(view, record({ stepCode: 'starting', percent: 0, startTime: 'later' })));
    expect(view.percent).toBe(0);
  });

  it.each([
    [63, 63], [63.9, 63], [0, 0], [-3, 0], [140, 100], ['70', 70], [null, 0], [undefined, 0], ['x', 0],
  ])('the bar shows %j as %j', (percent, shown) => {
    expect(wholePercent(percent)).toBe(shown);
  });
});

describe('poll rate', () => {
  it.each([
    ['while the cut runs', 'running', 'running', 'running'],
    ['right after it ended: once more soon', 'done', 'running', 'running'],
    ['after a stop, once more soon', 'stopped', 'running', 'running'],
    ['once the end has been seen twice', 'done', 'done', 'idle'],
    ['for a map never cut', 'idle', 'idle', 'idle'],
    ['as a start begins', 'running', 'idle', 'running'],
  ])('%s', (_, state, before, rate) => {
    expect(nextPollDelay(state, before)).toBe(rate === 'running' ? POLL_RUNNING_MS : POLL_IDLE_MS);
  });
});

describe('cut checks and state', () => {
  const ok = {
    SourcePath: '/s', OutputPath: '/o', CoordinateSystem: 'wgs84', StartLng: '117.02331', StartLat: 25.07682, OriginalLevel: 18,
  };

  it.each([
    [{ SourcePath: '', OutputPath: '', CoordinateSystem: '', StartLng: 0 }, '源图文件夹必须设置'],
    [{ OutputPath: '', CoordinateSystem: '', StartLng: 0 }, '输出文件夹必须设置'],
    [{ CoordinateSystem: '', StartLng: 0 }, '使用的坐标系必须选择'],
    // Only an empty field is unset: Greenwich and the equator are corners.
    [{ StartLng: '' }, '左上角经纬度必须设置'],
    [{ StartLat: '' }, '左上角经纬度必须设置'],
    [{ StartLat: '  ' }, '左上角经纬度必须设置'],
    [{ StartLng: null }, '左上角经纬度必须设置'],
    [{ StartLng: 0 }, ''],
    [{ StartLng: '0.0', StartLat: 0 }, ''],
    [{ StartLng: '-0', StartLat: '0' }, ''],
    // a field that holds no number is unset too; a decimal comma is a decimal mark
    [{ StartLng: '东经117' }, '左上角经纬度必须设置'],
    [{ StartLng: 'abc', StartLat: 90 }, '左上角经纬度必须设置'],
    [{ StartLat: '1,2,3' }, '左上角经纬度必须设置'],
    [{ StartLng: '-58,45', StartLat: '-34,6037' }, ''],
    [{ StartLng: '117,02331' }, ''],
    // then the corner's range of the coordinate system
    [{ StartLng: '-73.9857', StartLat: '40.7484' }, ''],
    [{ StartLng: 180 }, '左上角经度无效，允许范围：-180 ~ 180（不含端点）'],
    [{ StartLng: '-180,5' }, '左上角经度无效，允许范围：-180 ~ 180（不含端点）'],
    [{ StartLat: -85.06 }, '左上角纬度无效，允许范围：-85.05112878 ~ 85.05112878（不含端点）'],
    [{ CoordinateSystem: 'gcj02', StartLng: -0.1276 }, '左上角经度无效，允许范围：0 ~ 180（不含端点）'],
    [{ CoordinateSystem: 'bd09', StartLat: 0 }, '左上角纬度无效，允许范围：0 ~ 85.05112878（不含端点）'],
    // then the level, as a save checks it
    [{ OriginalLevel: '17.5' }, '原图级别无效，只能在1-22之间'],
    [{ OriginalLevel: '' }, '原图级别无效，只能在1-22之间'],
    [{ OriginalLevel: ' 22 ' }, ''],
    [{}, ''],
  ])('precheck %o → %s', (change, message) => {
    expect(precheck({ ...ok, ...change })).toBe(message);
  });

  it('maps step codes to the cut tab states', () => {
    expect(['', undefined, 'done', 'error', 'preparing', 'starting', 'cutting', 'compressionSkipped', 'unknown'].map(cutState))
      .toEqual(['idle', 'idle', 'done', 'error', 'running', 'running', 'running', 'running', 'running']);
    // The labels are no codes: the state goes by the code alone.
    expect(cutViewOf({ step: '已完成', stepCode: 'cutting' })).toBe('running');
  });

  it('a cut stopped on purpose is a state of its own', () => {
    expect(cutState('stopped')).toBe('stopped');
    expect(cutViewOf({ stepCode: 'stopped', percent: 63 })).toBe('stopped');
  });

  it.each([
    ['an interrupted cut', { stepCode: 'error', interrupted: true }, 'interrupted'],
    ['a failed cut', { stepCode: 'error' }, 'error'],
    ['a running cut', { stepCode: 'cutting' }, 'running'],
    ['a finished cut', { stepCode: 'done' }, 'done'],
    ['no record', { stepCode: '' }, 'idle'],
    ['no view', null, 'idle'],
  ])('cut view of %s', (_, progress, view) => {
    expect(cutViewOf(progress)).toBe(view);
  });
});
