/*
 * Makes a uniquely named folder under the system temporary folder, removes it with all its
 * contents on destruction, and converts project paths to std::filesystem paths.
 */
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/crypto/CryptoUtil.h"
#include "platform/Env.h"
#include "platform/Path.h"

namespace tsn::test {

std::filesystem::path FsPath(const std::u16string& p) {
  const std::string utf8 = ToUtf8(p);
  // Passing the text as UTF-8 through u8string keeps names outside ASCII intact, whatever narrow
  // encoding the system uses.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TempDir::TempDir() {
  uint8_t rnd[8];
  RandomBytes(rnd, sizeof rnd);
  // Eight random bytes in hex add 16 characters to the name "tsn-test-".
  path_ = sys::JoinPath(sys::TempFolder(), u"tsn-test-" + ToUtf16(HexEncode(rnd, sizeof rnd)));
  std::error_code ec;
  // create_directories also returns false when the folder already exists, so a name collision
  // throws as well.
  if (!std::filesystem::create_directories(FsPath(path_), ec)) {
    throw std::runtime_error("cannot create test folder " + ToUtf8(path_));
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors are dropped, so a leftover folder never fails a test.
  std::filesystem::remove_all(FsPath(path_), ec);
}

std::string TempDir::Native() const { return ToUtf8(path_); }

std::u16string TempDir::Child(const std::u16string& name) const {
  return sys::JoinPath(path_, name);
}

bool WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed, so that case also returns false.
  return static_cast<bool>(out.flush());
}

}  // namespace tsn::test
