/*
 * Drives a VaultFsCore through the same entry points the driver uses, so tests can work with
 * mounted paths, contexts and statuses. Each call copies the path into its own writable buffer,
 * hands the core a fresh info block, and casts the returned context to OpenFileCtx. Delete chains
 * Open, CanDelete, Cleanup and Close. The two listing calls open the folder, read it through the
 * driver interface with a local FSP_FILE_SYSTEM whose UserContext points at fs_, decode the page
 * and close the folder again.
 */
#include "tests/core/fs/VaultFsDriverCalls.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/File.h"
#include "platform/fsp/DirInfoPage.h"

namespace tsn::test {
namespace {

// Formats the status as eight hex digits, so a failed read compares as text, e.g. "<status
// 0xc0000022>".
std::string StatusText(NTSTATUS status) {
  char text[32];
  std::snprintf(text, sizeof text, "<status 0x%08x>", static_cast<unsigned>(status));
  return text;
}

}  // namespace

NTSTATUS DriverCalls::Open(const std::u16string& path, OpenFileCtx** ctx, UINT32 access) {
  // The core takes a mutable PWSTR name, so the caller's const path is copied first.
  std::u16string name = path;
  PVOID context = nullptr;
  FSP_FSCTL_FILE_INFO info{};
  const NTSTATUS status = fs_.Open(name.data(), 0, access, &context, &info);
  *ctx = static_cast<OpenFileCtx*>(context);
  return status;
}

void DriverCalls::OpenAndCloseUntil(const std::atomic<bool>& stop,
                                    const std::vector<std::u16string>& paths, UINT32 access) {
  // `stop` is checked only between full passes over `paths`.
  while (!stop) {
    for (const std::u16string& path : paths) {
      OpenFileCtx* ctx = nullptr;
      // A path that fails to open, for example mid-rename, is skipped and has nothing to close.
      if (Open(path, &ctx, access) == STATUS_SUCCESS) Close(ctx);
    }
  }
}

NTSTATUS DriverCalls::Create(const std::u16string& path, OpenFileCtx** ctx, bool directory) {
  std::u16string name = path;
  PVOID context = nullptr;
  FSP_FSCTL_FILE_INFO info{};
  const NTSTATUS status =
      fs_.Create(name.data(), directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE,
                 FILE_READ_DATA | FILE_WRITE_DATA, FILE_ATTRIBUTE_NORMAL, nullptr, 0, &context, &info);
  *ctx = static_cast<OpenFileCtx*>(context);
  return status;
}

OpenFileCtx* DriverCalls::MustOpen(const std::u16string& path) {
  OpenFileCtx* ctx = nullptr;
  // EXPECT rather than ASSERT: the test goes on and gets null, which callers check themselves.
  EXPECT_EQ(Open(path, &ctx), STATUS_SUCCESS);
  return ctx;
}

OpenFileCtx* DriverCalls::MustCreate(const std::u16string& path) {
  OpenFileCtx* ctx = nullptr;
  EXPECT_EQ(Create(path, &ctx), STATUS_SUCCESS);
  return ctx;
}

NTSTATUS DriverCalls::Write(OpenFileCtx* ctx, uint64_t offset, const std::string& data,
                            ULONG* written, bool toEnd, bool constrained) {
  ULONG done = 0;
  FSP_FSCTL_FILE_INFO info{};
  const NTSTATUS status = fs_.Write(ctx, const_cast<char*>(data.data()), offset,
                                    static_cast<ULONG>(data.size()), toEnd, constrained, &done, &info);
  if (written != nullptr) *written = done;
  return status;
}

std::string DriverCalls::Read(OpenFileCtx* ctx, uint64_t offset, ULONG length) {
  // The buffer is sized to `length` and then trimmed to the bytes read, so a read at or past the
  // end gives "".
  std::string data(length, '\0');
  ULONG done = 0;
  const NTSTATUS status = fs_.Read(ctx, data.data(), offset, length, &done);
  if (!NT_SUCCESS(status)) return StatusText(status);
  data.resize(done);
  return data;
}

FSP_FSCTL_FILE_INFO DriverCalls::Info(OpenFileCtx* ctx) {
  FSP_FSCTL_FILE_INFO info{};
  EXPECT_EQ(fs_.GetFileInfo(ctx, &info), STATUS_SUCCESS);
  return info;
}

NTSTATUS DriverCalls::Delete(const std::u16string& path) {
  OpenFileCtx* ctx = nullptr;
  // If the open fails, its status is returned and there is no context to close.
  NTSTATUS status = Open(path, &ctx, FILE_DELETE_ACCESS);
  if (!NT_SUCCESS(status)) return status;
  std::u16string name = path;
  status = fs_.CanDelete(ctx, name.data());
  // Cleanup gets the delete bit only when CanDelete allows it; a refusal such as
  // STATUS_DIRECTORY_NOT_EMPTY is still returned after the close.
  if (NT_SUCCESS(status)) fs_.Cleanup(ctx, name.data(), FspCleanupDelete);
  fs_.Close(ctx);
  return status;
}

std::vector<std::u16string> DriverCalls::ListNames(
    const std::u16string& path, ULONG pageBytes,
    const std::function<void(const std::u16string& marker)>& betweenPages) {
  std::vector<std::u16string> names;
  OpenFileCtx* ctx = nullptr;
  EXPECT_EQ(Open(path, &ctx, FILE_READ_DATA), STATUS_SUCCESS);
  if (ctx == nullptr) return names;
  FSP_FILE_SYSTEM fileSystem{};
  // The ReadDirectory entry reached through Interface() finds the core through UserContext.
  fileSystem.UserContext = static_cast<Fsp::FileSystemBase*>(&fs_);
  std::vector<UINT8> page(pageBytes);
  std::u16string marker;
  // The page cap stops a listing that never ends from looping forever.
  for (int pages = 0; pages < 100000; ++pages) {
    if (!names.empty() && betweenPages) betweenPages(marker);
    ULONG transferred = 0;
    // The first page has no marker. Each later page starts after the last name of the page before.
    EXPECT_EQ(fs_.Interface()->ReadDirectory(&fileSystem, ctx, nullptr,
                                             names.empty() ? nullptr : marker.data(), page.data(),
                                             pageBytes, &transferred),
              STATUS_SUCCESS);
    size_t count = 0;
    const auto end = sys::ReadDirInfoPage(
        page.data(), transferred, [&](const FSP_FSCTL_DIR_INFO&, std::u16string_view name) {
          names.emplace_back(name);
          marker.assign(name);
          ++count;
        });
    // A page that decodes no names would repeat the same marker, so the loop stops there too. In
    // that case the EXPECT reports that the end entry was never reached.
    if (end != sys::DirInfoPageEnd::kMore || count == 0) {
      EXPECT_EQ(end, sys::DirInfoPageEnd::kEnd) << "the listing ends without its end entry";
      break;
    }
  }
  fs_.Close(ctx);
  return names;
}

std::map<std::u16string, FSP_FSCTL_FILE_INFO> DriverCalls::ListInfo(const std::u16string& path,
                                                                    bool* openedFiles) {
  std::map<std::u16string, FSP_FSCTL_FILE_INFO> entries;
  OpenFileCtx* ctx = nullptr;
  EXPECT_EQ(Open(path, &ctx, FILE_READ_DATA), STATUS_SUCCESS);
  if (ctx == nullptr) return entries;
  FSP_FILE_SYSTEM fileSystem{};
  fileSystem.UserContext = static_cast<Fsp::FileSystemBase*>(&fs_);
  // One 1 MiB page is read with no marker and no paging, so only entries that fit in it are
  // returned.
  std::vector<UINT8> page(1 << 20);
  ULONG transferred = 0;
  // Arm(1) starts a countdown on File::Open. If it is still armed afterwards, the listing opened
  // nothing. Arm(0) then disarms it for later calls.
  if (openedFiles != nullptr) sys::FileFaultHooks().open.Arm(1);
  EXPECT_EQ(fs_.Interface()->ReadDirectory(&fileSystem, ctx, nullptr, nullptr, page.data(),
                                           static_cast<ULONG>(page.size()), &transferred),
            STATUS_SUCCESS);
  if (openedFiles != nullptr) {
    *openedFiles = !sys::FileFaultHooks().open.Armed();
    sys::FileFaultHooks().open.Arm(0);
  }
  sys::ReadDirInfoPage(page.data(), transferred,
                       [&](const FSP_FSCTL_DIR_INFO& entry, std::u16string_view name) {
                         // A name that is listed twice keeps only its last entry.
                         entries[std::u16string(name)] = entry.FileInfo;
                       });
  fs_.Close(ctx);
  return entries;
}

}  // namespace tsn::test
