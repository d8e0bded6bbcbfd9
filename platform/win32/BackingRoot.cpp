#include <windows.h>

#include "platform/Directory.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {

// The folder is held open, sharing everything, so that it is known to exist; the calls below it
// still go by path here (see Directory.h).
struct BackingRoot::State {
  HANDLE folder = INVALID_HANDLE_VALUE;
};

BackingRoot::BackingRoot(const std::u16string& root) : state_(new State) {
  state_->folder = ::CreateFileW(WidePtr(LongPath(root)), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

BackingRoot::~BackingRoot() {
  if (state_->folder != INVALID_HANDLE_VALUE) {
    const DWORD saved = ::GetLastError();
    ::CloseHandle(state_->folder);
    ::SetLastError(saved);
  }
  delete state_;
}

bool BackingRoot::IsHeld() const { return state_->folder != INVALID_HANDLE_VALUE; }

}  // namespace tsn::sys
