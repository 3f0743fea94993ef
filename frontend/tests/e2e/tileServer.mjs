// A basemap of the end-to-end run's own: an XYZ tile server on 127.0.0.1 and
// a free port, answering /<z>/<x>/<y>.png with one generated 256 x 256 PNG
// and counting those requests; anything else is answered 404. Nothing may
// cache a tile, so every tile the page shows is a request counted here.
import http from 'node:http';
import { encodePng } from './png.mjs';

const TILE_PATH = /^\/(\d+)\/(\d+)\/(\d+)\.png$/;

// A pale green with a darker border, so a screenshot shows the basemap's
// tile grid under the cut.
function tileImage() {
  const side = 256;
  const rgb = Buffer.alloc(side * side * 3);
  for (let y = 0, i = 0; y < side; y++) {
    for (let x = 0; x < side; x++, i += 3) {
      const edge = x < 2 || y < 2;
      rgb[i] = edge ? 120 : 200;
      rgb[i + 1] = edge ? 160 : 230;
      rgb[i + 2] = edge ? 120 : 200;
    }
  }
  return encodePng(side, side, rgb);
}

// Resolves with { urlTemplate, requests(), close() } once the server listens.
export function startTileServer() {
  const png = tileImage();
  let requests = 0;
  const server = http.createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (req.method !== 'GET' || !TILE_PATH.test(path)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    requests++;
    res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store', 'Content-Length': png.length });
    res.end(png);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        urlTemplate: `http://127.0.0.1:${port}/{z}/{x}/{y}.png`,
        requests: () => requests,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}
