/*
 * Windows versions of the listening-socket helpers. A listening socket is made exclusive to its
 * address and is not inherited by child processes. A free loopback port is found by binding a
 * throwaway TCP socket to port 0 and reading back the port the system chose.
 */
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "net/socket_options.h"

namespace velto::net {

void PrepareListeningSocket(socket_t sock) {
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

void CloseSocket(socket_t sock) { ::closesocket(sock); }

Result<int> FreeLoopbackPort() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
    return Fail("listen tcp 127.0.0.1:0: WSAStartup failed");
  // Reads the error code before closesocket and WSACleanup can overwrite it, then undoes the
  // startup, so each failure after WSAStartup balances it.
  auto failed = [](const char* step, SOCKET s) {
    const int code = ::WSAGetLastError();
    if (s != INVALID_SOCKET) ::closesocket(s);
    ::WSACleanup();
    return Fail(std::string("listen tcp 127.0.0.1:0: ") + step + ": error " + std::to_string(code));
  };
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return failed("socket", s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed("bind", s);
  if (::listen(s, 1) != 0) return failed("listen", s);
  int len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return failed("getsockname", s);
  ::closesocket(s);
  ::WSACleanup();
  return static_cast<int>(ntohs(addr.sin_port));
}

}  // namespace velto::net
