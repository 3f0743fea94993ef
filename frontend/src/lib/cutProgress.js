// What the cut tab says about a running, stopped or finished cut, kept free
// of Vue: the detail line under the bar (step, units, time used and left)
// and the clock of its time used, the durations and sizes in it and in the
// summary, the summary table's rows, and when the quiet period after a
// start may end.

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;

function wholeNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : null;
}

// A duration as the panel writes it: "40秒", "1分12秒", "1小时2分" (whole
// seconds, cut down; the hours drop the seconds). Negative or unknown is ''.
export function formatDuration(ms) {
  const value = wholeNumber(ms);
  if (value === null || value < 0) return '';
  if (value < MINUTE) return `${Math.floor(value / SECOND)}秒`;
  if (value < HOUR) return `${Math.floor(value / MINUTE)}分${Math.floor((value % MINUTE) / SECOND)}秒`;
  return `${Math.floor(value / HOUR)}小时${Math.floor((value % HOUR) / MINUTE)}分`;
}

// The time a cut has used, with the part its earlier runs spent when it
// resumed them: "1分5秒（含之前 40秒）". The earlier runs are named from a
// whole second on; '' when the time used is not known.
export function elapsedText(elapsedMs, earlierMs) {
  const elapsed = formatDuration(elapsedMs);
  if (!elapsed) return '';
  const earlier = wholeNumber(earlierMs);
  if (earlier === null || earlier < SECOND) return elapsed;
  return `${elapsed}（含之前 ${formatDuration(earlier)}）`;
}

// "已用 1分5秒（含之前 40秒）" for a record, '' when it carries no time used.
export function usedLine(progress) {
  const used = elapsedText(progress?.elapsedMs, progress?.earlierMs);
  return used ? `已用 ${used}` : '';
}

// The line under the bar: "第 4/7 步 · 切片位置 1234/5496 · 已用 1分12秒 · 预计剩余
// 40秒". What it says of the step comes with the record, from the back end's
// one table of the steps: its number (stepNumber) of the steps of a cut
// (stepCount) and the word for the units it counts (stepUnit: final cutting
// counts the places of the tile grid it goes through, transparent ones
// included, which are never written, so its "切片位置" are more than the
// tiles made). A record without a step number is of no running step and
// gives ''. The units are left out when the step counts none or its total
// is 0, the time used when the record has none, the time left while it is
// not known (etaMs < 0); the time left is shown as the record gives it (the
// back end rounds it up to whole seconds). The time used of a resumed cut
// names its earlier runs' part (usedLine).
export function detailLine(progress) {
  const n = wholeNumber(progress?.stepNumber);
  const count = wholeNumber(progress?.stepCount);
  if (n === null || n < 1 || count === null) return '';
  const parts = [`第 ${n}/${count} 步`];
  const unit = typeof progress.stepUnit === 'string' ? progress.stepUnit : '';
  const done = wholeNumber(progress.done);
  const total = wholeNumber(progress.total);
  if (unit && total !== null && total > 0) parts.push(`${unit} ${done ?? 0}/${total}`);
  const used = usedLine(progress);
  if (used) parts.push(used);
  const eta = wholeNumber(progress.etaMs);
  if (eta !== null && eta >= 0) parts.push(`预计剩余 ${formatDuration(eta)}`);
  return parts.join(' · ');
}

// The time used as the detail line shows it. A record carries the time used
// when it was written, and a long unit of work (one compression batch)
// writes none for a while: the page counts on from when it first saw the
// record (its own clock's differences only, so the clocks of page and back
// end need not agree), which never runs ahead of the true time, and never
// shows less than before within one cut. `clock` is what the last call
// returned (null at first); returns the new clock, null for a record
// without a time used.
export function tickElapsed(clock, record, now) {
  const base = wholeNumber(record?.elapsedMs);
  if (base === null || base < 0) return null;
  const key = `${record.startTime}|${record.lastUpdate}|${base}`;
  const seenAt = clock && clock.key === key ? clock.seenAt : now;
  let elapsedMs = base + Math.max(0, now - seenAt);
  if (clock && clock.startTime === record.startTime) elapsedMs = Math.max(elapsedMs, clock.elapsedMs);
  return { key, startTime: record.startTime, seenAt, elapsedMs };
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// A size in bytes as "512 B", "1.5 KB", "12.3 MB" (steps of 1024, one
// decimal from KB on).
export function formatBytes(bytes) {
  const value = wholeNumber(bytes);
  if (value === null || value < 0) return '';
  if (value < 1024) return `${value} B`;
  let unit = 0;
  let size = value;
  while (size >= 1024 && unit < SIZE_UNITS.length - 1) {
    size /= 1024;
    unit += 1;
  }
  let text = size.toFixed(1);
  // 1023.96 KB would read "1024.0 KB".
  if (text === '1024.0' && unit < SIZE_UNITS.length - 1) {
    text = '1.0';
    unit += 1;
  }
  return `${text} ${SIZE_UNITS[unit]}`;
}

// The summary of a finished cut as the table shows it, or null when the
// record carries none: one row per level in the record's order (highest
// first), the total, the output folder, the archive file of a cut into one
// (with its size) and the time the cut took (its earlier runs' included,
// and named, when it resumed them).
export function summaryView(progress) {
  const summary = progress?.summary;
  if (!summary || typeof summary !== 'object') return null;
  const levels = Array.isArray(summary.levels) ? summary.levels : [];
  return {
    outputPath: String(summary.outputPath ?? ''),
    archive: typeof summary.archive === 'string' ? summary.archive : '',
    archiveSize: typeof summary.archive === 'string' ? formatBytes(summary.archiveBytes) : '',
    elapsed: elapsedText(summary.elapsedMs, progress.earlierMs),
    rows: levels.map((l) => ({ level: l?.level, tiles: wholeNumber(l?.tiles) ?? 0, size: formatBytes(l?.bytes) })),
    total: { tiles: wholeNumber(summary.tiles) ?? 0, size: formatBytes(summary.bytes) },
  };
}

// How far the page's clock may run ahead of the back end's and still tell
// the new run's records from older ones (clock readings are coarse in some
// pages).
export const CLOCK_SLACK_MS = 1000;

// Whether a progress record belongs to the run started at `startedAt` (the
// page's clock, in ms), so that the quiet period after a start can end: the
// record's start time is not before the start, and it is not the start time
// of the record that was shown when the start was clicked.
export function isRecordOfRun(record, startedAt, shownStartTime = null) {
  const startTime = record?.startTime;
  if (typeof startTime !== 'string' || startTime === '' || startTime === shownStartTime) return false;
  const at = Date.parse(startTime);
  return Number.isFinite(at) && at >= startedAt - CLOCK_SLACK_MS;
}
