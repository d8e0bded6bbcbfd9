/*
 * Parses, prints and reads the service's JSON answers. ParseJson and ToInt32 turn text and numbers
 * into checked values without throwing. ReadEnvelope builds on them to split a response body into
 * code, message and data, falling back to fixed defaults, and RefusalText turns a refused envelope
 * into the text shown.
 */
#include "service/ServiceJson.h"

#include <openssl/crypto.h>

#include <cmath>
#include <limits>

#include "service/DisplayText.h"

namespace tsn {

const char kReloginHint[] = "（请重新 login）";
const char kConflictPrefix[] = "conflict: ";

std::optional<nlohmann::json> ParseJson(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string DumpCompact(const nlohmann::json& value) {
  // An indent of -1 gives a single line. The false keeps non-ASCII as raw bytes, and replace puts
  // U+FFFD where UTF-8 is invalid instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<int32_t> ToInt32(const nlohmann::json& value, bool allowBool) {
  constexpr auto kMin = std::numeric_limits<int32_t>::min();
  constexpr auto kMax = std::numeric_limits<int32_t>::max();
  if (value.is_boolean()) {
    if (!allowBool) return std::nullopt;
    return value.get<bool>() ? 1 : 0;
  }
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    // Non-negative integers arrive as unsigned, so only the upper bound applies: 3000000000 gives
    // nothing.
    if (v > static_cast<uint64_t>(kMax)) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<int64_t>();
    if (v < kMin || v > kMax) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  if (value.is_number_float()) {
    // Truncates toward zero first: 2.9 gives 2 and -2.9 gives -2. NaN and infinities fail
    // isfinite, and the range check keeps the cast defined.
    const double v = std::trunc(value.get<double>());
    if (!std::isfinite(v) || v < kMin || v > kMax) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

std::string StringMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void WipeString(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

std::optional<Envelope> ReadEnvelope(const HttpResponse& response, std::string& err) {
  auto parsed = ParseJson(response.body);
  // Starts at 0 so that a missing "code" reads as 0. A present code that ToInt32 rejects empties
  // this and fails the whole answer.
  std::optional<int32_t> code = 0;
  if (parsed && parsed->is_object()) {
    const auto it = parsed->find("code");
    if (it != parsed->end()) code = ToInt32(*it, true);
  }
  if (!parsed || !parsed->is_object() || !code) {
    err = "服务响应异常（非 JSON，HTTP " + std::to_string(response.status) + "）";
    return std::nullopt;
  }
  Envelope envelope;
  envelope.code = *code;
  const auto message = parsed->find("message");
  envelope.message = message != parsed->end() && message->is_string()
                         ? VisibleText(message->get<std::string>())
                         : std::string("服务错误");
  const auto data = parsed->find("data");
  if (data != parsed->end() && !data->is_null()) {
    envelope.data = std::move(*data);
  } else {
    envelope.data = nlohmann::json::object();
  }
  return envelope;
}

std::string RefusalText(const Envelope& envelope, int httpStatus) {
  std::string text = envelope.message;
  if (httpStatus == 401 || envelope.code == 401) text += kReloginHint;
  return text;
}

}  // namespace tsn
