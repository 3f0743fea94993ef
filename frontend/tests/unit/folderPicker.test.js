import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, ref } from 'vue';
import {
  cleanTypedPath, homeOf, moreFilesLine, normaliseListing, openListing, pathCrumbs,
} from '../../src/lib/folderPicker.js';

// The loading overlay's style module imports a .css file, which only the
// bundler can load.
vi.mock('element-plus/es/components/loading/style/css', () => ({}));
vi.mock('../../src/lib/bridge.js', () => ({ ListFolders: vi.fn(), CreateFolder: vi.fn() }));

const { CreateFolder, ListFolders } = await import('../../src/lib/bridge.js');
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
    expect(normaliseListing(null)).toEqual({ path: '', parent: '', folders: [], roots: [], files: [], fileCount: 0 });
    expect(normaliseListing({
      path: '/a', parent: '/', folders: [{ name: 'b', path: '/a/b' }, { name: 'x' }, null],
      roots: [{ path: '/' }], files: [{ name: '1-1.png', path: '/a/1-1.png' }, {}], fileCount: 800,
    })).toEqual({
      path: '/a', parent: '/', folders: [{ name: 'b', path: '/a/b' }], roots: [{ name: '/', path: '/' }],
      files: [{ name: '1-1.png', path: '/a/1-1.png' }], fileCount: 800,
    });
  });

  it.each([
    ['every file listed', { files: [{ path: '/a/1-1.png' }], fileCount: 1 }, ''],
    ['a count missing or below the files listed', { files: [{ path: '/a/1-1.png' }] }, ''],
    ['more files than listed', { files: [{ path: '/a/1-1.png' }], fileCount: 1201 }, '另有 1200 个图片文件未列出'],
  ])('the line of files not listed: %s', (_, raw, line) => {
    expect(moreFilesLine(normaliseListing(raw))).toBe(line);
  });
});

describe('cleanTypedPath', () => {
  it.each([
    ['/srv/maps', '', '/srv/maps'],
    ['  /srv/maps \t', '', '/srv/maps'],
    ['"C:\\影像\\源图"', '', 'C:\\影像\\源图'],
    ["'/srv/my maps'", '', '/srv/my maps'],
    ['"unbalanced', '', '"unbalanced'],
    ['file:///home/u/%E6%BA%90%E5%9B%BE', '', '/home/u/源图'],
    ['file:///C:/maps', '', 'C:/maps'],
    ['~', '/home/u', '/home/u'],
    ['~/maps/src', '/home/u', '/home/u/maps/src'],
    ['~\\maps', 'C:\\Users\\u', 'C:\\Users\\u\\maps'],
    ['~/maps', '', '~/maps'],
    ['~other/maps', '/home/u', '~other/maps'],
    ['', '/home/u', ''],
  ])('%j (home %j) → %j', (typed, home, path) => {
    expect(cleanTypedPath(typed, home)).toBe(path);
  });

  it('finds the home folder among the roots of a listing', () => {
    expect(homeOf({ roots: [{ name: '/', path: '/' }, { name: '主目录', path: '/home/u' }] })).toBe('/home/u');
    expect(homeOf({ roots: [{ name: '/', path: '/' }] })).toBe('');
  });
});

describe('openListing', () => {
  const home = { path: '/home/u', parent: '/home', folders: [], roots: [] };
  const start = { path: '/srv', parent: '/', folders: [], roots: [] };

  it.each([
    ['opens at the start folder when it lists', '/srv', { '/srv': start, '': home }, ['/srv'], '/srv'],
    ['falls back to home when the start folder fails', '/gone', { '': home }, ['/gone', ''], '/home/u'],
    ['opens the nearest folder above a start folder since removed', '/srv/maps/out', { '/srv': start, '': home },
      ['/srv/maps/out', '/srv/maps', '/srv'], '/srv'],
    ['tries no root on the way up', '/a/b', { '/': start, '': home }, ['/a/b', '/a', ''], '/home/u'],
    ['tries a relative start folder as it is', 'a/b', { '': home }, ['a/b', ''], '/home/u'],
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
  // The image files of a folder, and how many it holds in all.
  const pictures = { '/home/u/maps': [['1-1.png', '1-2.JPG'], 2], '/srv': [['0_0.png'], 900] };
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
    CreateFolder.mockReset();
    ListFolders.mockImplementation(async (p) => {
      const path = typeof tree[p] === 'string' ? tree[p] : p;
      if (!Array.isArray(tree[path])) throw `文件夹不存在：${p}`;
      const parent = path === '/' ? '' : path.slice(0, path.lastIndexOf('/')) || '/';
      const [names, fileCount] = pictures[path] ?? [[], 0];
      const files = names.map((n) => ({ name: n, path: `${path}/${n}` }));
      return { path, parent, folders: tree[path].map(entry), roots, files, fileCount };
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
  const files = () => [...document.querySelectorAll('.fp-file')].map((li) => li.textContent.trim());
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
    expect(error()).toBe('文件夹不存在：/nope');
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

  it('shows the image files after the folders, greyed, and a click on one chooses nothing', async () => {
    const events = await mount('/home/u/maps');
    expect(names()).toEqual(['tiles']);
    expect(files()).toEqual(['1-1.png', '1-2.JPG']);
    const file = document.querySelector('.fp-file');
    expect(file.getAttribute('aria-disabled')).toBe('true');
    file.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    await settle();
    expect(input().value).toBe('/home/u/maps');
    expect(events).toEqual([]);
    expect(document.querySelector('.fp-more')).toBeNull();
    expect(document.querySelector('.fp-empty')).toBeNull();

    // A folder of tiles: the first files, and how many more there are.
    await type('/srv', true);
    expect(files()).toEqual(['0_0.png']);
    expect(document.querySelector('.fp-more').textContent).toBe('另有 899 个图片文件未列出');
  });

  it('goes to a pasted path at once, quotes and "~" understood', async () => {
    await mount('/srv');
    input().value = ' "~/maps" ';
    input().dispatchEvent(new Event('input'));
    input().dispatchEvent(new Event('paste'));
    await new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(ListFolders).toHaveBeenLastCalledWith('/home/u/maps');
    expect(input().value).toBe('/home/u/maps');
    expect(names()).toEqual(['tiles']);
  });

  describe('新建文件夹', () => {
    const nameInput = () => document.querySelector('.fp-naming input');

    async function name(text) {
      button('新建文件夹').click();
      await settle();
      expect(nameInput().value).toBe('新建文件夹');
      nameInput().value = text;
      nameInput().dispatchEvent(new Event('input'));
      await nextTick();
    }

    it('makes the folder in the one shown and enters it', async () => {
      const events = await mount('/home/u/maps');
      CreateFolder.mockImplementation(async (parent, n) => {
        tree[`${parent}/${n}`] = [];
        return `${parent}/${n}`;
      });
      await name('  输出 2024  ');
      nameInput().dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter' }));
      await settle();
      expect(CreateFolder).toHaveBeenCalledExactlyOnceWith('/home/u/maps', '输出 2024');
      expect(input().value).toBe('/home/u/maps/输出 2024');
      expect(nameInput()).toBeNull();
      expect(error()).toBe('');
      button('选择此文件夹').click();
      await settle();
      expect(events).toEqual([['select', '/home/u/maps/输出 2024'], ['visible', false]]);
      delete tree['/home/u/maps/输出 2024'];
    });

    it('shows a refusal and keeps the name to be corrected; 取消 leaves the folder as it was', async () => {
      await mount('/home/u/maps');
      // a path typed that did not open is not where the folder is made
      await type('/nope', true);
      expect(input().value).toBe('/nope');
      CreateFolder.mockRejectedValue('文件夹已存在：tiles');
      await name('tiles');
      expect(input().value).toBe('/home/u/maps');
      button('确定').click();
      await settle();
      expect(error()).toBe('文件夹已存在：tiles');
      expect(nameInput().value).toBe('tiles');
      expect(input().value).toBe('/home/u/maps');

      button('取消').click();
      await settle();
      expect(nameInput()).toBeNull();
      expect(error()).toBe('');
      expect(names()).toEqual(['tiles']);
      // the picker itself stays open
      expect(document.querySelector('.fp-path')).not.toBeNull();
    });

    it('sends no empty name', async () => {
      await mount('/home/u/maps');
      await name('   ');
      nameInput().dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter' }));
      await settle();
      expect(button('确定').disabled).toBe(true);
      expect(CreateFolder).not.toHaveBeenCalled();
    });
  });

  it('cancel closes without choosing', async () => {
    const events = await mount('/srv');
    button('取消').click();
    await settle();
    expect(events).toEqual([['visible', false]]);
  });
});
