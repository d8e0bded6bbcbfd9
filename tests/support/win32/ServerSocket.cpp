#include "tests/support/ServerSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tsn::test {
namespace {

int PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return -1;
}

}  // namespace

// Socket handles are small multiples of four; the scan asks each candidate for its ports.
bool AbortConnection(int localPort, int remotePort) {
  for (SOCKET s = 4; s < 0x40000; s += 4) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    int localLen = sizeof local;
    int peerLen = sizeof peer;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
    if (PortOf(local) != localPort) continue;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    if (PortOf(peer) != remotePort) continue;
    return shutdown(s, SD_BOTH) == 0;
  }
  return false;
}

// Windows raises no signal for a write to a closed connection.
void IgnoreBrokenPipe() {}

}  // namespace tsn::test
