// Mounts a backing folder as a vault drive under the tests' fixed master key, for scripts that
// drive a mount with ordinary tools (the exercisers under tests/mount, the mount benchmark).
//
//   tsn-vault-mount [--passthrough] BACKING_FOLDER MOUNT_POINT
//
// Serves until SIGINT or SIGTERM (then stops and unmounts) or an unmount from outside. Exits
// with Run's result: 0 after a normal end, 1 when the mount failed, 2 when serving failed.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/fs/VaultFileSystem.h"
#include "platform/Utf.h"
#include "tests/support/VaultFixtures.h"

int main(int argc, char** argv) {
  bool passthrough = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--passthrough") == 0) {
    passthrough = true;
    first = 2;
  }
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: tsn-vault-mount [--passthrough] BACKING_FOLDER MOUNT_POINT\n");
    return 2;
  }
  // The stop signals are taken by one thread of ours; every other thread keeps them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  tsn::VaultFileSystem fileSystem(
      tsn::VaultOptions{tsn::ToUtf16(argv[first]), passthrough, 64ull << 30, u"Test"},
      tsn::test::kMasterKey);
  std::thread([&fileSystem, stops] {
    int signal = 0;
    sigwait(&stops, &signal);
    fileSystem.RequestStop();
  }).detach();
  const int result = fileSystem.Run(tsn::ToUtf16(argv[first + 1]));
  // Run has written every open file back; the signal thread may still wait, so the process
  // ends here rather than destroy what that thread refers to.
  std::fflush(nullptr);
  std::_Exit(result);
}
