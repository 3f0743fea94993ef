import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, ref } from 'vue';
import { basemapToSave, previewAddress } from '../../src/lib/previewAddress.js';

vi.mock('../../src/lib/bridge.js', () => ({
  isDesktop: vi.fn(() => true),
  StartPreviewServer: vi.fn(),
  GetBasemapUrl: vi.fn(),
  SaveBasemapUrl: vi.fn(),
}));

vi.mock('../../src/lib/notice.js', async () => ({
  ...(await import('../../src/lib/messageText.js')),
  notice: { confirm: vi.fn(), alert: vi.fn(), msg: vi.fn() },
}));

const bridge = await import('../../src/lib/bridge.js');
const { notice } = await import('../../src/lib/notice.js');
const PreviewTab = (await import('../../src/components/previewTab.vue')).default;

const PAGE = 'http://localhost:5000/demo.html';
const OSM = 'https://{s}.tiles.example/{z}/{x}/{y}.png';

// The basemap the page reads from an address, as demo.html parses it.
const basemapOf = (address) => decodeURIComponent(new URL(address).hash.replace(/^#basemap=/, ''));

describe('previewAddress', () => {
  it.each([
    ['no basemap', '', `${PAGE}?r=0.25#basemap=`],
    ['a basemap', OSM, `${PAGE}?r=0.25#basemap=https%3A%2F%2F%7Bs%7D.tiles.example%2F%7Bz%7D%2F%7Bx%7D%2F%7By%7D.png`],
    ['a query, a fragment and Chinese', 'https://地图.example/{z}/{x}/{y}?a=1&b=#c', null],
  ])('%s', (_, basemap, expected) => {
    const address = previewAddress(PAGE, basemap, 0.25);
    if (expected) expect(address).toBe(expected);
    // One fragment, whatever the basemap holds, and the page reads it back.
    expect(address.split('#')).toHaveLength(2);
    expect(new URL(address).searchParams.get('r')).toBe('0.25');
    expect(basemapOf(address)).toBe(basemap);
  });

  it('takes a fresh random query by default', () => {
    expect(previewAddress(PAGE, '')).not.toBe(previewAddress(PAGE, ''));
  });

  it('saves the address without the white space around it', () => {
    expect(basemapToSave(`  ${OSM}\t\n`)).toBe(OSM);
    expect(basemapToSave(undefined)).toBe('');
  });
});

let app;
let host;
let tab;

const settle = async () => {
  for (let i = 0; i < 4; i++) {
    await Promise.resolve();
    await nextTick();
  }
};

async function mountTab() {
  host = document.createElement('div');
  document.body.appendChild(host);
  const tabRef = ref(null);
  app = createApp({ render: () => h(PreviewTab, { ref: tabRef, taskId: 4 }) });
  app.mount(host);
  tab = tabRef.value;
  await tab.load();
  await settle();
}

const input = () => host.querySelector('.basemap-input input');
const frame = () => host.querySelector('iframe');
const button = (cls) => host.querySelector(`.${cls}`);

async function type(text) {
  input().value = text;
  input().dispatchEvent(new Event('input'));
  await settle();
}

beforeEach(() => {
  vi.clearAllMocks();
  bridge.StartPreviewServer.mockResolvedValue(PAGE);
  bridge.GetBasemapUrl.mockResolvedValue(OSM);
  bridge.SaveBasemapUrl.mockResolvedValue(null);
});

afterEach(() => {
  app?.unmount();
  host?.remove();
  app = null;
});

// Mounting the component kit in jsdom takes a few seconds on a busy machine.
describe('previewTab basemap field', { timeout: 30000 }, () => {
  it('shows the saved basemap and hands it to the page', async () => {
    await mountTab();
    expect(bridge.StartPreviewServer).toHaveBeenCalledWith(4);
    expect(input().value).toBe(OSM);
    expect(basemapOf(frame().src)).toBe(OSM);
    // Nothing to save until the field changes.
    expect(button('basemap-save').disabled).toBe(true);
    await type(` ${OSM} `);
    expect(button('basemap-save').disabled).toBe(true);
  });

  it('saves the trimmed address, then reloads the frame with it', async () => {
    await mountTab();
    const before = frame().src;
    const next = 'http://127.0.0.1:8080/{z}/{x}/{y}.png';
    await type(`  ${next} `);
    bridge.GetBasemapUrl.mockResolvedValue(next);
    button('basemap-save').click();
    await settle();
    expect(bridge.SaveBasemapUrl).toHaveBeenCalledWith(next);
    expect(notice.msg).toHaveBeenCalledWith('底图已保存', 'success');
    expect(input().value).toBe(next);
    expect(frame().src).not.toBe(before);
    expect(basemapOf(frame().src)).toBe(next);
  });

  it('clears the basemap, and the page shows none', async () => {
    await mountTab();
    bridge.GetBasemapUrl.mockResolvedValue('');
    button('basemap-clear').click();
    await settle();
    expect(bridge.SaveBasemapUrl).toHaveBeenCalledWith('');
    expect(notice.msg).toHaveBeenCalledWith('底图已清除', 'success');
    expect(input().value).toBe('');
    expect(frame().src).toMatch(/#basemap=$/);
    expect(button('basemap-clear').disabled).toBe(true);
  });

  it('a refused address is reported, stays in the field and reloads nothing', async () => {
    await mountTab();
    const src = frame().src;
    bridge.SaveBasemapUrl.mockRejectedValue('底图地址无效：须为包含 {z}、{x}、{y} 的 http(s) 地址');
    await type('tiles/<z>');
    button('basemap-save').click();
    await settle();
    expect(notice.alert).toHaveBeenCalledWith('底图保存失败：底图地址无效：须为包含 {z}、{x}、{y} 的 http(s) 地址', 'error');
    expect(input().value).toBe('tiles/<z>');
    expect(frame().src).toBe(src);
    expect(bridge.StartPreviewServer).toHaveBeenCalledTimes(1);
  });

  it('an edit not yet saved survives a reload of the preview', async () => {
    await mountTab();
    await type('https://half-typed');
    await tab.load();
    await settle();
    expect(input().value).toBe('https://half-typed');
    expect(basemapOf(frame().src)).toBe(OSM);
  });

  it('a settings file that cannot be read is told, and the preview still loads', async () => {
    bridge.GetBasemapUrl.mockRejectedValue('读取设置文件失败: settings.ini line 1: unclosed section: [user');
    await mountTab();
    expect(notice.msg).toHaveBeenCalledWith('读取底图设置失败：读取设置文件失败: settings.ini line 1: unclosed section: [user', 'error');
    expect(basemapOf(frame().src)).toBe('');
    expect(frame().src.startsWith(`${PAGE}?r=`)).toBe(true);
  });
});
