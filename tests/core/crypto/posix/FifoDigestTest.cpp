/*
 * Checks that hashing a FIFO returns no digest instead of waiting for a writer; the test is
 * skipped where mkfifo fails.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/crypto/CryptoUtil.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

TEST(Sha256File, FifoIsRefusedWithoutBlocking) {
  test::TempDir dir;
  const auto fifo = dir.Child(u"pipe");
  if (::mkfifo(ToUtf8(fifo).c_str(), 0600) != 0) GTEST_SKIP() << "no FIFOs on this system";
  EXPECT_FALSE(Sha256FileHex(fifo));
}

}  // namespace
}  // namespace tsn
