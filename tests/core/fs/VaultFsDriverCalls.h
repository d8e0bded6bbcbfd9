// Calls into the vault file system the way the driver makes them, for tests: mounted paths in,
// contexts and statuses out.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"

namespace tsn::test {

class DriverCalls {
 public:
  explicit DriverCalls(VaultFsCore& fs) : fs_(fs) {}

  NTSTATUS Open(const std::u16string& path, OpenFileCtx** ctx, UINT32 access = FILE_READ_DATA |
                                                                              FILE_WRITE_DATA);
  NTSTATUS Create(const std::u16string& path, OpenFileCtx** ctx, bool directory = false);
  // Opens (or creates) a file and returns its context; fails the test otherwise.
  OpenFileCtx* MustOpen(const std::u16string& path);
  OpenFileCtx* MustCreate(const std::u16string& path);

  NTSTATUS Write(OpenFileCtx* ctx, uint64_t offset, const std::string& data, ULONG* written = nullptr,
                 bool toEnd = false, bool constrained = false);
  // The bytes read at the offset, or "<status 0x...>" on failure.
  std::string Read(OpenFileCtx* ctx, uint64_t offset, ULONG length);
  FSP_FSCTL_FILE_INFO Info(OpenFileCtx* ctx);
  // Open (delete access), CanDelete, Cleanup with the delete bit, Close.
  NTSTATUS Delete(const std::u16string& path);
  void Close(OpenFileCtx* ctx) { fs_.Close(ctx); }
  // Opens each of `paths` in turn with `access` and closes it again, over and over until `stop`
  // (a thread that opens while another renames); a path that does not open is skipped.
  void OpenAndCloseUntil(const std::atomic<bool>& stop, const std::vector<std::u16string>& paths,
                         UINT32 access);

  // The names of a listing in order, read in pages of `pageBytes` (each next page after the last
  // name of the one before, `betweenPages` called with that name first); fails the test when the
  // listing does not end with the end entry.
  std::vector<std::u16string> ListNames(
      const std::u16string& path, ULONG pageBytes = 64 * 1024,
      const std::function<void(const std::u16string& marker)>& betweenPages = nullptr);
  // The entries of a listing by name. `openedFiles` (optional) gets whether the listing itself
  // opened any file (a header read): a countdown on File::Open, armed for its first call while
  // it lists, is still armed after it when none was.
  std::map<std::u16string, FSP_FSCTL_FILE_INFO> ListInfo(const std::u16string& path,
                                                         bool* openedFiles = nullptr);

 private:
  VaultFsCore& fs_;
};

// A vault file system that counts the whole listings it makes (the pages of a listing come
// from them).
class ListingCountingFs : public VaultFsCore {
 public:
  using VaultFsCore::VaultFsCore;
  NTSTATUS ReadDirectory(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                         PWSTR pattern, Fsp::AddDirInfoFn addDirInfo, PVOID context) override {
    ++listings;
    return VaultFsCore::ReadDirectory(fileContext, buffer, offset, length, pattern, addDirInfo,
                                      context);
  }
  std::atomic<int> listings{0};
};

}  // namespace tsn::test
