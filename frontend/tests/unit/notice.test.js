import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('element-plus', () => ({
  ElMessageBox: { confirm: vi.fn(), alert: vi.fn() },
  ElMessage: vi.fn(),
}));

const { ElMessage, ElMessageBox } = await import('element-plus');
const { notice, errorText, escapeHtml, kindType } = await import('../../src/lib/notice.js');

beforeEach(() => vi.clearAllMocks());

describe('notice.confirm', () => {
  it('opens a warning box without dimming, text as HTML, and runs the action on 确定', async () => {
    ElMessageBox.confirm.mockResolvedValue('confirm');
    const action = vi.fn();
    await notice.confirm('确定退出程序？', action);
    expect(action).toHaveBeenCalledTimes(1);
    const [text, options] = ElMessageBox.confirm.mock.calls[0];
    expect(text).toBe('确定退出程序？');
    expect(options).toMatchObject({
      title: '系统提示',
      confirmButtonText: '确定',
      cancelButtonText: '取消',
      type: 'warning',
      modal: false,
      dangerouslyUseHTMLString: true,
    });
  });

  it.each(['cancel', 'close'])('does nothing and raises nothing when the box ends with %s', async (how) => {
    ElMessageBox.confirm.mockRejectedValue(how);
    const action = vi.fn();
    await expect(notice.confirm('x', action)).resolves.toBeUndefined();
    expect(action).not.toHaveBeenCalled();
  });

  it('lets options override the settings one by one', async () => {
    ElMessageBox.confirm.mockResolvedValue('confirm');
    await notice.confirm('x', null, { title: '删除', type: 'error' });
    expect(ElMessageBox.confirm.mock.calls[0][1]).toMatchObject({
      title: '删除',
      type: 'error',
      modal: false,
      confirmButtonText: '确定',
    });
  });
});

describe('notice.alert', () => {
  it.each([
    [[], { title: '系统提示', type: 'primary' }],
    [['error'], { title: '系统提示', type: 'error' }],
    [['success', '保存'], { title: '保存', type: 'success' }],
    [['error', undefined, { modal: true, confirmButtonText: '好' }], { title: '系统提示', modal: true, confirmButtonText: '好' }],
  ])('arguments %j give box options %j', async (args, expected) => {
    ElMessageBox.alert.mockResolvedValue('confirm');
    await notice.alert('text', ...args);
    const options = ElMessageBox.alert.mock.calls[0][1];
    expect(options).toMatchObject({ confirmButtonText: '确定', modal: false, dangerouslyUseHTMLString: true, ...expected });
  });

  it('swallows a closed box', async () => {
    ElMessageBox.alert.mockRejectedValue('close');
    await expect(notice.alert('x')).resolves.toBeUndefined();
  });
});

describe('notice.msg', () => {
  it('shows a centred ungrouped toast for 2 seconds, options overriding', () => {
    notice.msg('地图保存成功', 'success');
    expect(ElMessage).toHaveBeenLastCalledWith({
      message: '地图保存成功',
      type: 'success',
      duration: 2000,
      grouping: false,
      customClass: 'velto-toast',
    });
    notice.msg('x', undefined, { duration: 0 });
    expect(ElMessage.mock.lastCall[0]).toMatchObject({ type: 'primary', duration: 0, customClass: 'velto-toast' });
  });
});

describe('kindType', () => {
  it.each([
    ['primary', 'primary'],
    ['success', 'success'],
    ['error', 'error'],
    ['warning', 'warning'],
    ['info', 'info'],
    ['', 'primary'],
    [undefined, 'primary'],
    ['danger', 'primary'],
  ])('%s -> %s', (kind, type) => expect(kindType(kind)).toBe(type));
});

describe('escapeHtml', () => {
  it.each([
    ['/data/<b>x</b> & "y" \'z\'', '/data/&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot; &#39;z&#39;'],
    ['左上角经度无效', '左上角经度无效'],
    ['&amp;', '&amp;amp;'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('%j -> %j', (text, escaped) => expect(escapeHtml(text)).toBe(escaped));
});

// A rejection of the bridge is the back end's text; a fault in the page is an
// Error, whose message alone is shown (no "Error: " prefix).
describe('errorText', () => {
  it.each([
    ['任务 <9> 不存在', '任务 &lt;9&gt; 不存在'],
    [new TypeError('x is <undefined>'), 'x is &lt;undefined&gt;'],
    [null, 'null'],
  ])('%j -> %j', (error, text) => expect(errorText(error)).toBe(text));
});
