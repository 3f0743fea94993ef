// The system's own folder dialog where the program shows no window of its
// own (Windows: the common item dialog, picking folders). Linux has the
// desktop window's chooser instead, and no dialog here.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace velto::shell {

// True where ShowFolderDialog can show a dialog.
bool HasFolderDialog();

// Shows the dialog titled `title`, opened at `startFolder` (empty: the
// system's choice), modal and in front of the window `owner` (a native
// window handle; 0 for none). Blocks until the user answers; may be called
// from any thread. The chosen folder's full path, the empty text when
// cancelled, or the system's error.
Result<std::string> ShowFolderDialog(std::intptr_t owner, const std::string& title,
                                     const std::string& startFolder);

}  // namespace velto::shell
