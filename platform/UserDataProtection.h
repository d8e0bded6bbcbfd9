// Protection of small secrets at rest (the login token, offline cache entries) so that only the
// current user can read them back. On Windows this is the data-protection API with user scope;
// elsewhere an AES-256-GCM blob under a per-user key file in the application-data folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tsn::sys {

// Seals `size` bytes for the current user. The description is stored in the blob (and
// authenticated by it); it is not needed to open the blob. On failure returns false and sets
// `winErr`; `blob` is then left empty.
bool ProtectForUser(const void* data, size_t size, std::u16string_view description,
                    std::vector<uint8_t>& blob, uint32_t& winErr);

// Opens a blob made by ProtectForUser for the same user. Fails (false, `winErr` set, `plain`
// empty) for another user's blob, a truncated or altered one. The caller wipes `plain` after use.
bool UnprotectForUser(const void* blob, size_t size, std::vector<uint8_t>& plain,
                      uint32_t& winErr);

}  // namespace tsn::sys
