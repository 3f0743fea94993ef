import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { createApp, h, ref } from 'vue';

vi.mock('../../src/lib/bridge.js', () => ({
  isDesktop: vi.fn(() => true),
  GetTaskInfo: vi.fn(),
  UpdateTask: vi.fn(),
  DeleteTask: vi.fn(),
  SelectFolder: vi.fn(),
  OpenFolderInExplorer: vi.fn(),
  GetTaskProgress: vi.fn(),
  StartCutTiles: vi.fn(),
  StartPreviewServer: vi.fn(),
}));

vi.mock('../../src/lib/notice.js', async () => ({
  ...(await import('../../src/lib/messageText.js')),
  notice: { confirm: vi.fn(), alert: vi.fn(), msg: vi.fn() },
}));

vi.mock('../../src/components/folderPicker.vue', () => ({
  default: { props: ['modelValue', 'title', 'startPath'], emits: ['select', 'update:modelValue'], render: () => null },
}));

const bridge = await import('../../src/lib/bridge.js');
const { notice } = await import('../../src/lib/notice.js');
const TaskPanel = (await import('../../src/components/taskPanel.vue')).default;

const T = '2026-04-10 15:46:06';
const record = {
  Name: '测试图', StartLng: 117.02331, StartLat: 25.07682, OriginalLevel: 18, SourcePath: '/src',
  OutputPath: '/out', CoordinateSystem: 'wgs84', Compress: false, Id: 4, TileSize: 0, TileZoom: 3,
  MinLevel: 0, CachePath: '', PreCutSize: 0, PreLevelTilesInfo: null, SourceImages: null,
  SourceImagesRow: 0, SourceImagesCol: 0, AllWidth: 0, AllHeight: 0,
};

// jsdom lays nothing out, so the form's automatic label width warns.
const warn = console.warn.bind(console);
console.warn = (...args) => {
  if (!String(args[0]).includes('unexpected width')) warn(...args);
};

let app;
let host;
let panel;
let events;

const settle = () => vi.advanceTimersByTimeAsync(0);

async function mountPanel() {
  events = [];
  host = document.createElement('div');
  document.body.appendChild(host);
  const panelRef = ref(null);
  app = createApp({
    render: () => h(TaskPanel, {
      ref: panelRef,
      onUpdateTask: () => events.push('updateTask'),
      onDeleteTask: () => events.push('deleteTask'),
    }),
  });
  app.mount(host);
  panel = panelRef.value;
  await panel.onTaskChanged(4);
  await settle();
}

const text = () => host.textContent;
const cutButton = () => host.querySelector('.cut-button');

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  bridge.GetTaskInfo.mockResolvedValue({ ...record });
  bridge.GetTaskProgress.mockRejectedValue('open progress.json: no such file or directory');
  bridge.UpdateTask.mockResolvedValue(null);
  bridge.StartCutTiles.mockReturnValue(new Promise(() => {}));
});

afterEach(() => {
  app?.unmount();
  host?.remove();
  app = null;
  vi.useRealTimers();
});

// Mounting the component kit in jsdom takes a few seconds on a busy machine.
describe('taskPanel', { timeout: 30000 }, () => {
  it('loads the map, shows a never-cut map as ready, polls every 2 s and stops when removed', async () => {
    await mountPanel();
    expect(bridge.GetTaskInfo).toHaveBeenCalledWith(4);
    expect(text()).toContain('测试图（ID=4）');
    expect(text()).toContain('点击“开始切图”按钮后，将开始切图。');
    expect(text()).toContain('等待切图开始');
    expect(cutButton().textContent).toContain('开始切图');
    expect(bridge.GetTaskProgress).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(bridge.GetTaskProgress).toHaveBeenCalledTimes(3);
    app.unmount();
    app = null;
    await vi.advanceTimersByTimeAsync(10000);
    expect(bridge.GetTaskProgress).toHaveBeenCalledTimes(3);
  });

  it('a failing load shows an escaped error and keeps the form', async () => {
    await mountPanel();
    bridge.GetTaskInfo.mockRejectedValueOnce('任务 <9> 不存在');
    await panel.onTaskChanged(9);
    expect(notice.alert).toHaveBeenCalledWith('加载地图失败：任务 &lt;9&gt; 不存在', 'error');
    expect(text()).toContain('测试图（ID=4）');
  });

  it('stops a start at the first failing check and calls nothing', async () => {
    bridge.GetTaskInfo.mockResolvedValue({ ...record, SourcePath: '', StartLng: 0 });
    await mountPanel();
    cutButton().click();
    await settle();
    expect(notice.alert).toHaveBeenCalledWith('源图文件夹必须设置', 'error');
    expect(bridge.StartCutTiles).not.toHaveBeenCalled();
  });

  it('a start shows the preparing view for 5 s without polling, then polls at once', async () => {
    await mountPanel();
    bridge.GetTaskProgress.mockResolvedValue({ step: '已完成', percent: 100, logs: [`${T}\t切图执行完成`] });
    await vi.advanceTimersByTimeAsync(2000);
    expect(text()).toContain('切图已完成');
    const polls = bridge.GetTaskProgress.mock.calls.length;

    cutButton().click();
    await settle();
    expect(bridge.StartCutTiles).toHaveBeenCalledWith(4);
    expect(text()).toContain('即将开始，请稍等...');
    expect(cutButton().disabled).toBe(true);
    expect(cutButton().textContent).toContain('切图中...');
    expect(host.querySelector('.cut-progress').textContent).toContain('0%');

    await vi.advanceTimersByTimeAsync(4900);
    expect(bridge.GetTaskProgress).toHaveBeenCalledTimes(polls);
    bridge.GetTaskProgress.mockResolvedValue({ step: '横向采样中', percent: 20, logs: [`${T}\t开始切图`, `${T}\t横向采样`] });
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.GetTaskProgress).toHaveBeenCalledTimes(polls + 1);
    expect(host.querySelector('.cut-progress').textContent).toContain('20%');
    // the start call is pending: no check for a cut left over
  });

  it('shows the lines of a multi-line entry in its colour, without a time', async () => {
    bridge.GetTaskProgress.mockResolvedValue({
      step: 'error', percent: 0, msg: '压缩失败',
      logs: [`${T}\t开始压缩`, `${T}\t压缩失败: exit status 1`, '输出: pngquant: error', '目录: /out/tiles/12'],
    });
    await mountPanel();
    await settle();
    const shown = [...host.querySelectorAll('.log-row')].map((row) =>
      [...row.children].map((span) => `${span.className}|${span.textContent}`));
    expect(shown).toEqual([
      [`time|${T}`, 'log|开始压缩'],
      [`time|${T}`, 'error|压缩失败: exit status 1'],
      ['time continued|', 'error|输出: pngquant: error'],
      ['time continued|', 'error|目录: /out/tiles/12'],
    ]);
  });

  it('a rejected start shows its escaped error', async () => {
    bridge.StartCutTiles.mockRejectedValue('还有未完成的切图任务，请稍后再试！');
    await mountPanel();
    cutButton().click();
    await settle();
    expect(notice.alert).toHaveBeenCalledWith('还有未完成的切图任务，请稍后再试！', 'error');
  });

  it.each([
    ['an interrupted cut', { step: 'error', interrupted: true, msg: '上次切图未完成（程序已退出），请重新切图。' }, true],
    ['a running cut', { step: '切片中', msg: '' }, false],
  ])('the back end reports %s', async (_, record, interrupted) => {
    bridge.GetTaskProgress.mockResolvedValue({ percent: 63, logs: [`${T}\t切片中`], ...record });
    await mountPanel();
    await settle();
    // The words are the back end's: the panel shows the record's message.
    expect(text().includes('上次切图未完成（程序已退出），请重新切图。')).toBe(interrupted);
    expect(text().includes('出错了，请查看日志错误信息')).toBe(false);
    expect(cutButton().disabled).toBe(!interrupted);
    expect(cutButton().textContent).toContain(interrupted ? '重新切图' : '切图中...');
    if (interrupted) {
      cutButton().click();
      await settle();
      expect(bridge.StartCutTiles).toHaveBeenCalledWith(4);
      expect(text()).not.toContain('上次切图未完成');
    }
  });

  it('marks edits as unsaved and saves the whole record with numeric coordinates', async () => {
    await mountPanel();
    expect(text()).not.toContain('提示：修改后记得保存');
    const inputs = host.querySelectorAll('.settings-form input');
    const lng = [...inputs].find((i) => i.placeholder === '例：117.02331');
    lng.value = ' 118.5 ';
    lng.dispatchEvent(new Event('input'));
    await settle();
    expect(text()).toContain('提示：修改后记得保存');

    const lat = [...inputs].find((i) => i.placeholder === '例：25.07682');
    lat.value = '北纬';
    lat.dispatchEvent(new Event('input'));
    [...host.querySelectorAll('button')].find((b) => b.textContent.includes('保存修改')).click();
    await settle();
    const sent = bridge.UpdateTask.mock.calls[0][0];
    expect(sent).toMatchObject({ ...record, StartLng: 118.5, StartLat: expect.anything() });
    expect(sent.StartLat).toBeNaN();
    expect(events).toEqual(['updateTask']);
    expect(notice.msg).toHaveBeenCalledWith('地图保存成功', 'success');
    expect(text()).not.toContain('提示：修改后记得保存');

    bridge.UpdateTask.mockRejectedValueOnce('左上角经度无效');
    [...host.querySelectorAll('button')].find((b) => b.textContent.includes('保存修改')).click();
    await settle();
    expect(notice.alert).toHaveBeenCalledWith('地图保存失败：左上角经度无效', 'error');
  });

  // Each folder field asks with its own title from its own member, and the
  // chosen folder lands in that member of the saved record.
  it.each([
    ['源图文件夹', '请选择源图文件夹', 'SourcePath', '/src'],
    ['输出文件夹', '请选择输出文件夹', 'OutputPath', '/out'],
  ])('the button of "%s" chooses with "%s" into %s', async (label, title, member, current) => {
    await mountPanel();
    bridge.SelectFolder.mockResolvedValueOnce('/chosen');
    const item = [...host.querySelectorAll('.el-form-item')]
      .find((i) => i.querySelector('.el-form-item__label').textContent === label);
    item.querySelector('button').click();
    await settle();
    expect(bridge.SelectFolder).toHaveBeenCalledWith(title, current);
    expect(item.querySelector('input').value).toBe('/chosen');
    expect(text()).toContain('提示：修改后记得保存');
    [...host.querySelectorAll('button')].find((b) => b.textContent.includes('保存修改')).click();
    await settle();
    expect(bridge.UpdateTask).toHaveBeenCalledWith({ ...record, [member]: '/chosen' });
  });

  it('deletes after confirmation', async () => {
    await mountPanel();
    [...host.querySelectorAll('button')].find((b) => b.textContent.includes('删除此地图')).click();
    const [question, action] = notice.confirm.mock.calls[0];
    expect(question).toBe('确定删除此地图吗？此操作只会删除配置文件，输出结果和源图文件夹不会被删除。');
    bridge.DeleteTask.mockResolvedValueOnce(null);
    await action();
    expect(bridge.DeleteTask).toHaveBeenCalledWith(4);
    expect(events).toEqual(['deleteTask']);
    expect(notice.msg).toHaveBeenCalledWith('地图删除成功', 'success');
  });

  it('reloads the preview with a fresh address on every click, or shows why there is none', async () => {
    await mountPanel();
    const tab = () => host.querySelector('#tab-preview');
    bridge.StartPreviewServer.mockResolvedValue('http://127.0.0.1:5000/demo.html');
    tab().click();
    await settle();
    const frame = host.querySelector('iframe');
    const first = frame.src;
    expect(first).toMatch(/^http:\/\/127\.0\.0\.1:5000\/demo\.html\?r=0\.\d+/);
    tab().click();
    await settle();
    expect(frame.src).not.toBe(first);
    host.querySelector('#tab-seting').click();
    await settle();
    expect(frame.src).toBe('about:blank');

    bridge.StartPreviewServer.mockRejectedValue('请先完成切图后再预览');
    tab().click();
    await settle();
    expect(text()).toContain('暂无预览：请先完成切图后再预览');
  });
});
