/*
 * Sets the POSIX options for listening sockets, and finds a free loopback port by binding port 0
 * and reading back the number the kernel assigned.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/socket_options.h"
#include "util/fs.h"

namespace velto::net {

void PrepareListeningSocket(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
}

void CloseSocket(socket_t sock) { ::close(sock); }

Result<int> FreeLoopbackPort() {
  // ScopedFd closes the socket on every return, so the port is released before the caller uses it.
  util::ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fail("listen tcp 127.0.0.1:0: socket: " + util::ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Fail("listen tcp 127.0.0.1:0: bind: " + util::ErrnoText(errno));
  if (::listen(fd.get(), 1) != 0)
    return Fail("listen tcp 127.0.0.1:0: listen: " + util::ErrnoText(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Fail("listen tcp 127.0.0.1:0: getsockname: " + util::ErrnoText(errno));
  // The port comes back in network byte order, hence ntohs.
  return static_cast<int>(ntohs(addr.sin_port));
}

}  // namespace velto::net
