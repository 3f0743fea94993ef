import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick } from 'vue';

// The loading overlay's style module imports a .css file, which only the
// bundler can load.
vi.mock('element-plus/es/components/loading/style/css', () => ({}));

vi.mock('../../src/lib/bridge.js', () => ({
  GetContentServerBase: vi.fn(),
  HttpGet: vi.fn(),
  CreateDemoTask: vi.fn(),
}));

vi.mock('../../src/lib/notice.js', () => ({
  escapeHtml: (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'),
  notice: { confirm: vi.fn(), alert: vi.fn(), msg: vi.fn() },
}));

const bridge = await import('../../src/lib/bridge.js');
const { notice } = await import('../../src/lib/notice.js');
const HomePanel = (await import('../../src/components/homePanel.vue')).default;

let app;
let host;
let created;

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  await nextTick();
};

async function mount() {
  created = [];
  host = document.createElement('div');
  document.body.appendChild(host);
  app = createApp({ render: () => h(HomePanel, { onCreatedDemo: (id) => created.push(id) }) });
  app.mount(host);
  await settle();
}

beforeEach(() => {
  vi.clearAllMocks();
  bridge.GetContentServerBase.mockResolvedValue('http://127.0.0.1:9');
});

afterEach(() => {
  app?.unmount();
  host?.remove();
});

const failureNote = () => host.querySelector('.home-failed');

// Generous time: the first mount loads and styles the component kit.
describe('homePanel', { timeout: 30000 }, () => {
  it('shows the fetched page without its scripts and handlers', async () => {
    window.__welcomeRan = false;
    bridge.HttpGet.mockResolvedValue({
      code: 200, message: '',
      data: '<h2>欢迎</h2><script>window.__welcomeRan = true</script>' +
        '<button onclick="window.__welcomeRan = true">点我</button>',
    });
    await mount();
    expect(bridge.HttpGet).toHaveBeenCalledOnce();
    const [url, headers] = bridge.HttpGet.mock.calls[0];
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:9\/slice\/welcome_v1\.0\.html\?r=0\.\d+/);
    expect(headers).toBeNull();
    const page = host.querySelector('#welcomeDiv.welcome');
    expect(page.textContent).toBe('欢迎点我');
    expect(page.querySelector('script')).toBeNull();
    page.querySelector('button').click();
    expect(window.__welcomeRan).toBe(false);
    expect(failureNote()).toBeNull();
    // The overlay is gone or fading out.
    expect(host.querySelector('.el-loading-mask:not(.el-loading-fade-leave-active)')).toBeNull();
  });

  it.each([
    ['a 404 answer', () => bridge.HttpGet.mockResolvedValue({ code: 404, data: 'x', message: '' })],
    ['an empty body', () => bridge.HttpGet.mockResolvedValue({ code: 200, data: '', message: '' })],
    ['a rejected call', () => bridge.HttpGet.mockRejectedValue('timeout')],
  ])('shows the failure note for %s', async (_name, arrange) => {
    arrange();
    await mount();
    expect(failureNote().textContent).toContain('初始化失败，请检查网络是否正常');
    expect(host.querySelector('#welcomeDiv')).toBeNull();
  });

  it('shows the loading overlay while the page is on its way', async () => {
    bridge.HttpGet.mockReturnValue(new Promise(() => {}));
    await mount();
    expect(host.querySelector('.el-loading-mask').textContent).toContain('加载中，请稍等...');
    expect(failureNote()).toBeNull();
  });

  it('creates the demo map and reports its id, or alerts the escaped error', async () => {
    bridge.HttpGet.mockResolvedValue({ code: 404, data: '', message: '' });
    await mount();
    const button = [...host.querySelectorAll('button')].find((b) => b.textContent.includes('创建示例地图'));

    bridge.CreateDemoTask.mockResolvedValue(7);
    button.click();
    await settle();
    expect(created).toEqual([7]);

    bridge.CreateDemoTask.mockRejectedValue('无法写入 <demo>');
    button.click();
    await settle();
    expect(created).toEqual([7]);
    expect(notice.alert).toHaveBeenCalledWith('创建示例地图失败：无法写入 &lt;demo&gt;', 'error');
  });
});
