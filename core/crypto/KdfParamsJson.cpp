// The KDF parameter text exchanged with the service and kept in the offline cache. Its exact
// bytes are the associated data of the wrapped master key, so the writer's output is fixed.
#include <nlohmann/json.hpp>

#include <cstring>

#include "core/crypto/CryptoUtil.h"
#include "core/crypto/KekCrypto.h"

namespace tsn {
namespace {

using Json = nlohmann::json;

// "v" may be any number or boolean; its integer part (toward zero) must be 1. Judged without
// converting, so huge or negative values cannot overflow.
bool IsVersionOne(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) return v.get<uint64_t>() == 1;
  if (v.is_number_integer()) return v.get<int64_t>() == 1;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d >= 1.0 && d < 2.0;
  }
  return false;
}

// A JSON integer (not a fraction, exponent or boolean) within [low, high].
bool ReadInteger(const Json& object, const char* key, uint32_t low, uint32_t high,
                 uint32_t& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  // Signed and unsigned JSON integers are compared as they are stored: no value is converted
  // before it is known to lie in the range.
  if (it->is_number_unsigned()) {
    const uint64_t value = it->get<uint64_t>();
    if (value < low || value > high) return false;
    out = static_cast<uint32_t>(value);
  } else {
    const int64_t value = it->get<int64_t>();
    if (value < int64_t{low} || value > int64_t{high}) return false;
    out = static_cast<uint32_t>(value);
  }
  return true;
}

}  // namespace

std::string KdfParamsToJson(const KdfParams& params) {
  Json object = Json::object();
  object["v"] = 1;
  object["p"] = 1;
  object["algo"] = "argon2id";
  object["m"] = params.m;
  object["t"] = params.t;
  object["salt"] = Base64Encode(params.salt, sizeof params.salt);
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool KdfParamsFromJson(const std::string& json, KdfParams& out) {
  const Json parsed = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;

  const auto v = parsed.find("v");
  if (v == parsed.end() || !IsVersionOne(*v)) return false;
  const auto algo = parsed.find("algo");
  if (algo == parsed.end() || !algo->is_string() ||
      algo->get_ref<const std::string&>() != "argon2id") {
    return false;
  }
  KdfParams read;
  if (!ReadInteger(parsed, "m", kKdfMinMemoryKiB, kKdfMaxMemoryKiB, read.m) ||
      !ReadInteger(parsed, "t", kKdfMinPasses, kKdfMaxPasses, read.t)) {
    return false;
  }
  const auto salt = parsed.find("salt");
  if (salt == parsed.end() || !salt->is_string()) return false;
  const auto saltBytes = Base64Decode(salt->get_ref<const std::string&>());
  if (!saltBytes || saltBytes->size() != sizeof read.salt) return false;
  std::memcpy(read.salt, saltBytes->data(), sizeof read.salt);
  out = read;
  return true;
}

}  // namespace tsn
