// A long-name shell whose meta record does not decode (or that holds content and lost its
// record), reached by a plain name: the shell's disk
// name is the hash of that name's encrypted form, so the name is the one the record held. The
// record is written again from it (the entry is listed again) before anything goes through the
// entry; where that cannot be done the name answers an I/O error, so that nothing is ever
// written into an entry that the listing does not show.
#include <optional>
#include <string>
#include <vector>

#include "core/fs/paths/Translator.h"
#include "core/fs/shells/Damage.h"
#include "core/fs/shells/Layout.h"
#include "core/fs/shells/Lost.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

bool IsFolder(const sys::EntryInfo& info) {
  return !info.isLink && (info.attributes & sys::kAttrDirectory) != 0;
}

// The kind of a shell whose record does not tell it: a content file makes it a file shell, an
// entry of its own a folder shell. A shell holding neither (an empty folder, or a file whose
// content is gone) is told by the first byte of its record, when that is still a kind.
std::optional<char> KindOfShell(const std::u16string& shell) {
  const std::optional<sys::EntryInfo> content = sys::GetEntryInfo(ShellLayout::ContentOf(shell));
  if (content && !content->isLink && !IsFolder(*content)) return ShellLayout::kFileKind;
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(shell);
  if (!listing) return std::nullopt;
  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    if (!ShellLayout::IsLayoutName(entry.name) && !ShellLayout::IsTempMetaName(entry.name)) {
      return ShellLayout::kFolderKind;
    }
  }
  std::optional<sys::File> meta = sys::File::Open(ShellLayout::MetaOf(shell), sys::kAccessRead,
                                                  sys::kShareAll, sys::Disposition::kOpenExisting);
  char first = 0;
  size_t got = 0;
  if (!meta || !meta->ReadAt(0, &first, 1, &got) || got != 1) return std::nullopt;
  if (first == ShellLayout::kFileKind || first == ShellLayout::kFolderKind) return first;
  return std::nullopt;
}

}  // namespace

NTSTATUS PathTranslator::CheckShellRecord(const std::u16string& shell,
                                          const std::u16string& segment, char& kind,
                                          bool& kindless) {
  kindless = false;
  std::vector<uint8_t> blob;
  const bool parsed = ShellLayout::ReadMeta(shell, kind, blob);
  if (!parsed) kind = 0;
  const NameMapping mapping = MapSegment(segment);
  // A record of another name decodes as well (a shell that an older version moved before it
  // wrote its new record).
  if (parsed && (blob == mapping.blob || DecryptNameBytes(blob))) return STATUS_SUCCESS;
  // No record at all is a shell being made (or whose making was cut short), not damage, unless
  // it holds content: then it lost its record, which this name gives again.
  bool lost = false;
  const std::optional<sys::EntryInfo> meta = sys::GetEntryInfo(ShellLayout::MetaOf(shell));
  if (!meta) {
    const std::optional<char> lostKind = parsed ? std::nullopt : LostShellKind(shell);
    if (!lostKind) {
      kind = 0;
      return STATUS_SUCCESS;
    }
    kind = *lostKind;
    lost = true;
  } else if (meta->isLink || IsFolder(*meta)) {
    kind = 0;
    return STATUS_SUCCESS;
  } else if (!parsed) {
    const std::optional<char> told = KindOfShell(shell);
    if (!told) {
      ReportUnmendedShell(shell, "无法判断是文件还是文件夹");
      kindless = true;
      return STATUS_IO_DEVICE_ERROR;
    }
    kind = *told;
  }
  uint32_t winErr = sys::kErrSuccess;
  if (mapping.blob.empty() || !ShellLayout::WriteMeta(shell, kind, mapping.blob, &winErr)) {
    // A look-up of the same name at the same time may have written it meanwhile.
    char now = 0;
    std::vector<uint8_t> again;
    if (ShellLayout::ReadMeta(shell, now, again) && again == mapping.blob) {
      kind = now;
      return STATUS_SUCCESS;
    }
    kind = 0;
    ReportUnmendedShell(shell, "winerr=" + std::to_string(winErr));
    return STATUS_IO_DEVICE_ERROR;
  }
  ReportMendedShell(shell, lost);
  return STATUS_SUCCESS;
}

}  // namespace tsn
