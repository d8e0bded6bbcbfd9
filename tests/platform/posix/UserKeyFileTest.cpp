// The per-user key file behind data protection on POSIX systems.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/UserDataProtection.h"
#include "platform/Utf.h"
#include "tests/support/TempAppData.h"

namespace tsn::sys {
namespace {

// The key file sits in a "Tessarine" folder under the temporary app-data root.
std::string KeyFile(const test::TempAppData& appData) {
  return ToUtf8(appData.Root()) + "/Tessarine/userdata.key";
}

// Protects text for the current user. A failure is reported with its code, and the empty blob is
// still returned so callers can test for it.
std::vector<uint8_t> ProtectForKeyFile(const std::string& text,
                                       std::u16string_view description = u"d") {
  std::vector<uint8_t> blob;
  uint32_t err = 0;
  EXPECT_TRUE(ProtectForUser(text.data(), text.size(), description, blob, err)) << err;
  return blob;
}

// True when the blob unprotects with the key now in the key file. The plaintext is discarded.
bool Opens(const std::vector<uint8_t>& blob) {
  std::vector<uint8_t> plain;
  uint32_t err = 0;
  return UnprotectForUser(blob.data(), blob.size(), plain, err);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UserKeyFile, PrivateFileInPrivateFolder) {
  test::TempAppData appData;
  uint32_t err = 0;
  std::vector<uint8_t> plain;
  // A single byte is not a valid blob.
  EXPECT_FALSE(UnprotectForUser("x", 1, plain, err));
  ASSERT_FALSE(ProtectForKeyFile("secret").empty());
  struct stat st {};
  ASSERT_EQ(::lstat(KeyFile(appData).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key is exactly 32 bytes, in a regular file of mode 0600 inside a 0700 folder.
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::lstat((ToUtf8(appData.Root()) + "/Tessarine").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UserKeyFile, AnotherUsersBlobFails) {
  std::vector<uint8_t> foreign;
  {
    // This root and its key file are gone at the closing brace, so the later root gets a different
    // key and the blob fails to open.
    test::TempAppData other;
    foreign = ProtectForKeyFile("their token");
    ASSERT_TRUE(Opens(foreign));
  }
  test::TempAppData mine;
  ASSERT_TRUE(Opens(ProtectForKeyFile("mine")));
  EXPECT_FALSE(Opens(foreign));
}

TEST(UserKeyFile, DescriptionIsStoredAndAuthenticated) {
  test::TempAppData appData;
  // The description is stored as plain text in the blob. Changing one byte of it must make opening
  // fail.
  auto blob = ProtectForKeyFile("payload", u"Tessarine.auth.v1");
  const std::string bytes(blob.begin(), blob.end());
  const size_t at = bytes.find("Tessarine.auth.v1");
  ASSERT_NE(at, std::string::npos);
  blob[at] = 'X';
  EXPECT_FALSE(Opens(blob));
}

TEST(UserKeyFile, UnsafeOrBrokenKeyFileIsRefusedAndKept) {
  struct Case { const char* what; std::string content; mode_t mode; };
  // A 31-byte key, one short of 32, and a key readable by others are both refused with a non-zero
  // error, and the file is left as written.
  const Case cases[] = {{"short", std::string(31, 'k'), 0600},
                        {"readable by others", std::string(32, 'k'), 0644}};
  for (const auto& c : cases) {
    test::TempAppData appData;
    ASSERT_EQ(::mkdir((ToUtf8(appData.Root()) + "/Tessarine").c_str(), 0700), 0);
    { std::ofstream(KeyFile(appData), std::ios::binary) << c.content; }
    ASSERT_EQ(::chmod(KeyFile(appData).c_str(), c.mode), 0);
    std::vector<uint8_t> blob;
    uint32_t err = 0;
    EXPECT_FALSE(ProtectForUser("x", 1, u"d", blob, err)) << c.what;
    EXPECT_NE(err, 0u);
    EXPECT_EQ(ReadAll(KeyFile(appData)), c.content) << c.what << ": the key file was replaced";
  }
  test::TempAppData appData;
  ASSERT_EQ(::mkdir((ToUtf8(appData.Root()) + "/Tessarine").c_str(), 0700), 0);
  // A link at the key file's name is refused rather than followed.
  ASSERT_EQ(::symlink("/dev/zero", KeyFile(appData).c_str()), 0);
  std::vector<uint8_t> blob;
  uint32_t err = 0;
  EXPECT_FALSE(ProtectForUser("x", 1, u"d", blob, err)) << "symbolic link followed";
}

// Several processes that protect at the same moment in a fresh folder all end up with the one
// key that stays in the file: every blob opens afterwards.
TEST(UserKeyFile, ConcurrentCreationEndsWithOneKey) {
  test::TempAppData appData;
  const std::string out = ToUtf8(appData.Root()) + "/blob-";
  constexpr int kProcesses = 8;
  int go[2];
  // Each child blocks in read until every write end is closed. Read then returns end of file, and
  // all children protect at once.
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)::read(go[0], &c, 1);  // all start together when the pipe closes
      std::vector<uint8_t> blob;
      uint32_t err = 0;
      // _exit skips atexit handlers and the buffers copied from the parent. Status 1 reaches the
      // parent's WEXITSTATUS check.
      if (!ProtectForUser("racer", 5, u"d", blob, err)) ::_exit(1);
      std::ofstream(out + std::to_string(i), std::ios::binary)
          .write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every child's blob must open with the single key left in the file. That shows all of them used
  // the same key, whichever process created it.
  for (int i = 0; i < kProcesses; ++i) {
    const std::string bytes = ReadAll(out + std::to_string(i));
    EXPECT_TRUE(Opens(std::vector<uint8_t>(bytes.begin(), bytes.end()))) << i;
  }
  EXPECT_EQ(ReadAll(KeyFile(appData)).size(), 32u);
}

}  // namespace
}  // namespace tsn::sys
