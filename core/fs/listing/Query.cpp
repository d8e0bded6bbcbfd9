// The information of a mounted path without opening it, by the rules of the listing: the
// driver bridge answers each stat of a path with it.
#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "platform/WinError.h"

namespace tsn {

NTSTATUS VaultFsCore::QueryFileInfoByName(PWSTR fileName, FSP_FSCTL_FILE_INFO* fileInfo) {
  // Before the entry is read: a size remembered for its state holds only while no file open for
  // change closes meanwhile (ListedFileSize).
  const uint64_t closesBefore = OpenFiles().ChangedCloses();
  std::u16string backingPath;
  FinalEntry found;
  if (const NTSTATUS refused = Translate(fileName, backingPath, &found); !NT_SUCCESS(refused)) {
    // A shell whose kind cannot be told holds nothing: it shows as an empty file, which can be
    // removed (and nothing else).
    const std::optional<sys::EntryInfo> shell =
        found.kindless ? sys::GetEntryInfo(backingPath) : std::nullopt;
    if (!shell) return refused;
    FillEntryInfo(ContentlessFile(*shell), 0, fileInfo);
    return STATUS_SUCCESS;
  }
  OpenFileCtx scratch;
  ResolveFinal(backingPath, &scratch, &found);
  if (scratch.missing) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::optional<sys::EntryInfo> entry = EntryOfContext(scratch, backingPath, found);
  if (IsFileShell(scratch) && (!entry || entry->isLink)) {
    const std::optional<sys::EntryInfo> shell = sys::GetEntryInfo(scratch.shellPath);
    if (!shell) return STATUS_OBJECT_NAME_NOT_FOUND;
    FillEntryInfo(ContentlessFile(*shell), 0, fileInfo);
    return STATUS_SUCCESS;
  }
  if (!entry) return STATUS_OBJECT_NAME_NOT_FOUND;
  if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    FillEntryInfo(*entry, 0, fileInfo);
  } else {
    uint64_t changed = 0;
    uint32_t failure = sys::kErrSuccess;
    const std::optional<uint64_t> size =
        passthrough ? entry->size
                    : ListedFileSize(scratch.backingPath, closesBefore, &changed, &*entry, &failure);
    if (!size) return FailedCallStatus(failure);  // never a size of 0 for one not known
    FillEntryInfo(*entry, *size, fileInfo);
    if (changed != 0) fileInfo->LastWriteTime = fileInfo->ChangeTime = changed;
  }
  return STATUS_SUCCESS;
}

}  // namespace tsn
