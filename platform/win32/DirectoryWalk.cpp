/*
 * Walks a folder's entries by name and kind with FindFirstFileW and FindNextFileW, skipping "."
 * and "..". Each DirectoryReader owns a heap State with the search handle, the last found record
 * and the folder path. Open primes the first record, which Next hands out before asking for more.
 * OpenChild descends only into a name that QueryEntryKind calls a folder.
 */
#include "platform/DirectoryWalk.h"

#include <windows.h>

#include "platform/Path.h"

namespace tsn::sys {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 text is handed to Win32 as is");

// The pointer is valid only while `text` lives and is unchanged.
const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Links, junctions and every other reparse point are not entered.
EntryKind KindOf(DWORD attributes) {
  // This is checked first, so a reparse point that is also a folder, such as a junction, counts as
  // a link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

bool IsDotEntry(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') ||
         (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

}  // namespace

struct DirectoryReader::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;  // `data` holds an entry not yet returned
  std::u16string path;
};

std::optional<DirectoryReader> DirectoryReader::Open(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetLastError(ERROR_DIRECTORY);
    return std::nullopt;
  }
  auto* state = new State;
  state->path = path;
  // JoinPath(path, u"*") gives the search pattern that matches every entry in the folder.
  state->find = ::FindFirstFileW(Wide(JoinPath(path, u"*")), &state->data);
  if (state->find == INVALID_HANDLE_VALUE) {
    // The error is saved so that the caller sees FindFirstFileW's error after the State is freed.
    const DWORD error = ::GetLastError();
    delete state;
    ::SetLastError(error);
    return std::nullopt;
  }
  // Next hands out this first record before its first FindNextFileW call.
  state->pending = true;
  return DirectoryReader(state);
}

std::optional<DirectoryReader> DirectoryReader::OpenChild(std::u16string_view name) const {
  if (name.empty() || name.find_first_of(u"\\/") != std::u16string_view::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  const std::u16string child = JoinPath(state_->path, name);
  const EntryKind kind = QueryEntryKind(child);
  if (kind != EntryKind::kFolder) {
    ::SetLastError(kind == EntryKind::kMissing ? ERROR_PATH_NOT_FOUND
                   : kind == EntryKind::kLink  ? ERROR_CANT_RESOLVE_FILENAME
                                               : ERROR_DIRECTORY);
    return std::nullopt;
  }
  return Open(child);
}

DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
  if (this != &other) {
    // Running the destructor closes this reader's own search before it takes over the other's.
    this->~DirectoryReader();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

DirectoryReader::~DirectoryReader() {
  if (state_ == nullptr) return;
  const DWORD saved = ::GetLastError();
  ::FindClose(state_->find);
  ::SetLastError(saved);
  delete state_;
  state_ = nullptr;
}

const std::u16string& DirectoryReader::Path() const { return state_->path; }

bool DirectoryReader::Next(DirEntry& entry) {
  for (;;) {
    if (!state_->pending && !::FindNextFileW(state_->find, &state_->data)) {
      // Running out of entries is reported as success, so a caller can tell the end from a failure
      // by the last error.
      if (::GetLastError() == ERROR_NO_MORE_FILES) ::SetLastError(ERROR_SUCCESS);
      return false;
    }
    state_->pending = false;
    const WIN32_FIND_DATAW& data = state_->data;
    if (IsDotEntry(data.cFileName)) continue;
    entry.name = reinterpret_cast<const char16_t*>(data.cFileName);
    entry.kind = KindOf(data.dwFileAttributes);
    return true;
  }
}

}  // namespace tsn::sys
