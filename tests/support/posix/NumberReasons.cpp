/*
 * Turns the reason texts tests expect into this build's form. ReasonHere keeps a reason as given,
 * and TransferNumberHere ignores the number and strips full-width parentheses that wrap the whole
 * reason.
 */
#include "tests/support/NumberReasons.h"

#include "platform/WinError.h"

namespace tsn::test {

std::string ReasonHere(const std::string& reason) { return reason; }

std::string TransferNumberHere(uint32_t, const std::string& reason) {
  const std::string open = "（";
  const std::string close = "）";
  // A text shorter than both brackets, or one that does not both start and end with them, comes
  // back unchanged; "（x）" gives "x".
  if (reason.size() < open.size() + close.size() || reason.rfind(open, 0) != 0 ||
      reason.compare(reason.size() - close.size(), close.size(), close) != 0) {
    return reason;
  }
  return reason.substr(open.size(), reason.size() - open.size() - close.size());
}

uint32_t FolderForFileError() { return sys::kErrDirectoryNotSupported; }

}  // namespace tsn::test
