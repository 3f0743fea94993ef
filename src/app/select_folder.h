// The native folder chooser, reached through the shell's context.
#pragma once

#include <string>

#include "app/shell_context.h"
#include "util/result.h"

namespace velto::app {

// A default folder that does not exist is dropped (the chooser opens at the
// system's default place). Empty text when the user cancelled. Fails when no
// window has started (ctx is null).
Result<std::string> SelectFolder(ShellContext* ctx, const std::string& title,
                                 const std::string& defaultFolder);

}  // namespace velto::app
