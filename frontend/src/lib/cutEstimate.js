// What the settings tab says about the cut a saved map would make, kept
// free of Vue: the estimate's rows as the table shows them, and which
// answer belongs to the map on screen.
import { formatBytes, formatDuration } from './cutProgress.js';

function count(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.round(value) : 0;
}

// A time estimate: "不到1秒" under a second, then as the cut tab writes
// durations ("40秒", "1分12秒").
export function estimateTime(seconds) {
  const value = typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : 0;
  if (value < 1) return '不到1秒';
  return formatDuration(Math.round(value * 1000));
}

// The estimate (EstimateCut's answer) as the table shows it, or null for
// no answer: one row per level in the answer's order (highest first), the
// total and how many sample tiles it rests on.
export function estimateView(estimate) {
  if (!estimate || typeof estimate !== 'object') return null;
  const levels = Array.isArray(estimate.levels) ? estimate.levels : [];
  return {
    rows: levels.map((l) => ({
      level: l?.level,
      tileSize: count(l?.tileSize),
      tiles: count(l?.tiles),
      size: formatBytes(count(l?.bytes)),
      time: estimateTime(l?.seconds),
    })),
    total: { tiles: count(estimate.tiles), size: formatBytes(count(estimate.bytes)), time: estimateTime(estimate.seconds) },
    sampleTiles: count(estimate.sampleTiles),
  };
}

// Asks for estimates one map at a time: an answer is kept only when no
// later request was made meanwhile (another save, another map), so a slow
// answer never replaces a newer one. `ask(id)` returns a promise of the
// estimate; `show(state)` gets { loading, view, error } for each change.
export function estimateRequests(ask, show) {
  let latest = 0;
  return async function request(id) {
    const mine = ++latest;
    if (!id) {
      show({ loading: false, view: null, error: '' });
      return;
    }
    show({ loading: true, view: null, error: '' });
    try {
      const estimate = await ask(id);
      if (mine === latest) show({ loading: false, view: estimateView(estimate), error: '' });
    } catch (error) {
      if (mine === latest) show({ loading: false, view: null, error: String(error?.message ?? error) });
    }
  };
}
