/*
 * Windows versions of the error helpers for tests: no reason text, a transfer number shown as its
 * system error text, and access denied from FolderForFileError.
 */
#include "tests/support/NumberReasons.h"

#include "platform/WinError.h"

namespace tsn::test {

std::string ReasonHere(const std::string&) { return {}; }

std::string TransferNumberHere(uint32_t winErr, const std::string&) {
  return sys::WinErrorText(winErr);
}

uint32_t FolderForFileError() { return sys::kErrAccessDenied; }

}  // namespace tsn::test
