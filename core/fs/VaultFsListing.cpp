// Directory listing: the backing folder's entries under their plain names, with plain sizes,
// the system's own files hidden.
#include <cstring>
#include <optional>

#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsShellLayout.h"
#include "platform/BackingFolderLock.h"
#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Names longer than this are not listed.
constexpr size_t kMaxListedUnits = 259;

// Temporary files of the system: the text from the last '.' on is exactly ".tmp".
bool IsTemporaryName(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  return dot != std::u16string::npos && name.compare(dot, std::u16string::npos, u".tmp") == 0;
}

// A decrypted name that could not be a name on the drive (a separator, NUL, "." or "..") is
// not listed: it could never be opened and could confuse whoever walks the listing.
bool IsListableName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string(u"\\/\0", 3)) == std::u16string::npos;
}

}  // namespace

// The plain size of a listed file: from its open record when it has one (unflushed growth
// included), else from its header and length; 0 when neither can be read. The record is only
// looked up under fcbLock; its size is read after, so that a listing never holds fcbLock while
// it waits for a file that is being written back. `changeTime` (optional) gets the open file's
// last change not yet on the backing file, else stays as it is.
uint64_t VaultFsCore::ListedFileSize(const std::u16string& key, uint64_t* changeTime,
                                     const sys::EntryInfo* known) {
  if (const std::shared_ptr<FileFcb> record = OpenFiles().Find(key)) {
    if (changeTime != nullptr) *changeTime = record->changeTime.load();
    VaultRandomAccessFile& file = *record->file;
    std::lock_guard<std::mutex> guard(file.Mutex());
    if (file.Version() != 0) return file.PlainSizeLocked();  // not yet closed by a last close
  }
  return sizeMemo.ProbedPlainSize(key, known);
}

NTSTATUS VaultFsCore::ReadDirectory(PVOID fileContext, PVOID, UINT64, ULONG, PWSTR,
                                    Fsp::AddDirInfoFn addDirInfo, PVOID context) {
  const auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  const ContextPaths paths = PathsOf(ctx);
  const std::u16string& folder = paths.backingPath;
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
  if (!listing) {
    addDirInfo(context, nullptr);
    return STATUS_SUCCESS;
  }
  const bool directoryShell = paths.isShell && ctx->isDirectory;
  alignas(8) UINT8 record[sizeof(FSP_FSCTL_DIR_INFO) + sizeof(WCHAR) * (kMaxListedUnits + 1)];
  auto* dirInfo = reinterpret_cast<FSP_FSCTL_DIR_INFO*>(record);

  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    const std::u16string& name = entry.name;
    if (IsTemporaryName(name)) continue;
    if (directoryShell && ShellLayout::IsLayoutName(name)) continue;
    if (entry.info.isLink) continue;  // links are not entries of the vault
    sys::EntryInfo shown = entry.info;
    const bool isDirectory = (shown.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    uint64_t size = 0;
    uint64_t changed = 0;  // an open file's last change not yet on its backing file
    std::u16string display;

    if (passthrough) {
      if (folder == ExtPath(root) && sys::NamesBackingFolderLock(name)) continue;
      display = name;
      if (!isDirectory) size = entry.info.size;
    } else if (isDirectory && IsShortenedName(ToUtf8(name))) {
      const std::u16string shell = sys::JoinPath(folder, name);
      char kind = 0;
      std::vector<uint8_t> blob;
      if (!ReadShortMeta(shell, kind, blob)) continue;
      const std::optional<std::string> plain = translator.DecryptNameBytes(blob);
      if (!plain) continue;
      display = ToUtf16(*plain);
      if (kind == ShellLayout::kFileKind) {
        const std::u16string content = ShellLayout::ContentOf(shell);
        const std::optional<sys::EntryInfo> contentInfo = sys::GetEntryInfo(content);
        if (contentInfo && !contentInfo->isLink) {
          shown = *contentInfo;
          size = ListedFileSize(content, &changed, &*contentInfo);
        } else {
          shown = ContentlessFile(shown);  // a file without content, not a folder
        }
      }
    } else {
      const std::optional<std::string> plain = translator.DecryptDiskName(ToUtf8(name));
      if (!plain) continue;
      display = ToUtf16(*plain);
      if (!isDirectory) size = ListedFileSize(sys::JoinPath(folder, name), &changed, &entry.info);
    }
    if (display.size() > kMaxListedUnits || !IsListableName(display)) continue;

    std::memset(record, 0, sizeof record);
    dirInfo->Size = static_cast<UINT16>(sizeof(FSP_FSCTL_DIR_INFO) + sizeof(WCHAR) * display.size());
    FillEntryInfo(shown, (shown.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : size,
                  &dirInfo->FileInfo);
    if (changed != 0) dirInfo->FileInfo.LastWriteTime = dirInfo->FileInfo.ChangeTime = changed;
    std::memcpy(dirInfo->FileNameBuf(), display.data(), sizeof(WCHAR) * display.size());
    if (!addDirInfo(context, dirInfo)) return STATUS_SUCCESS;
  }
  addDirInfo(context, nullptr);
  return STATUS_SUCCESS;
}

}  // namespace tsn
