// The check a resumed cut makes before it reuses anything: the journal
// (cut_journal.h) says what an earlier run of the same cut finished, but the
// files it names may have gone since (deleted by hand, a cleaned disk, a
// damaged file). Whatever is not there as the journal recorded it is
// dropped from the journal, so that the stages do it again, and the task's
// log says how much is done again:
//
// - the tiles of every level and strip the journal names as cut must all be
//   there with the sizes they were written with (their number and digest,
//   cut_journal.h's TileDigest, over the files of the level's folder);
// - every pre-tile a stage of this run will read (the levels still to be
//   cut or built, and the levels those are made from) must be present and
//   read back whole (pretile_file.h's checksum). A bad pre-tile of the top
//   level makes its source image sampled again, one of a lower level makes
//   that level built again (and the level above it needed in turn).
//
// A cut that starts afresh has nothing to check. Runs on the cut's thread
// before row sampling, with the plan's source grid known; reads pre-tiles
// on a worker per core.
#pragma once

#include "logic/stage_context.h"
#include "util/result.h"

namespace velto::logic {

// Checks what the context's journal names and drops what is missing. Fails
// only when the plan's grid cannot be laid out (the stages would fail the
// same way) or the stop flag is seen ("切图已停止").
Status CheckResumableWork(const StageContext& ctx);

}  // namespace velto::logic
