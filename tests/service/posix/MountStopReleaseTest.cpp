// The console's stop of a mount (MountStop) on a real mount with a file held open, against a
// service that answers: a drive ended at the end of the wait for open files is no reason to give
// up the release of the service session, even when the drive had ended by itself just before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string>

#include "cli/MountStop.h"
#include "platform/MountPoint.h"
#include "platform/Utf.h"
#include "service/MountSession.h"
#include "tests/service/MountSessionFixture.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn {
namespace {

constexpr uint32_t kDriveZ = uint32_t{1} << ('Z' - 'A');

class MountStopReleaseTest : public test::MountSessionTest {
 protected:
  void SetUp() override {
    MountSessionTest::SetUp();
    if (!test::FuseCanMount()) {
      GTEST_SKIP() << "FUSE cannot mount here (/dev/fuse missing or not usable)";
    }
  }
};

// The forced end (the end of the 10 s wait, here a second press, which ends the drive the same
// way) lands where the drive has just ended by itself, the last file closed, and the console has
// not yet been told: the drive is gone in the session, and the release must still be awaited.
TEST_F(MountStopReleaseTest, ForcedEndAfterTheDriveEndedStillReleases) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::EventLog log;
    MountSession session;
    session.SetNotify(log.Notify());
    std::string err;
    ASSERT_TRUE(session.Prepare(Config(), nullptr, err)) << err;
    std::u16string target;
    uint32_t winErr = 0;
    ASSERT_TRUE(sys::MountTarget(u"Z:", target, winErr)) << winErr;
    MountStop stop(session);
    session.SetDriveGone([&stop] {
      stop.Press();
      stop.DriveGone();
    });
    std::future<int> run = std::async(std::launch::async, [&session] { return session.Run(); });
    bool mounted = false;
    for (int i = 0; i < 500 && !mounted; ++i) {
      mounted = (sys::DrivesInUse() & kDriveZ) != 0;
      if (!mounted && run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) break;
    }
    if (!mounted) {
      session.RequestStop();
      FAIL() << "the mount did not come up";
    }
    const int fd = ::open((ToUtf8(target) + "/held.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    stop.Press();  // waits for the file
    ASSERT_EQ(::write(fd, "x", 1), 1) << "the file open on the drive goes on working";
    ::close(fd);  // the drive ends by itself now
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    stop.Ended();
    EXPECT_TRUE(stop.Forced());
    const auto all = log.All();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].text, "会话释放已通知（离线时通知失败则由服务端 TTL 兜底过期）");
    EXPECT_TRUE(fake.Sessions().empty()) << "the session is left open at the service";
  }
}

}  // namespace
}  // namespace tsn
