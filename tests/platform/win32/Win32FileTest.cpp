#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/ReadOnlyFile.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

// Closes a Win32 handle when it goes out of scope.
class Handle {
 public:
  // Owns h; INVALID_HANDLE_VALUE marks an empty wrapper that the destructor leaves alone. With
  // copying deleted there is no move either, so OpenForWriting can return one only through C++17's
  // guaranteed elision of the prvalue.
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The wrapper is invalid when the open fails, which the sharing test treats as the writer being
// kept out.
Handle OpenForWriting(const std::u16string& path, DWORD share) {
  return Handle(::CreateFileW(WidePtr(path), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(ReadOnlyFile, SharesWithReadersOnly) {
  test::TempDir dir;
  const auto path = dir.Child(u"f");
  ASSERT_TRUE(test::WriteFileBytes(path, "data"));
  uint32_t err = 0;
  {
    // A reader that shares only reading still lets ReadOnlyFile open, so its open must request
    // read access alone.
    Handle reader(::CreateFileW(WidePtr(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid());
    EXPECT_TRUE(ReadOnlyFile::Open(path, &err)) << err;
  }
  {
    Handle writer = OpenForWriting(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer.valid());
    // The writer shares writing, yet the read-only open fails, so ReadOnlyFile's own share mode
    // must exclude writers.
    EXPECT_FALSE(ReadOnlyFile::Open(path, &err));
    EXPECT_EQ(err, kErrSharingViolation);
  }
  auto file = ReadOnlyFile::Open(path, &err);
  ASSERT_TRUE(file);
  Handle lateWriter = OpenForWriting(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_FALSE(lateWriter.valid()) << "an open reader keeps writers out";
}

TEST(ReadOnlyFile, RefusesPipesAndDevices) {
  // The process id makes the pipe name unique per process. The to_wstring result is reinterpreted
  // as char16_t text, which holds because wchar_t is 16 bits on Windows.
  const std::u16string pipe = u"\\\\.\\pipe\\tsn-test-" + std::u16string(
      reinterpret_cast<const char16_t*>(std::to_wstring(::GetCurrentProcessId()).c_str()));
  Handle server(::CreateNamedPipeW(WidePtr(pipe), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr));
  ASSERT_TRUE(server.valid());
  for (const std::u16string& path : {pipe, std::u16string(u"NUL")}) {
    uint32_t err = 0;
    EXPECT_FALSE(ReadOnlyFile::Open(path, &err)) << ToUtf8(path);
    EXPECT_EQ(err, kErrAccessDenied);
  }
}

TEST(LongPath, PrefixesOnlyLongFullPaths) {
  const std::u16string longName(300, u'n');
  struct Case { std::u16string in, out; };
  const Case cases[] = {
      {u"C:\\short\\file", u"C:\\short\\file"},
      {u"C:\\a\\" + longName, u"\\\\?\\C:\\a\\" + longName},
      {u"C:/a/./b/../" + longName, u"\\\\?\\C:\\a\\" + longName},
      {u"\\\\server\\share\\" + longName, u"\\\\?\\UNC\\server\\share\\" + longName},
      {u"\\\\?\\C:\\" + longName, u"\\\\?\\C:\\" + longName},
  };
  for (const auto& c : cases) EXPECT_EQ(LongPath(c.in), c.out) << ToUtf8(c.in);
  // A long relative path is made absolute first.
  const auto relative = LongPath(longName);
  // rfind at position 0 checks that the result starts with the prefix. The tail check shows the
  // name was appended after a backslash to some absolute folder.
  EXPECT_EQ(relative.rfind(u"\\\\?\\", 0), 0u) << ToUtf8(relative);
  EXPECT_EQ(relative.substr(relative.size() - longName.size() - 1), u"\\" + longName);
}

TEST(ReadOnlyFile, ReadsBeyondTheClassicPathLimit) {
  test::TempDir dir;
  std::vector<std::u16string> folders;
  std::u16string folder = dir.Path();
  // Each step adds 61 characters, so the loop stops at the first length of 300 or more, past the
  // 260-character classic limit. Every folder is created through LongPath.
  while (folder.size() < 300) {
    folder += u"\\" + std::u16string(60, u'd');
    ASSERT_TRUE(::CreateDirectoryW(WidePtr(LongPath(folder)), nullptr)) << ::GetLastError();
    folders.push_back(folder);
  }
  const auto path = folder + u"\\file";
  {
    // Share mode 0 and CREATE_NEW are used; the handle closes at the end of this block, before
    // ReadWholeFile opens the file.
    Handle out(::CreateFileW(WidePtr(LongPath(path)), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(out.valid());
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(out.get(), "deep", 4, &written, nullptr));
  }
  uint32_t err = 0;
  // ReadWholeFile is given the unprefixed path; 10 is a size cap above the 4 bytes written.
  const auto bytes = ReadWholeFile(path, 10, &err);
  EXPECT_EQ(bytes.value_or(std::vector<uint8_t>()), std::vector<uint8_t>({'d', 'e', 'e', 'p'}))
      << err;
  // The temporary folder's own clean-up stops at the path limit.
  EXPECT_TRUE(::DeleteFileW(WidePtr(LongPath(path))));
  // Deepest first, because RemoveDirectoryW removes only empty folders.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    EXPECT_TRUE(::RemoveDirectoryW(WidePtr(LongPath(*it))));
  }
}

}  // namespace
}  // namespace tsn::sys
