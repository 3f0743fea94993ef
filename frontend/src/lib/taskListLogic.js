// Rules of the task list that are easy to break without noticing.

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
