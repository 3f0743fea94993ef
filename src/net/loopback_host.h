// Who may talk to a server on the loopback interface. A page from any site
// can make the browser send requests to 127.0.0.1 under a name of its own
// (DNS rebinding) and read the answers; only the Host header tells such a
// request apart. Servers that hand out local files or run operations
// therefore answer only requests that name them by a loopback name and
// their own port. Pure functions, any thread.
#pragma once

#include <string_view>

namespace httplib {
struct Request;
}

namespace velto::net {

// "127.0.0.1:<port>", "[::1]:<port>" or "localhost:<port>" in any case;
// without the port only when it is 80, as browsers write it then. Also
// checks the host part of an Origin.
bool IsOwnLoopbackAuthority(std::string_view authority, int port);

// Exactly one Host header, naming this server as above.
bool HostAllowed(const httplib::Request& request, int port);

}  // namespace velto::net
