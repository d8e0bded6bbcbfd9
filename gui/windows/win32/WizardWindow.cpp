/*
 * Builds and tears down the wizard's windows: a frameless popup placed by WizardPopupRect from the
 * owner's rectangle and its monitor's work area, with a content child covering it. Both windows
 * receive the same WizImpl as their creation parameter. WizImpl serves as the model's view: it
 * repaints the content, closes the popup, and asks for a folder or shows a warning through
 * function pointers that tests can replace. Create resets the model and initialises OLE for each
 * opening. Destroy, which the destructor also calls, closes the popup and balances that
 * initialisation.
 */
#include "gui/windows/win32/WizardWindow.h"

#include <dwmapi.h>
#include <imm.h>

#include <atomic>

#include "gui/windows/WizardDebugLog.h"
#include "gui/windows/WizardLook.h"
#include "gui/windows/win32/WizardWindowState.h"
#include "platform/Env.h"

namespace tsn {
namespace {

bool BrowseForBackingFolder(HWND owner, std::u16string& path) {
  return BrowseForFolderPath(owner, L"选择后备目录（密文实际存放位置）", path);
}

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return MessageBoxW(owner, text, caption, type);
}

// Kept atomic so that a test replacing a function and the wizard loading it do not race.
std::atomic<PickFolderFn> pickFolder{&BrowseForBackingFolder};
std::atomic<WizardMessageBoxFn> messageBox{&ShowMessageBox};

// An existing class counts as success, so a later Create reuses the classes from the first
// opening. No background brush is set, which fits the content's WM_ERASEBKGND handling.
bool RegisterWizardClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

PxRect ToPx(const RECT& r) { return PxRect{r.left, r.top, r.right, r.bottom}; }

// Where the popup is centred: the owner's window rectangle, or the work area when there is no
// owner or it is minimised (its rectangle is then off the screen).
PxRect Anchor(HWND parent) {
  RECT r{};
  // A minimised owner's rectangle lies off the screen, so the work area is used instead.
  if (parent != nullptr && !IsIconic(parent) && GetWindowRect(parent, &r)) return ToPx(r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return ToPx(r);
}

// The work area of the monitor the owner is on (the primary one without an owner).
PxRect WorkArea(HWND parent) {
  const HMONITOR monitor = parent != nullptr ? MonitorFromWindow(parent, MONITOR_DEFAULTTONEAREST)
                                             : MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) return ToPx(info.rcWork);
  RECT r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return ToPx(r);
}

}  // namespace

void WizImpl::Repaint() {
  if (content != nullptr) InvalidateRect(content, nullptr, FALSE);
}

void WizImpl::Close() {
  // DestroyWindow leads to WM_DESTROY in WizardMainProc, which clears popup and tells the host.
  if (popup != nullptr) DestroyWindow(popup);
}

bool WizImpl::PickFolder(std::u16string& path) { return pickFolder.load()(popup, path); }

void WizImpl::WarnPathTooLong() {
  messageBox.load()(popup, L"所选路径过长，请选择更浅的目录。", L"新建保险库", MB_ICONWARNING);
}

WizardWindow::WizardWindow() : impl_(new WizImpl) {}

// Destroy runs before the delete, so no window is left holding the freed WizImpl in GWLP_USERDATA.
WizardWindow::~WizardWindow() {
  Destroy();
  delete impl_;
}

bool WizardWindow::Create(HINSTANCE instance, HWND parent, IWizardHost* host) {
  WizImpl& w = *impl_;
  // Resets the model on every call, so a reopened wizard starts afresh.
  WizardReset(w.model);
  w.model.host = host;
  w.model.view = &w;
  w.model.appDataDir = [] { return AppDataDir(); };
  // A wizard closed by the user left OLE initialised: one initialisation per opening.
  if (w.oleInitialized) OleUninitialize();
  // Both S_OK and S_FALSE are non-negative, and each must be balanced by one OleUninitialize in
  // Destroy or in the next Create.
  w.oleInitialized = OleInitialize(nullptr) >= 0;
  w.instance = instance;
  w.host = host;
  w.parent = parent;
  if (!RegisterWizardClass(instance, kWizardClass, WizardMainProc) ||
      !RegisterWizardClass(instance, kWizardContentClass, WizardChromeProc)) {
    return false;
  }
  // GetDpiForWindow returns 0 for an invalid window, so both that case and a missing owner fall
  // back to 96.
  const UINT parentDpi = parent != nullptr ? GetDpiForWindow(parent) : 0;
  w.dpi = parentDpi == 0 ? 96 : parentDpi;
  const int dpi = static_cast<int>(w.dpi);
  const PxRect r = WizardPopupRect(Anchor(parent), WorkArea(parent), dpi);
  w.popup = CreateWindowExW(0, kWizardClass, L"岚匣加密磁盘 新建保险库",
                            WS_POPUP | WS_VISIBLE | WS_SYSMENU, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, parent, nullptr, instance, &w);
  if (w.popup == nullptr) return false;
  ImmAssociateContext(w.popup, nullptr);
  const MARGINS margins{1, 1, 1, 1};
  DwmExtendFrameIntoClientArea(w.popup, &margins);
  // Same size as the popup, because the popup's client area is its whole window rectangle.
  w.content = CreateWindowExW(0, kWizardContentClass, L"", WS_CHILD | WS_VISIBLE, 0, 0,
                              r.right - r.left, r.bottom - r.top, w.popup, nullptr, instance, &w);
  if (w.content == nullptr) {
    w.host = nullptr;  // the wizard never opened: no closing to report
    DestroyWindow(w.popup);
    return false;
  }
  // Must come after the content window exists, since the model is given its handle.
  WizardInit(w.model, w.content, dpi, WizardPaintClose, WizardPaintButton);
  WizardDebugLog("wizard Create done: main=%p content=%p count=%d dpi=%u\n",
                 static_cast<void*>(w.popup), static_cast<void*>(w.content), w.model.panel.count,
                 w.dpi);
  ShowWindow(w.popup, SW_SHOW);
  SetForegroundWindow(w.popup);
  return true;
}

void WizardWindow::Destroy() {
  WizImpl& w = *impl_;
  // IsWindow guards against a handle that no longer names a window.
  if (w.popup != nullptr && IsWindow(w.popup)) DestroyWindow(w.popup);
  w.popup = nullptr;
  if (w.oleInitialized) {
    OleUninitialize();
    w.oleInitialized = false;
  }
}

HWND WizardWindow::Hwnd() const { return impl_->popup; }

void WizardWindow::OnCreateResult(bool ok, const std::u16string& error,
                                  const std::string& vaultId, const std::u16string& dirNotKept) {
  if (impl_->popup == nullptr) return;
  WizardCreateResult(impl_->model, ok, error, vaultId, dirNotKept);
}

void SetWizardPickFolderForTest(PickFolderFn pick) {
  // A null function restores the system folder browser.
  pickFolder = pick ? pick : &BrowseForBackingFolder;
}

void SetWizardMessageBoxForTest(WizardMessageBoxFn show) {
  messageBox = show ? show : &ShowMessageBox;
}

}  // namespace tsn
