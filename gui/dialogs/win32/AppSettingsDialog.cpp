/*
 * Builds the settings dialog template in code, runs it modally and exchanges values through a
 * SettingsCtx passed as the init parameter. Init fills the controls from a working copy of the
 * caller's data. Confirm reads them back, sets `ok` and ends the dialog. Cancel, Esc and the close
 * box go through EndOnCancel, so `ok` stays false and the caller's data is copied over only on OK.
 * The driver's presence is read once, at initialisation. The WinFsp page opener is a replaceable
 * function pointer.
 */
#include "gui/dialogs/win32/AppSettingsDialog.h"

#include <shellapi.h>

#include <atomic>
#include <string>

#include "gui/dialogs/UpdateCheck.h"
#include "gui/dialogs/win32/DialogRun.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"

namespace tsn {
namespace {

// These ids must match the tpl.Item calls in ShowAppSettingsDialog and the lookups in Init and
// Confirm.
constexpr int kAutoStartId = 101;
constexpr int kDriveId = 102;
constexpr int kProductId = 103;
constexpr int kDriverStateId = 104;
constexpr int kGetDriverId = 105;

const wchar_t kDriverService[] = L"WinFsp.Launcher";
const wchar_t kDriverPage[] = L"https://winfsp.dev/rel/";

// Lives on ShowAppSettingsDialog's stack for the whole modal run. `data` points at the working
// copy, not the caller's data.
struct SettingsCtx {
  AppSettingsData* data = nullptr;
  bool ok = false;
};

void OpenInBrowser(const wchar_t* url) {
  ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

// Atomic, because a test may replace it while it is loaded on each click of the download button.
std::atomic<OpenPageFn> openPage{&OpenInBrowser};

// Whether the driver's launcher service is registered (not whether it runs).
bool DriverServicePresent() {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // If the service manager cannot be opened, the driver counts as missing and the download button
  // stays enabled.
  if (!manager) return false;
  // Opening succeeds for a registered service whether or not it runs. A service that refuses this
  // access also counts as absent.
  const SC_HANDLE service = OpenServiceW(manager, kDriverService, SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

void Init(HWND dialog, const AppSettingsData& data) {
  CheckDlgButton(dialog, kAutoStartId, data.autoStart ? BST_CHECKED : BST_UNCHECKED);
  // Entries are added in index order, so the combo box index maps through DriveListIndex and
  // DriveListLetter.
  for (int i = 0; i < kDriveListSize; ++i) {
    const std::u16string text = DriveListText(i);
    SendDlgItemMessageW(dialog, kDriveId, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(sys::WidePtr(text)));
  }
  SendDlgItemMessageW(dialog, kDriveId, CB_SETCURSEL, DriveListIndex(data.preferredDrive), 0);
  const std::u16string product = u"岚匣加密磁盘 Tessarine " + ToUtf16(kProgramVersion);
  SetControlText(dialog, kProductId, product.c_str());
  if (DriverServicePresent()) {
    SetControlText(dialog, kDriverStateId, u"WinFsp 驱动：已安装（WinFsp.Launcher 服务）");
    // With the driver present, the download button is disabled.
    EnableWindow(GetDlgItem(dialog, kGetDriverId), FALSE);
  } else {
    SetControlText(dialog, kDriverStateId,
                   u"WinFsp 驱动：未检测到——挂载不可用，请安装 WinFsp 2.x");
  }
  PlaceDialog(dialog);
}

void Confirm(HWND dialog, SettingsCtx* ctx) {
  ctx->data->autoStart = IsDlgButtonChecked(dialog, kAutoStartId) == BST_CHECKED;
  // With no selection, CB_GETCURSEL gives CB_ERR (-1), which is passed to DriveListLetter as it
  // is.
  const LRESULT sel = SendDlgItemMessageW(dialog, kDriveId, CB_GETCURSEL, 0, 0);
  ctx->data->preferredDrive = DriveListLetter(static_cast<int>(sel));
  ctx->ok = true;
  EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Checked before the switch, so cancelling ends the dialog without touching the context.
  if (EndOnCancel(dialog, message, wParam)) return TRUE;
  switch (message) {
    case WM_INITDIALOG:
      // Stored before Init, because DialogContext reads the user data that this sets.
      StoreDialogContext(dialog, lParam);
      Init(dialog, *DialogContext<SettingsCtx>(dialog)->data);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kGetDriverId:
          // The opener is loaded at click time, so a replacement made after the dialog opened is
          // used.
          openPage.load()(kDriverPage);
          return TRUE;
        case IDOK:
          Confirm(dialog, DialogContext<SettingsCtx>(dialog));
          return TRUE;
        default:
          // Other commands return FALSE and are left to the dialog's default handling.
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

bool ShowAppSettingsDialog(HWND owner, AppSettingsData& data) {
  DlgTemplate tpl(u"岚匣加密磁盘 设置", 264, 152);
  tpl.Item(kStyleCheckBox, 0, 10, 8, 190, 10, kAutoStartId, kDlgButton,
           u"开机自动启动（最小化到系统托盘）");
  tpl.Item(kStyleStatic, 0, 10, 27, 50, 10, kDlgNoId, kDlgStatic, u"挂载盘符偏好");
  tpl.Item(kStyleDropDownList, 0, 62, 25, 120, 110, kDriveId, kDlgComboBox, u"");
  tpl.Item(kStyleGroupBox, 0, 8, 44, 248, 66, kDlgNoId, kDlgButton, u"关于");
  tpl.Item(kStyleStatic, 0, 14, 56, 236, 10, kProductId, kDlgStatic, u"");
  tpl.Item(kStyleStatic, 0, 14, 69, 236, 10, kDriverStateId, kDlgStatic, u"");
  tpl.Item(kStyleButton, 0, 14, 86, 120, 14, kGetDriverId, kDlgButton, u"获取 WinFsp…");
  tpl.Item(kStyleDefButton, 0, 144, 124, 52, 16, IDOK, kDlgButton, u"确定");
  tpl.Item(kStyleButton, 0, 202, 124, 52, 16, IDCANCEL, kDlgButton, u"取消");
  // The dialog edits a copy, so a cancelled run leaves `data` untouched.
  AppSettingsData working = data;
  SettingsCtx ctx{&working, false};
  RunDialog(tpl, owner, DlgProc, &ctx);
  if (ctx.ok) data = working;
  return ctx.ok;
}

void SetOpenPageForTest(OpenPageFn open) {
  // A null argument restores the browser opener.
  openPage = open ? open : &OpenInBrowser;
}

}  // namespace tsn
