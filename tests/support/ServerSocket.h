// Socket control for the test servers, beyond what the HTTP server library offers.
#pragma once

namespace tsn::test {

// Closes (both directions) this process's TCP connection whose local port is `localPort` and
// whose peer port is `remotePort`; false when no such connection is found. The server that
// owns the socket then fails its next write and drops the connection.
bool AbortConnection(int localPort, int remotePort);

// Keeps a write to a connection that the peer closed from ending the process.
void IgnoreBrokenPipe();

}  // namespace tsn::test
