// The controller's life: construction, Create, the message loop, Quit and destruction.
#include "gui/app/win32/GuiApp.h"

#include <chrono>

#include "gui/app/win32/WindowResultPoster.h"
#include "gui/windows/AppMessages.h"
#include "service/HttpClient.h"

namespace tsn {
namespace {

constexpr wchar_t kTrayClass[] = L"TessarineTrayWnd";
constexpr wchar_t kTrayTitle[] = L"岚匣加密磁盘";
constexpr wchar_t kNoWorkerText[] = L"无法启动后台工作线程（系统资源不足），程序退出。";
// How long quitting waits for a mount preparation to end and release its service session.
constexpr DWORD kQuitPrepareWaitMs = 10000;
// How long quitting then waits for the release of a session whose mount request is still out.
constexpr std::chrono::milliseconds kQuitReleaseWait{4000};

// Asks each window that `owner` owns on another thread (the worker's password prompt) to close.
void CloseForeignOwned(HWND owner) {
  struct Search {
    HWND owner;
    DWORD self;
  } search{owner, GetCurrentThreadId()};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        const auto* s = reinterpret_cast<const Search*>(param);
        if (GetWindow(window, GW_OWNER) == s->owner &&
            GetWindowThreadProcessId(window, nullptr) != s->self) {
          PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
}

}  // namespace

GuiApp::GuiApp()
    : taskbarCreatedMsg(RegisterWindowMessageW(L"TaskbarCreated")),
      apiBase(HttpClient::DefaultApiBase()) {}

GuiApp::~GuiApp() {
  // A pending session stays with the slots, which a job still preparing it keeps alive until it
  // returns.
  mountRunner.StopAndJoin();
  if (trayIcon != nullptr) DestroyIcon(trayIcon);
  if (trayWindow != nullptr && IsWindow(trayWindow)) DestroyWindow(trayWindow);
  if (trayClassRegistered) UnregisterClassW(kTrayClass, hinstance);
}

bool GuiApp::Create(HINSTANCE instance, bool startMinimized) {
  hinstance = instance;
  trayIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(100), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXSMICON),
                                           GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = TrayWndProc;
  wc.hInstance = instance;
  wc.hIcon = trayIcon;
  wc.hIconSm = trayIcon;
  wc.lpszClassName = kTrayClass;
  if (RegisterClassExW(&wc) == 0) return false;
  trayClassRegistered = true;
  if (CreateWindowExW(0, kTrayClass, kTrayTitle, 0, 0, 0, 0, 0, nullptr, nullptr, instance,
                      this) == nullptr) {
    return false;
  }
  if (!mainWindow.Create(instance, this)) return false;
  tasks = std::make_unique<TaskQueue>(WindowResultPoster(
      mainWindow.Hwnd(), kMsgTaskResult,
      std::shared_ptr<PostedRecords<TaskQueue::TaskResult>>(mail, &mail->results)));
  if (!tasks->Started()) {
    // Nothing would ever answer: the program ends (exit code 1) and says why.
    MessageBoxW(nullptr, kNoWorkerText, kTrayTitle, MB_OK | MB_ICONERROR);
    return false;
  }
  vaultDirs.Load();
  appPrefs.Load();
  updatePrefs.Load();
  CleanupStaleUpdateDirs();
  AddIcon();
  ApplyState();
  StartRefresh();
  if (!startMinimized) {
    ShowWindow(mainWindow.Hwnd(), SW_SHOW);
    UpdateWindow(mainWindow.Hwnd());
  }
  SetTimer(trayWindow, kUpdateTimerId, kUpdateTimerMs, nullptr);
  return true;
}

int GuiApp::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

void GuiApp::Quit() {
  if (quitting) return;
  quitting = true;
  mountRunner.StopAndJoin();
  if (tasks) tasks->Shutdown();
  EndMountPreparation();
  RemoveIcon();
  wizard.Destroy();
  mainWindow.Destroy();
  if (trayWindow != nullptr) DestroyWindow(trayWindow);
  trayWindow = nullptr;
  PostQuitMessage(0);
}

void GuiApp::EndMountPreparation() {
  // No prepared session is kept from now on, and no password asked for.
  mountRunner.Close();
  if (!mountRunner.Preparing()) return;
  // The service may already hold a session for the mount being prepared: its password prompt
  // is closed, and the preparation, which then fails, releases the session. The prompt's
  // dialog sends its owner messages (enabling it again), so sent messages are handled while
  // waiting; nothing posted is.
  const HWND owner = mainWindow.Hwnd();
  ShowWindow(owner, SW_HIDE);
  const ULONGLONG deadline = GetTickCount64() + kQuitPrepareWaitMs;
  while (mountRunner.Preparing() && GetTickCount64() < deadline) {
    CloseForeignOwned(owner);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  // Still waiting for the service's answer to the mount request: the session it asked for
  // (its identifier is the client's own) is released all the same, so that none is left open.
  if (mountRunner.Preparing()) mountRunner.ReleaseAskedSession(kQuitReleaseWait);
}

}  // namespace tsn
