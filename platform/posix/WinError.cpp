/*
 * Turns the current errno into a Windows error number, and gives a short reason for five errors.
 */
#include "platform/WinError.h"

#include <cerrno>

namespace tsn::sys {

uint32_t LastWinError() { return WinErrorFromErrno(errno); }

std::string WinErrorReason(uint32_t winErr) {
  switch (winErr) {
    case kErrFileNotFound: return "（文件不存在）";
    case kErrPathNotFound: return "（路径不存在）";
    case kErrAccessDenied: return "（拒绝访问：权限不足）";
    case kErrSharingViolation: return "（正被另一进程占用）";
    case kErrBusy: return "（已被占用）";
    // Any other error gets no reason.
    default: return {};
  }
}

}  // namespace tsn::sys
