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
// How long quitting waits for a mount preparation to end and release what it opened: the mount
// request's own time limit (its answer or its failure comes within it), and the release after.
constexpr std::chrono::milliseconds kQuitPrepareWait{50000};
// How long a session end waits for it: Windows tells the user about programs still busy after
// five seconds and lets them be ended.
constexpr std::chrono::milliseconds kSessionEndPrepareWait{4500};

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
  EndMounts(std::chrono::steady_clock::now() + kQuitPrepareWait);
  wizard.Destroy();
  mainWindow.Destroy();
  if (trayWindow != nullptr) DestroyWindow(trayWindow);
  trayWindow = nullptr;
  PostQuitMessage(0);
}

void GuiApp::EndSession() {
  // The windows stay: a dialog's loop on this thread may still be running, and the process
  // ends with the session in any case.
  if (!quitting) EndMounts(std::chrono::steady_clock::now() + kSessionEndPrepareWait);
}

void GuiApp::EndMounts(std::chrono::steady_clock::time_point deadline) {
  mountRunner.StopAndJoin();
  if (tasks) tasks->Shutdown();
  // Nothing of the program shows while it waits for a mount being prepared.
  RemoveIcon();
  if (wizard.Hwnd() != nullptr) ShowWindow(wizard.Hwnd(), SW_HIDE);
  ShowWindow(mainWindow.Hwnd(), SW_HIDE);
  EndMountPreparation(deadline);
}

void GuiApp::EndMountPreparation(std::chrono::steady_clock::time_point deadline) {
  // No prepared session is kept from now on, and no password asked for.
  mountRunner.Close();
  if (!mountRunner.Preparing()) return;
  // While the mount request is out, the session it asks for (its identifier is the client's
  // own) is released until the service says it did; once answered, the job frees what the
  // answer opened. A password prompt is closed: the preparation then fails and releases the
  // session. The prompt's dialog sends its owner messages (enabling it again), so sent
  // messages are handled while waiting; nothing posted is.
  mountRunner.ReleaseAskedSession(deadline);
  const HWND owner = mainWindow.Hwnd();
  while (mountRunner.Preparing() && std::chrono::steady_clock::now() < deadline) {
    CloseForeignOwned(owner);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace tsn
