// The folder sink (tile_sink.h): one file per tile.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "logic/tile_index.h"
#include "logic/tile_sink.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

// Writes each tile as its own file under the tiles folder of root_ and keeps an in-memory index_
// of the tiles it holds. Put may run on several threads at once: only the index_ and dirsMade_
// updates take mu_, and the file write itself runs unlocked.
class FolderSink final : public TileSink {
 public:
  FolderSink(std::string root, std::string ext, util::paths::FolderLayout layout)
      : root_(std::move(root)), ext_(std::move(ext)), layout_(layout) {}

  // The tiles an earlier run of this cut left: every file of the tiles
  // folder named as the layout names a tile ("<z>/<x>_<y>.<ext>",
  // "<z>/<x>/<y>.<ext>").
  void LoadHeld() {
    const fs::path tiles = util::Utf8Path(util::paths::TilesDir(root_));
    // The walk's depth counts from 0 for the level folders. In the kXy layout a tile file sits at
    // depth 1 ("<z>/<x>_<y>.<ext>"); in the other layout it sits at depth 2 ("<z>/<x>/<y>.<ext>").
    // Shallower entries are only descended into.
    const int depth = layout_ == util::paths::FolderLayout::kXy ? 1 : 2;
    std::error_code ec;
    // With the error_code overloads, any error quietly ends the walk and keeps the tiles found so
    // far. A missing tiles folder gives an empty index.
    for (fs::recursive_directory_iterator file(tiles, ec), end; !ec && file != end; file.increment(ec)) {
      if (file.depth() < depth) continue;
      file.disable_recursion_pending();  // nothing deeper is a tile
      const auto name = util::paths::ParseTilePath(
          util::PathUtf8(file->path().lexically_relative(tiles)), layout_);
      // Names the layout does not parse, and tiles of another extension, are not counted as held.
      if (!name || name->Ext != ext_) continue;
      util::sys::FileInfo st;
      if (util::sys::StatPath(util::PathUtf8(file->path()), st) != 0 || !st.regular) continue;
      const TileAddress at{name->Z, name->X, name->Y};
      // An address the index cannot hold is skipped here, while Put fails for it.
      if (!TileIndex::Fits(at)) continue;
      // No lock is taken, because LoadHeld runs only from MakeFolderSink, before the sink is
      // handed out.
      index_.Put(at, {.Bytes = static_cast<uint32_t>(st.size), .Kind = KindOf(file->path(), st.size)});
    }
  }

  // The steps run in a fixed order: range check, folder, file, then index. A failed folder or file
  // write returns before the index is touched, so Held never reports a tile whose write failed.
  Status Put(const TileAddress& at, std::string_view bytes, TileKind kind) override {
    if (!TileIndex::Fits(at)) return Fail("切片编号超出范围: " + Name(at));
    if (auto made = MakeFileDir(at); !made) return made;
    const std::string path = util::paths::TilePath(root_, at.Z, at.X, at.Y, ext_, layout_);
    if (auto written = util::WriteWholeFile(path, bytes); !written) return written;
    std::lock_guard lock(mu_);
    index_.Put(at, {.Bytes = static_cast<uint32_t>(bytes.size()), .Kind = kind});
    return Ok();
  }

  std::vector<HeldTile> Held(int64_t z) const override {
    std::lock_guard lock(mu_);
    return index_.Held(z);
  }

  SinkRecord Record() const override {
    std::lock_guard lock(mu_);
    return index_.Record();
  }

  // A folder needs no final step, so committing just returns the current record; the options are
  // ignored.
  Result<SinkRecord> Commit(const CommitOptions&) override { return Record(); }

 private:
  std::string Name(const TileAddress& at) const {
    return std::to_string(at.Z) + "/" + std::to_string(at.X) + "_" + std::to_string(at.Y);
  }

  // The folder of the tile's file: its level's, or its column's.
  Status MakeFileDir(const TileAddress& at) {
    // In the kXy layout there is one folder per level, so the column is fixed at 0; otherwise
    // there is one per (level, column). For example, tile (5, 10, 3) in the column layout gives
    // key (5, 10).
    const std::pair<int64_t, int64_t> key{at.Z, layout_ == util::paths::FolderLayout::kXy ? 0 : at.X};
    {
      std::lock_guard lock(mu_);
      // The lock is released before MakeDirs, so creating one folder does not hold up writes to
      // folders already made; two threads may therefore both call MakeDirs for the same key.
      if (dirsMade_.contains(key)) return Ok();
    }
    if (auto made = util::MakeDirs(util::paths::TileFileDir(root_, at.Z, at.X, layout_)); !made) return made;
    std::lock_guard lock(mu_);
    dirsMade_.insert(key);
    return Ok();
  }

  // A held tile's kind: by the extension, a PNG's from its header (colour
  // type 3: palette).
  TileKind KindOf(const fs::path& path, uint64_t size) const {
    if (ext_ == "webp") return TileKind::kWebp;
    if (ext_ == "jpg") return TileKind::kJpeg;
    // PNG stores the IHDR colour type at byte 25, so a file shorter than 26 bytes cannot show a
    // palette and is taken as a plain PNG.
    if (size < 26) return TileKind::kPng;
    util::ScopedFd in(util::sys::OpenFd(util::PathUtf8(path), util::sys::kRead));
    char header[26] = {};
    // A file that cannot be opened, or a short read, also falls back to plain PNG.
    if (in.get() < 0 || util::sys::PReadFd(in.get(), header, sizeof header, 0) != 26) return TileKind::kPng;
    return header[25] == 3 ? TileKind::kPalettePng : TileKind::kPng;
  }

  const std::string root_;
  const std::string ext_;
  const util::paths::FolderLayout layout_;
  mutable std::mutex mu_;
  TileIndex index_;
  std::set<std::pair<int64_t, int64_t>> dirsMade_;  // (level, column; 0 for kXy)
};

}  // namespace

// Only a resumed cut loads the files already on disk as held tiles. A fresh sink starts with an
// empty index even when the folder has files.
std::unique_ptr<TileSink> MakeFolderSink(std::string tilesRoot, std::string ext, bool resumed,
                                         util::paths::FolderLayout layout) {
  auto sink = std::make_unique<FolderSink>(std::move(tilesRoot), std::move(ext), layout);
  if (resumed) sink->LoadHeld();
  return sink;
}

}  // namespace velto::logic
