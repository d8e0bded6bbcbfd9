#include "service/DevKeyFile.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/ReadOnlyFile.h"
#include "platform/StateFile.h"
#include "platform/UserDataProtection.h"
#include "platform/WinError.h"
#include "service/KeyAcquisition.h"

namespace tsn {

const char16_t kDevKeyFileName[] = u"master-dev.key";

namespace {

constexpr char16_t kDescription[] = u"Tessarine.devkey.v1";
constexpr uint64_t kMaxKeyFile = 64 * 1024;

enum class ReadOutcome { kRead, kMissing, kUnreadable };

// Reads the key; `why` says what kept an existing file from giving it.
ReadOutcome ReadKey(const std::u16string& path, SecureBuffer& key, std::string& why) {
  uint32_t winErr = 0;
  const auto blob = sys::ReadWholeFile(path, kMaxKeyFile, &winErr);
  if (!blob) {
    if (winErr == sys::kErrFileNotFound || winErr == sys::kErrPathNotFound) {
      return ReadOutcome::kMissing;
    }
    why = "无法读取（" + sys::WinErrorText(winErr) + "）";
    return ReadOutcome::kUnreadable;
  }
  std::vector<uint8_t> plain;
  if (!sys::UnprotectForUser(blob->data(), blob->size(), plain, winErr)) {
    why = "无法解开（文件已损坏，或由另一个用户或另一台电脑保存）";
    return ReadOutcome::kUnreadable;
  }
  const bool opened = plain.size() >= key.size();
  if (opened) std::memcpy(key.data(), plain.data(), key.size());
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!opened) why = "内容过短（文件已损坏）";
  return opened ? ReadOutcome::kRead : ReadOutcome::kUnreadable;
}

enum class CreateOutcome { kCreated, kExists, kFailed };

// Writes a fresh key under a private temporary name and moves it into place without replacing
// anything, so the key file appears complete or not at all, and only where there was none.
CreateOutcome CreateKey(const std::u16string& path, SecureBuffer& key, std::string& why) {
  RandomBytes(key.data(), key.size());
  std::vector<uint8_t> blob;
  uint32_t winErr = 0;
  if (!sys::ProtectForUser(key.data(), key.size(), kDescription, blob, winErr)) {
    why = "无法加密保存（" + sys::WinErrorText(winErr) + "）";
    return CreateOutcome::kFailed;
  }
  uint8_t suffix[8];
  RandomBytes(suffix, sizeof suffix);
  const std::u16string temp = path + u"." + ToUtf16(HexEncode(suffix, sizeof suffix)) + u".tmp";
  const sys::StateWriteOutcome written = sys::WriteStateFile(temp, blob.data(), blob.size());
  if (written.failedAt != sys::StateWriteStage::kDone) {
    why = "无法写入（" + sys::WinErrorText(written.winErr) + "）";
    sys::RemoveFile(temp);
    return CreateOutcome::kFailed;
  }
  if (sys::MoveEntry(temp, path, sys::kMoveWriteThrough)) return CreateOutcome::kCreated;
  const uint32_t moveErr = sys::LastWinError();
  sys::RemoveFile(temp);
  if (moveErr == sys::kErrAlreadyExists || moveErr == sys::kErrFileExists) {
    return CreateOutcome::kExists;
  }
  why = "无法写入（" + sys::WinErrorText(moveErr) + "）";
  return CreateOutcome::kFailed;
}

}  // namespace

std::u16string DevKeyPath() {
  const std::u16string folder = AppDataDir();
  return folder.empty() ? std::u16string() : sys::JoinPath(folder, kDevKeyFileName);
}

bool LoadOrCreateDevKey(SecureBuffer& key, std::string& err) {
  const std::u16string path = DevKeyPath();
  if (path.empty()) {
    err = "开发密钥读取失败：没有可用的应用数据文件夹";
    return false;
  }
  std::string why;
  switch (ReadKey(path, key, why)) {
    case ReadOutcome::kRead: return true;
    case ReadOutcome::kUnreadable: break;
    case ReadOutcome::kMissing:
      switch (CreateKey(path, key, why)) {
        case CreateOutcome::kCreated: return true;
        case CreateOutcome::kFailed: break;
        case CreateOutcome::kExists:  // another process made it first: use that one
          if (ReadKey(path, key, why) == ReadOutcome::kRead) return true;
          break;
      }
      break;
  }
  OPENSSL_cleanse(key.data(), key.size());
  // The file is kept as it is: the vaults mounted under it need that key.
  err = "开发密钥文件" + why + "，已保留原文件未动: " + ToUtf8(path);
  return false;
}

}  // namespace tsn
