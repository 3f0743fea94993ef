// A re-cut keeps the last result until the new one is complete. A cut into
// a folder writes its tiles under a staging base beside the last result
// (util::paths::StagingBase: <output>/tiles.<id>.part/tiles/...) and its
// preview page as <output>/demo.html.<id>.part, its TileJSON as
// <output>/tiles.json.<id>.part; only a cut that has finished swaps them in
// (PublishOutput). A stopped, failed or killed cut leaves <output>/tiles,
// demo.html and tiles.json exactly as they were, and a resumed cut goes on
// in the staging base.
//
// The swap moves the last tiles aside (<output>/tiles.<id>.old), renames
// the staging tiles into place, renames the TileJSON over tiles.json and
// the page over demo.html and then removes the old tiles. A process killed in the middle of it leaves the
// names such that RecoverOutput, at the start of the map's next cut, puts
// the last complete result back or finishes the clean-up.
//
// Threads: the cut's own; one cut per map at a time (the cut lock).
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace velto::logic {

// Undoes or finishes a swap a killed cut of map `id` left in `outputDir`:
// old tiles without current ones are put back, old tiles beside current
// ones are removed, and a page that was never renamed into place goes.
void RecoverOutput(const std::string& outputDir, int64_t id);

// Swaps the finished cut's tiles (when `tiles`: a cut into a folder),
// TileJSON and preview page into place. Fails with "rename <from> <to>:
// <reason>" when a rename fails; the last result is then back under its
// own names, except that its tiles.json is gone when the page failed after
// it (no tiles.json is left describing tiles that are not there). A cut
// that staged no TileJSON leaves none: the last one described the last
// result.
Status PublishOutput(const std::string& outputDir, int64_t id, bool tiles);

// Removes what a cut of map `id` staged in `outputDir` (a map that is
// deleted, or a cut that starts afresh): the staging base, the page and
// the TileJSON.
void RemoveStaged(const std::string& outputDir, int64_t id);

}  // namespace velto::logic
