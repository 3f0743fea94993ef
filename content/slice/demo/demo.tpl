<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<!--
  Preview page of a velto Slice cut. velto Slice writes it as demo.html into
  the output folder, beside the folder "tiles" or the archive, after filling
  in the values of the cut. The build inlines Leaflet and the PMTiles reader
  at the markers below, so the page loads nothing but the tiles, by relative
  address, and the basemap when one is set: the one given in the address's
  fragment (#basemap=<encoded XYZ address>, as the program's preview tab
  opens the page), else the one set when the map was cut.

  A PMTiles archive is read by the page itself, by HTTP range requests of
  <name>.pmtiles beside it, so the page works from any web server that
  answers them (and from the program's preview server). An MBTiles archive
  needs a tile server: the preview server answers its tiles at the
  addresses a folder of tiles would have.
-->
<style>
/* @inline leaflet.css */
</style>
<style>
  html, body { margin: 0; padding: 0; height: 100%; }
  body { font-family: "Microsoft YaHei", "PingFang SC", "Noto Sans CJK SC", sans-serif; }
  #map {
    position: absolute; top: 0; right: 0; bottom: 0; left: 0;
    /* Without a basemap a quiet checker shows where the mosaic has no tiles. */
    background-color: #eef1f5;
    background-image:
      linear-gradient(45deg, #e4e8ee 25%, transparent 25%, transparent 75%, #e4e8ee 75%),
      linear-gradient(45deg, #e4e8ee 25%, transparent 25%, transparent 75%, #e4e8ee 75%);
    background-size: 32px 32px;
    background-position: 0 0, 16px 16px;
  }
  .vs-status {
    position: absolute; left: 10px; bottom: 10px; z-index: 1000;
    display: flex; flex-wrap: wrap; gap: 4px 14px; align-items: center;
    max-width: calc(100% - 20px); box-sizing: border-box;
    padding: 6px 12px; border-radius: 6px;
    background: rgba(255, 255, 255, 0.92); box-shadow: 0 1px 5px rgba(0, 0, 0, 0.25);
    color: #303133; font-size: 13px; line-height: 20px;
    pointer-events: none; user-select: none;
  }
  .vs-status b { font-weight: 600; font-variant-numeric: tabular-nums; }
  .vs-status .vs-muted { color: #909399; }
  .vs-panel {
    position: absolute; top: 10px; right: 10px; z-index: 1000;
    display: flex; flex-direction: column; gap: 6px;
    width: 280px; max-width: calc(100% - 70px); box-sizing: border-box;
    padding: 8px 12px; border-radius: 6px;
    background: rgba(255, 255, 255, 0.92); box-shadow: 0 1px 5px rgba(0, 0, 0, 0.25);
    color: #303133; font-size: 13px; line-height: 20px;
  }
  .vs-panel label { display: flex; align-items: center; gap: 6px; cursor: pointer; }
  .vs-panel input[type="range"] { flex: 1; min-width: 0; margin: 0; cursor: pointer; }
  .vs-panel input[type="checkbox"] { margin: 0; }
  .vs-panel b { min-width: 38px; text-align: right; font-weight: 600; font-variant-numeric: tabular-nums; }
  .vs-panel button {
    padding: 4px 10px; border: 1px solid #409eff; border-radius: 4px;
    background: #ecf5ff; color: #409eff; font: inherit; cursor: pointer;
  }
  .vs-panel button:hover { background: #409eff; color: #ffffff; }
  .vs-note { color: #b88230; font-size: 12px; line-height: 18px; }
  .vs-address { display: flex; flex-direction: column; gap: 4px; padding-top: 6px; border-top: 1px solid #ebeef5; }
  .vs-address-row { display: flex; gap: 6px; }
  .vs-address input {
    flex: 1; min-width: 0; padding: 3px 6px; border: 1px solid #dcdfe6; border-radius: 4px;
    font: 12px/18px Consolas, "Courier New", monospace; color: #303133; background: #ffffff;
  }
  .vs-address button { padding: 2px 8px; white-space: nowrap; }
  .vs-hint { color: #909399; font-size: 12px; line-height: 18px; }
  .vs-problem {
    position: absolute; top: 50%; left: 50%; z-index: 1001;
    transform: translate(-50%, -50%);
    width: 420px; max-width: calc(100% - 40px); box-sizing: border-box;
    padding: 14px 18px; border: 1px solid #fbc4c4; border-radius: 6px;
    background: #fef0f0; box-shadow: 0 2px 10px rgba(0, 0, 0, 0.2);
    color: #c45656; font-size: 14px; line-height: 22px;
  }
  [hidden] { display: none !important; }
  .leaflet-container { font-family: inherit; }
</style>
</head>
<body>
<div id="map"></div>
<div class="vs-status" id="status">
  <span>级别：<b id="level">-</b> <span class="vs-muted" id="levels"></span></span>
  <span>经度：<b id="lng">-</b></span>
  <span>纬度：<b id="lat">-</b></span>
  <span>坐标类型：<b id="coord">-</b> <span class="vs-muted" id="original"></span></span>
</div>
<div class="vs-panel" id="panel">
  <label>切片不透明度
    <input type="range" id="opacity" min="0" max="100" step="1" value="100">
    <b id="opacity-value">100%</b>
  </label>
  <label id="outline-row" hidden><input type="checkbox" id="outline" checked>显示范围框</label>
  <button type="button" id="fit" hidden>缩放到地图范围</button>
  <div class="vs-note" id="note" hidden></div>
  <div class="vs-note" id="archive-note" hidden></div>
  <div class="vs-address" id="addresses"></div>
</div>
<div class="vs-problem" id="problem" role="alert" hidden></div>

<!--
  The values of the cut. They are kept as plain text, outside any code, and
  read by the script below, so no value can break the page. The basemap set
  at cut time is the one value in code: a string literal escaped so that no
  address can end the element; it stands in a script of its own, so that a
  page whose placeholder was never filled still works, without it.
-->
<script type="text/plain" id="value-centerLng">{centerLng}</script>
<script type="text/plain" id="value-centerLat">{centerLat}</script>
<script type="text/plain" id="value-minLevel">{minLevel}</script>
<script type="text/plain" id="value-maxLevel">{maxLevel}</script>
<script type="text/plain" id="value-corrdType">{corrdType}</script>
<script type="text/plain" id="value-OriginalCoordinateSystem">{OriginalCoordinateSystem}</script>
<script type="text/plain" id="value-west">{west}</script>
<script type="text/plain" id="value-south">{south}</script>
<script type="text/plain" id="value-east">{east}</script>
<script type="text/plain" id="value-north">{north}</script>
<script type="text/plain" id="value-tileExt">{tileExt}</script>
<script type="text/plain" id="value-tileUrl">{tileUrl}</script>
<script type="text/plain" id="value-tileSize">{tileSize}</script>
<script type="text/plain" id="value-scheme">{scheme}</script>
<script type="text/plain" id="value-archiveFormat">{archiveFormat}</script>
<script>
var bakedBasemap = {basemapUrl};
</script>
<script>
var bakedArchive = {archive};
</script>
<script>
var bakedAttribution = {attribution};
</script>

<script>
/* @inline leaflet.js */
</script>
<script>
/* @inline pmtiles.js */
</script>
<script>
(function () {
  'use strict';

  function text(key) {
    var el = document.getElementById('value-' + key);
    return el ? el.textContent.trim() : '';
  }
  // A number, or `fallback` when the value is missing or not a finite number
  // (an unfilled placeholder reads as NaN).
  function number(key, fallback) {
    var raw = text(key);
    var n = raw === '' ? NaN : Number(raw);
    return isFinite(n) ? n : fallback;
  }
  function level(key, fallback) {
    return Math.min(30, Math.max(0, Math.round(number(key, fallback))));
  }
  function show(id, value) {
    document.getElementById(id).textContent = value;
  }

  var lng = Math.min(180, Math.max(-180, number('centerLng', 0)));
  var lat = Math.min(85.0511, Math.max(-85.0511, number('centerLat', 0)));
  var minLevel = level('minLevel', 0);
  var maxLevel = level('maxLevel', 18);
  if (minLevel > maxLevel) { var t = minLevel; minLevel = maxLevel; maxLevel = t; }
  var coord = text('corrdType');
  var original = text('OriginalCoordinateSystem');
  // A page filled before tiles could be WebP names no extension: PNG.
  var tileExt = /^(png|webp|jpg)$/.test(text('tileExt')) ? text('tileExt') : 'png';
  // How the tiles are addressed beside this page: a relative template of
  // plain path characters with {z}, {x} and {y}; a page filled before
  // there were layouts has tiles/<level>/<column>_<row>.<ext>.
  function usableTemplate(template) {
    return /^[A-Za-z0-9_.\-\/{}]+$/.test(template) && template.charAt(0) !== '/' &&
      template.indexOf('..') < 0 && template.indexOf('{z}') >= 0 &&
      template.indexOf('{x}') >= 0 && template.indexOf('{y}') >= 0;
  }
  var tileUrl = usableTemplate(text('tileUrl')) ? text('tileUrl') : 'tiles/{z}/{x}_{y}.' + tileExt;
  var tileSize = number('tileSize', 256) === 512 ? 512 : 256;
  // A 512-px tile of level z covers what a 256-px one of level z does: the
  // map's zoom counts in 256-px levels, a 512-px tile is asked one lower.
  var zoomOffset = tileSize === 512 ? -1 : 0;
  var tms = text('scheme') === 'tms';
  var archiveFormat = text('archiveFormat');
  var archiveName = typeof bakedArchive === 'string' ? bakedArchive : '';
  if (!archiveName || (archiveFormat !== 'pmtiles' && archiveFormat !== 'mbtiles')) archiveFormat = '';
  var attribution = typeof bakedAttribution === 'string' ? bakedAttribution : '';

  // The mosaic's bounds, when the page was given them.
  var west = number('west', NaN);
  var south = number('south', NaN);
  var east = number('east', NaN);
  var north = number('north', NaN);
  var bounds = west < east && south < north ? L.latLngBounds([south, west], [north, east]) : null;

  function escapeHtml(value) {
    return String(value).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  function problem(message) {
    var box = document.getElementById('problem');
    if (!box.hidden) return;
    box.textContent = message;
    box.hidden = false;
  }

  // The tiles are Web Mercator tiles; one level above the lowest shows the
  // mosaic whole or nearly so. Without a basemap the map keeps to the
  // levels that were cut; over a basemap it zooms out to level 0 (the
  // lowest level's tiles drawn smaller) and in two levels past the drawing
  // level (its tiles drawn larger).
  var map = L.map('map', {
    crs: L.CRS.EPSG3857,
    center: [lat, lng],
    zoom: Math.min(maxLevel, minLevel + 1),
    minZoom: minLevel,
    maxZoom: maxLevel,
    zoomControl: false,
    attributionControl: false
  });
  // The map, for the browser's console.
  window.previewMap = map;
  L.control.zoom({ zoomInTitle: '放大', zoomOutTitle: '缩小' }).addTo(map);
  L.control.scale({ imperial: false, position: 'bottomright' }).addTo(map);
  L.control.attribution({ prefix: 'Leaflet' }).addTo(map);
  var nativeMin = Math.max(minLevel, -zoomOffset);
  var layerOptions = {
    // Below the lowest level only where the bounds keep the tiles asked
    // for to the mosaic's few.
    minZoom: bounds ? 0 : nativeMin,
    maxZoom: Math.min(30, maxLevel + 2),
    minNativeZoom: nativeMin,
    maxNativeZoom: maxLevel,
    bounds: bounds || undefined,
    noWrap: true,
    tileSize: tileSize,
    zIndex: 2,
    className: 'vs-cut-layer',
    attribution: attribution ? escapeHtml(attribution) : undefined
  };

  function pageFolder() {
    return location.protocol + '//' + location.host + location.pathname.replace(/[^\/]*$/, '');
  }
  var archiveAddress = archiveName ? encodeURIComponent(archiveName) : '';

  // A PMTiles archive, read by range requests of the file beside the page.
  function archiveProblem(error) {
    var reason = error && error.message ? String(error.message) : String(error);
    if (location.protocol === 'file:') {
      problem('本页是直接从文件打开的，浏览器不能从这里读取 PMTiles 文件“' + archiveName +
        '”。请把输出文件夹发布到支持范围请求（HTTP Range）的网页服务器上，再从服务器打开本页；' +
        '也可以在 velto Slice 的“结果预览”中查看。');
    } else if (/Bad response code: 404/.test(reason)) {
      problem('找不到 PMTiles 文件“' + archiveName + '”：它应与本页放在同一个文件夹中。');
    } else if (/content-length|Byte Serving|Bad response code: 416/i.test(reason)) {
      problem('网页服务器不支持范围请求（HTTP Range），无法读取 PMTiles 文件“' + archiveName +
        '”，所以地图上没有切片。请换用支持范围请求的网页服务器发布本文件夹（常见的 nginx、' +
        'Apache、对象存储都支持），或在 velto Slice 的“结果预览”中查看。');
    } else {
      problem('读取 PMTiles 文件“' + archiveName + '”失败：' + reason);
    }
  }
  function pmtilesLayer() {
    if (typeof pmtiles === 'undefined' || !pmtiles.PMTiles) {
      problem('本页缺少 PMTiles 读取程序，无法显示切片。');
      return L.layerGroup();
    }
    var reader = new pmtiles.PMTiles(archiveAddress);
    var types = { png: 'image/png', webp: 'image/webp', jpg: 'image/jpeg' };
    reader.getHeader().catch(archiveProblem);
    var Layer = L.GridLayer.extend({
      createTile: function (coords, done) {
        var img = document.createElement('img');
        img.alt = '';
        reader.getZxy(coords.z + zoomOffset, coords.x, coords.y).then(function (tile) {
          if (!tile) {
            // Outside the mosaic: nothing to draw.
            img.style.visibility = 'hidden';
            done(null, img);
            return;
          }
          var url = URL.createObjectURL(new Blob([tile.data], { type: types[tileExt] }));
          img.onload = function () { URL.revokeObjectURL(url); done(null, img); };
          img.onerror = function () { URL.revokeObjectURL(url); done(new Error('切片无法显示'), img); };
          img.src = url;
        }).catch(function (error) {
          archiveProblem(error);
          done(error, img);
        });
        return img;
      }
    });
    return new Layer(layerOptions);
  }

  var cutLayer;
  if (archiveFormat === 'pmtiles') {
    cutLayer = pmtilesLayer();
  } else {
    layerOptions.zoomOffset = zoomOffset;
    layerOptions.tms = tms;
    cutLayer = L.tileLayer(tileUrl, layerOptions);
  }
  cutLayer.addTo(map);

  // The tiles' address to copy: the XYZ template from the place this page
  // was opened from, with {-y} for rows counted from the south, as QGIS and
  // most web maps write it; for a PMTiles archive also the file's address.
  function addAddress(label, address, hint) {
    var box = document.createElement('div');
    box.className = 'vs-address';
    var title = document.createElement('span');
    title.textContent = label;
    box.appendChild(title);
    var row = document.createElement('div');
    row.className = 'vs-address-row';
    var input = document.createElement('input');
    input.type = 'text';
    input.readOnly = true;
    input.value = address;
    input.setAttribute('aria-label', label);
    input.addEventListener('focus', function () { input.select(); });
    var copy = document.createElement('button');
    copy.type = 'button';
    copy.textContent = '复制';
    copy.addEventListener('click', function () {
      function copied() { copy.textContent = '已复制'; }
      input.focus();
      input.select();
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(address).then(copied, function () {
          if (document.execCommand('copy')) copied();
        });
      } else if (document.execCommand('copy')) {
        copied();
      }
    });
    row.appendChild(input);
    row.appendChild(copy);
    box.appendChild(row);
    if (hint) {
      var note = document.createElement('span');
      note.className = 'vs-hint';
      note.textContent = hint;
      box.appendChild(note);
    }
    document.getElementById('addresses').appendChild(box);
    return input;
  }
  var xyzShown = false;
  function showXyzAddress() {
    if (xyzShown) return;
    xyzShown = true;
    var address = pageFolder() + (tms ? tileUrl.replace('{y}', '{-y}') : tileUrl);
    addAddress('XYZ 切片地址', address,
      '加到 QGIS：浏览器面板中右键 XYZ Tiles → 新建连接，粘贴此地址' +
      (tileSize === 512 ? '，瓦片分辨率选 512×512' : '') + '。').id = 'xyz-address';
  }
  var notes = [];
  if (location.protocol === 'file:') {
    var served = document.createElement('span');
    served.className = 'vs-hint';
    served.textContent = '本页是直接从文件打开的：把输出文件夹发布到网页服务器、从服务器打开本页后，这里给出可复制的切片地址。';
    document.getElementById('addresses').appendChild(served);
  } else if (archiveFormat === 'pmtiles') {
    addAddress('PMTiles 文件地址', pageFolder() + archiveAddress,
      '支持 PMTiles 的网页地图（Leaflet、MapLibre 加 pmtiles 插件）可直接读取此文件。').id = 'archive-address';
    // Where a tile server answers the archive's tiles (the preview
    // server does), they have an XYZ address too: asked for once.
    map.whenReady(function () {
      var z = Math.min(maxLevel, minLevel + 1);
      var p = map.project(bounds ? bounds.getCenter() : map.getCenter(), z).divideBy(tileSize).floor();
      var probe = pageFolder() + tileUrl.replace('{z}', String(z + zoomOffset))
        .replace('{x}', String(p.x)).replace('{y}', String(p.y));
      if (!window.fetch) return;
      fetch(probe, { method: 'HEAD', cache: 'no-store' }).then(function (answer) {
        if (answer.ok && /^image\//.test(answer.headers.get('Content-Type') || '')) showXyzAddress();
      }, function () {});
    });
  } else if (archiveFormat === 'mbtiles') {
    notes.push('本图输出为 MBTiles 文件：网页不能直接读取，须由瓦片服务提供切片（velto Slice 的“结果预览”即是）。');
    cutLayer.on('tileload', showXyzAddress);
  } else {
    showXyzAddress();
  }
  if (archiveFormat === 'mbtiles') {
    var loadedAny = false;
    cutLayer.on('tileload', function () { loadedAny = true; });
    cutLayer.once('load', function () {
      if (!loadedAny) {
        problem('MBTiles 文件“' + archiveName + '”须由瓦片服务提供切片，网页不能直接读取，所以地图上没有切片。' +
          '请在 velto Slice 的“结果预览”中查看，或用瓦片服务（如 GeoServer、TileServer GL）发布它。');
      }
    });
  }
  if (notes.length) {
    show('archive-note', notes.join(''));
    document.getElementById('archive-note').hidden = false;
  }

  // The basemap: an XYZ address as Leaflet takes it ({s} for the
  // subdomains a, b, c). Anything else is no basemap.
  function usableBasemap(address) {
    return typeof address === 'string' && /^https?:\/\/[^\/]/i.test(address) &&
      address.indexOf('{z}') >= 0 && address.indexOf('{x}') >= 0 && address.indexOf('{y}') >= 0 &&
      !/[\s\u0000-\u001f\u007f]/.test(address);
  }
  // The basemap the address's fragment gives (#basemap=<encoded address>;
  // empty for none), or null when it gives none.
  function basemapFromFragment() {
    var parts = location.hash.replace(/^#/, '').split('&');
    for (var i = 0; i < parts.length; i++) {
      var eq = parts[i].indexOf('=');
      var key = eq < 0 ? parts[i] : parts[i].slice(0, eq);
      if (key !== 'basemap') continue;
      try {
        return eq < 0 ? '' : decodeURIComponent(parts[i].slice(eq + 1));
      } catch (e) {
        return '';
      }
    }
    return null;
  }
  var basemapLayer = null;
  var basemapAddress = '';
  function showBasemap() {
    var given = basemapFromFragment();
    if (given === null) given = typeof bakedBasemap === 'string' ? bakedBasemap : '';
    var address = usableBasemap(given) ? given : '';
    if (address === basemapAddress) return;
    if (basemapLayer) map.removeLayer(basemapLayer);
    basemapLayer = null;
    basemapAddress = address;
    if (address) {
      basemapLayer = L.tileLayer(address, {
        minZoom: 0,
        maxZoom: Math.min(30, maxLevel + 2),
        tileSize: 256,
        zIndex: 1,
        className: 'vs-basemap-layer'
      }).addTo(map);
    }
    // Over a basemap the map shows its surroundings, and closer.
    map.setMinZoom(basemapLayer ? 0 : minLevel);
    map.setMaxZoom(basemapLayer ? Math.min(30, maxLevel + 2) : maxLevel);
  }
  showBasemap();
  window.addEventListener('hashchange', showBasemap);

  var opacity = document.getElementById('opacity');
  function applyOpacity() {
    var percent = Math.min(100, Math.max(0, Number(opacity.value) || 0));
    cutLayer.setOpacity(percent / 100);
    show('opacity-value', percent + '%');
  }
  opacity.addEventListener('input', applyOpacity);
  applyOpacity();

  if (bounds) {
    var outline = L.rectangle(bounds, {
      color: '#409eff', weight: 1, opacity: 0.9, fill: false, interactive: false
    }).addTo(map);
    var outlineBox = document.getElementById('outline');
    outlineBox.addEventListener('change', function () {
      if (outlineBox.checked) outline.addTo(map);
      else map.removeLayer(outline);
    });
    document.getElementById('outline-row').hidden = false;
    var fit = document.getElementById('fit');
    fit.addEventListener('click', function () { map.fitBounds(bounds); });
    fit.hidden = false;
  }

  // A basemap lines up only in the coordinate system the tiles were drawn in.
  var notes = {
    gcj02: '本图为 GCJ-02 坐标，底图须为 GCJ-02（如高德、腾讯）才能对齐',
    bd09: '本图为 BD-09 坐标，底图须为 BD-09（百度）才能对齐'
  };
  if (notes.hasOwnProperty(coord)) {
    show('note', notes[coord]);
    document.getElementById('note').hidden = false;
  }

  // The coordinate systems by the names their users know them by. The
  // tiles of a WGS84 and a CGCS2000 map are one kind ("gps84"); the map's
  // own system is then said beside it.
  var coordNames = {
    gps84: 'WGS84 / CGCS2000',
    wgs84: 'WGS84',
    cgcs2000: 'CGCS2000',
    gcj02: 'GCJ-02',
    bd09: 'BD-09'
  };
  function coordName(value) {
    return coordNames.hasOwnProperty(value) ? coordNames[value] : value;
  }
  show('levels', '（' + minLevel + '–' + maxLevel + '）');
  show('coord', coord ? coordName(coord) : '-');
  show('original', original && coordName(original) !== coordName(coord)
    ? '（原始坐标系：' + coordName(original) + '）' : '');

  function showLevel() { show('level', String(map.getZoom())); }
  map.on('zoomend', showLevel);
  showLevel();

  map.on('mousemove', function (e) {
    var p = e.latlng.wrap();
    show('lng', p.lng.toFixed(6));
    show('lat', p.lat.toFixed(6));
  });
  map.on('mouseout', function () {
    show('lng', '-');
    show('lat', '-');
  });
})();
</script>
</body>
</html>
