// The settings dialog driven from the test's thread; the dialog runs on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "gui/dialogs/win32/AppSettingsDialog.h"
#include "platform/win32/WideString.h"
#include "tests/gui/win32/DialogDriver.h"

namespace tsn::test::gui {
namespace {

constexpr char16_t kAppSettingsTitle[] = u"岚匣加密磁盘 设置";
// Control identifiers the tests pass to GetDlgItem and SendDlgItemMessageW; each must agree with
// the identifier the dialog gives that control, or the lookups reach no window.
constexpr int kAutoStartId = 101;
constexpr int kDriveId = 102;
constexpr int kProductId = 103;
constexpr int kDriverStateId = 104;
constexpr int kGetDriverId = 105;
// The service name ServiceExists queries and StandInService registers; the dialog's driver line
// names this service when it finds it.
const wchar_t kService[] = L"WinFsp.Launcher";

// Counts the RecordPage calls; the test's thread polls it through WaitUntil while the dialog's
// thread increments it, so it is atomic.
std::atomic<int> pagesOpened{0};
std::wstring lastPage;  // written on the dialog's thread before pagesOpened counts it

// Receives each address the dialog asks to open once SetUp has handed it to SetOpenPageForTest;
// the count rises only after the address is stored, so a reader that sees the new count sees the
// address too.
void RecordPage(const wchar_t* url) {
  lastPage = url;
  ++pagesOpened;
}

// Asks only for connect access to the manager and status access to the service; a manager that
// cannot be opened reads as no service, and both handles are closed before the answer is returned.
bool ServiceExists() {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  const SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

// A stand-in service of the driver's name, registered for the test's duration (what
// `sc create` does); a service that was there before is left alone.
class StandInService {
 public:
  // Needs the right to create services; when the manager cannot be opened, service_ stays null and
  // Created() is false, which the test reports with GetLastError.
  StandInService() {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager_) return;
    service_ = CreateServiceW(manager_, kService, kService, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                              SERVICE_ERROR_IGNORE, L"C:\\windows\\system32\\cmd.exe", nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  }
  // Deletes only a service this object created; the tests build one only after ServiceExists
  // returned false.
  ~StandInService() {
    if (service_) {
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
  }
  bool Created() const { return service_ != nullptr; }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// TearDown resets dialog_ before clearing the hook: the DialogThread destructor closes any dialog
// left open and joins its thread, so the hook is never cleared while the dialog can still call it.
class AppSettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    pagesOpened = 0;
    SetOpenPageForTest(&RecordPage);
  }
  void TearDown() override {
    dialog_.reset();
    SetOpenPageForTest(nullptr);
  }
  // The dialog's thread is handed data_, and the tests read data_ after Answer to see what it
  // wrote back. The return is null when no matching window appears.
  HWND Open(AppSettingsData start) {
    data_ = start;
    dialog_ = std::make_unique<DialogThread>(
        [this] { return ShowAppSettingsDialog(owner_.Handle(), data_) ? 1 : 0; });
    return WaitForWindow(kDialogClass, kAppSettingsTitle, GetCurrentProcessId());
  }
  // Must come before reading data_, since the dialog's thread may still write it; a wait that runs
  // out is a non-fatal failure.
  bool Answer() {
    EXPECT_TRUE(dialog_->WaitDone());
    return dialog_->Result() != 0;
  }
  // The drive list's current index, or -1 when nothing is selected.
  static int Selected(HWND dialog) {
    return static_cast<int>(SendDlgItemMessageW(dialog, kDriveId, CB_GETCURSEL, 0, 0));
  }
  static void Select(HWND dialog, int index) {
    SendDlgItemMessageW(dialog, kDriveId, CB_SETCURSEL, index, 0);
  }

  TestWindow owner_{u"Owner", 400, 300, 0xF0F0F0};
  AppSettingsData data_;
  std::unique_ptr<DialogThread> dialog_;
};

TEST_F(AppSettingsDialog, ShowsTheValuesAndOkReturnsThem) {
  SKIP_WITHOUT_DISPLAY();
  // With index 0 the automatic entry and E to Z at 1 to 22, Z is index 22 and the list holds 23
  // entries.
  const HWND dialog = Open({true, u'Z'});
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ChildCount(dialog), 9);
  EXPECT_TRUE(CentredAndTopmost(dialog));
  EXPECT_EQ(IsDlgButtonChecked(dialog, kAutoStartId), BST_CHECKED);
  EXPECT_EQ(Selected(dialog), 22);
  EXPECT_EQ(SendDlgItemMessageW(dialog, kDriveId, CB_GETCOUNT, 0, 0), 23);
  EXPECT_EQ(ControlText(dialog, kProductId), u"岚匣加密磁盘 Tessarine 5.0.7");
  ClickButton(GetDlgItem(dialog, IDOK));
  EXPECT_TRUE(Answer());
  EXPECT_TRUE(data_.autoStart);
  EXPECT_EQ(data_.preferredDrive, u'Z');
}

TEST_F(AppSettingsDialog, OkTakesTheChangedControls) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    AppSettingsData start;
    int preselected;
    int choose;  // -1: leave the list alone
    char16_t result;
  };
  // Indexes follow the same layout: E is 1, F is 2, and choosing 5 gives I. Each case starts with
  // autoStart false and clicks the box once, so OK always returns it true.
  const Case cases[] = {
      {{false, u'E'}, 1, -1, u'E'},
      {{false, u'C'}, 0, -1, 0},       // outside E to Z: automatic
      {{false, 0}, 0, 5, u'I'},
      {{false, u'F'}, 2, 0, 0},        // the automatic entry clears a letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.start.preferredDrive));
    const HWND dialog = Open(c.start);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Selected(dialog), c.preselected);
    if (c.choose >= 0) Select(dialog, c.choose);
    ClickButton(GetDlgItem(dialog, kAutoStartId));
    ClickButton(GetDlgItem(dialog, IDOK));
    EXPECT_TRUE(Answer());
    EXPECT_TRUE(data_.autoStart);
    EXPECT_EQ(data_.preferredDrive, c.result);
    // Waits for the old dialog to go, so the next Open cannot find it by its caption.
    ASSERT_TRUE(WaitForWindowGone(dialog));
  }
}

TEST_F(AppSettingsDialog, CancelEscAndTheCloseBoxKeepTheRecord) {
  SKIP_WITHOUT_DISPLAY();
  // Each way first unticks the start box and picks the automatic entry; leaving without OK must
  // still keep data_ as it was opened.
  for (const CloseWay& way : kCloseWays) {
    SCOPED_TRACE(way.name);
    const HWND dialog = Open({true, u'K'});
    ASSERT_NE(dialog, nullptr);
    ClickButton(GetDlgItem(dialog, kAutoStartId));
    Select(dialog, 0);
    ASSERT_EQ(IsDlgButtonChecked(dialog, kAutoStartId), BST_UNCHECKED);
    way.close(dialog);
    EXPECT_FALSE(Answer());
    EXPECT_TRUE(data_.autoStart);
    EXPECT_EQ(data_.preferredDrive, u'K');
    ASSERT_TRUE(WaitForWindowGone(dialog));
  }
}

TEST_F(AppSettingsDialog, WithoutTheDriverServiceTheButtonOpensTheDownloadPage) {
  SKIP_WITHOUT_DISPLAY();
  // An installed driver changes the text and the button state this test expects.
  if (ServiceExists()) GTEST_SKIP() << "the driver's service is installed here";
  const HWND dialog = Open({});
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ControlText(dialog, kDriverStateId),
            u"WinFsp 驱动：未检测到——挂载不可用，请安装 WinFsp 2.x");
  EXPECT_TRUE(ControlEnabled(dialog, kGetDriverId));
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("driver-absent");
  ClickButton(GetDlgItem(dialog, kGetDriverId));
  // The click is handled on the dialog's thread, so the test polls for the hook call.
  ASSERT_TRUE(WaitUntil([] { return pagesOpened.load() == 1; }));
  EXPECT_EQ(lastPage, L"https://winfsp.dev/rel/");
  EXPECT_TRUE(IsWindow(dialog));  // the dialog stays open
  ClickButton(GetDlgItem(dialog, IDCANCEL));
  EXPECT_FALSE(Answer());
}

TEST_F(AppSettingsDialog, WithTheDriverServiceTheButtonIsDisabled) {
  SKIP_WITHOUT_DISPLAY();
  if (ServiceExists()) GTEST_SKIP() << "the driver's service is installed here";
  // Lives until the end of the test, after Answer has seen the dialog return.
  StandInService service;
  ASSERT_TRUE(service.Created()) << GetLastError();
  const HWND dialog = Open({});
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ControlText(dialog, kDriverStateId), u"WinFsp 驱动：已安装（WinFsp.Launcher 服务）");
  EXPECT_FALSE(ControlEnabled(dialog, kGetDriverId));
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("driver-present");
  ClickButton(GetDlgItem(dialog, IDCANCEL));
  EXPECT_FALSE(Answer());
}

}  // namespace
}  // namespace tsn::test::gui
