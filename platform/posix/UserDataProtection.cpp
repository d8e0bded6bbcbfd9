// Per-user protection without a system service: a random 32-byte key in a private file of the
// application-data folder seals each blob with AES-256-GCM.
//
// Blob: "TSNP" | version 1 | description length (2 bytes, little endian) | description (UTF-8)
//       | nonce (12) | ciphertext | tag (16). Everything before the nonce is associated data, so
// the stored description cannot be altered without the blob failing to open.
#include "platform/UserDataProtection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Random.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn::sys {
namespace {

constexpr char kMagic[4] = {'T', 'S', 'N', 'P'};
constexpr uint8_t kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kPrefixSize = sizeof kMagic + 1 + 2;
constexpr uint32_t kErrInvalidData = 13;
constexpr char16_t kKeyFileName[] = u"userdata.key";

// A key read from or written to the key file; wiped when it goes out of scope.
struct UserKey {
  uint8_t bytes[kKeySize] = {};
  ~UserKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadFully(int fd, uint8_t* out, size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

enum class KeyRead { kFound, kMissing, kFailed };

// Reads the key file. Only a regular file of exactly 32 bytes that belongs to this user and that
// nobody else may read is accepted.
KeyRead ReadKeyFile(const std::string& path, UserKey& key, uint32_t& winErr) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return KeyRead::kMissing;
    winErr = LastWinError();
    return KeyRead::kFailed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    winErr = kErrAccessDenied;
    return KeyRead::kFailed;
  }
  if (st.st_size != static_cast<off_t>(kKeySize) || !ReadFully(fd.get(), key.bytes, kKeySize)) {
    winErr = kErrInvalidData;
    return KeyRead::kFailed;
  }
  return KeyRead::kFound;
}

enum class KeyCreate { kCreated, kLostRace, kFailed };

// Creates the key file with a fresh key. The key is written to a private temporary file first and
// then linked to the final name, which fails when another process got there first: a reader never
// sees a half-written key file, and an existing key is never replaced.
KeyCreate CreateKeyFile(const std::string& path, UserKey& key, uint32_t& winErr) {
  uint8_t suffix[8];
  if (!SystemRandom(key.bytes, kKeySize) || !SystemRandom(suffix, sizeof suffix)) {
    winErr = kErrGenFailure;
    return KeyCreate::kFailed;
  }
  std::string tmp = path + ".tmp-";
  for (uint8_t b : suffix) {
    tmp.push_back("0123456789abcdef"[b >> 4]);
    tmp.push_back("0123456789abcdef"[b & 15]);
  }
  bool ok = false;
  if (auto file = File::Open(ToUtf16(tmp), kAccessWrite, kShareNone, Disposition::kCreateNew)) {
    ok = file->WriteAt(0, key.bytes, kKeySize) && file->Flush();
  }
  KeyCreate result = KeyCreate::kCreated;
  if (!ok) {
    winErr = LastWinError();
    result = KeyCreate::kFailed;
  } else if (::link(tmp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      result = KeyCreate::kLostRace;
    } else {
      winErr = LastWinError();
      result = KeyCreate::kFailed;
    }
  }
  ::unlink(tmp.c_str());
  return result;
}

// Reads the user's key; when there is none yet, Protect creates it and Unprotect fails.
bool LoadUserKey(bool create, UserKey& key, uint32_t& winErr) {
  const std::u16string folder = AppDataFolder();
  if (folder.empty()) {
    winErr = kErrPathNotFound;
    return false;
  }
  const std::string path = ToUtf8(JoinPath(folder, kKeyFileName));
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (ReadKeyFile(path, key, winErr)) {
      case KeyRead::kFound: return true;
      case KeyRead::kFailed: return false;
      case KeyRead::kMissing: break;
    }
    if (!create) {
      winErr = kErrInvalidData;
      return false;
    }
    switch (CreateKeyFile(path, key, winErr)) {
      case KeyCreate::kCreated: return true;
      case KeyCreate::kFailed: return false;
      case KeyCreate::kLostRace: break;  // read the winner's key
    }
  }
  winErr = kErrGenFailure;
  return false;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One AES-256-GCM pass over `in` into `out`; on opening, `tag` is checked, on sealing written.
bool Gcm(bool seal, const UserKey& key, const uint8_t* nonce, const uint8_t* aad, size_t aadSize,
         const uint8_t* in, size_t size, uint8_t* out, uint8_t* tag) {
  if (size > INT_MAX || aadSize > INT_MAX) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const int enc = seal ? 1 : 0;
  int n = 0;
  uint8_t tail[16];
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce, enc) != 1 ||
      EVP_CipherUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadSize)) != 1 ||
      (size > 0 && EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(size)) != 1)) {
    return false;
  }
  if (seal) {
    return EVP_CipherFinal_ex(ctx.get(), tail, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) == 1;
  }
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) == 1 &&
         EVP_CipherFinal_ex(ctx.get(), tail, &n) == 1;
}

}  // namespace

bool ProtectForUser(const void* data, size_t size, std::u16string_view description,
                    std::vector<uint8_t>& blob, uint32_t& winErr) {
  blob.clear();
  const std::string desc = ToUtf8(description);
  if (desc.size() > 0xFFFF || size > INT_MAX) {
    winErr = kErrInvalidParameter;
    return false;
  }
  UserKey key;
  if (!LoadUserKey(true, key, winErr)) return false;
  const size_t headerSize = kPrefixSize + desc.size();
  std::vector<uint8_t> out(headerSize + kNonceSize + size + kTagSize);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[4] = kVersion;
  out[5] = static_cast<uint8_t>(desc.size() & 0xFF);
  out[6] = static_cast<uint8_t>(desc.size() >> 8);
  std::memcpy(out.data() + kPrefixSize, desc.data(), desc.size());
  uint8_t* nonce = out.data() + headerSize;
  uint8_t* cipher = nonce + kNonceSize;
  if (!SystemRandom(nonce, kNonceSize) ||
      !Gcm(true, key, nonce, out.data(), headerSize, static_cast<const uint8_t*>(data), size,
           cipher, cipher + size)) {
    winErr = kErrGenFailure;
    return false;
  }
  blob = std::move(out);
  return true;
}

bool UnprotectForUser(const void* blob, size_t size, std::vector<uint8_t>& plain,
                      uint32_t& winErr) {
  plain.clear();
  const auto* in = static_cast<const uint8_t*>(blob);
  if (size < kPrefixSize + kNonceSize + kTagSize || std::memcmp(in, kMagic, sizeof kMagic) != 0 ||
      in[4] != kVersion) {
    winErr = kErrInvalidData;
    return false;
  }
  const size_t headerSize = kPrefixSize + (size_t(in[5]) | size_t(in[6]) << 8);
  if (size < headerSize + kNonceSize + kTagSize) {
    winErr = kErrInvalidData;
    return false;
  }
  UserKey key;
  if (!LoadUserKey(false, key, winErr)) return false;
  const uint8_t* nonce = in + headerSize;
  const size_t cipherSize = size - headerSize - kNonceSize - kTagSize;
  std::vector<uint8_t> out(cipherSize);
  uint8_t tag[kTagSize];
  std::memcpy(tag, nonce + kNonceSize + cipherSize, kTagSize);
  if (!Gcm(false, key, nonce, in, headerSize, nonce + kNonceSize, cipherSize, out.data(), tag)) {
    OPENSSL_cleanse(out.data(), out.size());
    winErr = kErrInvalidData;
    return false;
  }
  plain = std::move(out);
  return true;
}

}  // namespace tsn::sys
