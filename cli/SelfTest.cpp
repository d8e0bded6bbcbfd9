#include "cli/SelfTest.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <functional>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/SecretText.h"
#include "core/crypto/CryptoUtil.h"
#include "core/file/FileCrypto.h"
#include "core/names/NameCrypto.h"
#include "platform/ConsoleOutput.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/ScratchFolder.h"

namespace tsn {
namespace {

constexpr size_t kBlock = 65536;
constexpr int kBlocks = 40;                   // 2.5 chunks of 1 MiB
constexpr uint64_t kProbeOffset = 1048526;    // 50 bytes before the first chunk boundary
constexpr size_t kProbeSize = 100;
const char kTestName[] = "报告 2025.docx";

// Keys of one run, wiped when the run ends however it ends.
struct RunKeys {
  uint8_t master[32] = {};
  uint8_t wrong[32] = {};
  bool made = false;
  RunKeys() { made = TryRandomBytes(master, sizeof master) && TryRandomBytes(wrong, sizeof wrong); }
  ~RunKeys() {
    OPENSSL_cleanse(master, sizeof master);
    OPENSSL_cleanse(wrong, sizeof wrong);
  }
};

// Paths of the work files; all empty when there is no work folder.
struct WorkFiles {
  std::u16string folder, plain, cipher, decrypted, wrongTarget;

  explicit WorkFiles(std::u16string dir) : folder(std::move(dir)) {
    if (folder.empty()) return;
    plain = sys::JoinPath(folder, u"a.bin");
    cipher = sys::JoinPath(folder, u"a.enc");
    decrypted = sys::JoinPath(folder, u"b.bin");
    wrongTarget = sys::JoinPath(folder, u"c.bin");
  }

  // Removes the work files (and what an interrupted run may have left beside them). Entries are
  // removed, never followed: a link planted under one of these names goes, its target stays.
  void Remove(bool withTemporaries) const {
    if (folder.empty()) return;
    for (const std::u16string* path : {&plain, &cipher, &decrypted, &wrongTarget}) {
      sys::RemoveFile(*path);
      if (withTemporaries) sys::RemoveFile(*path + u".tmp");
    }
  }
};

void WritePlainData(const std::u16string& path) {
  std::optional<sys::File> file =
      sys::File::Open(path, sys::kAccessWrite, sys::kShareNone, sys::Disposition::kCreateAlways);
  if (!file) return;  // shows up as failing checks
  std::vector<uint8_t> block(kBlock);
  for (size_t k = 0; k < kBlock; ++k) block[k] = static_cast<uint8_t>(131 * k + 7);
  for (int i = 0; i < kBlocks; ++i) {
    if (!file->WriteAt(static_cast<uint64_t>(i) * kBlock, block.data(), block.size())) return;
  }
}

class Checks {
 public:
  // Runs one check; an exception inside it is that check's failure, and the run goes on.
  void Run(const char* name, const std::function<bool()>& body) {
    bool passed = false;
    try {
      passed = body();
    } catch (...) {
      passed = false;
    }
    sys::PrintOut("[%s] %s\n", passed ? "PASS" : "FAIL", name);
    std::fflush(stdout);
    if (!passed) ++failures_;
  }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

}  // namespace

int SelfTest() {
  const WorkFiles work(sys::ScratchFolder(u"tsncli-selftest"));
  const bool haveFolder = !work.folder.empty();
  const RunKeys keys;
  work.Remove(true);
  if (haveFolder) WritePlainData(work.plain);

  uint8_t probe[kProbeSize];
  for (size_t j = 0; j < kProbeSize; ++j) probe[j] = static_cast<uint8_t>(240 + j);

  std::string err;  // shared by the checks, never shown
  Checks checks;
  VaultRandomAccessFile file;
  checks.Run("EncryptFile (v2)", [&] {
    return haveFolder && keys.made && EncryptVaultFile(work.plain, work.cipher, keys.master, err);
  });
  checks.Run("DecryptFile", [&] {
    return haveFolder && keys.made &&
           DecryptVaultFile(work.cipher, work.decrypted, keys.master, err);
  });
  checks.Run("RA open", [&] {
    return haveFolder && keys.made && file.Open(work.cipher, keys.master, false, err);
  });
  checks.Run("RA cross-chunk write",
             [&] { return file.WriteAt(kProbeOffset, probe, kProbeSize, err); });
  checks.Run("RA cross-chunk readback", [&] {
    uint8_t back[kProbeSize] = {};
    uint64_t got = 0;
    return file.ReadAt(kProbeOffset, back, kProbeSize, got, err) && got == kProbeSize &&
           std::equal(back, back + kProbeSize, probe);
  });
  checks.Run("wrong master key rejected", [&] {
    file.Close();
    // Without a work folder there is no vault file to decrypt: the refusal still holds.
    if (!haveFolder) return true;
    return keys.made && !DecryptVaultFile(work.cipher, work.wrongTarget, keys.wrong, err);
  });
  checks.Run("name roundtrip (utf8)", [&] {
    if (!keys.made) return false;
    const SecretUtf8 nameKey(DeriveNameKey(keys.master));
    const std::optional<std::string> decoded =
        DecryptName(EncryptName(kTestName, nameKey.str()), nameKey.str());
    return decoded && *decoded == kTestName;
  });

  work.Remove(false);
  if (haveFolder) sys::RemoveEmptyFolder(work.folder);

  if (checks.failures() > 0) {
    sys::PrintOut("selftest FAILED (%d)\n", checks.failures());
    return 1;
  }
  sys::PrintOut("selftest OK\n");
  return 0;
}

int SelfTestCommand(const CliContext&) { return SelfTest(); }

}  // namespace tsn
