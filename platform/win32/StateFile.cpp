/*
 * Writes hidden state files whole, makes state folders and lists a folder's entries, reporting
 * Win32 error codes rather than throwing.
 */
#include "platform/StateFile.h"

#include <windows.h>

#include "platform/win32/WideString.h"

namespace tsn::sys {

// Created hidden, as the data-protection files of the programs always are.
StateWriteOutcome WriteStateFile(const std::u16string& path, const void* data, size_t size) {
  // Sizes over 32 bits are refused before the file is touched, since WriteFile takes a DWORD
  // count.
  if (size > MAXDWORD) return {StateWriteStage::kWrite, ERROR_INVALID_PARAMETER};
  // CREATE_ALWAYS replaces any earlier content, and share mode 0 keeps other openers out during
  // the write.
  const HANDLE h = CreateFileW(WidePtr(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {StateWriteStage::kCreate, GetLastError()};
  StateWriteOutcome outcome;
  DWORD written = 0;
  if (!WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr)) {
    outcome = {StateWriteStage::kWrite, GetLastError()};
  } else if (written != size) {
    // A short write with no error is reported as disk full.
    outcome = {StateWriteStage::kWrite, ERROR_DISK_FULL};
  }
  CloseHandle(h);
  return outcome;
}

uint32_t CreateStateFolder(const std::u16string& path) {
  return CreateDirectoryW(WidePtr(path), nullptr) ? ERROR_SUCCESS : GetLastError();
}

std::vector<StateFolderEntry> ListStateFolder(const std::u16string& folder) {
  std::vector<StateFolderEntry> entries;
  const std::u16string pattern = folder + u"\\*";
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(WidePtr(pattern), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    std::u16string name = FromWide(data.cFileName, wcslen(data.cFileName));
    // continue in a do-while still runs FindNextFileW, so skipping "." and ".." does not end the
    // walk.
    if (name == u"." || name == u"..") continue;
    entries.push_back({std::move(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

}  // namespace tsn::sys
