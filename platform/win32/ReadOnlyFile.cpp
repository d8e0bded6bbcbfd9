#include "platform/ReadOnlyFile.h"

#include <windows.h>

#include <algorithm>

#include "platform/WinError.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::u16string& path, uint32_t* winErr) {
  // Readers may share the file; a writer holding it open makes the open fail. A folder fails
  // here too, for want of FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = ::CreateFileW(WidePtr(LongPath(path)), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (winErr) *winErr = ::GetLastError();
    return std::nullopt;
  }
  // Pipes, consoles and devices open as well; only disk files are read.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    if (winErr) *winErr = kErrAccessDenied;
    return std::nullopt;
  }
  return ReadOnlyFile(reinterpret_cast<intptr_t>(h));
}

void ReadOnlyFile::Close() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

std::optional<size_t> ReadOnlyFile::Read(void* out, size_t size) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(AsHandle(handle_), out, want, &got, nullptr)) return std::nullopt;
  return static_cast<size_t>(got);
}

}  // namespace tsn::sys
