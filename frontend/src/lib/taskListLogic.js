// Rules of the task list that are easy to break without noticing: the name
// a map is listed under, what may be created, and the mark of its cut.

export const UNNAMED_TASK = '未命名地图';

// The level new maps start with.
export const NEW_TASK_LEVEL = 18;

// The name a map is listed under.
export function displayName(name) {
  return name ? name : UNNAMED_TASK;
}

// Only an empty name is refused; a name of spaces is a name.
export function canCreate(name) {
  return typeof name === 'string' && name !== '';
}

// The record sent to CreateTask: the name and the starting level, nothing else.
export function newTaskRecord(name) {
  return { Name: name, OriginalLevel: NEW_TASK_LEVEL };
}

// The marks of a map's cut in the list, by the state GetTaskStates gives.
export const CUT_STATE_MARKS = Object.freeze({
  never: '未切图',
  cutting: '切图中',
  stopped: '已停止',
  failed: '失败',
  done: '已完成',
});

// A cut whose process ended mid-cut reads as failed; its mark says why.
export const INTERRUPTED_TITLE = '上次切图未完成（程序已退出）';

// GetTaskStates' answer as a table from map id to {state, interrupted}.
// Entries that are not of that form, and states the list has no mark for,
// are left out.
export function statesById(answer) {
  const table = new Map();
  for (const entry of Array.isArray(answer) ? answer : []) {
    if (!entry || !Number.isInteger(entry.Id) || !Object.hasOwn(CUT_STATE_MARKS, entry.state)) continue;
    table.set(entry.Id, { state: entry.state, interrupted: entry.interrupted === true });
  }
  return table;
}

// The mark of one map: {state, label, title}, or null while its state is
// not known.
export function stateMark(known) {
  if (!known) return null;
  return {
    state: known.state,
    label: CUT_STATE_MARKS[known.state],
    title: known.interrupted ? INTERRUPTED_TITLE : '',
  };
}
