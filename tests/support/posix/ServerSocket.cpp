/*
 * Socket test helpers: one drops a TCP connection of this process, found by its ports; the other
 * ignores SIGPIPE, so a write to a closed peer fails instead of ending the process.
 */
#include "tests/support/ServerSocket.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>

namespace tsn::test {
namespace {

int PortOf(const sockaddr_storage& addr) {
  // Ports are stored in network byte order. Any family other than IPv4 or IPv6 gives -1, which
  // matches no port.
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return -1;
}

}  // namespace

// Scans every descriptor number below the open-file limit, capped at 65536 and 4096 when the limit
// is unlimited or unknown. It shuts down both directions of the first socket whose local and peer
// ports both match, without closing it. Descriptors that are not sockets fail getsockname and are
// skipped.
bool AbortConnection(int localPort, int remotePort) {
  rlimit limit{};
  int maxFd = 4096;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
  }
  for (int fd = 0; fd < maxFd; ++fd) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLen = sizeof local;
    socklen_t peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
    if (PortOf(local) != localPort) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    if (PortOf(peer) != remotePort) continue;
    return ::shutdown(fd, SHUT_RDWR) == 0;
  }
  return false;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tsn::test
