// Messages that carry a Windows error or status number read with a short reason after it where
// those numbers are not the system's own (POSIX) and with the number alone on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace tsn::test {

// `reason` on systems whose messages explain Windows numbers, else an empty text.
std::string ReasonHere(const std::string& reason);

// How a transfer's failure text tells a WinHTTP or socket number: in the words of `reason`
// ("（words）") alone here (POSIX), the system's words and the number on Windows.
std::string TransferNumberHere(uint32_t winErr, const std::string& reason);

// The error number of a folder opened or removed where a file belongs: the system's own on
// Windows (kErrAccessDenied), kErrDirectoryNotSupported (EISDIR) here.
uint32_t FolderForFileError();

}  // namespace tsn::test
