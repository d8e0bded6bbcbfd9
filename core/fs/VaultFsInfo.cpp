// What the volume and its entries report: file information, volume information, security.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

constexpr uint64_t kAllocationUnit = 4096;
constexpr size_t kMaxLabelUnits = 31;

// The one descriptor of the volume into the caller's buffer.
NTSTATUS CopyDescriptor(const std::vector<uint8_t>& descriptor, PSECURITY_DESCRIPTOR buffer,
                        SIZE_T* size) {
  if (descriptor.empty()) {
    *size = 0;
    return STATUS_SUCCESS;
  }
  if (buffer == nullptr || *size < descriptor.size()) {
    *size = descriptor.size();
    return STATUS_BUFFER_OVERFLOW;
  }
  std::memcpy(buffer, descriptor.data(), descriptor.size());
  *size = descriptor.size();
  return STATUS_SUCCESS;
}

uint64_t RoundedUp(uint64_t size) {
  return (size + kAllocationUnit - 1) / kAllocationUnit * kAllocationUnit;
}

// The space a file of `fileSize` bytes reports: its size rounded up to the allocation unit, or,
// when its backing entry takes less space than its length (a sparse file, whose holes take
// none), the space it takes scaled to that size, so that sparse files show as sparse (du, cp
// --sparse, tar -S). Never more than the rounded size.
uint64_t AllocationOf(const sys::EntryInfo& entry, uint64_t fileSize) {
  const uint64_t full = RoundedUp(fileSize);
  if (!entry.allocated || entry.size == 0 || *entry.allocated >= entry.size) return full;
  const long double scaled = static_cast<long double>(*entry.allocated) *
                             static_cast<long double>(fileSize) / static_cast<long double>(entry.size);
  if (!(scaled < static_cast<long double>(full))) return full;
  return std::min(full, RoundedUp(static_cast<uint64_t>(std::ceil(scaled))));
}

}  // namespace

void VaultFsCore::FillEntryInfo(const sys::EntryInfo& entry, uint64_t fileSize,
                                FSP_FSCTL_FILE_INFO* fileInfo) {
  *fileInfo = {};
  fileInfo->FileAttributes = entry.attributes;
  fileInfo->FileSize = fileSize;
  fileInfo->AllocationSize = AllocationOf(entry, fileSize);
  fileInfo->CreationTime = entry.creationTime;
  fileInfo->LastAccessTime = entry.lastAccessTime;
  fileInfo->LastWriteTime = entry.lastWriteTime;
  fileInfo->ChangeTime = entry.lastWriteTime;
}

NTSTATUS VaultFsCore::FillDirectoryInfo(const std::u16string& path, FSP_FSCTL_FILE_INFO* fileInfo) {
  const std::optional<sys::EntryInfo> entry = sys::GetEntryInfo(path);
  if (!entry) return STATUS_OBJECT_NAME_NOT_FOUND;
  FillEntryInfo(*entry, 0, fileInfo);
  return STATUS_SUCCESS;
}

std::u16string VaultFsCore::CurrentPath(OpenFileCtx* ctx) {
  MutexLock guard(OpenFiles().Lock());
  return ctx->fcb ? ctx->fcb->path : ctx->backingPath;
}

VaultFsCore::ContextPaths VaultFsCore::PathsOf(const OpenFileCtx* ctx) {
  MutexLock guard(OpenFiles().Lock());
  return {ctx->backingPath, ctx->shellPath, ctx->isShell, ctx->replaced};
}

NTSTATUS VaultFsCore::ReplacedInfo(OpenFileCtx* ctx, FSP_FSCTL_FILE_INFO* fileInfo) {
  MutexLock guard(OpenFiles().Lock());
  if (!ctx->replacedEntry) return STATUS_FILE_DELETED;
  FillEntryInfo(*ctx->replacedEntry, ctx->isDirectory ? 0 : ctx->replacedSize, fileInfo);
  return STATUS_SUCCESS;
}

// An open file is described by what its own handle says, which needs no walk down its backing
// path and stays true when the path names another entry by now; the path is read only where
// there is no handle to ask.
NTSTATUS VaultFsCore::FillFileInfoOpen(OpenFileCtx* ctx, FSP_FSCTL_FILE_INFO* fileInfo,
                                       const sys::EntryInfo* known) {
  if (ctx->fcb) {
    uint64_t plainSize = 0;
    std::optional<sys::EntryInfo> entry =
        known != nullptr ? std::optional<sys::EntryInfo>(*known) : ctx->fcb->file->BackingInfo(plainSize);
    if (known != nullptr || !entry) {
      // The entry stays where the path says until it has been read.
      EntryHold hold(*this);
      const std::u16string path = hold.Path(ctx);
      if (!entry) entry = sys::GetEntryInfo(path);
      plainSize = ctx->fcb->file->PlainSize();
    }
    // An open file whose name is gone (deleted or replaced while open) reports what it was last
    // seen as.
    {
      MutexLock guard(OpenFiles().Lock());
      if (entry && !ctx->fcb->deleted) {
        ctx->fcb->lastEntry = entry;
      } else {
        entry = ctx->fcb->lastEntry;
      }
    }
    if (!entry) return STATUS_UNSUCCESSFUL;
    FillEntryInfo(*entry, plainSize, fileInfo);
    if (const uint64_t changed = ctx->fcb->changeTime.load()) {
      fileInfo->LastWriteTime = changed;
      fileInfo->ChangeTime = changed;
    }
    return STATUS_SUCCESS;
  }
  if (passthrough || ctx->isDirectory) {
    std::shared_lock<std::shared_mutex> held(ctx->handleLock.lock);
    std::optional<sys::EntryInfo> own = ctx->handle.IsOpen() ? ctx->handle.Info() : std::nullopt;
    if (own) {
      FillEntryInfo(*own, ctx->isDirectory ? 0 : own->size, fileInfo);
      return STATUS_SUCCESS;
    }
  }
  // The entry stays where the path says until it has been read; one a rename replaced is
  // described as that rename found it.
  EntryHold hold(*this);
  bool replaced = false;
  const std::u16string path = hold.Path(ctx, &replaced);
  if (replaced) return ReplacedInfo(ctx, fileInfo);
  std::optional<sys::EntryInfo> entry =
      known != nullptr ? std::optional<sys::EntryInfo>(*known) : sys::GetEntryInfo(path);
  if (passthrough || ctx->isDirectory) {
    if (!entry) return STATUS_UNSUCCESSFUL;
    FillEntryInfo(*entry, ctx->isDirectory ? 0 : entry->size, fileInfo);
    return STATUS_SUCCESS;
  }
  // An encrypted file opened without its content: the size its header gives, as listed.
  if (!entry) {
    const ContextPaths paths = PathsOf(ctx);
    const bool fileShell = paths.isShell && paths.backingPath != paths.shellPath;
    if (const std::optional<sys::EntryInfo> shell =
            fileShell ? sys::GetEntryInfo(paths.shellPath) : std::nullopt) {
      FillEntryInfo(ContentlessFile(*shell), 0, fileInfo);
      return STATUS_SUCCESS;
    }
  }
  if (!entry) return STATUS_UNSUCCESSFUL;
  uint32_t failure = sys::kErrSuccess;
  const std::optional<uint64_t> size = sizeMemo.ProbedPlainSize(path, &*entry, nullptr, &failure);
  if (!size) {
    // Never a size of 0 for one not known. A file moved since its entry was read is missed as
    // its entry would have been.
    const bool moved = failure == sys::kErrFileNotFound || failure == sys::kErrPathNotFound;
    return moved ? STATUS_UNSUCCESSFUL : FailedCallStatus(failure);
  }
  FillEntryInfo(*entry, *size, fileInfo);
  return STATUS_SUCCESS;
}

NTSTATUS VaultFsCore::GetFileInfo(PVOID fileContext, FSP_FSCTL_FILE_INFO* fileInfo) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  if (ctx->isDirectory) {
    EntryHold hold(*this);
    bool replaced = false;
    const std::u16string path = hold.Path(ctx, &replaced);
    return replaced ? ReplacedInfo(ctx, fileInfo) : FillDirectoryInfo(path, fileInfo);
  }
  return FillFileInfoOpen(ctx, fileInfo);
}

NTSTATUS VaultFsCore::GetVolumeInfo(FSP_FSCTL_VOLUME_INFO* volumeInfo) {
  *volumeInfo = {};
  volumeInfo->TotalSize = totalSize;
  volumeInfo->FreeSize = sys::FreeDiskSpace(root).value_or(0);
  const size_t units = std::min(volumeLabel.size(), kMaxLabelUnits);
  std::copy_n(volumeLabel.data(), units, volumeInfo->VolumeLabel);
  volumeInfo->VolumeLabel[units] = 0;
  volumeInfo->VolumeLabelLength = static_cast<UINT16>(units * sizeof(WCHAR));
  return STATUS_SUCCESS;
}

// The label is not changed; the driver takes the volume's information from the answer.
NTSTATUS VaultFsCore::SetVolumeLabelW(PWSTR, FSP_FSCTL_VOLUME_INFO* volumeInfo) {
  return GetVolumeInfo(volumeInfo);
}

NTSTATUS VaultFsCore::GetSecurityByName(PWSTR fileName, UINT32* attributes,
                                        PSECURITY_DESCRIPTOR descriptorBuffer,
                                        SIZE_T* descriptorSize) {
  std::u16string backingPath;
  FinalEntry found;
  std::optional<sys::EntryInfo> entry;
  if (const NTSTATUS refused = Translate(fileName, backingPath, &found); !NT_SUCCESS(refused)) {
    // A shell whose kind cannot be told is there to be removed: its open decides the rest.
    if (!found.kindless) return refused;
    entry = sys::GetEntryInfo(backingPath);
    if (entry) entry = ContentlessFile(*entry);
  } else {
    OpenFileCtx scratch;
    ResolveFinal(backingPath, &scratch, &found);
    if (scratch.missing) return STATUS_OBJECT_NAME_NOT_FOUND;
    entry = EntryOfContext(scratch, backingPath, found);
  }
  if (!entry) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (attributes != nullptr) *attributes = entry->attributes;
  if (descriptorSize != nullptr) {
    return CopyDescriptor(securityDescriptor, descriptorBuffer, descriptorSize);
  }
  return STATUS_SUCCESS;
}

NTSTATUS VaultFsCore::GetSecurity(PVOID, PSECURITY_DESCRIPTOR descriptorBuffer,
                                  SIZE_T* descriptorSize) {
  if (descriptorSize == nullptr) return STATUS_SUCCESS;
  return CopyDescriptor(securityDescriptor, descriptorBuffer, descriptorSize);
}

NTSTATUS VaultFsCore::SetSecurity(PVOID, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace tsn
