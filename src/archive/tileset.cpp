/*
 * Maps a TileType to its name; Png and any value outside the enum give "png".
 */
#include "archive/tileset.h"

namespace velto::archive {

const char* TileTypeName(TileType type) {
  switch (type) {
    case TileType::Webp:
      return "webp";
    case TileType::Jpeg:
      return "jpg";
    case TileType::Png:
      break;
  }
  return "png";
}

}  // namespace velto::archive
