import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, ref } from 'vue';
import { normaliseListing, openListing, pathCrumbs } from '../../src/lib/folderPicker.js';

// The loading overlay's style module imports a .css file, which only the
// bundler can load.
vi.mock('element-plus/es/components/loading/style/css', () => ({}));
vi.mock('../../src/lib/bridge.js', () => ({ ListFolders: vi.fn() }));

const { ListFolders } = await import('../../src/lib/bridge.js');
const FolderPicker = (await import('../../src/components/folderPicker.vue')).default;

describe('pathCrumbs', () => {
  it.each([
    ['', []],
    ['/', [['/', '/']]],
    ['/srv/maps', [['/', '/'], ['srv', '/srv'], ['maps', '/srv/maps']]],
    ['/srv//maps/', [['/', '/'], ['srv', '/srv'], ['maps', '/srv/maps']]],
    ['/home/用户 一', [['/', '/'], ['home', '/home'], ['用户 一', '/home/用户 一']]],
    ['C:\\', [['C:\\', 'C:\\']]],
    ['C:\\Users\\u', [['C:\\', 'C:\\'], ['Users', 'C:\\Users'], ['u', 'C:\\Users\\u']]],
    ['D:/maps', [['D:\\', 'D:\\'], ['maps', 'D:\\maps']]],
  ])('%j', (path, expected) => {
    expect(pathCrumbs(path).map((c) => [c.name, c.path])).toEqual(expected);
  });
});

describe('normaliseListing', () => {
  it('fills missing members and drops entries without a path', () => {
    expect(normaliseListing(null)).toEqual({ path: '', parent: '', folders: [], roots: [] });
    expect(normaliseListing({
      path: '/a', parent: '/', folders: [{ name: 'b', path: '/a/b' }, { name: 'x' }, null],
      roots: [{ path: '/' }],
    })).toEqual({
      path: '/a', parent: '/', folders: [{ name: 'b', path: '/a/b' }], roots: [{ name: '/', path: '/' }],
    });
  });
});

describe('openListing', () => {
  const home = { path: '/home/u', parent: '/home', folders: [], roots: [] };
  const start = { path: '/srv', parent: '/', folders: [], roots: [] };

  it.each([
    ['opens at the start folder when it lists', '/srv', { '/srv': start, '': home }, ['/srv'], '/srv'],
    ['falls back to home when the start folder fails', '/gone', { '': home }, ['/gone', ''], '/home/u'],
    ['opens at home without a start folder', '', { '': home }, [''], '/home/u'],
  ])('%s', async (_name, startPath, answers, calls, shown) => {
    const list = vi.fn(async (p) => {
      if (!(p in answers)) throw `无法读取文件夹：${p}: No such file or directory`;
      return answers[p];
    });
    const got = await openListing(list, startPath);
    expect(list.mock.calls.map((c) => c[0])).toEqual(calls);
    expect(got.listing.path).toBe(shown);
  });

  it('gives the home folder error when nothing lists', async () => {
    const list = async (p) => { throw `无法读取文件夹：${p || '/home/u'}: Permission denied`; };
    expect(await openListing(list, '/gone')).toEqual({
      error: '无法读取文件夹：/home/u: Permission denied',
    });
  });
});

// Generous time: the first mount loads and styles the whole dialog kit.
describe('folderPicker dialog', { timeout: 30000 }, () => {
  const entry = (path) => ({ name: path.slice(path.lastIndexOf('/') + 1), path });
  const tree = {
    '': '/home/u',
    '/home/u': ['/home/u/docs', '/home/u/maps'],
    '/home/u/maps': ['/home/u/maps/tiles'],
    '/home/u/maps/tiles': [],
    '/home': ['/home/u'],
    '/srv': [],
  };
  const roots = [{ name: '/', path: '/' }, { name: '主目录', path: '/home/u' }];

  let app;
  let host;
  afterEach(() => {
    app?.unmount();
    host?.remove();
    document.body.innerHTML = '';
  });

  const settle = async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    await nextTick();
  };

  async function mount(startPath) {
    ListFolders.mockReset();
    ListFolders.mockImplementation(async (p) => {
      const path = typeof tree[p] === 'string' ? tree[p] : p;
      if (!Array.isArray(tree[path])) throw `无法读取文件夹：${p}: No such file or directory`;
      const parent = path === '/' ? '' : path.slice(0, path.lastIndexOf('/')) || '/';
      return { path, parent, folders: tree[path].map(entry), roots };
    });
    const events = [];
    const visible = ref(true);
    host = document.createElement('div');
    document.body.appendChild(host);
    app = createApp({
      render: () => h(FolderPicker, {
        modelValue: visible.value,
        title: '请选择源图文件夹',
        startPath,
        'onUpdate:modelValue': (v) => { visible.value = v; events.push(['visible', v]); },
        onSelect: (p) => events.push(['select', p]),
      }),
    });
    app.mount(host);
    await settle();
    return events;
  }

  const names = () => [...document.querySelectorAll('.fp-item')].map((li) => li.textContent.trim());
  const input = () => document.querySelector('.fp-path input');
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const error = () => document.querySelector('.fp-error')?.textContent ?? '';

  async function type(text, enter) {
    input().value = text;
    input().dispatchEvent(new Event('input'));
    await nextTick();
    if (enter) input().dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter' }));
    await settle();
  }

  it('opens at home when the start folder does not list, and browses', async () => {
    await mount('/gone');
    expect(document.querySelector('.el-dialog__title').textContent).toBe('请选择源图文件夹');
    expect(input().value).toBe('/home/u');
    expect(names()).toEqual(['docs', 'maps']);
    expect(error()).toBe('');

    // A click enters a folder; the second click of a double-click does not
    // go on into the folder under the pointer in the new listing.
    const maps = document.querySelectorAll('.fp-item')[1];
    maps.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    await settle();
    expect(input().value).toBe('/home/u/maps');
    document.querySelector('.fp-item').dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
    await settle();
    expect(input().value).toBe('/home/u/maps');
    expect(names()).toEqual(['tiles']);

    button('上一级').click();
    await settle();
    expect(input().value).toBe('/home/u');
  });

  it('shows listing errors inline and keeps the folder shown', async () => {
    await mount('');
    await type('/nope', true);
    expect(error()).toBe('无法读取文件夹：/nope: No such file or directory');
    expect(names()).toEqual(['docs', 'maps']);
    await type('/home/u/maps', true);
    expect(error()).toBe('');
    expect(names()).toEqual(['tiles']);
  });

  it('chooses the folder shown, or a typed one once it lists', async () => {
    const events = await mount('/srv');
    expect(input().value).toBe('/srv');

    await type('/nope', false);
    button('选择此文件夹').click();
    await settle();
    expect(events).toEqual([]);
    expect(error()).toContain('/nope');

    await type('/home/u/maps', false);
    button('选择此文件夹').click();
    await settle();
    expect(events).toEqual([['select', '/home/u/maps'], ['visible', false]]);
  });

  it('cancel closes without choosing', async () => {
    const events = await mount('/srv');
    button('取消').click();
    await settle();
    expect(events).toEqual([['visible', false]]);
  });
});
