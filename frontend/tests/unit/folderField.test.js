import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, ref } from 'vue';

vi.mock('../../src/lib/bridge.js', () => ({
  isDesktop: vi.fn(() => true),
  hasFolderDialog: vi.fn(() => Promise.resolve(false)),
  SelectFolder: vi.fn(),
}));

vi.mock('../../src/lib/notice.js', async () => ({
  ...(await import('../../src/lib/messageText.js')),
  notice: { confirm: vi.fn(), alert: vi.fn(), msg: vi.fn() },
}));

// The in-page picker as a stand-in that shows what it was opened with.
const picker = vi.hoisted(() => ({ props: null, emit: null }));
vi.mock('../../src/components/folderPicker.vue', () => ({
  default: {
    props: ['modelValue', 'title', 'startPath'],
    emits: ['select', 'update:modelValue'],
    setup(props, { emit }) {
      picker.props = props;
      picker.emit = emit;
      return () => null;
    },
  },
}));

const bridge = await import('../../src/lib/bridge.js');
const { notice } = await import('../../src/lib/notice.js');
const FolderField = (await import('../../src/components/folderField.vue')).default;

let app;
let host;
let value;

const settle = async () => {
  for (let i = 0; i < 3; i++) {
    await Promise.resolve();
    await nextTick();
  }
};

function mountField(current, { desktop = true, dialog = desktop } = {}) {
  bridge.isDesktop.mockReturnValue(desktop);
  bridge.hasFolderDialog.mockReturnValue(Promise.resolve(dialog));
  value = ref(current);
  host = document.createElement('div');
  document.body.appendChild(host);
  app = createApp({
    render: () => h(FolderField, {
      modelValue: value.value,
      'onUpdate:modelValue': (v) => { value.value = v; },
      title: '请选择源图文件夹',
    }),
  });
  app.mount(host);
}

async function clickChoose() {
  host.querySelector('.folder-button').click();
  await settle();
}

beforeEach(() => {
  vi.clearAllMocks();
  picker.props = null;
  picker.emit = null;
});

afterEach(() => {
  app?.unmount();
  host?.remove();
  app = null;
});

describe('folderField', { timeout: 30000 }, () => {
  it('shows the path beside the button, and follows the value', async () => {
    mountField('/data/源图');
    const input = host.querySelector('input');
    expect(input.value).toBe('/data/源图');
    expect(input.placeholder).toBe('请选择文件夹，或粘贴文件夹路径');
    expect(host.querySelector('.folder-button').textContent).toContain('选择文件夹');
    value.value = '/data/other';
    await settle();
    expect(input.value).toBe('/data/other');
  });

  // A path copied from a file manager or a terminal often comes with quotes
  // or white space around it: what is kept is the path.
  it.each([
    ['typed, then the field is left', 'change'],
    ['pasted', 'paste'],
  ])('takes a path %s, without its quotes and white space', async (_, how) => {
    mountField('/data/old');
    const input = host.querySelector('input');
    input.value = '  "D:\\影像\\源图"  ';
    input.dispatchEvent(new Event('input'));
    await settle();
    expect(value.value).toBe('  "D:\\影像\\源图"  ');
    input.dispatchEvent(new Event(how));
    await new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(value.value).toBe('D:\\影像\\源图');
    expect(input.value).toBe('D:\\影像\\源图');
  });

  it.each([
    ['a chosen folder replaces the path', () => Promise.resolve('/data/新的'), '/data/新的', null],
    ['a cancelled choice leaves it', () => Promise.resolve(''), '/data/old', null],
    ['a null answer leaves it', () => Promise.resolve(null), '/data/old', null],
    ['a failing chooser says why, escaped', () => Promise.reject('无法打开 <对话框>'), '/data/old',
      '选择文件夹失败：无法打开 &lt;对话框&gt;'],
  ])('desktop: %s', async (_, answer, expected, alert) => {
    bridge.SelectFolder.mockImplementation(answer);
    mountField('/data/old');
    await clickChoose();
    expect(bridge.SelectFolder).toHaveBeenCalledWith('请选择源图文件夹', '/data/old');
    expect(value.value).toBe(expected);
    expect(host.querySelector('input').value).toBe(expected);
    if (alert) expect(notice.alert).toHaveBeenCalledWith(alert, 'error');
    else expect(notice.alert).not.toHaveBeenCalled();
    expect(picker.props).toBeNull();
  });

  it.each([
    ['/data/old', '/data/old'],
    ['', ''],
    [null, ''],
  ])('browser mode: the in-page picker opens at %j', async (current, startPath) => {
    mountField(current, { desktop: false });
    expect(picker.props.modelValue).toBe(false);
    await clickChoose();
    expect(bridge.SelectFolder).not.toHaveBeenCalled();
    expect(picker.props).toMatchObject({ modelValue: true, title: '请选择源图文件夹', startPath });
  });

  // Windows' application window is served as browser mode is, but the
  // program shows the system's dialog there.
  it('browser mode with the system\'s dialog: the dialog is asked, not the picker', async () => {
    bridge.SelectFolder.mockImplementation(() => Promise.resolve('C:\\影像'));
    mountField('C:\\旧', { desktop: false, dialog: true });
    await clickChoose();
    expect(bridge.SelectFolder).toHaveBeenCalledWith('请选择源图文件夹', 'C:\\旧');
    expect(value.value).toBe('C:\\影像');
    expect(picker.props.modelValue).toBe(false);
  });

  it('browser mode: a picked folder replaces the path, an empty pick leaves it', async () => {
    mountField('/data/old', { desktop: false });
    await clickChoose();
    picker.emit('select', '');
    await settle();
    expect(value.value).toBe('/data/old');
    picker.emit('select', '/data/picked');
    await settle();
    expect(value.value).toBe('/data/picked');
    expect(host.querySelector('input').value).toBe('/data/picked');
  });
});
