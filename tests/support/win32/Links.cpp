#include "tests/support/Links.h"

#include <windows.h>

#include "platform/win32/WideString.h"
#include "tests/support/Wine.h"

namespace tsn::test {

bool MakeSymlink(const std::u16string& target, const std::u16string& at) {
  // Wine makes a host link that its programs then see as the entry it points to, with no
  // reparse point: a test cannot plant a link the way Windows shows one.
  if (RunningUnderWine()) return false;
  const DWORD attributes = ::GetFileAttributesW(sys::WidePtr(target));
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  return ::CreateSymbolicLinkW(sys::WidePtr(at), sys::WidePtr(target), flags) != 0;
}

bool MakeHardLink(const std::u16string& existing, const std::u16string& at) {
  return ::CreateHardLinkW(sys::WidePtr(at), sys::WidePtr(existing), nullptr) != 0;
}

}  // namespace tsn::test
