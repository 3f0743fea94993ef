// A scratch working root for one test: VELTO_SLICE_HOME, the logs and the
// task store all point at a fresh folder while the object lives, and are
// put back (logging shut down, the old tasks folder and variable restored)
// when it goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log/log.h"
#include "models/general_config.h"
#include "scratch_dir.h"
#include "task/task_store.h"
#include "util/result.h"

namespace velto::testutil {

class WorkingRoot {
 public:
  WorkingRoot() = default;
  WorkingRoot(const WorkingRoot&) = delete;
  WorkingRoot& operator=(const WorkingRoot&) = delete;
  ~WorkingRoot() {
    if (!entered_) return;
    task::SetTasksRootDir(oldTasks_);
    log::Shutdown();
    if (oldHome_)
      ::setenv("VELTO_SLICE_HOME", oldHome_->c_str(), 1);
    else
      ::unsetenv("VELTO_SLICE_HOME");
  }

  // Starts logging and the task store under the folder (their console
  // lines are swallowed). Call once, from SetUp, under ASSERT_TRUE.
  Status Enter() {
    if (const char* old = std::getenv("VELTO_SLICE_HOME")) oldHome_ = old;
    ::setenv("VELTO_SLICE_HOME", dir_.path().c_str(), 1);
    oldTasks_ = task::TasksRootDir();
    entered_ = true;
    ::testing::internal::CaptureStdout();
    Status s = log::InitUnder(dir_.path());
    ::testing::internal::GetCapturedStdout();
    if (!s) return s;
    std::filesystem::create_directories(dir_ / "tasks");
    task::SetTasksRootDir(dir_ / "tasks");
    models::GlobalConfig.SingleImageMaxSize = 99999;
    return Ok();
  }

  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& relative) const { return dir_ / relative; }

 private:
  ScratchDir dir_;
  bool entered_ = false;
  std::optional<std::string> oldHome_;
  std::string oldTasks_;
};

}  // namespace velto::testutil
