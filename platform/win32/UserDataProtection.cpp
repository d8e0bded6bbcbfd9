// The data-protection API with current-user scope.
#include "platform/UserDataProtection.h"

#include <windows.h>
#include <dpapi.h>

#include <climits>
#include <string>

#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

// Copies a blob the system allocated and releases it; `wipe` zeroes it first.
std::vector<uint8_t> TakeBlob(DATA_BLOB& out, bool wipe) {
  // The system allocates the output with LocalAlloc, so it is copied into a vector and freed with
  // LocalFree.
  std::vector<uint8_t> bytes(out.pbData, out.pbData + out.cbData);
  if (wipe) SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

}  // namespace

bool ProtectForUser(const void* data, size_t size, std::u16string_view description,
                    std::vector<uint8_t>& blob, uint32_t& winErr) {
  blob.clear();
  // DATA_BLOB counts in a DWORD, so larger inputs fail with ERROR_INVALID_PARAMETER before any
  // call; blob was cleared first, so each failure leaves it empty.
  if (size > UINT_MAX) {
    winErr = ERROR_INVALID_PARAMETER;
    return false;
  }
  const std::u16string desc(description);
  DATA_BLOB in{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
  DATA_BLOB out{};
  // No entropy is given here or when unprotecting, so the two calls match; UI_FORBIDDEN makes a
  // call that would need a prompt fail instead.
  if (!CryptProtectData(&in, WidePtr(desc), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    winErr = GetLastError();
    return false;
  }
  blob = TakeBlob(out, false);
  return true;
}

bool UnprotectForUser(const void* blob, size_t size, std::vector<uint8_t>& plain,
                      uint32_t& winErr) {
  plain.clear();
  if (size > UINT_MAX) {
    winErr = ERROR_INVALID_PARAMETER;
    return false;
  }
  DATA_BLOB in{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(blob))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    winErr = GetLastError();
    return false;
  }
  // Only the plaintext is zeroed before it is released.
  plain = TakeBlob(out, true);
  return true;
}

}  // namespace tsn::sys
