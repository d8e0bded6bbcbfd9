// Failure texts and helpers shared by the HTTP transport bodies.
#pragma once

#include <cstdint>
#include <string>

namespace tsn::sys {

// "<prefix>: <n>" with n in unsigned decimal, as every transport failure text reads.
std::string HttpFailure(const char* prefix, uint32_t winErr);

// The texts by stage; each takes ": " and the error number through HttpFailure.
extern const char kHttpSendFailed[];      // sending or receiving failed
extern const char kHttpReadFailed[];      // the answer's body broke off
extern const char kHttpCreateFailed[];    // the download file could not be created
extern const char kHttpQueryFailed[];     // asking for more download data failed
extern const char kHttpDownReadFailed[];  // reading download data failed
extern const char kHttpWriteFailed[];     // writing the download file failed
extern const char kHttpCancelled[];       // the progress function said stop

// Words for the WinHTTP and socket numbers a transfer ends with, for systems that have none
// of their own (POSIX, and Windows where its tables lack them); null for other numbers.
const char* TransferNumberWords(uint32_t winErr);

// "HTTP " followed by the status in decimal.
std::string HttpStatusText(int status);

// Where a download is written until it is complete: the target with ".part" appended.
std::u16string DownloadPartPath(const std::u16string& target);

// True for the loopback names the programs talk to without a proxy.
bool IsLoopbackHost(const std::string& host);

}  // namespace tsn::sys
