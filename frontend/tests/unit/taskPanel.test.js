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
  StopCutTiles: vi.fn(),
  GetRunningCutTask: vi.fn(),
  StartPreviewServer: vi.fn(),
  GetBasemapUrl: vi.fn(),
  SaveBasemapUrl: vi.fn(),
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
  OutputFormat: 'folder', TileFormat: 'png', WebpQuality: 0, PngDeflate: 'stored', JpegQuality: 85,
  Background: 'FFFFFF', TileLayout: 'xy', TilePixels: 256, LowestLevel: 0, HighestLevel: 0, Attribution: '',
};

// What GetTaskProgress answers of a record's step: its code, and for a step
// of a running cut its number of the seven and the word for its units.
const stage = (stepCode, stepNumber, stepUnit) => ({ stepCode, stepNumber, stepCount: 7, stepUnit });
const ended = (stepCode) => ({ stepCode, stepNumber: undefined, stepCount: undefined, stepUnit: undefined });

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
      onCutState: (state) => events.push(`cutState ${state}`),
    }),
  });
  app.mount(host);
  panel = panelRef.value;
  await panel.onTaskChanged(4);
  await settle();
}

const text = () => host.textContent;
const cutButton = () => host.querySelector('.cut-button');

// The settings form: an item by its label, its text field, typing into it,
// the save button, and the messages shown beside the items by label. A
// message shows a moment after it is set (the component kit's debounce).
const formItem = (label) => [...host.querySelectorAll('.el-form-item')]
  .find((i) => i.querySelector('.el-form-item__label').textContent === label);
const field = (label) => formItem(label).querySelector('input');
async function type(label, value) {
  field(label).value = value;
  field(label).dispatchEvent(new Event('input'));
  await settle();
}
async function save() {
  [...host.querySelectorAll('button')].find((b) => b.textContent.includes('保存修改')).click();
  await settle();
  await vi.advanceTimersByTimeAsync(200);
}
const problemsShown = () => Object.fromEntries([...host.querySelectorAll('.el-form-item.is-error')].map((item) => [
  item.querySelector('.el-form-item__label').textContent,
  item.querySelector('.el-form-item__error')?.textContent.trim(),
]));

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  bridge.GetTaskInfo.mockResolvedValue({ ...record });
  bridge.GetTaskProgress.mockRejectedValue('open progress.json: no such file or directory');
  bridge.UpdateTask.mockResolvedValue(null);
  bridge.StartCutTiles.mockReturnValue(new Promise(() => {}));
  bridge.GetRunningCutTask.mockResolvedValue(0);
  bridge.GetBasemapUrl.mockResolvedValue('');
  bridge.isDesktop.mockReturnValue(true);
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

  // Without a record of the new run the quiet period lasts 5 s: the polls
  // made meanwhile show nothing older.
  it('a start over a finished cut asks first, shows the preparing view for 5 s, then what was polled', async () => {
    await mountPanel();
    bridge.GetTaskProgress.mockResolvedValue({ stepCode: 'done', percent: 100, logs: [`${T}\t切图执行完成`] });
    await vi.advanceTimersByTimeAsync(2000);
    expect(text()).toContain('切图已完成');

    cutButton().click();
    await settle();
    expect(notice.confirm).toHaveBeenCalledWith('重新切图将覆盖上次的切图结果，确定继续吗？', expect.any(Function));
    expect(bridge.StartCutTiles).not.toHaveBeenCalled();
    notice.confirm.mock.calls[0][1]();
    await settle();
    expect(bridge.StartCutTiles).toHaveBeenCalledWith(4);
    expect(text()).toContain('即将开始，请稍等...');
    expect(cutButton().disabled).toBe(true);
    expect(cutButton().textContent).toContain('切图中...');
    expect(host.querySelector('.cut-progress').textContent).toContain('0%');

    const polls = bridge.GetTaskProgress.mock.calls.length;
    await vi.advanceTimersByTimeAsync(4900);
    expect(bridge.GetTaskProgress.mock.calls.length).toBeGreaterThan(polls);
    expect(text()).toContain('即将开始，请稍等...');
    expect(text()).not.toContain('切图已完成');
    bridge.GetTaskProgress.mockResolvedValue({ ...stage('rowSampling', 2, '预切片'), percent: 20, logs: [`${T}\t开始切图`, `${T}\t横向采样`] });
    await vi.advanceTimersByTimeAsync(100);
    expect(host.querySelector('.cut-progress').textContent).toContain('20%');
    // the start call is pending: no check for a cut left over
  });

  it('the quiet period ends with the first record of the new run', async () => {
    const old = { stepCode: 'error', percent: 0, startTime: '2026-04-10T15:00:00+08:00', logs: [`${T}\t旧的失败`], elapsedMs: 5, etaMs: -1, done: 0, total: 0 };
    bridge.GetTaskProgress.mockResolvedValue(old);
    await mountPanel();
    expect(text()).toContain('出错了');
    cutButton().click();
    await settle();
    expect(bridge.StartCutTiles).toHaveBeenCalledWith(4);
    await vi.advanceTimersByTimeAsync(1000);
    expect(text()).toContain('即将开始，请稍等...');
    bridge.GetTaskProgress.mockResolvedValue({
      ...stage('starting', 1, ''), percent: 0, startTime: new Date(Date.now() + 200).toISOString(), logs: [`${T}\t开始切图，任务ID：4`],
      done: 0, total: 0, elapsedMs: 300, etaMs: -1, summary: null,
    });
    await vi.advanceTimersByTimeAsync(500);
    expect(text()).toContain('开始切图，任务ID：4');
    expect(host.querySelector('.cut-detail').textContent).toBe('第 1/7 步 · 已用 0秒');
    expect(host.querySelector('.stop-button').disabled).toBe(false);
  });

  it('a start refused by the back end says why at once and ends the preparing view', async () => {
    bridge.StartCutTiles.mockRejectedValue('左上角纬度无效');
    await mountPanel();
    cutButton().click();
    await settle();
    expect(notice.alert).toHaveBeenCalledWith('左上角纬度无效', 'error');
    expect(text()).not.toContain('即将开始，请稍等...');
    expect(text()).toContain('点击“开始切图”按钮后，将开始切图。');
    expect(cutButton().disabled).toBe(false);
  });

  it('shows the lines of a multi-line entry in its colour, without a time', async () => {
    bridge.GetTaskProgress.mockResolvedValue({
      stepCode: 'error', percent: 0, msg: '压缩失败',
      logs: [`${T}\t开始压缩`, `${T}\t压缩失败: exit status 1`, '输出: quantize: out of memory', '目录: /out/tiles/12'],
    });
    await mountPanel();
    await settle();
    const shown = [...host.querySelectorAll('.log-row')].map((row) =>
      [...row.children].map((span) => `${span.className}|${span.textContent}`));
    expect(shown).toEqual([
      [`time|${T}`, 'log|开始压缩'],
      [`time|${T}`, 'error|压缩失败: exit status 1'],
      ['time continued|', 'error|输出: quantize: out of memory'],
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
    ['an interrupted cut', { stepCode: 'error', interrupted: true, msg: '上次切图未完成（程序已退出），请重新切图。' }, true],
    ['a running cut', { ...stage('cutting', 4, '切片位置'), msg: '' }, false],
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
    await type('左上角经度', ' 118.5 ');
    expect(text()).toContain('提示：修改后记得保存');

    // a decimal comma is a decimal mark
    await type('左上角纬度', '-33,9');
    await save();
    expect(bridge.UpdateTask).toHaveBeenCalledWith({ ...record, StartLng: 118.5, StartLat: -33.9 });
    expect(events).toEqual(['updateTask']);
    expect(notice.msg).toHaveBeenCalledWith('地图保存成功', 'success');
    expect(text()).not.toContain('提示：修改后记得保存');
    // the fields show the numbers saved
    expect(field('左上角纬度').value).toBe('-33.9');

    // a refusal is said in a box and, when it is about a field, beside it
    bridge.UpdateTask.mockRejectedValueOnce('左上角经度无效');
    await save();
    expect(notice.alert).toHaveBeenCalledWith('地图保存失败：左上角经度无效', 'error');
    expect(problemsShown()).toEqual({ 左上角经度: '左上角经度无效' });
  });

  it('checks every field before saving: every problem beside its field at once, nothing sent', async () => {
    bridge.GetTaskInfo.mockResolvedValue({ ...record, SourcePath: '' });
    await mountPanel();
    await type('左上角经度', 'abc');
    await type('左上角纬度', '');
    await type('原图级别', '17.5');
    await save();
    expect(bridge.UpdateTask).not.toHaveBeenCalled();
    expect(notice.alert).not.toHaveBeenCalled();
    expect(notice.msg).not.toHaveBeenCalled();
    expect(problemsShown()).toEqual({
      左上角经度: '左上角经纬度必须设置',
      左上角纬度: '左上角经纬度必须设置',
      源图文件夹: '请选择源图文件夹',
      原图级别: '原图级别无效，只能在1-22之间',
    });
    // the fields keep what was typed, and the form is still unsaved
    expect(field('左上角经度').value).toBe('abc');
    expect(field('原图级别').value).toBe('17.5');
    expect(text()).toContain('提示：修改后记得保存');

    // a message goes once its field is edited, the others stay
    await type('左上角经度', '-58,45');
    expect(Object.keys(problemsShown())).toEqual(['左上角纬度', '源图文件夹', '原图级别']);

    await type('左上角纬度', ' 25 ');
    await type('原图级别', '16');
    bridge.SelectFolder.mockResolvedValueOnce('/chosen');
    formItem('源图文件夹').querySelector('button').click();
    await settle();
    await save();
    expect(bridge.UpdateTask).toHaveBeenCalledWith({
      ...record, SourcePath: '/chosen', StartLng: -58.45, StartLat: 25, OriginalLevel: 16,
    });
    expect(problemsShown()).toEqual({});
    expect(notice.msg).toHaveBeenCalledWith('地图保存成功', 'success');
  });

  it('shows a refusal about a folder beside it until another map is opened', async () => {
    await mountPanel();
    bridge.UpdateTask.mockRejectedValueOnce('输出文件夹不存在');
    await save();
    expect(notice.alert).toHaveBeenCalledWith('地图保存失败：输出文件夹不存在', 'error');
    expect(problemsShown()).toEqual({ 输出文件夹: '输出文件夹不存在' });
    bridge.UpdateTask.mockRejectedValueOnce('error parsing arguments: cannot decode number 17.5');
    await save();
    expect(notice.alert).toHaveBeenLastCalledWith('地图保存失败：error parsing arguments: cannot decode number 17.5', 'error');
    expect(problemsShown()).toEqual({});

    bridge.UpdateTask.mockRejectedValueOnce('源图文件夹不存在');
    await save();
    expect(problemsShown()).toEqual({ 源图文件夹: '源图文件夹不存在' });
    bridge.GetTaskInfo.mockResolvedValue({ ...record, Id: 5 });
    await panel.onTaskChanged(5);
    await settle();
    expect(problemsShown()).toEqual({});

    // a refusal that comes once another map is open is not that map's
    let refuse;
    bridge.UpdateTask.mockReturnValueOnce(new Promise((_, reject) => (refuse = reject)));
    await save();
    bridge.GetTaskInfo.mockResolvedValue({ ...record, Id: 6 });
    await panel.onTaskChanged(6);
    refuse('输出文件夹不存在');
    await settle();
    await vi.advanceTimersByTimeAsync(200);
    expect(notice.alert).toHaveBeenLastCalledWith('地图保存失败：输出文件夹不存在', 'error');
    expect(problemsShown()).toEqual({});
  });

  // A map keeps 0, 0 in its file until a corner is saved, and has no
  // coordinate system before its first save.
  it.each([
    ['a new map', '', ['', '']],
    ['a map whose corner was saved at 0, 0', 'wgs84', ['0', '0']],
  ])('%s shows the corner fields %j', async (_, CoordinateSystem, shown) => {
    await mountPanel();
    bridge.GetTaskInfo.mockResolvedValue({ ...record, Id: 5, CoordinateSystem, StartLng: 0, StartLat: 0 });
    await panel.onTaskChanged(5);
    await settle();
    expect([field('左上角经度').value, field('左上角纬度').value]).toEqual(shown);
    expect(text()).not.toContain('提示：修改后记得保存');
  });

  // The output settings: the formats are chosen from their selects; WebP
  // tiles get the lossless switch (a quality slider when lossy) and turn
  // the compression switch off, which PNG tiles have again.
  it('chooses the output and tile formats, and WebP shows its quality instead of compression', async () => {
    await mountPanel();
    const item = (label) => [...host.querySelectorAll('.el-form-item')]
      .find((i) => i.querySelector('.el-form-item__label').textContent === label);
    const choose = async (label, option) => {
      item(label).querySelector('.el-select__wrapper').click();
      await settle();
      [...document.body.querySelectorAll('.el-select-dropdown__item')]
        .find((li) => li.textContent.trim() === option).click();
      await settle();
    };
    const compress = () => item('压缩切片').querySelector('.el-switch');
    const save = async () => {
      [...host.querySelectorAll('button')].find((b) => b.textContent.includes('保存修改')).click();
      await settle();
    };

    const lossless = () => item('切片格式').querySelector('.lossless-switch');
    const slider = () => item('切片格式').querySelector('.quality-slider');
    expect(lossless()).toBeNull();
    expect(compress().classList.contains('is-disabled')).toBe(false);
    expect(item('压缩切片').textContent).toContain('开启后，在切图的过程将同时压缩输出的图片，会增加耗时。');

    await choose('输出格式', 'PMTiles');
    await choose('切片格式', 'WebP');
    expect(text()).toContain('提示：修改后记得保存');
    expect(compress().classList.contains('is-disabled')).toBe(true);
    expect(item('压缩切片').textContent).toContain('WebP 切片不压缩');
    // lossless by default: the switch is on, no slider
    expect(lossless().classList.contains('is-checked')).toBe(true);
    expect(lossless().textContent).toContain('无损');
    expect(slider()).toBeNull();
    await save();
    expect(bridge.UpdateTask).toHaveBeenLastCalledWith({ ...record, OutputFormat: 'pmtiles', TileFormat: 'webp', WebpQuality: 0 });

    lossless().click();
    await settle();
    expect(slider()).not.toBeNull();
    await save();
    expect(bridge.UpdateTask).toHaveBeenLastCalledWith({ ...record, OutputFormat: 'pmtiles', TileFormat: 'webp', WebpQuality: 80 });

    await choose('切片格式', 'PNG');
    expect(lossless()).toBeNull();
    expect(compress().classList.contains('is-disabled')).toBe(false);
  });

  it('a record without the output settings shows the defaults, not the previous map\'s', async () => {
    bridge.GetTaskInfo.mockResolvedValue({ ...record, OutputFormat: 'mbtiles', TileFormat: 'webp', WebpQuality: 60 });
    await mountPanel();
    expect(host.querySelector('.quality-slider')).not.toBeNull();
    const older = { ...record };
    for (const member of ['OutputFormat', 'TileFormat', 'WebpQuality', 'PngDeflate', 'JpegQuality', 'Background',
      'TileLayout', 'TilePixels', 'LowestLevel', 'HighestLevel', 'Attribution']) delete older[member];
    bridge.GetTaskInfo.mockResolvedValue(older);
    await panel.onTaskChanged(5);
    await settle();
    expect(host.querySelector('.quality-slider')).toBeNull();
    [...host.querySelectorAll('button')].find((b) => b.textContent.includes('保存修改')).click();
    await settle();
    expect(bridge.UpdateTask).toHaveBeenLastCalledWith({ ...record });
  });

  // The publishing options: JPEG's quality shares the tile format's row;
  // the rest sit in the section folded above the save button.
  describe('more output options', () => {
    // A choice of a select (from its open dropdown only: the level selects
    // share their options) or of a radio group, by the item's label.
    async function choose(label, option, nth = 0) {
      formItem(label).querySelectorAll('.el-select__wrapper')[nth].click();
      await settle();
      [...document.body.querySelectorAll('.el-select-dropdown__item')]
        .filter((li) => li.closest('.el-popper').style.display !== 'none')
        .find((li) => li.textContent.trim() === option).click();
      await settle();
    }
    async function pick(label, option) {
      [...formItem(label).querySelectorAll('.el-radio')]
        .find((radio) => radio.textContent.trim() === option).querySelector('input').click();
      await settle();
    }
    const sectionOpen = () => host.querySelector('.more-options').style.display !== 'none';
    const toggle = async () => {
      host.querySelector('.more-toggle').click();
      await settle();
      await vi.advanceTimersByTimeAsync(500);
    };

    it('JPEG tiles: a quality in the row, no compression, the background colour in the section', async () => {
      await mountPanel();
      expect(formItem('背景色')).toBeUndefined();
      await choose('切片格式', 'JPEG');
      const slider = formItem('切片格式').querySelector('.jpeg-quality');
      expect(slider).not.toBeNull();
      expect(slider.querySelector('input').value).toBe('85');
      expect(formItem('压缩切片').querySelector('.el-switch').classList.contains('is-disabled')).toBe(true);
      expect(formItem('压缩切片').textContent).toContain('JPEG 切片不压缩');
      // PNG's deflate gives way to the background, said to show through
      expect(formItem('PNG 压缩')).toBeUndefined();
      expect(formItem('背景色').textContent).toContain('#FFFFFF');
      expect(formItem('背景色').textContent).toContain('透明和半透明的部分叠在此颜色上');
      await save();
      expect(bridge.UpdateTask).toHaveBeenLastCalledWith({ ...record, TileFormat: 'jpeg' });
    });

    it('opens for a map with an option set, and saves what is chosen there after the form\'s own checks', async () => {
      await mountPanel();
      expect(sectionOpen()).toBe(false);
      expect(host.querySelector('.more-toggle').textContent).toContain('更多输出选项');
      await toggle();
      expect(sectionOpen()).toBe(true);
      expect(formItem('PNG 压缩').textContent).toContain('写入最快，文件最大');
      await pick('PNG 压缩', '快速');
      expect(formItem('PNG 压缩').textContent).toContain('文件通常小数倍，切图耗时约多两成');
      await choose('目录结构', 'tiles/{z}/{x}/{y}（XYZ）');
      await choose('级别范围', '18', 1);
      await pick('切片尺寸', '512 像素');
      await type('版权信息', '© 里斯本市');
      // 512-px tiles end a level lower: the level chosen before is said to
      // be too high, and nothing is sent
      await save();
      expect(bridge.UpdateTask).not.toHaveBeenCalled();
      expect(problemsShown()).toEqual({ 级别范围: '最高级别无效，只能在0-17之间' });
      await choose('级别范围', '17', 1);
      expect(problemsShown()).toEqual({});
      await save();
      const saved = {
        ...record, PngDeflate: 'fast', TileLayout: 'xyz', TilePixels: 512, HighestLevel: 17, Attribution: '© 里斯本市',
      };
      expect(bridge.UpdateTask).toHaveBeenLastCalledWith(saved);

      // archives address their tiles themselves
      await choose('输出格式', 'MBTiles');
      expect(formItem('目录结构').querySelector('.el-select__wrapper').classList.contains('is-disabled')).toBe(true);
      expect(formItem('目录结构').textContent).toContain('仅文件夹输出使用');

      // a map with the defaults shows the section shut, one with an option
      // set shows it open
      bridge.GetTaskInfo.mockResolvedValue({ ...record, Id: 5 });
      await panel.onTaskChanged(5);
      await settle();
      await vi.advanceTimersByTimeAsync(500);
      expect(sectionOpen()).toBe(false);
      bridge.GetTaskInfo.mockResolvedValue({ ...saved, Id: 6 });
      await panel.onTaskChanged(6);
      await settle();
      await vi.advanceTimersByTimeAsync(500);
      expect(sectionOpen()).toBe(true);
      expect(field('版权信息').value).toBe('© 里斯本市');
    });

    it('opens to show a refusal about one of its options', async () => {
      await mountPanel();
      bridge.UpdateTask.mockRejectedValueOnce('切片目录结构无效');
      await save();
      await vi.advanceTimersByTimeAsync(500);
      expect(sectionOpen()).toBe(true);
      expect(problemsShown()).toEqual({ 目录结构: '切片目录结构无效' });
    });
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
    await settle();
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
    host.querySelector('#tab-settings').click();
    await settle();
    expect(frame.src).toBe('about:blank');

    bridge.StartPreviewServer.mockRejectedValue('请先完成切图后再预览');
    tab().click();
    await settle();
    expect(text()).toContain('暂无预览：请先完成切图后再预览');
  });

  describe('control of a running cut', () => {
    const START = '2026-04-10T15:46:06.123456789+08:00';
    const running = (change = {}) => ({
      taskId: 4, ...stage('cutting', 4, '切片位置'), percent: 63, titleTotal: 0, startTime: START, msg: '', logs: [`${T}\t开始切片...`],
      done: 1234, total: 5496, elapsedMs: 72000, etaMs: 40000, summary: null, ...change,
    });
    const button = (label) => [...host.querySelectorAll('button')].find((b) => b.textContent.includes(label));

    it('shows the detail line and a bar that never goes back within the cut', async () => {
      bridge.GetTaskProgress.mockResolvedValue(running());
      await mountPanel();
      expect(host.querySelector('.cut-detail').textContent).toBe('第 4/7 步 · 切片位置 1234/5496 · 已用 1分12秒 · 预计剩余 40秒');
      expect(host.querySelector('.cut-progress').textContent).toContain('63%');
      // the log stands still, the numbers move
      bridge.GetTaskProgress.mockResolvedValue(running({ percent: 61, done: 2000, elapsedMs: 74000, etaMs: -1 }));
      await vi.advanceTimersByTimeAsync(500);
      expect(host.querySelector('.cut-detail').textContent).toBe('第 4/7 步 · 切片位置 2000/5496 · 已用 1分14秒');
      expect(host.querySelector('.cut-progress').textContent).toContain('63%');
      bridge.GetTaskProgress.mockResolvedValue(running({ percent: 70.6 }));
      await vi.advanceTimersByTimeAsync(500);
      expect(host.querySelector('.cut-progress').textContent).toContain('70%');
      expect(host.querySelector('.cut-progress').classList.contains('low-percent')).toBe(false);
      // another cut starts from its own percent; a low one is written after the filled part
      bridge.GetTaskProgress.mockResolvedValue(running({ ...stage('starting', 1, ''), percent: 0, startTime: 'later', done: 0, total: 0 }));
      await vi.advanceTimersByTimeAsync(500);
      expect(host.querySelector('.cut-progress').textContent).toContain('0%');
      expect(host.querySelector('.cut-progress').classList.contains('low-percent')).toBe(true);
    });

    it('counts the time used on while the record stands still', async () => {
      bridge.GetTaskProgress.mockResolvedValue(running({ lastUpdate: 'u1' }));
      await mountPanel();
      await vi.advanceTimersByTimeAsync(4000);
      expect(host.querySelector('.cut-detail').textContent).toBe('第 4/7 步 · 切片位置 1234/5496 · 已用 1分16秒 · 预计剩余 40秒');
    });

    // The bar must not stand behind the cut: a finished cut is shown as
    // finished within half a second, and at once when its start call ends.
    it('polls every half second while the cut runs, once more after it ended, then every 2 s', async () => {
      bridge.GetTaskProgress.mockResolvedValue(running());
      await mountPanel();
      const calls = () => bridge.GetTaskProgress.mock.calls.length;
      let before = calls();
      await vi.advanceTimersByTimeAsync(2000);
      expect(calls() - before).toBe(4);

      bridge.GetTaskProgress.mockResolvedValue({ ...running(), ...ended('done'), percent: 100, done: 0, total: 0 });
      await vi.advanceTimersByTimeAsync(500);
      expect(text()).toContain('切图已完成');
      // the map list is told of each change of state, once
      expect(events).toEqual(['cutState running', 'cutState done']);
      before = calls();
      await vi.advanceTimersByTimeAsync(500);
      expect(calls() - before).toBe(1);
      before = calls();
      await vi.advanceTimersByTimeAsync(1900);
      expect(calls() - before).toBe(0);
      await vi.advanceTimersByTimeAsync(100);
      expect(calls() - before).toBe(1);
    });

    it.each([
      ['resolves', (end) => end.resolve(null), []],
      ['rejects', (end) => end.reject('切片失败！错误信息：磁盘已满'), ['切片失败！错误信息：磁盘已满']],
    ])('shows the last record at once when the start call %s', async (_, settleStart, alerts) => {
      const end = {};
      bridge.StartCutTiles.mockReturnValue(new Promise((resolve, reject) => Object.assign(end, { resolve, reject })));
      await mountPanel();
      cutButton().click();
      await settle();
      const fresh = new Date(Date.now() + 100).toISOString();
      bridge.GetTaskProgress.mockResolvedValue(running({ startTime: fresh }));
      await vi.advanceTimersByTimeAsync(500);
      expect(cutButton().textContent).toContain('切图中...');
      // the last poll has just gone: the next regular one is half a second away
      await vi.advanceTimersByTimeAsync(400);
      const last = ended(alerts.length ? 'error' : 'done');
      bridge.GetTaskProgress.mockResolvedValue(running({ startTime: fresh, ...last, percent: 100 }));
      settleStart(end);
      await settle();
      expect(text()).toContain(alerts.length ? '出错了' : '切图已完成');
      expect(notice.alert.mock.calls.map((c) => c[0])).toEqual(alerts);
    });

    it('stops after confirmation, then offers to resume', async () => {
      let endStart;
      bridge.StartCutTiles.mockReturnValue(new Promise((_, reject) => (endStart = reject)));
      bridge.GetTaskProgress.mockResolvedValue(running());
      await mountPanel();
      // the start call of this cut is pending in this page
      bridge.GetTaskProgress.mockResolvedValue({ ...running(), ...ended('error'), elapsedMs: 1 });
      await vi.advanceTimersByTimeAsync(2000);
      cutButton().click();
      await settle();
      bridge.GetTaskProgress.mockResolvedValue(running({ startTime: new Date(Date.now() + 100).toISOString() }));
      await vi.advanceTimersByTimeAsync(500);

      expect(cutButton().textContent).toContain('切图中...');
      const stop = host.querySelector('.stop-button');
      expect(stop.textContent).toContain('停止切图');
      stop.click();
      await settle();
      const [question, action] = notice.confirm.mock.calls.at(-1);
      expect(question).toBe('确定停止切图吗？已完成的部分会保留，再次开始时将从中断处继续。');
      expect(bridge.StopCutTiles).not.toHaveBeenCalled();

      let endStop;
      bridge.StopCutTiles.mockReturnValue(new Promise((resolve) => (endStop = resolve)));
      const stopped = action();
      await settle();
      expect(bridge.StopCutTiles).toHaveBeenCalledWith(4);
      expect(host.querySelector('.stop-button').classList.contains('is-loading')).toBe(true);
      bridge.GetTaskProgress.mockResolvedValue(running({ ...ended('stopped'), etaMs: -1, logs: [`${T}\t开始切片...`, `${T}\t切图已停止`] }));
      endStop(null);
      endStart('切图已停止');
      await stopped;
      await settle();
      expect(text()).toContain('切图已停止，再次开始将从中断处继续。');
      expect(host.querySelector('.stop-button')).toBeNull();
      // the bar stays where the cut stopped, and the time it used is said
      expect(host.querySelector('.cut-progress').textContent).toContain('63%');
      expect(host.querySelector('.cut-progress .el-progress-bar__inner').style.width).toBe('63%');
      expect(host.querySelector('.cut-progress').classList.contains('is-warning')).toBe(true);
      expect(host.querySelector('.cut-detail .state-stopped').textContent.trim()).toBe('切图已停止，再次开始将从中断处继续。');
      expect(host.querySelector('.cut-detail .stopped-used').textContent.trim()).toBe('已用 1分12秒');
      // the stop asked for is no error to report
      expect(notice.alert).not.toHaveBeenCalled();

      bridge.StartCutTiles.mockClear();
      expect(cutButton().textContent).toContain('继续切图');
      cutButton().click();
      await settle();
      expect(notice.confirm).toHaveBeenCalledTimes(1);
      expect(bridge.StartCutTiles).toHaveBeenCalledWith(4);
    });

    it('says why a stop failed, and offers no stop before the new run shows', async () => {
      bridge.GetTaskProgress.mockResolvedValue(running());
      await mountPanel();
      bridge.StopCutTiles.mockRejectedValue('无法连接到程序：Failed to fetch');
      host.querySelector('.stop-button').click();
      await settle();
      await notice.confirm.mock.calls[0][1]();
      expect(notice.alert).toHaveBeenCalledWith('停止切图失败：无法连接到程序：Failed to fetch', 'error');

      bridge.GetTaskProgress.mockResolvedValue({ ...running(), ...ended('error'), elapsedMs: 1 });
      await vi.advanceTimersByTimeAsync(2000);
      cutButton().click();
      await settle();
      expect(text()).toContain('即将开始，请稍等...');
      expect(host.querySelector('.stop-button').disabled).toBe(true);
    });

    // The cut ended (here: it finished) between the last answer and the
    // stop, or while the question was open.
    it.each([
      ['the back end has no cut to stop', true],
      ['the tab has shown the end already', false],
    ])('a stop of a cut that has just ended says so kindly and shows how it ended: %s', async (_, asked) => {
      bridge.GetTaskProgress.mockResolvedValue(running());
      await mountPanel();
      bridge.StopCutTiles.mockRejectedValue('该地图没有正在进行的切图');
      host.querySelector('.stop-button').click();
      await settle();
      const finished = { ...running(), ...ended('done'), percent: 100, done: 0, total: 0, logs: [`${T}\t执行完成 TaskId=4`] };
      if (asked) {
        bridge.GetTaskProgress.mockResolvedValue(finished);
      } else {
        bridge.GetTaskProgress.mockResolvedValue(finished);
        await vi.advanceTimersByTimeAsync(500);
      }
      await notice.confirm.mock.calls[0][1]();
      await settle();
      expect(bridge.StopCutTiles).toHaveBeenCalledTimes(asked ? 1 : 0);
      expect(notice.alert).not.toHaveBeenCalled();
      expect(notice.msg).toHaveBeenCalledWith('切图已经结束', 'info');
      expect(text()).toContain('切图已完成');
      expect(host.querySelector('.stop-button')).toBeNull();
    });

    it.each([
      ['cutting', 4, '该地图正在切图，删除将先停止切图。确定删除此地图吗？此操作只会删除配置文件，输出结果和源图文件夹不会被删除。'],
      ['not cutting, another map is', 9, '确定删除此地图吗？此操作只会删除配置文件，输出结果和源图文件夹不会被删除。'],
    ])('deleting a map %s asks accordingly, then deletes', async (_, runningId, question) => {
      bridge.GetRunningCutTask.mockResolvedValue(runningId);
      await mountPanel();
      button('删除此地图').click();
      await settle();
      expect(notice.confirm).toHaveBeenCalledWith(question, expect.any(Function));
      bridge.DeleteTask.mockResolvedValueOnce(null);
      await notice.confirm.mock.calls[0][1]();
      expect(bridge.DeleteTask).toHaveBeenCalledWith(4);
      expect(events).toEqual(['deleteTask']);
    });
  });

  describe('what a finished cut made', () => {
    const done = {
      taskId: 4, stepCode: 'done', percent: 100, titleTotal: 21, startTime: '2026-04-10T15:46:06+08:00', msg: '',
      logs: [`${T}\t执行完成 TaskId=4`], done: 0, total: 0, elapsedMs: 95000, etaMs: 0,
      summary: {
        outputPath: '/data/out<1>', tiles: 21, bytes: 1536 * 1024, elapsedMs: 95000,
        levels: [{ level: 18, tiles: 16, bytes: 1024 * 1024 }, { level: 17, tiles: 4, bytes: 400 * 1024 }, { level: 16, tiles: 1, bytes: 112 * 1024 }],
      },
    };
    const button = (label) => [...host.querySelectorAll('button')].filter((b) => b.textContent.includes(label));
    const cells = (sel) => [...host.querySelectorAll(sel)].map((tr) => [...tr.children].map((c) => c.textContent));

    it('tabulates the levels, the total and the folder, with one button to open it', async () => {
      bridge.GetTaskProgress.mockResolvedValue(done);
      await mountPanel();
      expect(cells('.summary-table thead tr')).toEqual([['级别', '切片数', '大小']]);
      expect(cells('.summary-table tbody tr')).toEqual([['18', '16', '1.0 MB'], ['17', '4', '400.0 KB'], ['16', '1', '112.0 KB']]);
      expect(cells('.summary-table tfoot tr')).toEqual([['合计', '21', '1.5 MB']]);
      expect(host.querySelector('.summary-path').textContent).toBe('/data/out<1>');
      expect(text()).toContain('用时：1分35秒');
      expect(text()).not.toContain('含之前');
      expect(button('打开输出文件夹')).toHaveLength(1);

      button('打开输出文件夹')[0].click();
      await settle();
      expect(bridge.OpenFolderInExplorer).toHaveBeenCalledWith('/data/out<1>');
      const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
      bridge.OpenFolderInExplorer.mockRejectedValueOnce('exec: "xdg-open": not found');
      button('打开输出文件夹')[0].click();
      await settle();
      expect(alert).toHaveBeenCalledWith('打开文件夹失败exec: "xdg-open": not found');
      alert.mockRestore();
    });

    it('says how much of a resumed cut\'s time its earlier runs took', async () => {
      bridge.GetTaskProgress.mockResolvedValue({ ...done, earlierMs: 40000 });
      await mountPanel();
      expect(text()).toContain('用时：1分35秒（含之前 40秒）');
    });

    it('a record without a summary keeps the button in the bar', async () => {
      bridge.GetTaskProgress.mockResolvedValue({ ...done, summary: null });
      await mountPanel();
      expect(host.querySelector('.cut-summary')).toBeNull();
      button('打开输出文件夹')[0].click();
      await settle();
      expect(bridge.OpenFolderInExplorer).toHaveBeenCalledWith('/out');
    });

    it.each([
      ['the clipboard', true],
      ['the selection, when the clipboard refuses', false],
    ])('copies the path through %s', async (_, clipboardWorks) => {
      const writeText = vi.fn(() => (clipboardWorks ? Promise.resolve() : Promise.reject(new Error('denied'))));
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
      document.execCommand = vi.fn(() => true);
      try {
        bridge.GetTaskProgress.mockResolvedValue(done);
        await mountPanel();
        button('复制路径')[0].click();
        await settle();
        expect(writeText).toHaveBeenCalledWith('/data/out<1>');
        expect(document.execCommand).toHaveBeenCalledTimes(clipboardWorks ? 0 : 1);
        expect(notice.msg).toHaveBeenCalledWith('路径已复制', 'success');
      } finally {
        delete navigator.clipboard;
        delete document.execCommand;
      }
    });

    it('in browser mode says where the folder is instead of opening it, and copies it', async () => {
      bridge.isDesktop.mockReturnValue(false);
      bridge.GetTaskProgress.mockResolvedValue(done);
      await mountPanel();
      button('打开输出文件夹')[0].click();
      await settle();
      expect(bridge.OpenFolderInExplorer).not.toHaveBeenCalled();
      const [message, action, options] = notice.confirm.mock.calls[0];
      expect(message).toBe('输出文件夹位于：/data/out&lt;1&gt;');
      expect(options).toMatchObject({ confirmButtonText: '复制路径', cancelButtonText: '关闭' });

      document.execCommand = vi.fn(() => false); // no clipboard at all here
      try {
        await action();
      } finally {
        delete document.execCommand;
      }
      expect(notice.alert).toHaveBeenCalledWith('复制失败，请手动复制：/data/out&lt;1&gt;', 'error');
    });
  });
});
