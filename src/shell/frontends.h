// The ways this build shows the user interface, for the process entry: the
// desktop window where the build has one (GTK 3 + WebKitGTK on Linux), and
// browser mode everywhere.
#pragma once

#include "app/command_line.h"

namespace velto::shell {

app::Frontends DesktopFrontends();

}  // namespace velto::shell
