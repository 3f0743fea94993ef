import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick } from 'vue';

// Child stand-ins that record what the root asks of them.
const calls = vi.hoisted(() => ({ list: [], panel: [], homeCreated: 0, listEmit: null, panelEmit: null, homeEmit: null }));

vi.mock('../../src/components/taskList.vue', () => ({
  default: {
    emits: ['changeTaskId'],
    setup(_, { emit, expose }) {
      calls.listEmit = emit;
      expose({
        reloadTaskList: () => calls.list.push('reload'),
        refreshStates: () => calls.list.push('states'),
        selectTask: (id) => {
          calls.list.push(`select ${id}`);
          emit('changeTaskId', id);
        },
      });
      return () => h('div', { class: 'stub-list' });
    },
  },
}));
vi.mock('../../src/components/taskPanel.vue', () => ({
  default: {
    emits: ['updateTask', 'deleteTask', 'cutState'],
    setup(_, { emit, expose }) {
      calls.panelEmit = emit;
      expose({ onTaskChanged: (id) => calls.panel.push(id) });
      return () => h('div', { class: 'stub-panel' });
    },
  },
}));
vi.mock('../../src/components/homePanel.vue', () => ({
  default: {
    emits: ['createdDemo'],
    setup(_, { emit }) {
      calls.homeEmit = emit;
      calls.homeCreated++;
      return () => h('div', { class: 'stub-home' });
    },
  },
}));
vi.mock('../../src/lib/bridge.js', () => ({
  GetRunningCutTask: vi.fn(() => Promise.resolve(0)),
  Quit: vi.fn(() => Promise.resolve(null)),
  WindowMinimise: vi.fn(() => Promise.resolve(null)),
  isDesktop: vi.fn(() => false),
}));
vi.mock('../../src/lib/notice.js', () => ({ notice: { confirm: vi.fn(), alert: vi.fn(), msg: vi.fn() } }));

const bridge = await import('../../src/lib/bridge.js');
const { notice } = await import('../../src/lib/notice.js');
const App = (await import('../../src/App.vue')).default;

let app;
let host;
const flush = async () => {
  for (let i = 0; i < 4; i++) {
    await Promise.resolve();
    await nextTick();
  }
};
const shown = (sel) => {
  const el = host.querySelector(sel);
  return !!el && el.style.display !== 'none';
};

function mountApp() {
  host = document.createElement('div');
  document.body.appendChild(host);
  app = createApp({ render: () => h(App) });
  app.mount(host);
}

// Browser mode unless a test mounts the desktop window's page again.
beforeEach(() => {
  vi.clearAllMocks();
  bridge.isDesktop.mockReturnValue(false);
  Object.assign(calls, { list: [], panel: [], homeCreated: 0 });
  mountApp();
});

afterEach(() => {
  app.unmount();
  host.remove();
});

function remountAsDesktop() {
  app.unmount();
  host.remove();
  bridge.isDesktop.mockReturnValue(true);
  mountApp();
}

describe('App', () => {
  // The buttons of the title bar: [icon, tooltip].
  const titleButtons = () => [...host.querySelectorAll('[data-velto-drag] button')]
    .map((b) => [b.querySelector('.iconfont').className.replace('iconfont ', ''), b.title]);

  it('draws the title bar as the drag region with the program\'s name and headerBar', () => {
    const bar = host.querySelector('[data-velto-drag]');
    expect(bar.querySelector('.title-text').textContent).toBe(`velto Slice ${__VELTO_SLICE_VERSION__} - 免费的瓦片地图切片工具`);
    expect(bar.querySelector('#headerBar')).not.toBeNull();
  });

  it.each([
    ['browser mode offers "关于" and quit: its page has no window to minimise', false,
      [['icon-bangzhu', '关于'], ['icon-guanbi', '退出']]],
    ['the desktop window offers "关于", minimise and quit', true,
      [['icon-bangzhu', '关于'], ['icon-zuixiaohua', '最小化'], ['icon-guanbi', '退出']]],
  ])('%s', (_, desktop, buttons) => {
    if (desktop) remountAsDesktop();
    expect(titleButtons()).toEqual(buttons);
  });

  it('"关于" names the version and the licence', async () => {
    expect(document.body.textContent).not.toContain('GPL-3.0-or-later');
    host.querySelector('.title-about').click();
    await flush();
    const text = document.body.textContent;
    expect(text).toContain(`velto Slice ${__VELTO_SLICE_VERSION__}`);
    expect(text).toContain('GNU 通用公共许可证第 3 版');
    expect(text).toContain('GPL-3.0-or-later');
    expect(text).toContain('libimagequant');
  });

  it('swaps the home panel for the task panel and tells the new panel which map to load', async () => {
    expect(shown('.stub-home')).toBe(true);
    expect(host.querySelector('.stub-panel')).toBeNull();

    calls.listEmit('changeTaskId', 3);
    await flush();
    expect(host.querySelector('.stub-panel')).not.toBeNull();
    expect(shown('.stub-home')).toBe(false);
    expect(calls.panel).toEqual([3]);

    calls.listEmit('changeTaskId', 0);
    await flush();
    expect(host.querySelector('.stub-panel')).toBeNull();
    expect(shown('.stub-home')).toBe(true);
    expect(calls.homeCreated).toBe(1); // kept, not made again
  });

  it('reloads the list after a save, and after a deletion also goes home', async () => {
    calls.listEmit('changeTaskId', 4);
    await flush();
    calls.panelEmit('updateTask');
    expect(calls.list).toEqual(['reload']);
    calls.panelEmit('deleteTask');
    await flush();
    expect(calls.list).toEqual(['reload', 'reload', 'select 0']);
    expect(host.querySelector('.stub-panel')).toBeNull();
  });

  it('marks the map in the list at once when the state of its cut changes', async () => {
    calls.listEmit('changeTaskId', 4);
    await flush();
    calls.panelEmit('cutState', 'done');
    expect(calls.list).toEqual(['states']);
  });

  it('lists and opens the sample map the home panel made', async () => {
    calls.homeEmit('createdDemo', 9);
    await flush();
    expect(calls.list).toEqual(['reload', 'select 9']);
    expect(calls.panel).toEqual([9]);
  });

  it('quits only once the confirmation is accepted, then says so in browser mode', async () => {
    host.querySelector('.title-quit').click();
    await flush();
    expect(notice.confirm).toHaveBeenCalledWith('确定退出程序？', expect.any(Function));
    expect(bridge.Quit).not.toHaveBeenCalled();

    notice.confirm.mock.calls[0][1]();
    await flush();
    expect(bridge.Quit).toHaveBeenCalledTimes(1);
    expect(host.textContent).toContain('程序已退出，可以关闭此页面。');
  });

  it.each([
    ['a cut runs', () => Promise.resolve(4), '正在切图，退出将先停止切图。确定退出程序？'],
    ['none runs', () => Promise.resolve(0), '确定退出程序？'],
    ['the back end cannot say', () => Promise.reject('无法连接到程序'), '确定退出程序？'],
  ])('asks before quitting when %s', async (_, running, question) => {
    bridge.GetRunningCutTask.mockImplementationOnce(running);
    host.querySelector('.title-quit').click();
    await flush();
    expect(notice.confirm).toHaveBeenCalledWith(question, expect.any(Function));
    expect(bridge.Quit).not.toHaveBeenCalled();
    notice.confirm.mock.calls[0][1]();
    await flush();
    expect(bridge.Quit).toHaveBeenCalledTimes(1);
  });

  it('minimises through the window operation and blocks the context menu', () => {
    remountAsDesktop();
    host.querySelector('.title-minimise').click();
    expect(bridge.WindowMinimise).toHaveBeenCalledTimes(1);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    host.querySelector('.stub-list').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
