// The task store: one folder per map under <working root>/tasks, named by
// its id, holding config.ini. Nothing is cached in memory; every call reads
// or writes the folders. config.ini is replaced through a temporary file, and
// id allocation with folder creation is serialised within the process, so
// concurrent creations get distinct ids. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/task_config.h"
#include "util/result.h"

namespace velto::task {

// Start-up: creates the tasks folder (printing the console lines), keeps its
// path and fills GlobalConfig. A failure is printed and not fatal.
void Init();

// The tasks folder; empty when start-up could not create it.
std::string TasksRootDir();
// Points the store at another tasks folder (tests).
void SetTasksRootDir(std::string path);

// <tasks>/<id>
std::string TaskDir(int64_t id);

Result<int64_t> Create(models::TaskConfig config);
Result<std::vector<models::TaskConfig>> GetList();
Result<models::TaskConfig> GetConfig(int64_t id);
Status Update(const models::TaskConfig& config);
Status Delete(int64_t id);

Result<int64_t> generateTaskID();
Status saveTaskConfig(const std::string& path, const models::TaskConfig& config);
Result<models::TaskConfig> loadTaskConfig(const std::string& path);
Result<std::string> iniTasksRootDir();

}  // namespace velto::task
