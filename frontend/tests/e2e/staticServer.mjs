// A plain static web server of the end-to-end run's own, as a user would
// publish an output folder on: files of one folder on 127.0.0.1 and a free
// port, GET and HEAD only. With { ranges: true } it answers a Range header
// of one range as 206 with that part of the file (and says so with
// Accept-Ranges), as common web servers do; with { ranges: false } it
// always answers 200 with the whole file, as servers without range support
// do. Nothing else is answered but 404.
import http from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';

const TYPES = { '.html': 'text/html; charset=utf-8', '.json': 'application/json', '.png': 'image/png', '.webp': 'image/webp' };

// The bytes asked by "bytes=a-b", "bytes=a-" or "bytes=-n" of a file of
// `size` bytes: [from, to] inclusive, null for no header or several
// ranges, [size, size - 1] past the end.
function rangeOf(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(header ?? '');
  if (!m || (m[1] === '' && m[2] === '')) return null;
  if (m[1] === '') return [Math.max(0, size - Number(m[2])), size - 1];
  const from = Number(m[1]);
  const to = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  return [from, to];
}

// Resolves with { origin, requests, close() } once the server listens;
// `requests` lists "<status> <path> <range>" of every answer.
export function startStaticServer(folder, { ranges }) {
  const root = path.resolve(folder);
  const requests = [];
  const server = http.createServer((req, res) => {
    const answer = (status, headers, body) => {
      requests.push(`${status} ${req.url} ${req.headers.range ?? ''}`.trim());
      res.writeHead(status, { 'Cache-Control': 'no-store', ...headers });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    let file;
    try {
      file = path.join(root, decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname));
    } catch {
      return answer(400, {}, 'bad request');
    }
    if (!['GET', 'HEAD'].includes(req.method) || !file.startsWith(root + path.sep)) return answer(404, {}, 'not found');
    let data;
    try {
      if (!statSync(file).isFile()) return answer(404, {}, 'not found');
      data = readFileSync(file);
    } catch {
      return answer(404, {}, 'not found');
    }
    const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
    const range = ranges ? rangeOf(req.headers.range, data.length) : null;
    if (!range) {
      return answer(200, { 'Content-Type': type, 'Content-Length': data.length, ...(ranges ? { 'Accept-Ranges': 'bytes' } : {}) }, data);
    }
    const [from, to] = range;
    if (from >= data.length || from > to) {
      return answer(416, { 'Content-Range': `bytes */${data.length}` }, '');
    }
    const part = data.subarray(from, to + 1);
    return answer(206, {
      'Content-Type': type,
      'Content-Length': part.length,
      'Content-Range': `bytes ${from}-${to}/${data.length}`,
      'Accept-Ranges': 'bytes',
    }, part);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        requests,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}
