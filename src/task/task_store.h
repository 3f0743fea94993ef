// The task store: one folder per map under <working root>/tasks, named by
// its id, holding config.ini. Nothing is cached in memory; every call reads
// or writes the folders. config.ini is replaced through a temporary file, and
// id allocation with folder creation is serialised within the process, so
// concurrent creations get distinct ids. Any thread.
//
// The folder is the map's id: a config.ini whose Id says otherwise (copied
// from another map, cut short) is read with its folder's number, so a save
// goes back to the folder it came from. Files of a task folder are read only
// when they are plain files of at most kMaxTaskFileBytes, so a pipe, a
// device or a huge file put there cannot hold up or swamp a listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "models/task_config.h"
#include "util/result.h"

namespace velto::task {

// The largest config.ini or progress.json that is read: either holds a few
// hundred bytes.
inline constexpr size_t kMaxTaskFileBytes = 1 << 20;

// Start-up: creates the tasks folder (printing the console lines), keeps its
// path and fills GlobalConfig, and removes the temporary files of saves cut
// short by the end of an earlier run from every task folder. A failure is
// printed and not fatal.
void Init();

// The working root's tasks folder; empty when the last start-up could not
// create it. Start-up may run again (tests, after pointing
// VELTO_SLICE_HOME elsewhere).
std::string TasksRootDir();

// <tasks>/<id>
std::string TaskDir(int64_t id);

Result<int64_t> Create(models::TaskConfig config);
Result<std::vector<models::TaskConfig>> GetList();
// The ids of the maps GetList lists (folders named by a number that hold a
// config.ini), newest first, without reading any file.
Result<std::vector<int64_t>> ListIds();
// The task's record; its Id is `id`, whatever Id the file holds.
Result<models::TaskConfig> GetConfig(int64_t id);
Status Update(const models::TaskConfig& config);
// Removes the task folder. A removal that fails (a save racing it puts a
// file back into the folder) is tried again a few times before the failure
// is returned as "删除任务失败: <cause>".
Status Delete(int64_t id);

// How Delete removes a task folder with everything in it. Tests put one in
// place that plays a racing save; an empty function restores the default.
using FolderRemover = std::function<std::error_code(const std::string& dir)>;
void SetFolderRemover(FolderRemover remover);

Result<int64_t> GenerateTaskId();
// Writes [user] (the output and encoding settings after Compress only when
// they differ from the defaults) and [system].
Status SaveTaskConfig(const std::string& path, const models::TaskConfig& config);
// The record as the file holds it, Id included; keys it lacks keep the
// record's defaults.
Result<models::TaskConfig> LoadTaskConfig(const std::string& path);
Result<std::string> EnsureTasksDir();

}  // namespace velto::task
