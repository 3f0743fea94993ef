// What the desktop shell hands to App once its window has started: the
// services that need the window. The window (src/shell) implements it; tests
// use a double. Implementations are called from worker threads.
#pragma once

#include <string>

#include "util/result.h"

namespace velto::app {

class ShellContext {
 public:
  virtual ~ShellContext() = default;

  // Shows the native folder chooser with `title`, opened at `defaultFolder`
  // (empty: the system's default place), modal to the window; blocks the
  // calling thread until the user closes it. Returns the chosen folder's full
  // path, the empty text when cancelled, or the shell's error (a default
  // folder that is a file is one).
  virtual Result<std::string> ChooseFolder(const std::string& title,
                                           const std::string& defaultFolder) = 0;
};

}  // namespace velto::app
