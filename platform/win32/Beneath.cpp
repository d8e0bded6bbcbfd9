#include "platform/win32/Beneath.h"

namespace tsn::sys {

// A folder's entries read through its handle, here those matching one name; declared here as the
// system's documentation gives it (the toolchain's headers leave it out).
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apcContext, PIO_STATUS_BLOCK status,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS informationClass,
                                               BOOLEAN returnSingleEntry, PUNICODE_STRING name,
                                               BOOLEAN restartScan);

namespace {

constexpr ULONG kFileCreated = 2;  // FILE_CREATED, as the status block tells it

UNICODE_STRING Counted(std::u16string_view text) {
  UNICODE_STRING counted;
  counted.Length = static_cast<USHORT>(text.size() * sizeof(char16_t));
  counted.MaximumLength = counted.Length;
  counted.Buffer = const_cast<PWSTR>(reinterpret_cast<const wchar_t*>(text.data()));
  return counted;
}

// Windows opens a reparse point as itself when asked to, and its handle says what it is. Wine
// goes through a host link all the same, and only the name's entry in its folder shows it.
bool OpensGoThroughLinks() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Whether the entry `name` of `folder`, as the folder lists it, is a reparse point; a name that
// cannot be looked up on its own (it holds wildcards) or an entry that cannot be read count as
// one.
bool ListedAsReparsePoint(HANDLE folder, std::u16string_view name) {
  if (name.find_first_of(u"*?<>\"") != std::u16string_view::npos) return true;
  OpenHow how;
  how.access = FILE_LIST_DIRECTORY;
  how.options = FILE_DIRECTORY_FILE;
  OpenedEntry listing;  // a handle of its own: a search keeps its place in the handle
  if (!OpenName(folder, u"", how, listing)) return true;
  const size_t bytes = sizeof(FILE_DIRECTORY_INFORMATION) + name.size() * sizeof(char16_t);
  std::vector<uint64_t> buffer(bytes / sizeof(uint64_t) + 2);
  UNICODE_STRING mask = Counted(name);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtQueryDirectoryFile(
      listing.handle.Get(), nullptr, nullptr, nullptr, &io, buffer.data(),
      static_cast<ULONG>(buffer.size() * sizeof(uint64_t)), FileDirectoryInformation, TRUE, &mask,
      TRUE);
  if (!NT_SUCCESS(status)) return true;
  const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer.data());
  return (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    handle_ = other.Release();
  }
  return *this;
}

HANDLE OwnedHandle::Release() {
  HANDLE handle = handle_;
  handle_ = nullptr;
  return handle;
}

void OwnedHandle::Reset() {
  if (handle_ == nullptr) return;
  const DWORD saved = ::GetLastError();
  ::CloseHandle(handle_);
  ::SetLastError(saved);
  handle_ = nullptr;
}

bool OpenName(HANDLE folder, std::u16string_view name, const OpenHow& how, OpenedEntry& out) {
  if (name.size() > 32767) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  UNICODE_STRING counted = Counted(name);
  OBJECT_ATTRIBUTES named;
  InitializeObjectAttributes(&named, &counted, OBJ_CASE_INSENSITIVE, folder, nullptr);
  ULONG options = how.options | FILE_SYNCHRONOUS_IO_NONALERT;
  if ((how.options & FILE_NON_DIRECTORY_FILE) == 0) options |= FILE_OPEN_FOR_BACKUP_INTENT;
  if (!how.followReparse) options |= FILE_OPEN_REPARSE_POINT;
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, how.access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &named, &io, nullptr,
                   how.newAttributes, how.share, how.disposition, options, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    ::SetLastError(RtlNtStatusToDosError(status));
    return false;
  }
  out = OpenedEntry{};
  out.handle = OwnedHandle(handle);
  out.created = io.Information == kFileCreated;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    out.handle.Reset();
    return false;
  }
  out.attributes = tag.FileAttributes;
  out.reparseTag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
  out.followed = !how.followReparse && !out.created && !name.empty() && OpensGoThroughLinks() &&
                 (out.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                 ListedAsReparsePoint(folder, name);
  return true;
}

bool RefusedAsReparsePoint(const OpenedEntry& entry) {
  if (!entry.IsReparsePoint()) return false;
  ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
  return true;
}

bool ParentBeneath::Open(const Beneath& at) {
  if (!CheckBeneath(at)) return false;
  if (at.names.empty()) {
    ::SetLastError(ERROR_BUSY);
    return false;
  }
  root_ = at.root;
  folder_ = at.RootHandle();
  OpenHow how;
  how.access = FILE_TRAVERSE;
  how.options = FILE_DIRECTORY_FILE;
  for (size_t i = 0; i + 1 < at.names.size(); ++i) {
    OpenedEntry next;
    if (!OpenName(folder_, at.names[i], how, next)) {
      const DWORD error = ::GetLastError();
      // A folder on the way that is missing, or no folder, is a path that is not there.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
      }
      return false;
    }
    if (RefusedAsReparsePoint(next)) return false;
    owned_ = std::move(next.handle);
    folder_ = owned_.Get();
  }
  name_ = at.names.back();
  return true;
}

bool OpenBeneath(const Beneath& at, const OpenHow& how, OpenedEntry& out) {
  if (!CheckBeneath(at)) return false;
  if (at.names.empty()) {
    if (!OpenName(at.RootHandle(), u"", how, out)) return false;
    // The held folder is the one its path led to when it was opened, whatever it is.
    out.attributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
    out.reparseTag = 0;
    return true;
  }
  ParentBeneath parent;
  return parent.Open(at) && OpenName(parent.Folder(), parent.Name(), how, out);
}

}  // namespace tsn::sys
