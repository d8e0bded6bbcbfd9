#include "tests/support/TestBrowser.h"

#include <windows.h>

#include <fstream>
#include <optional>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/TempDir.h"

namespace tsn::test {
namespace {

// ShellExecuteW opens "http" addresses with the class's open command. The tests run in a Wine
// prefix of their own, where that command may be replaced for the length of a test.
constexpr wchar_t kOpenCommand[] = L"http\\shell\\open\\command";

std::optional<std::u16string> ReadOpenCommand() {
  wchar_t value[2048] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CLASSES_ROOT, kOpenCommand, nullptr, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return sys::FromWide(value, wcslen(value));
}

bool WriteOpenCommand(const std::u16string& command) {
  const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(char16_t));
  return RegSetKeyValueW(HKEY_CLASSES_ROOT, kOpenCommand, nullptr, REG_SZ,
                         sys::WidePtr(command), bytes) == ERROR_SUCCESS;
}

}  // namespace

struct TestBrowser::State {
  TempDir dir;
  std::u16string log = dir.Child(u"opened.txt");
  std::optional<std::u16string> previous = ReadOpenCommand();
  bool replaced = false;
};

TestBrowser::TestBrowser() : state_(std::make_unique<State>()) {
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  const std::u16string cmd = sys::FromWide(system, length) + u"\\cmd.exe";
  state_->replaced = WriteOpenCommand(u"\"" + cmd + u"\" /c echo %1>>\"" + state_->log + u"\"");
}

TestBrowser::~TestBrowser() {
  if (!state_->replaced) return;
  if (state_->previous) {
    WriteOpenCommand(*state_->previous);
  } else {
    RegDeleteKeyValueW(HKEY_CLASSES_ROOT, kOpenCommand, nullptr);
  }
}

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
