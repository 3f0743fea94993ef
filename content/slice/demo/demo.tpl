<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>切片预览</title>
<!--
  Preview page of a velto Slice cut. velto Slice writes it as demo.html into
  the output folder, beside the folder "tiles", after filling in the values
  of the cut. The build inlines Leaflet at the two markers below, so the page
  loads nothing but the tiles, by relative address, and the basemap when one
  is set: the one given in the address's fragment (#basemap=<encoded XYZ
  address>, as the program's preview tab opens the page), else the one set
  when the map was cut.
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
    width: 220px; box-sizing: border-box;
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
</div>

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
<script>
var bakedBasemap = {basemapUrl};
</script>

<script>
/* @inline leaflet.js */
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

  // The mosaic's bounds, when the page was given them.
  var west = number('west', NaN);
  var south = number('south', NaN);
  var east = number('east', NaN);
  var north = number('north', NaN);
  var bounds = west < east && south < north ? L.latLngBounds([south, west], [north, east]) : null;

  // The tiles are Web Mercator tiles named tiles/<level>/<column>_<row>.<ext>
  // beside this page; one level above the lowest shows the mosaic whole or
  // nearly so.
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
  var cutLayer = L.tileLayer('tiles/{z}/{x}_{y}.' + tileExt, {
    minZoom: minLevel,
    maxZoom: maxLevel,
    noWrap: true,
    tileSize: 256,
    zIndex: 2,
    className: 'vs-cut-layer'
  }).addTo(map);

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
        minZoom: minLevel,
        maxZoom: maxLevel,
        tileSize: 256,
        zIndex: 1,
        className: 'vs-basemap-layer'
      }).addTo(map);
    }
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
