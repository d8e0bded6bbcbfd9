// Programs started by the GUI test harness.
#include "platform/win32/WideString.h"
#include "tests/support/win32/CommandLineQuote.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {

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
  if (!CreateProcessW(sys::WidePtr(path), reinterpret_cast<wchar_t*>(line.data()), nullptr,
                      nullptr, FALSE, 0, nullptr, nullptr, &start, &program->info_)) {
    return nullptr;
  }
  return program;
}

Program::~Program() {
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, kWaitMs);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

std::optional<DWORD> Program::WaitForExit(int timeoutMs) {
  bool ended = false;
  WaitUntil(
      [&] { return ended = WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; },
      timeoutMs);
  DWORD code = 0;
  if (!ended || !GetExitCodeProcess(info_.hProcess, &code)) return std::nullopt;
  return code;
}

}  // namespace tsn::test::gui
