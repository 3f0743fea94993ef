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
