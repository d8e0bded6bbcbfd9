/*
 * Runs the helper a child test process was asked for through the environment, and lets tests read
 * the files such helpers leave behind. Record writes its report to a temporary file and then
 * renames it, so WaitForFile, polling every 20 ms, does not see a half-written report.
 */
#include "tests/support/ChildHelper.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/Utf.h"

namespace tsn::test {
namespace {

// Goes through u8string so the bytes are taken as UTF-8, not in the native narrow encoding.
std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

int Record(const std::string& path, int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
  std::error_code ec;
  const std::u8string cwd = std::filesystem::current_path(ec).u8string();
  text += "cwd=" + std::string(cwd.begin(), cwd.end()) + "\n";
  // Records only whether the password variable is present, never its value.
  text += std::getenv("TESSARINE_ZK_PASSWORD") ? "zk=set\n" : "zk=unset\n";
  {
    std::ofstream out(FsPath(path + ".tmp"), std::ios::binary | std::ios::trunc);
    out << text;
    // A failed write gives exit code 2, as does a failed rename.
    if (!out.flush()) return 2;
  }
  std::filesystem::rename(FsPath(path + ".tmp"), FsPath(path), ec);
  return ec ? 2 : 0;
}

}  // namespace

std::optional<int> RunChildHelperIfAsked(int argc, char** argv) {
  const char* asked = std::getenv(kHelperVariable);
  if (asked == nullptr || *asked == '\0') return std::nullopt;
  const std::string askedHelper = asked;
  if (askedHelper.rfind("sleep:", 0) == 0) {
    // "sleep:250" gives atoi("250"), so the helper sleeps 250 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(askedHelper.c_str() + 6)));
    return 0;
  }
  if (askedHelper.rfind("record:", 0) == 0) return Record(askedHelper.substr(7), argc, argv);
  // Any other non-empty value gives exit code 3.
  return 3;
}

std::optional<std::string> ReadFileText(const std::u16string& path) {
  std::ifstream in(FsPath(ToUtf8(path)), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> WaitForFile(const std::u16string& path,
                                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto text = ReadFileText(path)) return text;
    // The deadline is checked after a read attempt, so even a zero timeout tries once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tsn::test
