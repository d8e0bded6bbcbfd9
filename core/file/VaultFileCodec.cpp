// Whole-file encryption and decryption through a temporary file, and the keyless size probe.
#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

using sys::Disposition;
using sys::File;

std::optional<File> OpenSource(const std::u16string& path) {
  return File::Open(path, sys::kAccessRead, sys::kShareAll, Disposition::kOpenExisting);
}

std::optional<File> CreateTemp(const std::u16string& path) {
  return File::Open(path, sys::kAccessReadWrite, sys::kShareNone, Disposition::kCreateAlways);
}

// Builds a new header, which also puts a new file key into `fileKey` for the caller to wipe, then
// seals the plaintext chunk by chunk into slots. For example, with a chunk size of 4096, a
// plaintext of 10000 bytes gives full reads at indices 0 and 1, and a 1808-byte read at index 2
// that ends the loop.
bool EncryptInto(File& plain, File& out, const uint8_t (&masterKey)[32], uint8_t (&fileKey)[32],
                 std::string& err) {
  uint8_t header[kVaultHeaderSize];
  if (!BuildNewFileHeader(masterKey, fileKey, kVaultChunkSize, header, err)) return false;
  if (!out.WriteAt(0, header, sizeof header)) {
    err = "写文件头失败";
    return false;
  }
  std::vector<uint8_t> piece(kVaultChunkSize);
  std::vector<uint8_t> slot(kVaultChunkSize + kV2SlotOverhead);
  for (uint64_t index = 0;; ++index) {
    // A full read: a piece shorter than a chunk can only be the last one.
    size_t got = 0;
    if (!plain.ReadAt(index * kVaultChunkSize, piece.data(), piece.size(), &got)) {
      err = WithWinError("读明文失败: ", sys::LastWinError());
      return false;
    }
    // A plaintext whose length is a multiple of the chunk size ends here, one index past its last
    // chunk. An empty source gets the header alone.
    if (got == 0) return true;
    if (!SealSlot(fileKey, piece.data(), got, slot.data(), err)) return false;
    if (!out.WriteAt(SlotOffset(index, kVaultChunkSize, kV2SlotOverhead), slot.data(),
                     got + kV2SlotOverhead)) {
      err = "写密文块失败";
      return false;
    }
    if (got < piece.size()) return true;
  }
}

// Output is bare plaintext: each chunk goes to `index * chunk`, with no header.
bool DecryptInto(File& in, File& out, const uint8_t (&masterKey)[32], std::string& err) {
  uint8_t header[kVaultHeaderSize];
  size_t got = 0;
  if (!in.ReadAt(0, header, sizeof header, &got) || got != sizeof header) {
    err = "读文件头失败";
    return false;
  }
  ParsedHeader parsed;
  if (!ParseHeader(header, masterKey, parsed, err)) return false;
  const uint64_t overhead = SlotOverhead(parsed.version);
  const uint32_t chunk = parsed.chunkSize;
  const auto length = in.Size();
  // A length that cannot be read is reported the same way as one that fits no slot layout.
  const auto plainSize =
      length ? PlainSizeFromLength(*length, chunk, overhead) : std::optional<uint64_t>();
  if (!plainSize) {
    err = "密文长度与头部不一致（损坏）";
    return false;
  }
  const uint64_t count = ChunkCountOf(*plainSize, chunk);
  std::vector<uint8_t> slot(chunk + overhead);
  std::vector<uint8_t> plain(chunk);
  for (uint64_t index = 0; index < count; ++index) {
    // Only the last chunk may be short. With a chunk size of 4096, a plain size of 10000 and a
    // count of 3, index 2 gets 10000 - 2 * 4096 = 1808 bytes.
    const size_t len = index + 1 < count ? chunk : *plainSize - (count - 1) * chunk;
    // A slot must come back whole, at `len` plus the overhead. A short read fails here rather than
    // reaching OpenSlot.
    if (!in.ReadAt(SlotOffset(index, chunk, overhead), slot.data(), len + overhead, &got) ||
        got != len + overhead) {
      err = "读密文块失败";
      return false;
    }
    // The version, base nonce and index all go in, so each format opens its slots its own way. A
    // failure is reported with the chunk index.
    if (!OpenSlot(parsed.version, parsed.fileKey, parsed.v1BaseNonce, index, slot.data(), len,
                  plain.data())) {
      err = ChunkAuthError(index);
      return false;
    }
    if (!out.WriteAt(index * chunk, plain.data(), len)) {
      err = "写明文失败";
      return false;
    }
  }
  return true;
}

// The messages of a whole-file run that cannot open its source or create its temporary file.
struct RunNames {
  const char* openSource;
  const char* createTemp;
};

// Runs `body` from the source into "<target>.tmp", then moves the temporary file over the
// target with write-through after a flush whose failure does not stop the run. A failed body or
// move removes the temporary file; the target changes only by the move.
template <typename Body>
bool RunThroughTemp(const std::u16string& sourcePath, const std::u16string& target,
                    const RunNames& names, std::string& err, Body body) {
  // The source opens first, so a missing source creates no temporary file. A failed temporary file
  // leaves the source handle to its optional's destructor.
  auto source = OpenSource(sourcePath);
  if (!source) {
    err = WithWinError(names.openSource, sys::LastWinError());
    return false;
  }
  // Any file already at this path is replaced, since CreateTemp opens with create-always.
  const std::u16string tempPath = target + u".tmp";
  auto temp = CreateTemp(tempPath);
  if (!temp) {
    err = WithWinError(names.createTemp, sys::LastWinError());
    return false;
  }
  bool ok = body(*source, *temp);
  // Both handles close before the move, and the temporary one was opened sharing nothing.
  source->Close();
  if (ok) (void)temp->Flush();
  temp->Close();
  if (ok && !sys::MoveEntry(tempPath, target, sys::kMoveReplaceExisting | sys::kMoveWriteThrough)) {
    err = WithWinError("替换目标文件失败: ", sys::LastWinError());
    ok = false;
  }
  // This runs for a failed body and for a failed move, but not for a failed create. The result of
  // the removal is ignored.
  if (!ok) (void)sys::RemoveFile(tempPath);
  return ok;
}

}  // namespace

bool EncryptVaultFile(const std::u16string& plainPath, const std::u16string& cipherPath,
                      const uint8_t (&masterKey)[32], std::string& err) {
  const RunNames names{"打开明文文件失败: ", "创建临时密文文件失败: "};
  return RunThroughTemp(plainPath, cipherPath, names, err, [&](File& plain, File& temp) {
    uint8_t fileKey[32];
    const bool ok = EncryptInto(plain, temp, masterKey, fileKey, err);
    // The file key is wiped whether the encryption succeeded or not.
    OPENSSL_cleanse(fileKey, sizeof fileKey);
    return ok;
  });
}

bool DecryptVaultFile(const std::u16string& cipherPath, const std::u16string& plainPath,
                      const uint8_t (&masterKey)[32], std::string& err) {
  const RunNames names{"打开密文文件失败: ", "创建临时明文文件失败: "};
  return RunThroughTemp(cipherPath, plainPath, names, err, [&](File& cipher, File& temp) {
    return DecryptInto(cipher, temp, masterKey, err);
  });
}

std::optional<File> OpenHeaderAhead(const std::u16string& path) {
  std::optional<File> file = OpenSource(path);
  // Only the header range is hinted as soon needed, which suits a caller that reads the header
  // next.
  if (file) file->AdviseWillNeed(0, kVaultHeaderSize);
  return file;
}

namespace {

// The Windows error of the system call that just failed, never kErrSuccess.
uint32_t SystemFailure() {
  const uint32_t err = sys::LastWinError();
  // Falls back to the generic failure so that a failed call never reports success as its code.
  return err != sys::kErrSuccess ? err : sys::kErrGenFailure;
}

}  // namespace

bool ProbePlainSize(const std::u16string& path, uint64_t& plainSize, uint32_t* failure) {
  auto file = OpenSource(path);
  if (!file) {
    if (failure != nullptr) *failure = SystemFailure();
    return false;
  }
  return ProbePlainSize(*file, plainSize, nullptr, failure);
}

// Returns false in two ways. Read and length failures leave a system code in `failure`. A file
// that is simply not a vault (short header, wrong magic, unknown version, zero chunk size, or a
// length that fits no slot layout) leaves `failure` at kErrSuccess.
bool ProbePlainSize(File& file, uint64_t& plainSize, std::optional<sys::EntryInfo>* after,
                    uint32_t* failure) {
  if (failure != nullptr) *failure = sys::kErrSuccess;
  uint8_t header[kVaultHeaderSize];
  size_t got = 0;
  if (!file.ReadAt(0, header, sizeof header, &got)) {
    if (failure != nullptr) *failure = SystemFailure();
    return false;
  }
  // A short header does not end the probe yet: a failure to get the length takes its place and
  // reports a system code.
  const bool read = got == sizeof header;
  std::optional<uint64_t> length;
  // With `after`, the length comes from the entry info read on this same handle, which is also
  // handed back.
  if (after != nullptr) {
    *after = file.Info();
    if (*after) length = (*after)->size;
  } else {
    length = file.Size();
  }
  if (!length) {
    if (failure != nullptr) *failure = SystemFailure();
    return false;
  }
  if (!read || std::memcmp(header + kHdrMagic, kVaultMagic, sizeof kVaultMagic) != 0) return false;
  const uint16_t version = HeaderVersion(header);
  const uint32_t chunk = HeaderChunkSize(header);
  // Only the current and the legacy versions pass, and a zero chunk size is turned away before it
  // reaches PlainSizeFromLength.
  if ((version != kVaultVersion && version != kVaultLegacyVersion) || chunk == 0) return false;
  const auto size = PlainSizeFromLength(*length, chunk, SlotOverhead(version));
  if (!size) return false;
  plainSize = *size;
  return true;
}

}  // namespace tsn
