// When login and logout may start.
#include "gui/app/AccountGates.h"

#include <gtest/gtest.h>

namespace tsn {
namespace {

// The table reads as follows. Logged out, login starts unless a job is busy, and then it only
// shows the busy notice; a mount does not hold login back. Logged in, login does nothing, and
// logout is allowed only when nothing is busy and nothing is mounted.
TEST(AccountGates, LoginAndLogout) {
  struct Case {
    bool loggedIn;
    bool busy;
    bool mounted;
    LoginStep login;
    bool logout;
  };
  const Case cases[] = {
      {false, false, false, LoginStep::Start, false},
      {false, true, false, LoginStep::BusyNotice, false},
      {false, false, true, LoginStep::Start, false},
      {true, false, false, LoginStep::Nothing, true},
      {true, true, false, LoginStep::Nothing, false},
      {true, false, true, LoginStep::Nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "in " << c.loggedIn << " busy " << c.busy << " mounted "
                                    << c.mounted);
    UiStateSnapshot s;
    s.loggedIn = c.loggedIn;
    s.mounted = c.mounted;
    // Busy is expressed only through a non-empty busyText, and BusyNotice below wraps that same
    // text.
    if (c.busy) s.busyText = u"刷新中…";
    EXPECT_EQ(LoginStepFor(s), c.login);
    EXPECT_EQ(LogoutAllowed(s), c.logout);
  }
  // The busy text sits inside the parentheses of a fixed please-wait message.
  EXPECT_EQ(BusyNotice(u"刷新中…"), u"操作进行中（刷新中…），请稍候…");
}

}  // namespace
}  // namespace tsn
