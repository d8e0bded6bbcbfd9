// JSON texts kept at rest protected for the current user (the token file, offline cache
// entries). The plaintext never outlives the call: it is wiped after sealing and after parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tsn {

// Seals the compact text of `value`; on failure `winErr` holds the reason.
bool SealJson(const nlohmann::json& value, std::u16string_view description,
              std::vector<uint8_t>& blob, uint32_t& winErr);

// Reads a protected file of 1 to `maxBytes` bytes, opens it and parses the plaintext. Nothing
// when the file is missing, empty or too long, cannot be opened for this user, or is not JSON.
std::optional<nlohmann::json> OpenJsonFile(const std::u16string& path, uint64_t maxBytes);

}  // namespace tsn
