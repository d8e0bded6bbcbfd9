// Start at logon against the registry, set up and checked with the system's reg tool. Every
// test starts and ends with the value removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "gui/dialogs/Autorun.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/ProgramRun.h"

namespace tsn {
namespace {

using ::testing::HasSubstr;

// Reg inserts this key after the operation word, so {"query", "/v", "Tessarine"} runs as reg query
// <key> /v Tessarine.
const char kRunKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Built from the system directory, so PATH is never searched; the length GetSystemDirectoryW
// returns excludes the null.
std::string RegTool() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return ToUtf8(sys::FromWide(folder, length)) + "\\reg.exe";
}

test::ProgramResult Reg(std::vector<std::string> args) {
  args.insert(args.begin() + 1, kRunKey);
  return test::RunProgram(RegTool(), args, 60);
}

class AutorunRegistry : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  // The delete's exit code is ignored because the value may already be absent; the failing query
  // then confirms it is gone.
  static void Clear() {
    Reg({"delete", "/v", "Tessarine", "/f"});
    ASSERT_NE(Reg({"query", "/v", "Tessarine"}).exitCode, 0);
  }
  static void Add(const std::string& type, const std::string& data) {
    ASSERT_EQ(Reg({"add", "/v", "Tessarine", "/t", type, "/d", data, "/f"}).exitCode, 0);
  }
};

TEST_F(AutorunRegistry, SetWritesAStringValueThatGetReadsBack) {
  const std::u16string cmd = u"\"C:\\程序\\tessarine-gui.exe\" --minimized";
  ASSERT_TRUE(AutorunSet(cmd));
  const auto query = Reg({"query", "/v", "Tessarine"});
  EXPECT_EQ(query.exitCode, 0);
  EXPECT_THAT(query.output, HasSubstr("REG_SZ"));
  EXPECT_THAT(query.output, HasSubstr("--minimized"));
  std::u16string out = u"old";
  ASSERT_TRUE(AutorunGet(out));
  EXPECT_EQ(out, cmd);
}

TEST_F(AutorunRegistry, GetRefusesMissingExpandableAndOversizedValues) {
  std::u16string out = u"unchanged";
  // No value at all: refused, and out stays as it was.
  EXPECT_FALSE(AutorunGet(out));
  Add("REG_EXPAND_SZ", "C:\\t.exe");
  EXPECT_FALSE(AutorunGet(out));
  Add("REG_SZ", std::string(1024, 'a'));  // 2050 bytes with its null
  EXPECT_FALSE(AutorunGet(out));
  EXPECT_EQ(out, u"unchanged");
  Add("REG_SZ", std::string(1023, 'b'));  // exactly 2048 bytes
  ASSERT_TRUE(AutorunGet(out));
  EXPECT_EQ(out, std::u16string(1023, u'b'));
}

TEST_F(AutorunRegistry, EmptyStringValueReadsAsEmptyText) {
  Add("REG_SZ", "");
  std::u16string out = u"old";
  ASSERT_TRUE(AutorunGet(out));
  EXPECT_EQ(out, u"");
}

TEST_F(AutorunRegistry, SetRefusesAnEmptyCommand) {
  EXPECT_FALSE(AutorunSet(u""));
  EXPECT_NE(Reg({"query", "/v", "Tessarine"}).exitCode, 0);
}

TEST_F(AutorunRegistry, ClearRemovesTheValueAndIsTrueWhenItIsAbsent) {
  Add("REG_SZ", "x");
  EXPECT_TRUE(AutorunClear());
  EXPECT_NE(Reg({"query", "/v", "Tessarine"}).exitCode, 0);
  // A second clear, with nothing left to remove, still reports success.
  EXPECT_TRUE(AutorunClear());
}

TEST_F(AutorunRegistry, CommandLineQuotesTheRunningProgram) {
  wchar_t path[MAX_PATH];
  // The length excludes the null and is 0 on failure.
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(AutorunCommandLine(), u"\"" + sys::FromWide(path, length) + u"\" --minimized");
}

}  // namespace
}  // namespace tsn
