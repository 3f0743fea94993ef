import { describe, expect, it, vi } from 'vitest';
import { normaliseListing, openListing, pathCrumbs } from '../../src/lib/folderPicker.js';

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
