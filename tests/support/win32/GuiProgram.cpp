// Programs started by the GUI test harness.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Wine.h"
#include "tests/support/win32/CommandLineQuote.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {

// Every piece of the command line is quoted, with the path itself as the first word. Passing path
// as the application name too means the path is not searched for. A failed start gives null, and
// otherwise the process and thread handles live in info_ until the destructor.
std::unique_ptr<Program> Program::Start(const std::u16string& path,
                                        const std::vector<std::u16string>& args) {
  std::u16string line;
  AppendQuoted(line, path);
  for (const std::u16string& arg : args) {
    line += u' ';
    AppendQuoted(line, arg);
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  std::unique_ptr<Program> program(new Program());
  // CreateProcessW may write into the command-line buffer, so it gets the writable data() of the
  // local string.
  if (!CreateProcessW(sys::WidePtr(path), reinterpret_cast<wchar_t*>(line.data()), nullptr,
                      nullptr, FALSE, 0, nullptr, nullptr, &start, &program->info_)) {
    return nullptr;
  }
  return program;
}

// A program still running is ended with exit code 1 and waited for up to kWaitMs before its
// handles are closed.
Program::~Program() {
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, kWaitMs);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

// Waiting through WaitUntil keeps this thread's windows handling messages meanwhile. nullopt means
// the process did not end in time or its exit code could not be read.
std::optional<DWORD> Program::WaitForExit(int timeoutMs) {
  bool ended = false;
  WaitUntil(
      [&] { return ended = WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; },
      timeoutMs);
  DWORD code = 0;
  if (!ended || !GetExitCodeProcess(info_.hProcess, &code)) return std::nullopt;
  return code;
}

HWND Program::WindowOfClass(const std::u16string& className) const {
  // FindWindowExW with no parent steps through top-level windows of the class, one after w each
  // time. Unlike FindTopWindow, it does not skip hidden windows, and it returns the first one
  // owned by this process.
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, sys::WidePtr(className), nullptr));) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == Id()) return w;
  }
  return nullptr;
}

std::string Program::ThreadBacktraces() const {
  // Outside Wine the result is empty.
  if (!RunningUnderWine()) return {};
  std::vector<DWORD> threads;
  // The snapshot lists the threads of every process, and only those owned by this program are
  // kept.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == Id()) threads.push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
  }
  if (threads.empty()) return "no threads of process " + std::to_string(Id()) + " found\n";
  // winedbg attached to the program runs one backtrace command after the other from a file.
  wchar_t folder[MAX_PATH] = {};
  wchar_t file[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"tbt", 0, file) == 0) {
    return "no file for winedbg's commands\n";
  }
  std::string names = "the threads of process " + std::to_string(Id()) + ", one backtrace each:";
  std::string commands;
  char hex[16];
  for (DWORD thread : threads) {
    // Thread 0x2c gives "002c", the command "bt 0x002c" and the name " 002c". Sixteen bytes hold
    // every 32-bit value in this form.
    std::snprintf(hex, sizeof hex, "%04lx", static_cast<unsigned long>(thread));
    names += std::string(" ") + hex;
    commands += std::string("bt 0x") + hex + "\n";
  }
  const HANDLE out = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool saved = out != INVALID_HANDLE_VALUE &&
                     WriteFile(out, commands.data(), static_cast<DWORD>(commands.size()),
                               &written, nullptr) && written == commands.size();
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  std::string text = names + "\n";
  if (saved) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::string winedbg = ToUtf8(sys::FromWide(system, wcslen(system))) + "\\winedbg.exe";
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(Id()));
    const ProgramResult run =
        RunProgram(winedbg, {"--file", ToUtf8(sys::FromWide(file, wcslen(file))), hex}, 120);
    text += run.output + run.errors;
    if (run.timedOut) text += "winedbg did not finish\n";
  } else {
    text += "winedbg's commands could not be written\n";
  }
  DeleteFileW(file);
  return text;
}

}  // namespace tsn::test::gui
