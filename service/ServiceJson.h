// JSON reading and writing shared by the service clients, and the service's answer envelope
// {code, message, data}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/HttpClient.h"

namespace tsn {

extern const char kReloginHint[];     // appended to a refusal on status or code 401
extern const char kConflictPrefix[];  // put before a refusal on status or code 409

// One JSON text (white space around it allowed, no comments, nothing after it); nothing when
// it does not parse. Never throws.
std::optional<nlohmann::json> ParseJson(const std::string& text);

// Compact text: no white space, object members in ascending byte order of their names, non-ASCII
// as raw UTF-8. Invalid UTF-8 in strings is replaced instead of raising.
std::string DumpCompact(const nlohmann::json& value);

// A JSON number as a 32-bit integer, a fraction dropped; true and false as 1 and 0 when
// `allowBool`. Nothing for other types and for values outside the 32-bit range.
std::optional<int32_t> ToInt32(const nlohmann::json& value, bool allowBool);

// The string member `key` of `object`; empty when `object` is not an object or the member is
// absent or not a string.
std::string StringMember(const nlohmann::json& object, const char* key);

// Overwrites the characters of a string that held key material.
void WipeString(std::string& text);

struct Envelope {
  int32_t code = 0;        // "code"; 0 when absent
  std::string message;     // "message", or "服务错误" when absent or not a string
  nlohmann::json data;     // "data"; an empty object when absent or null
};

// Reads an answer as the envelope. A body that is not one JSON object, or whose "code" is not a
// number (or true/false) within the 32-bit range, gives nothing and sets `err` to
// "服务响应异常（非 JSON，HTTP <status>）".
std::optional<Envelope> ReadEnvelope(const HttpResponse& response, std::string& err);

// The refusal text of an envelope whose code is not 200: its message, with kReloginHint
// appended when the HTTP status or the code is 401.
std::string RefusalText(const Envelope& envelope, int httpStatus);

}  // namespace tsn
