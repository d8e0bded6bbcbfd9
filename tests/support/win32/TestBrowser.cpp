#include "tests/support/TestBrowser.h"

#include <windows.h>

#include <fstream>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn::test {
namespace {

// ShellExecuteW opens "http" addresses with the class's open command. The test programs of one
// run share a Wine prefix and may run side by side, so the command is the same for all of them:
// it appends the address to the file that the opening program's environment names, which each
// program inherits from the test process that started it (or is).
constexpr wchar_t kOpenCommand[] = L"http\\shell\\open\\command";
constexpr char kLogVariable[] = "TSN_TEST_BROWSER_LOG";

bool WriteOpenCommand(const std::u16string& command) {
  const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(char16_t));
  return RegSetKeyValueW(HKEY_CLASSES_ROOT, kOpenCommand, nullptr, REG_SZ,
                         sys::WidePtr(command), bytes) == ERROR_SUCCESS;
}

std::u16string SharedOpenCommand() {
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  return u"\"" + sys::FromWide(system, length) + u"\\cmd.exe\" /c echo %1>>\"%" +
         ToUtf16(kLogVariable) + u"%\"";
}

}  // namespace

// The command stays when the browser ends: another program of the run may be opening an
// address through it, and the prefix goes with the run.
struct TestBrowser::State {
  TempDir dir;
  std::u16string log = dir.Child(u"opened.txt");
  ScopedEnv logVariable{kLogVariable, ToUtf8(log)};
  bool replaced = WriteOpenCommand(SharedOpenCommand());
};

TestBrowser::TestBrowser() : state_(std::make_unique<State>()) {}

TestBrowser::~TestBrowser() = default;

bool TestBrowser::Available() const { return state_->replaced; }

std::vector<std::string> TestBrowser::Opened() const {
  std::vector<std::string> lines;
  std::ifstream in(ToUtf8(state_->log));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tsn::test
