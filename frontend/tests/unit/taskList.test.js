import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, ref } from 'vue';

vi.mock('../../src/lib/bridge.js', () => ({
  GetTaskStates: vi.fn(),
  GetTaskList: vi.fn(),
  CreateTask: vi.fn(),
  CreateDemoTask: vi.fn(),
}));

vi.mock('../../src/lib/notice.js', async (importOriginal) => ({
  ...(await importOriginal()),
  notice: { confirm: vi.fn(), alert: vi.fn(), msg: vi.fn() },
}));

const bridge = await import('../../src/lib/bridge.js');
const { notice } = await import('../../src/lib/notice.js');
const TaskList = (await import('../../src/components/taskList.vue')).default;
const { canCreate, displayName, newTaskRecord, stateMark, statesById } = await import('../../src/lib/taskListLogic.js');

const flush = async () => {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve();
    await nextTick();
  }
};

let app;
let host;
let list;
let selected;

async function mountList() {
  selected = [];
  host = document.createElement('div');
  document.body.appendChild(host);
  const listRef = ref(null);
  app = createApp({
    render: () => h(TaskList, { ref: listRef, onChangeTaskId: (id) => selected.push(id) }),
  });
  app.mount(host);
  list = listRef.value;
  await flush();
}

// Each entry by its name (the home entry by its text).
const nameOf = (li) => (li.querySelector('.task-name') ?? li).textContent.trim();
const entries = () => [...host.querySelectorAll('.task-item')].map(nameOf);
const selectedEntry = () => {
  const li = host.querySelector('.task-item.selected');
  return li ? nameOf(li) : undefined;
};
// Each map's entry as [name, id text, mark text].
const mapEntries = () => [...host.querySelectorAll('.task-item')].slice(1).map((li) => [
  nameOf(li), li.querySelector('.task-id')?.textContent.trim(), li.querySelector('.task-state')?.textContent.trim() ?? '',
]);
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const dialogOpen = () => {
  for (let el = document.querySelector('.el-dialog'); el; el = el.parentElement) {
    if (el.style.display === 'none') return false;
  }
  return !!document.querySelector('.el-dialog');
};
async function typeName(text) {
  const input = document.querySelector('.task-add-form input');
  input.value = text;
  input.dispatchEvent(new Event('input'));
  await flush();
}

beforeEach(() => {
  vi.clearAllMocks();
  bridge.GetTaskList.mockResolvedValue(null);
  bridge.GetTaskStates.mockResolvedValue(null);
});

afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('task list rules', () => {
  it.each([
    ['', '未命名地图'],
    [' ', ' '],
    ['成都', '成都'],
    [undefined, '未命名地图'],
  ])('name %j is listed as %j', (name, shown) => expect(displayName(name)).toBe(shown));

  it.each([
    ['', false],
    [' ', true],
    ['a', true],
  ])('name %j can be created: %s', (name, ok) => expect(canCreate(name)).toBe(ok));

  it('creates a map from its name and level 18 only', () => {
    expect(newTaskRecord(' x ')).toEqual({ Name: ' x ', OriginalLevel: 18 });
  });

  it('reads the states of the maps\' cuts, leaving out what it cannot mark', () => {
    const table = statesById([
      { Id: 5, state: 'done' },
      { Id: 4, state: 'failed', interrupted: true },
      { Id: 3, state: 'later' },
      { Id: '2', state: 'done' },
      null,
      { Id: 1, state: 'never' },
    ]);
    expect([...table]).toEqual([
      [5, { state: 'done', interrupted: false }],
      [4, { state: 'failed', interrupted: true }],
      [1, { state: 'never', interrupted: false }],
    ]);
    expect(statesById(null).size).toBe(0);
  });

  it.each([
    [{ state: 'never', interrupted: false }, { state: 'never', label: '未切图', title: '' }],
    [{ state: 'cutting', interrupted: false }, { state: 'cutting', label: '切图中', title: '' }],
    [{ state: 'stopped', interrupted: false }, { state: 'stopped', label: '已停止', title: '' }],
    [{ state: 'failed', interrupted: false }, { state: 'failed', label: '失败', title: '' }],
    [{ state: 'failed', interrupted: true }, { state: 'failed', label: '失败', title: '上次切图未完成（程序已退出）' }],
    [{ state: 'done', interrupted: false }, { state: 'done', label: '已完成', title: '' }],
    [undefined, null],
  ])('the mark of %j', (known, mark) => expect(stateMark(known)).toEqual(mark));
});

describe('taskList', () => {
  it('shows the home entry, selected, and the empty hint when there are no maps', async () => {
    await mountList();
    expect(bridge.GetTaskList).toHaveBeenCalledTimes(1);
    expect(entries()).toEqual(['首页']);
    expect(selectedEntry()).toBe('首页');
    expect(host.querySelector('.task-list-empty').textContent).toContain('暂无地图，请先添加地图');
    expect(button('创建示例地图')).toBeTruthy();
  });

  it('lists maps in the order received, unnamed ones as 未命名地图, and selects on click', async () => {
    bridge.GetTaskList.mockResolvedValue([
      { Id: 3, Name: '新' },
      { Id: 2, Name: '' },
      { Id: 1, Name: '旧' },
    ]);
    await mountList();
    expect(entries()).toEqual(['首页', '新', '未命名地图', '旧']);
    expect(host.querySelector('.task-list-empty')).toBeNull();

    host.querySelectorAll('.task-item')[2].click();
    await flush();
    expect(selected).toEqual([2]);
    expect(selectedEntry()).toBe('未命名地图');

    host.querySelectorAll('.task-item')[0].click();
    await flush();
    expect(selected).toEqual([2, 0]);
    expect(selectedEntry()).toBe('首页');
  });

  it('keeps the add dialog open and creates nothing for an empty name', async () => {
    await mountList();
    button('添加新地图').click();
    await flush();
    expect(dialogOpen()).toBe(true);
    button('确定').click();
    await new Promise((r) => setTimeout(r, 300)); // a closing dialog would be gone by now
    expect(bridge.CreateTask).not.toHaveBeenCalled();
    expect(dialogOpen()).toBe(true);
  });

  it('creates a map named with spaces, closes at once, then reloads and selects it', async () => {
    await mountList();
    let resolveCreate;
    bridge.CreateTask.mockReturnValue(new Promise((r) => (resolveCreate = r)));
    button('添加新地图').click();
    await flush();
    await typeName('  ');
    button('确定').click();
    await flush();
    expect(bridge.CreateTask).toHaveBeenCalledWith({ Name: '  ', OriginalLevel: 18 });
    // Closed without waiting for the answer.
    await vi.waitFor(() => expect(dialogOpen()).toBe(false));

    bridge.GetTaskList.mockResolvedValue([{ Id: 7, Name: '  ' }]);
    resolveCreate(7);
    await flush();
    expect(bridge.GetTaskList).toHaveBeenCalledTimes(2);
    expect(selected).toEqual([7]);
    expect(entries()).toEqual(['首页', '']);
    expect(host.querySelector('.task-item.selected')).toBe(host.querySelectorAll('.task-item')[1]);
    expect(host.querySelector('.task-list-empty')).toBeNull();

    // Opening again starts from an empty name.
    button('添加新地图').click();
    await flush();
    expect(document.querySelector('.task-add-form input').value).toBe('');
  });

  it('puts the focus into the name field 100 ms after the dialog opened', async () => {
    await mountList();
    vi.useFakeTimers();
    button('添加新地图').click();
    await vi.advanceTimersByTimeAsync(1000);
    expect(document.activeElement).toBe(document.querySelector('.task-add-form input'));
  });

  it('creates the sample map and opens it', async () => {
    await mountList();
    bridge.CreateDemoTask.mockResolvedValue(5);
    bridge.GetTaskList.mockResolvedValue([{ Id: 5, Name: '示例地图' }]);
    button('创建示例地图').click();
    await flush();
    expect(selected).toEqual([5]);
    expect(entries()).toEqual(['首页', '示例地图']);
  });

  it.each([
    ['GetTaskList', null, '获取地图列表失败：'],
    ['CreateTask', 'add', '添加地图失败：'],
    ['CreateDemoTask', '创建示例地图', '创建示例地图失败：'],
  ])('a failing %s shows an error box with the escaped error', async (op, trigger, prefix) => {
    if (op === 'GetTaskList') bridge.GetTaskList.mockRejectedValue('无法读取 /a<b>');
    else bridge[op].mockRejectedValue('无法读取 /a<b>');
    await mountList();
    if (trigger === 'add') {
      button('添加新地图').click();
      await flush();
      await typeName('x');
      button('确定').click();
    } else if (trigger) {
      button(trigger).click();
    }
    await flush();
    expect(notice.alert).toHaveBeenCalledWith(prefix + '无法读取 /a&lt;b&gt;', 'error');
    expect(selected).toEqual([]);
  });

  it('shows each map\'s id and the mark of its cut, asked on every reload and every 2 s while in view', async () => {
    vi.useFakeTimers();
    bridge.GetTaskList.mockResolvedValue([{ Id: 12, Name: '新' }, { Id: 9, Name: '旧' }, { Id: 3, Name: '老' }]);
    bridge.GetTaskStates.mockResolvedValue([
      { Id: 12, state: 'never' }, { Id: 9, state: 'cutting' }, { Id: 3, state: 'failed', interrupted: true },
    ]);
    await mountList();
    expect(mapEntries()).toEqual([['新', 'ID 12', '未切图'], ['旧', 'ID 9', '切图中'], ['老', 'ID 3', '失败']]);
    expect(host.querySelectorAll('.task-cutting .icon-jiazai.rotating')).toHaveLength(1);
    expect(host.querySelectorAll('.task-state')[2].title).toBe('上次切图未完成（程序已退出）');
    expect(host.querySelector('.task-state').classList.contains('state-never')).toBe(true);

    bridge.GetTaskStates.mockResolvedValue([
      { Id: 12, state: 'never' }, { Id: 9, state: 'done' }, { Id: 3, state: 'stopped' },
    ]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(mapEntries().map((e) => e[2])).toEqual(['未切图', '已完成', '已停止']);
    expect(host.querySelectorAll('.task-cutting')).toHaveLength(0);

    const calls = bridge.GetTaskStates.mock.calls.length;
    let visibility = 'hidden';
    const spy = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    try {
      await vi.advanceTimersByTimeAsync(6000);
      expect(bridge.GetTaskStates).toHaveBeenCalledTimes(calls);
      bridge.GetTaskStates.mockResolvedValue([{ Id: 12, state: 'cutting' }]);
      visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
      await flush();
      // a map the answer does not name has no mark
      expect(mapEntries().map((e) => e[2])).toEqual(['切图中', '', '']);
      // a failing call keeps what was known
      bridge.GetTaskStates.mockRejectedValue('无法连接到程序');
      await vi.advanceTimersByTimeAsync(2000);
      expect(mapEntries().map((e) => e[2])).toEqual(['切图中', '', '']);
      // a reload of the list asks at once
      bridge.GetTaskStates.mockResolvedValue([{ Id: 12, state: 'done' }]);
      list.reloadTaskList();
      await flush();
      expect(mapEntries()[0][2]).toBe('已完成');
      // and so does the panel, when the state of a cut changes
      bridge.GetTaskStates.mockResolvedValue([{ Id: 12, state: 'stopped' }]);
      list.refreshStates();
      await flush();
      expect(mapEntries()[0][2]).toBe('已停止');
    } finally {
      spy.mockRestore();
    }
    app.unmount();
    app = null;
    const after = bridge.GetTaskStates.mock.calls.length;
    await vi.advanceTimersByTimeAsync(6000);
    expect(bridge.GetTaskStates).toHaveBeenCalledTimes(after);
  });
});
