// gzip members in memory (zlib), for the small structures of an archive:
// PMTiles directories and metadata. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velto::archive {

// One gzip member of `data` at zlib's default level.
Result<std::string> GzipCompress(std::string_view data);

// The contents of the gzip member `data`; fails on corrupt or truncated
// data, on bytes after the member, and when the output would pass
// `maxBytes` (a few bytes of a hostile file must not claim gigabytes).
Result<std::string> GzipDecompress(std::string_view data, size_t maxBytes);

}  // namespace velto::archive
