/*
 * Makes symbolic and hard links with the POSIX calls, converting both UTF-16 paths to UTF-8; each
 * returns true only when the call returns 0.
 */
#include "tests/support/Links.h"

#include <unistd.h>

#include "platform/Utf.h"

namespace tsn::test {

bool MakeSymlink(const std::u16string& target, const std::u16string& at) {
  return ::symlink(ToUtf8(target).c_str(), ToUtf8(at).c_str()) == 0;
}

bool MakeHardLink(const std::u16string& existing, const std::u16string& at) {
  return ::link(ToUtf8(existing).c_str(), ToUtf8(at).c_str()) == 0;
}

}  // namespace tsn::test
