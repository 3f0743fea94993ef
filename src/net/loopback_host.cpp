/*
 * Compares a Host or authority text, lowercased in ASCII, against the three loopback names joined
 * with this port; HostAllowed also insists on a single Host header.
 */
#include "net/loopback_host.h"

#include <httplib.h>

#include <string>

namespace velto::net {

bool IsOwnLoopbackAuthority(std::string_view authority, int port) {
  std::string h(authority);
  for (char& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "[::1]", "localhost"}) {
    if (h == std::string(name) + suffix) return true;
    // With port 80, "localhost" and "localhost:80" both pass; with port 8080 only "localhost:8080"
    // does.
    if (port == 80 && h == name) return true;
  }
  return false;
}

bool HostAllowed(const httplib::Request& request, int port) {
  return request.get_header_value_count("Host") == 1 &&
         IsOwnLoopbackAuthority(request.get_header_value("Host"), port);
}

}  // namespace velto::net
