// The address the preview frame opens: the page on the preview server, made
// fresh by a random query so every load fetches it anew, with the basemap in
// the fragment, where the page reads it and the preview server never sees
// it. An empty basemap is written too (#basemap=): the page then shows none,
// instead of the one it was cut with.
export function previewAddress(pageAddress, basemap, random = Math.random()) {
  return `${pageAddress}?r=${random}#basemap=${encodeURIComponent(basemap || '')}`;
}

// The basemap address as it is saved: without the white space a paste
// brings along at either end.
export function basemapToSave(input) {
  return String(input ?? '').trim();
}
