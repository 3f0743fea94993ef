// The layout written: the header and the root directory at the start, zeros
// up to 16 KiB, then the metadata, the tile data and the leaf directories.
// The tile data goes out as it is read, so the directories, known only at
// the end, come after it, except the root, which fills the space kept for
// it. `pmtiles verify` accepts this (the padded form of its size check).
#include "archive/pmtiles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "archive/buffered_file.h"
#include "archive/content_digest.h"
#include "archive/gzip.h"
#include "archive/pmtiles_format.h"
#include "archive/writer_support.h"

namespace velto::archive {

namespace {

using pmtiles::Entry;

// The bytes of a tile already stored: its digest and length, so that equal
// digests of different lengths never pass for one another.
struct StoredKey {
  ContentDigest Digest;
  uint64_t Length = 0;

  bool operator==(const StoredKey&) const = default;
};

struct StoredKeyHash {
  size_t operator()(const StoredKey& key) const noexcept {
    return std::hash<ContentDigest>()(key.Digest) ^ key.Length;
  }
};

int32_t E7(double degrees) {
  const double scaled = std::round(degrees * 1e7);
  return static_cast<int32_t>(std::clamp(scaled, static_cast<double>(INT32_MIN),
                                         static_cast<double>(INT32_MAX)));
}

// TileJSON's forms (bounds and center as arrays of numbers), the ones the
// PMTiles tools hand out as tile.json; the header holds the same values.
std::string MetadataJson(const TilesetInfo& info) {
  nlohmann::ordered_json json;
  json["name"] = info.Name;
  json["description"] = info.Description;
  json["type"] = "overlay";
  json["format"] = TileTypeName(info.Type);
  json["minzoom"] = info.MinZoom;
  json["maxzoom"] = info.MaxZoom;
  json["bounds"] = {info.West, info.South, info.East, info.North};
  json["center"] = {info.CenterLng, info.CenterLat, CenterZoomOf(info)};
  if (info.TileSize != 256) json["tileSize"] = info.TileSize;
  if (!info.Attribution.empty()) json["attribution"] = info.Attribution;
  if (!info.WrittenBy.empty()) json[kWrittenByKey] = info.WrittenBy;
  // A name that is not UTF-8 must not throw: its bad bytes become U+FFFD.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

PmtilesHeader HeaderFor(const TilesetInfo& info) {
  PmtilesHeader h;
  h.Clustered = true;
  h.InternalCompression = pmtiles::kCompressionGzip;
  h.TileCompression = pmtiles::kCompressionNone;
  h.TileType = info.Type == TileType::Webp   ? pmtiles::kTileTypeWebp
               : info.Type == TileType::Jpeg ? pmtiles::kTileTypeJpeg
                                             : pmtiles::kTileTypePng;
  h.MinZoom = static_cast<uint8_t>(info.MinZoom);
  h.MaxZoom = static_cast<uint8_t>(info.MaxZoom);
  h.MinLonE7 = E7(info.West);
  h.MinLatE7 = E7(info.South);
  h.MaxLonE7 = E7(info.East);
  h.MaxLatE7 = E7(info.North);
  h.CenterZoom = static_cast<uint8_t>(CenterZoomOf(info));
  h.CenterLonE7 = E7(info.CenterLng);
  h.CenterLatE7 = E7(info.CenterLat);
  return h;
}

struct IdTile {
  uint64_t Id = 0;
  TileRef Tile;
};

// The tiles in tile-id order, the order their data is stored in.
Result<std::vector<IdTile>> InIdOrder(std::vector<TileRef> tiles) {
  std::vector<IdTile> order;
  order.reserve(tiles.size());
  for (const TileRef& t : tiles) order.push_back({PmtilesTileId(t.z, t.x, t.y), t});
  tiles = {};
  std::sort(order.begin(), order.end(), [](const IdTile& a, const IdTile& b) { return a.Id < b.Id; });
  auto twice = std::adjacent_find(order.begin(), order.end(),
                                  [](const IdTile& a, const IdTile& b) { return a.Id == b.Id; });
  if (twice != order.end()) return Fail("瓦片 " + TileName(twice->Tile) + " 重复");
  return order;
}

struct DataSection {
  std::vector<Entry> Entries;  // runs merged, repeats pointing at the first copy
  uint64_t Length = 0;
  uint64_t Contents = 0;       // distinct contents stored
};

// Writes the tile data from the current end of `out`, reading one tile at a
// time: only its digest stays once it is written.
Result<DataSection> WriteTileData(BufferedFile& out, const std::vector<IdTile>& order,
                                  const ReadTile& read, const WriteOptions& options,
                                  bool& stopped) {
  DataSection data;
  std::unordered_map<StoredKey, uint64_t, StoredKeyHash> stored;
  int64_t done = 0;
  for (const IdTile& item : order) {
    if (StopRequested(options)) {
      stopped = true;
      return Fail(StopError(options));
    }
    auto bytes = read(item.Tile);
    if (!bytes) return FailWrap("读取瓦片 " + TileName(item.Tile) + " 失败: ", bytes.error());
    if (bytes->empty()) return Fail("瓦片 " + TileName(item.Tile) + " 为空");
    if (bytes->size() > std::numeric_limits<uint32_t>::max())
      return Fail("瓦片 " + TileName(item.Tile) + " 超过 4 GiB");
    const auto length = static_cast<uint32_t>(bytes->size());
    auto [it, added] = stored.try_emplace(StoredKey{DigestOf(*bytes), length}, data.Length);
    if (added) {
      if (Status s = out.Append(*bytes); !s) return Fail(s.error());
      data.Length += length;
    }
    const uint64_t offset = it->second;
    Entry* last = data.Entries.empty() ? nullptr : &data.Entries.back();
    if (last != nullptr && last->Offset == offset && last->TileId + last->RunLength == item.Id &&
        last->RunLength < std::numeric_limits<uint32_t>::max())
      ++last->RunLength;
    else
      data.Entries.push_back(Entry{item.Id, offset, length, 1});
    ++done;
    if (options.progress) options.progress(done);
  }
  data.Contents = stored.size();
  return data;
}

// `stopped` tells a stop from a failure: the stop error goes back as the
// caller made it.
Status Write(const std::string& path, const TilesetInfo& info, std::vector<TileRef> tiles,
             const ReadTile& read, const WriteOptions& options, bool& stopped) {
  if (Status s = CheckTiles(info, tiles); !s) return s;
  auto order = InIdOrder(std::move(tiles));
  if (!order) return Fail(order.error());
  auto metadata = GzipCompress(MetadataJson(info));
  if (!metadata) return Fail(metadata.error());

  auto out = BufferedFile::Create(path);
  if (!out) return Fail(out.error());
  RemoveUnlessKept guard(path);

  PmtilesHeader header = HeaderFor(info);
  header.MetadataOffset = pmtiles::kRootAreaBytes;
  header.MetadataLength = metadata->size();
  out->AppendFrom(header.MetadataOffset);
  if (Status s = out->Append(*metadata); !s) return s;

  header.DataOffset = out->end();
  auto data = WriteTileData(*out, *order, read, options, stopped);
  if (!data) return Fail(data.error());
  header.DataLength = data->Length;
  header.TileEntries = data->Entries.size();
  header.TileContents = data->Contents;
  for (const Entry& e : data->Entries) header.AddressedTiles += e.RunLength;
  *order = {};  // the directories are built without it

  auto directories = pmtiles::BuildDirectories(data->Entries);
  if (!directories) return Fail(directories.error());
  header.LeafOffset = out->end();
  header.LeafLength = directories->Leaves.size();
  if (Status s = out->Append(directories->Leaves); !s) return s;

  header.RootOffset = pmtiles::kHeaderBytes;
  header.RootLength = directories->Root.size();
  if (Status s = out->WriteAt(0, pmtiles::EncodeHeader(header) + directories->Root); !s) return s;
  if (Status s = out->Close(); !s) return s;
  guard.Keep();
  return Ok();
}

}  // namespace

Status WritePmtiles(const std::string& path, const TilesetInfo& info, std::vector<TileRef> tiles,
                    const ReadTile& read, const WriteOptions& options) {
  bool stopped = false;
  Status written = Write(path, info, std::move(tiles), read, options, stopped);
  if (written || stopped) return written;
  return FailWrap("写入 PMTiles 文件失败: " + path + ": ", written.error());
}

}  // namespace velto::archive
