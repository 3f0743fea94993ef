// The folder sink (tile_sink.h): one file per tile.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "logic/tile_index.h"
#include "logic/tile_sink.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

class FolderSink final : public TileSink {
 public:
  FolderSink(std::string root, std::string ext) : root_(std::move(root)), ext_(std::move(ext)) {}

  // The tiles an earlier run of this cut left: every "<z>/<x>_<y>.<ext>"
  // of the tiles folder.
  void LoadHeld() {
    std::error_code ec;
    for (fs::directory_iterator level(util::Utf8Path(util::paths::TilesDir(root_)), ec), end;
         !ec && level != end; level.increment(ec)) {
      const std::string levelName = util::PathUtf8(level->path().filename());
      std::error_code inner;
      for (fs::directory_iterator file(level->path(), inner), fend; !inner && file != fend;
           file.increment(inner)) {
        const auto name = util::paths::ParseTilePath(levelName + "/" + util::PathUtf8(file->path().filename()));
        if (!name || name->Ext != ext_) continue;
        util::sys::FileInfo st;
        if (util::sys::StatPath(util::PathUtf8(file->path()), st) != 0 || !st.regular) continue;
        const TileAddress at{name->Z, name->X, name->Y};
        if (!TileIndex::Fits(at)) continue;
        index_.Put(at, {.Bytes = static_cast<uint32_t>(st.size), .Kind = KindOf(file->path(), st.size)});
      }
    }
  }

  Status Put(const TileAddress& at, std::string_view bytes, TileKind kind) override {
    if (!TileIndex::Fits(at)) return Fail("切片编号超出范围: " + Name(at));
    if (auto made = MakeLevelDir(at.Z); !made) return made;
    const std::string path = util::paths::TilePath(root_, at.Z, at.X, at.Y, ext_);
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

  Result<SinkRecord> Commit(const CommitOptions&) override { return Record(); }

 private:
  std::string Name(const TileAddress& at) const {
    return std::to_string(at.Z) + "/" + std::to_string(at.X) + "_" + std::to_string(at.Y);
  }

  Status MakeLevelDir(int64_t z) {
    {
      std::lock_guard lock(mu_);
      if (levelsMade_.contains(z)) return Ok();
    }
    if (auto made = util::MakeDirs(util::paths::TileLevelDir(root_, z)); !made) return made;
    std::lock_guard lock(mu_);
    levelsMade_.insert(z);
    return Ok();
  }

  // A held tile's kind: by the extension, a PNG's from its header (colour
  // type 3: palette).
  TileKind KindOf(const fs::path& path, uint64_t size) const {
    if (ext_ == "webp") return TileKind::kWebp;
    if (ext_ == "jpg") return TileKind::kJpeg;
    if (size < 26) return TileKind::kPng;
    util::ScopedFd in(util::sys::OpenFd(util::PathUtf8(path), util::sys::kRead));
    char header[26] = {};
    if (in.get() < 0 || util::sys::PReadFd(in.get(), header, sizeof header, 0) != 26) return TileKind::kPng;
    return header[25] == 3 ? TileKind::kPalettePng : TileKind::kPng;
  }

  const std::string root_;
  const std::string ext_;
  mutable std::mutex mu_;
  TileIndex index_;
  std::set<int64_t> levelsMade_;
};

}  // namespace

std::unique_ptr<TileSink> MakeFolderSink(std::string tilesRoot, std::string ext, bool resumed) {
  auto sink = std::make_unique<FolderSink>(std::move(tilesRoot), std::move(ext));
  if (resumed) sink->LoadHeld();
  return sink;
}

}  // namespace velto::logic
