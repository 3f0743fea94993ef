#include "archive/tileset.h"

namespace velto::archive {

const char* TileTypeName(TileType type) { return type == TileType::Webp ? "webp" : "png"; }

}  // namespace velto::archive
