// The meta file "m" of a long-name shell: the kind of the entry and its full encrypted name.
#include "core/names/NameCrypto.h"
#include "core/fs/seams/Step.h"
#include "core/fs/shells/Layout.h"
#include "platform/EntrySync.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// A valid meta file is never larger than this.
constexpr uint64_t kMaxMetaBytes = 4096;

// Reads one record file: false when it cannot be opened, is too large, cannot be read whole or
// does not parse.
bool ReadMetaFile(const std::u16string& path, char& kind, std::vector<uint8_t>& bytes) {
  std::optional<sys::File> file =
      sys::File::Open(path, sys::kAccessRead, sys::kShareAll, sys::Disposition::kOpenExisting);
  if (!file) return false;
  const uint64_t size = file->Size().value_or(0);
  if (size > kMaxMetaBytes) return false;
  std::vector<uint8_t> meta(static_cast<size_t>(size));
  size_t done = 0;
  if (!file->ReadAt(0, meta.data(), meta.size(), &done) || done < meta.size()) return false;
  file->Close();
  return ParseShortMeta(meta, kind, bytes);
}

}  // namespace

bool ShellLayout::ReadMeta(const std::u16string& shell, char& kind, std::vector<uint8_t>& bytes) {
  const bool parsed = ReadMetaFile(MetaOf(shell), kind, bytes);
  const std::string diskName = ToUtf8(sys::LastPathSegment(shell));
  if (parsed && ShortenedName(bytes) == diskName) return true;
  // A shell that moved to another long name before its new record took the old one's place: the
  // record beside it that its disk name is the digest of is its record.
  char tempKind = 0;
  std::vector<uint8_t> tempBytes;
  if (ReadMetaFile(TempMetaOf(shell), tempKind, tempBytes) && ShortenedName(tempBytes) == diskName) {
    kind = tempKind;
    bytes = std::move(tempBytes);
    return true;
  }
  return parsed;
}

bool ShellLayout::WriteTempMeta(const std::u16string& shell, char kind,
                                const std::vector<uint8_t>& bytes, uint32_t* winErr,
                                bool syncFirst) {
  const std::vector<uint8_t> meta = BuildShortMeta(kind, bytes);
  const std::u16string temp = TempMetaOf(shell);
  // A leftover temporary name goes first and the new one is created exclusively, so that a
  // link or a second name of another file planted there is never written through.
  sys::RemoveFile(temp);
  std::optional<sys::File> file =
      sys::File::Open(temp, sys::kAccessWrite, sys::kShareNone, sys::Disposition::kCreateNew);
  if (!file) {
    if (winErr != nullptr) *winErr = sys::LastWinError();
    return false;
  }
  const bool written = file->WriteAt(0, meta.data(), meta.size());
  file->Close();
  // On the disk before it can take the record's name: a power cut after the move would
  // otherwise leave the name with an empty record where the old one was whole.
  if (!written || (syncFirst && !sys::SyncEntry(temp))) {
    if (winErr != nullptr) *winErr = sys::LastWinError();
    sys::RemoveFile(temp);
    return false;
  }
  return true;
}

bool ShellLayout::SettleTempMeta(const std::u16string& shell, uint32_t* winErr) {
  StepSeamHit("meta-settle");
  if (sys::MoveEntry(TempMetaOf(shell), MetaOf(shell), sys::kMoveReplaceExisting)) return true;
  if (winErr != nullptr) *winErr = sys::LastWinError();
  return false;
}

bool ShellLayout::WriteMeta(const std::u16string& shell, char kind,
                            const std::vector<uint8_t>& bytes, uint32_t* winErr, bool syncFirst) {
  if (!WriteTempMeta(shell, kind, bytes, winErr, syncFirst)) return false;
  if (!SettleTempMeta(shell, winErr)) {
    sys::RemoveFile(TempMetaOf(shell));
    return false;
  }
  return true;
}

}  // namespace tsn
