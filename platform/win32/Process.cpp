/*
 * Starts detached child processes and watches them by process id. StartDetached builds the command
 * line and a filtered copy of the environment, launches the program and keeps only its pid. A
 * caller that must wait later opens a ProcessWatch from that pid; the watch owns a handle with
 * only wait rights and closes it on destruction or move-assignment.
 */
#include "platform/Process.h"

#include <windows.h>

#include <string>

#include "platform/WinError.h"

namespace tsn::sys {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
wchar_t* Wide(std::u16string& s) { return reinterpret_cast<wchar_t*>(s.data()); }

// This process's environment without the entries children never inherit, as a block for
// CREATE_UNICODE_ENVIRONMENT; an empty block when the environment cannot be read.
std::u16string ChildEnvironment() {
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated "NAME=value" entries ended by one more NUL, so "A=1" and
  // "B=2" give "A=1\0B=2\0\0"; two NULs alone are the empty block.
  if (block == nullptr) return std::u16string(2, u'\0');
  std::u16string out;
  for (const wchar_t* p = block; *p != L'\0';) {
    const std::u16string_view entry(reinterpret_cast<const char16_t*>(p), wcslen(p));
    if (!IsWithheldFromChildren(entry)) {
      out.append(entry);
      out += u'\0';
    }
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  if (out.empty()) out += u'\0';  // an empty block still needs its own terminator
  out += u'\0';
  return out;
}

}  // namespace

const char16_t kExecutableSuffix[] = u".exe";

std::optional<uint32_t> StartDetached(const ProcessStart& start, uint32_t* winErr) {
  std::vector<std::u16string> argv{start.program};
  argv.insert(argv.end(), start.args.begin(), start.args.end());
  std::u16string commandLine = QuoteCommandLine(argv);  // CreateProcessW may write into it
  std::u16string environment = ChildEnvironment();
  // A detached child has no console; kNoWindow adds CREATE_NO_WINDOW, and the other kind gets its
  // own process group instead.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS |
                      (start.kind == DetachKind::kNoWindow ? CREATE_NO_WINDOW
                                                           : CREATE_NEW_PROCESS_GROUP);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Handles are not inherited, and an empty working folder leaves the child in this process's
  // current folder.
  const BOOL ok = CreateProcessW(Wide(start.program), Wide(commandLine), nullptr, nullptr,
                                 FALSE, flags, Wide(environment),
                                 start.workingFolder.empty() ? nullptr : Wide(start.workingFolder),
                                 &si, &pi);
  if (!ok) {
    if (winErr) *winErr = GetLastError();
    return std::nullopt;
  }
  // Only the pid is returned, so both handles are closed here; the child runs on regardless.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<uint32_t>(pi.dwProcessId);
}

std::optional<ProcessWatch> ProcessWatch::Open(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  // SYNCHRONIZE is the only right Wait needs; pid 0 is refused before asking.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return std::nullopt;
  return ProcessWatch(reinterpret_cast<intptr_t>(h));
}

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : handle_(other.handle_) {
  other.handle_ = 0;
}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = 0;
  }
  return *this;
}

ProcessWatch::~ProcessWatch() { Close(); }

// A handle of 0 marks an empty or moved-from watch, so Close can run twice.
void ProcessWatch::Close() {
  if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = 0;
}

WaitResult ProcessWatch::Wait(uint32_t milliseconds) {
  switch (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), milliseconds)) {
    case WAIT_OBJECT_0: return WaitResult::kExited;
    case WAIT_TIMEOUT: return WaitResult::kTimedOut;
    default: return WaitResult::kFailed;
  }
}

std::u16string OwnExecutablePath() {
  std::u16string path(MAX_PATH, u'\0');
  const DWORD n = GetModuleFileNameW(nullptr, Wide(path), MAX_PATH);
  // A return of MAX_PATH means the name was cut short, so such paths yield empty.
  if (n == 0 || n >= MAX_PATH) return {};
  path.resize(n);
  return path;
}

uint32_t OwnProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

}  // namespace tsn::sys
