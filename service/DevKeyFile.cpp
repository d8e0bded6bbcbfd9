#include "service/DevKeyFile.h"

#include <openssl/crypto.h>

#include <cstring>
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

ReadOutcome ReadKey(const std::u16string& path, SecureBuffer& key) {
  uint32_t winErr = 0;
  const auto blob = sys::ReadWholeFile(path, kMaxKeyFile, &winErr);
  if (!blob) {
    return winErr == sys::kErrFileNotFound || winErr == sys::kErrPathNotFound
               ? ReadOutcome::kMissing
               : ReadOutcome::kUnreadable;
  }
  std::vector<uint8_t> plain;
  const bool opened = sys::UnprotectForUser(blob->data(), blob->size(), plain, winErr) &&
                      plain.size() >= key.size();
  if (opened) std::memcpy(key.data(), plain.data(), key.size());
  OPENSSL_cleanse(plain.data(), plain.size());
  return opened ? ReadOutcome::kRead : ReadOutcome::kUnreadable;
}

enum class CreateOutcome { kCreated, kExists, kFailed };

// Writes a fresh key under a private temporary name and moves it into place without replacing
// anything, so the key file appears complete or not at all, and only where there was none.
CreateOutcome CreateKey(const std::u16string& path, SecureBuffer& key) {
  RandomBytes(key.data(), key.size());
  std::vector<uint8_t> blob;
  uint32_t winErr = 0;
  if (!sys::ProtectForUser(key.data(), key.size(), kDescription, blob, winErr)) {
    return CreateOutcome::kFailed;
  }
  uint8_t suffix[8];
  RandomBytes(suffix, sizeof suffix);
  const std::u16string temp = path + u"." + ToUtf16(HexEncode(suffix, sizeof suffix)) + u".tmp";
  if (sys::WriteStateFile(temp, blob.data(), blob.size()).failedAt != sys::StateWriteStage::kDone) {
    sys::RemoveFile(temp);
    return CreateOutcome::kFailed;
  }
  if (sys::MoveEntry(temp, path, sys::kMoveWriteThrough)) return CreateOutcome::kCreated;
  const uint32_t moveErr = sys::LastWinError();
  sys::RemoveFile(temp);
  return moveErr == sys::kErrAlreadyExists || moveErr == sys::kErrFileExists
             ? CreateOutcome::kExists
             : CreateOutcome::kFailed;
}

}  // namespace

std::u16string DevKeyPath() {
  const std::u16string folder = AppDataDir();
  return folder.empty() ? std::u16string() : sys::JoinPath(folder, kDevKeyFileName);
}

bool LoadOrCreateDevKey(SecureBuffer& key) {
  const std::u16string path = DevKeyPath();
  if (path.empty()) return false;
  switch (ReadKey(path, key)) {
    case ReadOutcome::kRead: return true;
    case ReadOutcome::kUnreadable: return false;
    case ReadOutcome::kMissing: break;
  }
  switch (CreateKey(path, key)) {
    case CreateOutcome::kCreated: return true;
    case CreateOutcome::kFailed: break;
    case CreateOutcome::kExists:  // another process made it first: use that one
      if (ReadKey(path, key) == ReadOutcome::kRead) return true;
      break;
  }
  OPENSSL_cleanse(key.data(), key.size());
  return false;
}

}  // namespace tsn
