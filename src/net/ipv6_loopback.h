// Whether this system has an IPv6 loopback address to listen on (::1 can be
// bound). Servers that listen on both loopbacks skip ::1 quietly without
// it. Safe from any thread.
#pragma once

namespace velto::net {

bool HasIpv6Loopback();

}  // namespace velto::net
