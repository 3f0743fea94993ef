// The system's side of the listening sockets httplib makes: the options
// every listener of ours sets, and closing one that never got to listen.
#pragma once

#include <httplib.h>

#include "util/result.h"

namespace velto::net {

// Before bind: the address may be reused after a restart, but never shared
// with a listener of another process (SO_REUSEADDR here; on Windows, where
// that option lets another process take the port, SO_EXCLUSIVEADDRUSE);
// programs started later do not inherit the socket.
void PrepareListeningSocket(socket_t sock);

void CloseSocket(socket_t sock);

// A TCP port on 127.0.0.1 that the system hands out as free, given back at
// once: "listen tcp 127.0.0.1:0: <step>: <reason>" when none can be had.
Result<int> FreeLoopbackPort();

}  // namespace velto::net
