// The cache's pre-tile files: the pixels of one pre-tile as the stages
// hand them on, stored raw so that writing and reading one costs little
// more than copying it (the downscale pyramid and final cutting read every
// pre-tile soon after it is written). Nothing outside a cut reads them.
//
// A file is a 16-byte header (the magic "VPT1", then width, height and the
// Adler-32 of width, height and pixels, each 32-bit little-endian) followed
// by width x height RGBA pixels (raster.h's layout, rows packed). Its size
// must match the header exactly and the checksum must hold: a truncated,
// overwritten or foreign file fails to read, it never yields other pixels.
// A change of this layout gets a new magic and file suffix (paths.h), and
// the journal's version (cut_journal.cpp) so that no old cache is resumed.
//
// Errors are values: "open <path>: <reason>", "write <path>: <reason>",
// "read <path>: <reason>", or a text naming what is wrong with the file;
// callers add which pre-tile and stage. Threads: any number of files may be
// written and read at once.
#pragma once

#include <string>

#include "imaging/raster.h"
#include "util/fs.h"
#include "util/result.h"

namespace velto::logic {

// Writes `pixels` to `path` (created or truncated, 0666 less the umask). A
// failed write removes the file.
Status WritePreTile(const std::string& path, const imaging::ConstRasterView& pixels);

// Reads and checks the pre-tile open for reading at `in` (from its start);
// `path` names it in errors. The caller opens it, so that an absent
// pre-tile is told apart from one that cannot be opened or read.
Result<imaging::Raster> ReadPreTile(const util::ScopedFd& in, const std::string& path);

}  // namespace velto::logic
