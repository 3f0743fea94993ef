// Start-up of the back end, in the order the process needs it: the content
// server's address from VELTO_SLICE_CONTENT_SERVER (an invalid one ends the
// process), the working root (util/working_root.h; none ends the process),
// logging (a failure there ends the process; its first entry names the
// working root and why), then the task store. Runs once per process before any operation is called.
#pragma once

namespace velto::app {

void StartBackEnd();

}  // namespace velto::app
