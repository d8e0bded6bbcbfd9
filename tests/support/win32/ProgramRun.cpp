#include "tests/support/ProgramRun.h"

#include <windows.h>

#include <string>
#include <thread>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/win32/CommandLineQuote.h"

namespace tsn::test {
namespace {

constexpr int kStartAttempts = 3;
constexpr DWORD kStartRetryPauseMs = 200;

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutSeconds) {
  ProgramResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    result.errors = "(no pipe for the program's output: error " +
                    std::to_string(GetLastError()) + ")\n";
    for (HANDLE h : {readEnd, writeEnd}) {
      if (h) CloseHandle(h);
    }
    return result;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  std::u16string line;
  AppendQuoted(line, ToUtf16(program));
  for (const std::string& a : args) {
    line += u' ';
    AppendQuoted(line, ToUtf16(a));
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nul;
  start.hStdOutput = writeEnd;
  start.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const std::u16string app = ToUtf16(program);
  // On a busy machine Wine now and then fails to start a program at once, before any of it
  // runs: the start is tried three times before the run is given up with the system's error.
  BOOL started = FALSE;
  DWORD startError = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
    if (attempt > 0) Sleep(kStartRetryPauseMs);
    started = CreateProcessW(sys::WidePtr(app), reinterpret_cast<wchar_t*>(line.data()), nullptr,
                             nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
    if (!started) startError = GetLastError();
  }
  CloseHandle(writeEnd);
  CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(readEnd);
    CloseHandle(errRead);
    result.errors = "(the program did not start: error " + std::to_string(startError) + ")\n";
    return result;
  }

  // A pipe's end is the broken pipe that follows the last writer's close; a read of nothing
  // before that ends nothing. Any other failure is written into the text, so that a test that
  // finds the program's words missing says why.
  const auto drain = [](HANDLE from, std::string& into) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(from, buf, sizeof buf, &got, nullptr)) into.append(buf, got);
    const DWORD err = GetLastError();
    if (err != ERROR_BROKEN_PIPE) {
      into += "\n(the test could not read on: error " + std::to_string(err) + ")\n";
    }
  };
  std::thread reader([&] { drain(readEnd, result.output); });
  std::thread errReader([&] { drain(errRead, result.errors); });
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) !=
      WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  reader.join();
  errReader.join();
  DWORD code = 0;
  if (!result.timedOut && GetExitCodeProcess(process.hProcess, &code)) {
    result.exitCode = static_cast<int>(code);
  }
  for (std::string* text : {&result.output, &result.errors}) {
    for (size_t at = 0; (at = text->find("\r\n", at)) != std::string::npos;) text->erase(at, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  CloseHandle(errRead);
  return result;
}

}  // namespace tsn::test
