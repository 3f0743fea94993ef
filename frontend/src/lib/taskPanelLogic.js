// Rules of the task panel that can go wrong quietly, kept free of Vue so
// they can be tested on their own: the log row markup, the progress polling
// (news rule, creeping percent, a bar that never goes back, reset to the
// waiting line), the checks made before a cut, and the cut tab's state.

import { cornerProblem, levelProblem } from './mapSettings.js';
import { escapeHtml } from './messageText.js';

export const WAITING_LINE = '等待切图开始';
export const PREPARING_LINE = '即将开始，请稍等...';
// The view right after a start, until the new run's first record arrives:
// no step of the back end's, the tab's own.
export const PREPARING_CODE = 'preparing';
// The error a start's call ends with when its cut was stopped on purpose.
export const CUT_STOPPED_ERROR = '切图已停止';
// The error of a stop that came after the cut had ended (it finished,
// failed or was stopped elsewhere in the meantime), and what the tab says
// of it instead: no failure of the user's.
export const NOT_CUTTING_ERROR = '该地图没有正在进行的切图';
export const CUT_ENDED_NOTE = '切图已经结束';

// How often the cut tab asks for the map's record: often while the cut
// runs, so that the bar keeps up with it, and seldom otherwise.
export const POLL_RUNNING_MS = 500;
export const POLL_IDLE_MS = 2000;

// The wait before the next poll, by the tab's state after this answer and
// before it: the running rate, and once more after the cut has ended (the
// log lines written after its last record come with the next answer).
export function nextPollDelay(state, previousState) {
  return state === 'running' || previousState === 'running' ? POLL_RUNNING_MS : POLL_IDLE_MS;
}

// The colour class of a log entry, by what its text reports.
function logKind(text) {
  if (text.includes('执行完成')) return 'success';
  if (text.includes('错误') || text.includes('失败')) return 'error';
  return 'log';
}

// One log line as a row: the 19-character time, then the message after the
// separating tab, coloured by what it reports.
export function logRowHtml(line) {
  const text = String(line ?? '');
  const time = text.slice(0, 19);
  const message = text.slice(20);
  return `<span class="time">${escapeHtml(time)}</span><span class="${logKind(text)}">${escapeHtml(message)}</span>`;
}

// A log line that opens an entry: "YYYY-MM-DD HH:MM:SS", then a TAB. A
// message with line breaks (a failed compression batch reports its output
// and folder on lines of their own) goes on over lines without a time.
const ENTRY_START = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\t/;

export function startsEntry(line) {
  return ENTRY_START.test(String(line ?? ''));
}

// The log as rows of markup, one per line. A line that opens no entry
// continues the entry before it: it has that entry's colour, decided by the
// entry's whole text, and an empty time cell as wide as the entry's time
// (drawn from data-time by the style sheet and hidden), so its text lines up
// with the entry's message. Lines before any entry (the panel's own waiting
// lines) are rows of their own, split like an entry.
export function logRowsHtml(lines) {
  const list = Array.isArray(lines) ? lines.map((line) => String(line ?? '')) : [];
  const rows = [];
  let at = 0;
  while (at < list.length && !startsEntry(list[at])) rows.push(logRowHtml(list[at++]));
  while (at < list.length) {
    let end = at + 1;
    while (end < list.length && !startsEntry(list[end])) end += 1;
    const entry = list.slice(at, end);
    const time = escapeHtml(entry[0].slice(0, 19));
    const kind = logKind(entry.join('\n'));
    rows.push(`<span class="time">${time}</span><span class="${kind}">${escapeHtml(entry[0].slice(20))}</span>`);
    for (const line of entry.slice(1)) {
      rows.push(`<span class="time continued" data-time="${time}"></span><span class="${kind}">${escapeHtml(line)}</span>`);
    }
    at = end;
  }
  return rows;
}

// The progress view before anything is known, and right after a start.
export function waitingProgress() {
  return { stepCode: '', percent: 0, logs: [WAITING_LINE] };
}

export function preparingProgress() {
  return { stepCode: PREPARING_CODE, percent: 0, logs: [PREPARING_LINE] };
}

// The bar creeps forward between answers while the early stages (which
// report rarely) run, but never into the next stage's band (20, 40, 60):
// the stored percent of the next stage must never be a step back.
export function creep(percent) {
  if (!(percent > 0 && percent < 60)) return percent;
  const bandEnd = Math.floor(percent / 20) * 20 + 19;
  return Math.min(percent + 1, bandEnd);
}

function lastOf(list) {
  return list[list.length - 1];
}

// An answer is news when its log differs from the shown one: another last
// line, or another number of lines.
export function isNews(answer, view) {
  const got = Array.isArray(answer?.logs) ? answer.logs : [];
  const shown = Array.isArray(view?.logs) ? view.logs : [];
  if (got.length > 0 && shown.length > 0 && lastOf(got) !== lastOf(shown)) return true;
  return got.length !== shown.length;
}

// A record that reports its own progress (units done, time used) moves its
// numbers while the log stands still: every answer of that kind is taken
// in, and its percent needs no creeping. Records without it keep the
// older rule below.
export function reportsProgress(answer) {
  return typeof answer?.elapsedMs === 'number';
}

// Whether `answer` is a later record of the running cut the view shows.
function sameRunningCut(view, answer) {
  return cutState(answer.stepCode) === 'running' && !!answer.startTime && answer.startTime === view.startTime;
}

// The progress view after one poll. `answer` is the record received, or
// null when the call failed (no progress file yet). Returns the new view and
// whether it took in news (the log then scrolls to its end).
export function nextProgress(view, answer) {
  if (answer === null || answer === undefined || answer.logs === null || answer.logs === undefined) {
    return { view: { ...view, stepCode: '', logs: [WAITING_LINE] }, news: false };
  }
  if (reportsProgress(answer)) {
    const next = { ...answer };
    // Within one running cut the bar never goes back.
    if (sameRunningCut(view, answer)) next.percent = Math.max(Number(view.percent) || 0, Number(answer.percent) || 0);
    if (!Array.isArray(next.logs) || next.logs.length === 0) next.logs = [WAITING_LINE];
    return { view: next, news: isNews(answer, view) };
  }
  const crept = { ...view, percent: creep(view.percent) };
  if (!isNews(answer, crept)) return { view: crept, news: false };
  const next = { ...crept, ...answer };
  // Within one running cut the bar never goes back to a stored percent it
  // has already crept past.
  if (sameRunningCut(view, answer)) {
    next.percent = Math.max(Number(crept.percent) || 0, Number(answer.percent) || 0);
  }
  if (!Array.isArray(next.logs) || next.logs.length === 0) next.logs = [WAITING_LINE];
  return { view: next, news: true };
}

// The percent the bar shows: a whole number from 0 to 100.
export function wholePercent(percent) {
  const value = Number(percent);
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.floor(value)));
}

// The first reason the form cannot be cut, or '' when it can. The corner and
// the level are read as a save reads them: a corner of 0 (Greenwich, the
// equator) is a corner, a decimal comma is a decimal mark, and a field that
// holds no number is unset.
export function precheck(form) {
  if (!form.SourcePath) return '源图文件夹必须设置';
  if (!form.OutputPath) return '输出文件夹必须设置';
  if (!form.CoordinateSystem) return '使用的坐标系必须选择';
  return cornerProblem(form) || levelProblem(form.OriginalLevel);
}

// The cut tab's state by the code of the record's step (stepCode): 'idle'
// (never cut or no record), 'done', 'error', 'stopped' (stopped on
// purpose, to be resumed) or 'running' (every other step).
export function cutState(stepCode) {
  if (stepCode === '' || stepCode === null || stepCode === undefined) return 'idle';
  if (stepCode === 'done') return 'done';
  if (stepCode === 'error') return 'error';
  if (stepCode === 'stopped') return 'stopped';
  return 'running';
}

// The cut tab's state for a whole progress view: a record the back end
// reports as a cut cut short by the end of its process ('interrupted', its
// message shown as is), or the state by step.
export function cutViewOf(progress) {
  if (progress?.stepCode === 'error' && progress?.interrupted === true) return 'interrupted';
  return cutState(progress?.stepCode);
}
