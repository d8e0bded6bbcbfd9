/*
 * Builds a self-relative security descriptor that gives the current user and SYSTEM full control,
 * from the process token's user SID.
 */
#include "platform/UserSecurity.h"

#include <windows.h>
#include <sddl.h>

#include <string>

namespace tsn::sys {
namespace {

// The string form of the current user's SID, or empty.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // The first GetTokenInformation call, with no buffer, only fills size with what TOKEN_USER
  // needs.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size);
  std::wstring out;
  if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      out = text;
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> CurrentUserSecurityDescriptor() {
  if (UserSecurityFaultHooks().unreadable.Hit()) return std::nullopt;
  const std::wstring sid = CurrentUserSid();
  if (sid.empty()) return std::nullopt;
  // Owner and group are the user; the protected DACL ("P") takes no inherited entries and allows
  // full file access to SYSTEM and the user.
  const std::wstring sddl = L"O:" + sid + L"G:" + sid + L"D:P(A;;FA;;;SY)(A;;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return std::nullopt;
  }
  // The converted descriptor is self-relative, so its bytes can be copied as one block before
  // LocalFree.
  const DWORD length = ::GetSecurityDescriptorLength(descriptor);
  const auto* bytes = static_cast<const uint8_t*>(descriptor);
  std::vector<uint8_t> out(bytes, bytes + length);
  ::LocalFree(descriptor);
  return out;
}

}  // namespace tsn::sys
