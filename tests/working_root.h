// The one scratch working root for tests: VELTO_SLICE_HOME points at a
// fresh folder while the object lives, so every path the program derives
// from the working root (tasks, logs, cache, the settings file, the cut
// lock) lands there; logging and the task store can be started under it.
// Everything is put back (logging shut down, the variable restored, the
// folder removed) when the object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log/log.h"
#include "models/general_config.h"
#include "scratch_dir.h"
#include "task/task_store.h"
#include "util/environment.h"
#include "util/result.h"

namespace velto::testutil {

class WorkingRoot {
 public:
  WorkingRoot() = default;
  WorkingRoot(const WorkingRoot&) = delete;
  WorkingRoot& operator=(const WorkingRoot&) = delete;
  ~WorkingRoot() {
    if (!pointed_) return;
    log::Shutdown();
    if (oldHome_)
      util::SetEnv("VELTO_SLICE_HOME", *oldHome_);
    else
      util::UnsetEnv("VELTO_SLICE_HOME");
  }

  // Points VELTO_SLICE_HOME at the folder, and nothing else.
  void Point() { PointAt(dir_.path()); }
  // Points VELTO_SLICE_HOME somewhere else (a root that cannot work, say a
  // file); it is put back all the same.
  void PointAt(const std::string& home) {
    if (!pointed_) {
      oldHome_ = util::GetEnv("VELTO_SLICE_HOME");
      pointed_ = true;
    }
    util::SetEnv("VELTO_SLICE_HOME", home);
  }

  // Point(), then starts logging and the task store there as the program
  // does at start-up (their console lines are swallowed). Call from SetUp,
  // under ASSERT_TRUE.
  Status Enter() {
    Point();
    ::testing::internal::CaptureStdout();
    Status s = log::Start();
    if (s) task::Init();
    ::testing::internal::GetCapturedStdout();
    if (!s) return s;
    if (task::TasksRootDir().empty()) return Fail("the tasks folder could not be made");
    models::GlobalConfig.SingleImageMaxSize = 99999;
    return Ok();
  }

  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& relative) const { return dir_ / relative; }

 private:
  ScratchDir dir_;
  bool pointed_ = false;
  std::optional<std::string> oldHome_;
};

}  // namespace velto::testutil
