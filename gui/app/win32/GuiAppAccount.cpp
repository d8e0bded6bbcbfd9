// The account commands: login, logout and refresh, each posting its job to the task queue.
#include "gui/app/AccountGates.h"
#include "gui/app/AccountJobs.h"
#include "gui/app/ControllerGates.h"
#include "gui/app/win32/GuiApp.h"
#include "platform/ComputerName.h"

namespace tsn {

void GuiApp::StartLogin() {
  // LoginStepFor decides from the snapshot alone: Nothing ends quietly, BusyNotice only replaces
  // the status text while the current busy text stays, and Start goes on to the job.
  switch (LoginStepFor(state.snapshot)) {
    case LoginStep::Nothing:
      return;
    case LoginStep::BusyNotice:
      state.snapshot.statusText = BusyNotice(state.snapshot.busyText);
      ApplyState();
      return;
    case LoginStep::Start:
      break;
  }
  BeginBusy(u"登录中…（浏览器确认）");
  // The job captures a copy of apiBase and not the controller, so the worker thread reads no
  // controller state; its cancel flag goes unused.
  PostJob(u"登录", [base = apiBase](std::atomic<bool>&) {
    return RunLoginJob(base, sys::ComputerName(), DecodeAvatarImage);
  });
}

void GuiApp::StartLogout() {
  if (!LogoutAllowed(state.snapshot)) return;
  BeginBusy(u"注销中…");
  PostJob(u"注销", [base = apiBase](std::atomic<bool>&) { return RunLogoutJob(base); });
}

void GuiApp::StartRefresh() {
  if (!RefreshAllowed(state.snapshot)) return;
  BeginBusy(u"刷新中…");
  PostJob(u"刷新", [base = apiBase](std::atomic<bool>&) {
    return RunRefreshJob(base, DecodeAvatarImage);
  });
}

}  // namespace tsn
