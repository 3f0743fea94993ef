// The libraries compiled or bundled into the program and its page, as the
// "关于" view names them; packaging/copyright holds each one's copyright and
// licence.
export const LIBRARIES = Object.freeze([
  'libpng',
  'libjpeg-turbo',
  'libwebp',
  'libimagequant',
  'SQLite',
  'curl',
  'libdeflate',
  'xxHash',
  'zlib',
  'cpp-httplib',
  'nlohmann/json',
  'Vue',
  'Element Plus',
  'DOMPurify',
  'Leaflet',
]);

export const LICENCE_TEXT =
  '本程序是自由软件，按 GNU 通用公共许可证第 3 版或（由您选择）任何更新的版本发布（GPL-3.0-or-later）：'
  + '您可以按这一许可证的条款再发布和修改它。本程序不附带任何担保。';

export const NOTICES_TEXT =
  '各组件的版权和许可证见随程序附带的许可证文件（Debian 软件包：/usr/share/doc/velto-slice/copyright；'
  + 'Windows：程序文件夹中的 LICENSE.txt 和 licenses 文件夹）。';
