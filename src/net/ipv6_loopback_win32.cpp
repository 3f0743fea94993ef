#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/ipv6_loopback.h"

namespace velto::net {

bool HasIpv6Loopback() {
  // Winsock is started by the first server or client (httplib does it at
  // start-up); starting it once more here is harmless and keeps this call
  // independent of that order.
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  bool ok = false;
  if (s != INVALID_SOCKET) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::closesocket(s);
  }
  ::WSACleanup();
  return ok;
}

}  // namespace velto::net
