/*
 * Holds the fixed failure texts of the HTTP transport and small helpers that format a failure,
 * turn a transfer's error number into words, name the partial download file and recognise loopback
 * hosts. Each helper depends only on its arguments.
 */
#include "platform/common/HttpTransportText.h"

#include "platform/HttpTransport.h"

namespace tsn::sys {

const char kHttpTlsFailureText[] = "TLS 证书校验失败（非官方服务端或中间人？）";
const char kHttpTooLargeText[] = "服务端的应答超过 8 MiB 上限，已放弃读取";
// This assertion ties the 8 MiB named in the text above to kHttpMaxAnswerBytes, so changing the
// limit stops the build until the text is changed too.
static_assert(kHttpMaxAnswerBytes == size_t{8} << 20, "the text names the limit");

const char kHttpSendFailed[] = "网络请求失败";
const char kHttpReadFailed[] = "读取响应失败";
const char kHttpCreateFailed[] = "创建下载文件失败";
const char kHttpQueryFailed[] = "查询下载数据失败";
const char kHttpDownReadFailed[] = "读取下载数据失败";
const char kHttpWriteFailed[] = "写入下载文件失败";
const char kHttpCancelled[] = "已取消";

std::string HttpFailure(const char* prefix, uint32_t winErr) {
  // For example, prefix kHttpSendFailed with error 5 reads "网络请求失败: 5".
  return std::string(prefix) + ": " + std::to_string(winErr);
}

const char* TransferNumberWords(uint32_t winErr) {
  switch (winErr) {
    case kHttpErrTimeout:
    // Each socket number shares a case with its WinHTTP counterpart, so both give the same words.
    // Any other number returns null, and the caller must handle that.
    case 10060: return "超时：服务端在时限内没有应答";  // WSAETIMEDOUT
    case kHttpErrNameNotResolved: return "找不到服务器：域名无法解析";
    case kHttpErrCannotConnect:
    case 10061: return "无法连接服务器：连接被拒绝或网络不通";  // WSAECONNREFUSED
    case kHttpErrConnectionError:
    case 10054: return "连接中断";  // WSAECONNRESET
    case kHttpErrInvalidServerResponse: return "服务端未正常应答：连接被关闭";
    default: return nullptr;
  }
}

std::string HttpStatusText(int status) { return "HTTP " + std::to_string(status); }

std::u16string DownloadPartPath(const std::u16string& target) { return target + u".part"; }

bool IsLoopbackHost(const std::string& host) {
  // Hosts are compared exactly, so "LOCALHOST" or a bracketed "[::1]" does not count as loopback.
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace tsn::sys
