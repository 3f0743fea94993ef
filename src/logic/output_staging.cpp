/*
 * Publishes a cut's staged results into the output folder. PublishOutput moves the current tiles
 * folder aside as an id-numbered old folder and renames the staged tiles into place. It then moves
 * the TileJSON and preview page parts over their finals, putting the previous tiles back if a
 * later rename fails. RecoverOutput tidies up after a publish that stopped midway, and
 * RemoveStaged drops a cut's staging folder and part files.
 */
#include "logic/output_staging.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

// Any filesystem error counts as the path being absent.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(util::Utf8Path(path), ec);
}

// Removal is best effort, and errors are ignored.
void RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(util::Utf8Path(path), ec);
}

Error RenameError(const std::string& from, const std::string& to, int err) {
  return Error("rename " + from + " " + to + ": " + util::ErrnoText(err));
}

}  // namespace

void RecoverOutput(const std::string& outputDir, int64_t id) {
  const std::string tiles = util::paths::TilesDir(outputDir);
  const std::string old = util::paths::OldTilesDir(outputDir, id);
  // An old folder that is still present means a publish stopped after moving the tiles aside. If
  // no tiles folder followed, the old one is put back; otherwise the new tiles are already in
  // place and the old folder is discarded.
  if (Exists(old)) {
    if (!Exists(tiles)) {
      (void)util::sys::RenameFolder(old, tiles);
    } else {
      RemoveAll(old);
    }
  }
  // A page the swap never reached is rendered again by the next finish.
  std::error_code ec;
  fs::remove(util::Utf8Path(util::paths::PreviewPagePartPath(outputDir, id)), ec);
  fs::remove(util::Utf8Path(util::paths::TileJsonPartPath(outputDir, id)), ec);
}

Status PublishOutput(const std::string& outputDir, int64_t id, bool tiles) {
  const std::string current = util::paths::TilesDir(outputDir);
  const std::string old = util::paths::OldTilesDir(outputDir, id);
  const std::string staged = util::paths::TilesDir(util::paths::StagingBase(outputDir, id));
  const std::string page = util::paths::PreviewPagePath(outputDir);
  const std::string pagePart = util::paths::PreviewPagePartPath(outputDir, id);
  const std::string tileJson = util::paths::TileJsonPath(outputDir);
  const std::string tileJsonPart = util::paths::TileJsonPartPath(outputDir, id);

  bool movedAside = false;
  if (tiles) {
    // A leftover old folder of the same id is cleared first, so the current tiles can be renamed
    // onto its path.
    RemoveAll(old);
    if (Exists(current)) {
      if (util::sys::RenameFolder(current, old) != 0) return Fail(RenameError(current, old, errno));
      movedAside = true;
    }
    if (util::sys::RenameFolder(staged, current) != 0) {
      const int err = errno;
      // Renaming the previous tiles back restores the output as it was before the failure.
      if (movedAside) (void)util::sys::RenameFolder(old, current);
      return Fail(RenameError(staged, current, err));
    }
  }
  // Undoes the tiles' swap.
  auto putBack = [&] {
    if (tiles) {
      (void)util::sys::RenameFolder(current, staged);
      if (movedAside) (void)util::sys::RenameFolder(old, current);
    }
  };
  if (Exists(tileJsonPart)) {
    if (util::sys::RenameOver(tileJsonPart, tileJson) != 0) {
      const int err = errno;
      putBack();
      return Fail(RenameError(tileJsonPart, tileJson, err));
    }
  } else {
    // A cut with no TileJSON part leaves no TileJSON behind from an earlier cut.
    RemoveAll(tileJson);
  }
  if (util::sys::RenameOver(pagePart, page) != 0) {
    const int err = errno;
    // The page could not follow: the last result goes back together, less
    // the TileJSON that now describes this cut.
    RemoveAll(tileJson);
    putBack();
    return Fail(RenameError(pagePart, page, err));
  }
  // The previous tiles and the staging base are dropped only once the page has followed, because
  // putBack needs both until then.
  if (tiles) {
    RemoveAll(old);
    RemoveAll(util::paths::StagingBase(outputDir, id));
  }
  return Ok();
}

// Discards everything this id staged; the published output is left untouched.
void RemoveStaged(const std::string& outputDir, int64_t id) {
  RemoveAll(util::paths::StagingBase(outputDir, id));
  std::error_code ec;
  fs::remove(util::Utf8Path(util::paths::PreviewPagePartPath(outputDir, id)), ec);
  fs::remove(util::Utf8Path(util::paths::TileJsonPartPath(outputDir, id)), ec);
}

}  // namespace velto::logic
