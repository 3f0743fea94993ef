// A loopback port that nothing listens on: bound, never listened, closed.
#pragma once

#include "net/socket_options.h"

namespace velto::testutil {

inline int UnusedLoopbackPort() {
  auto port = net::FreeLoopbackPort();
  return port ? *port : 0;
}

}  // namespace velto::testutil
