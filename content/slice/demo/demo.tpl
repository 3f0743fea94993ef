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
  loads nothing but the tiles, by relative address.
-->
<style>
/* @inline leaflet.css */
</style>
<style>
  html, body { margin: 0; padding: 0; height: 100%; }
  body { font-family: "Microsoft YaHei", "PingFang SC", "Noto Sans CJK SC", sans-serif; }
  #map {
    position: absolute; top: 0; right: 0; bottom: 0; left: 0;
    /* No base map: a quiet checker shows where the mosaic has no tiles. */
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

<!--
  The values of the cut. They are kept as plain text, outside any code, and
  read by the script below, so no value can break the page.
-->
<script type="text/plain" id="value-centerLng">{centerLng}</script>
<script type="text/plain" id="value-centerLat">{centerLat}</script>
<script type="text/plain" id="value-minLevel">{minLevel}</script>
<script type="text/plain" id="value-maxLevel">{maxLevel}</script>
<script type="text/plain" id="value-corrdType">{corrdType}</script>
<script type="text/plain" id="value-OriginalCoordinateSystem">{OriginalCoordinateSystem}</script>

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

  // The tiles are Web Mercator tiles named tiles/<level>/<column>_<row>.png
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
  L.control.zoom({ zoomInTitle: '放大', zoomOutTitle: '缩小' }).addTo(map);
  L.control.scale({ imperial: false, position: 'bottomright' }).addTo(map);
  L.control.attribution({ prefix: 'Leaflet' }).addTo(map);
  L.tileLayer('tiles/{z}/{x}_{y}.png', {
    minZoom: minLevel,
    maxZoom: maxLevel,
    noWrap: true,
    tileSize: 256
  }).addTo(map);

  show('levels', '（' + minLevel + '–' + maxLevel + '）');
  show('coord', coord || '-');
  show('original', original && original !== coord ? '（原始坐标系：' + original + '）' : '');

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
