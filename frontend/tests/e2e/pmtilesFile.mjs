// Reads a PMTiles archive on disk with the pmtiles package, the reader web
// maps use, through a Source of byte ranges of the file.
import { openSync, readSync, closeSync } from 'node:fs';
import { PMTiles } from 'pmtiles';

class FileRangeSource {
  constructor(file) {
    this.file = file;
  }

  getKey() {
    return this.file;
  }

  async getBytes(offset, length) {
    const fd = openSync(this.file, 'r');
    try {
      const data = Buffer.alloc(length);
      const read = readSync(fd, data, 0, length, offset);
      const bytes = data.subarray(0, read);
      return { data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) };
    } finally {
      closeSync(fd);
    }
  }
}

const archives = new Map();

// The bytes of tile z/x/y (an ArrayBuffer), or undefined when the archive
// holds none there; with { withHeader: true } an object { data, header }.
export async function readPmtilesTile(file, z, x, y, { withHeader = false } = {}) {
  if (!archives.has(file)) archives.set(file, new PMTiles(new FileRangeSource(file)));
  const archive = archives.get(file);
  const tile = await archive.getZxy(z, x, y);
  if (!withHeader) return tile?.data;
  return { data: tile?.data, header: await archive.getHeader() };
}
