#include "gui/dialogs/UpdateCheck.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "service/ServiceJson.h"

namespace tsn {
namespace {

using nlohmann::json;

const char kFieldsIncomplete[] = "版本字段不完整（version/url/sha256）";
const char kBadFileSize[] = "fileSize 缺失或非法";
const char kUnreadableVersion[] = "无法识别的版本号：";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A JSON number truncated toward zero, or nothing when it is not a number or lies outside the
// signed 64-bit range.
std::optional<int64_t> TruncatedNumber(const json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (!value.is_number_float()) return std::nullopt;
  const double d = std::trunc(value.get<double>());
  // 2^63 is exact as a double; NaN fails both comparisons.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(d);
}

// "buildNo": an integer cut to its low 32 bits, a fraction truncated toward zero; 0 otherwise.
int32_t ReadBuildNo(const json& data) {
  const auto it = data.find("buildNo");
  if (it == data.end()) return 0;
  std::optional<int64_t> value;
  if (it->is_number_unsigned()) {
    value = static_cast<int64_t>(it->get<uint64_t>());  // only the low 32 bits are kept
  } else {
    value = TruncatedNumber(*it);
  }
  return value ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*value))) : 0;
}

// "force": true exactly when a number's integer part is 1.
bool ReadForce(const json& data) {
  const auto it = data.find("force");
  if (it == data.end() || !it->is_number()) return false;
  const auto value = TruncatedNumber(*it);
  return value && *value == 1;
}

// "fileSize": a non-negative integer or a string of 1 to 20 ASCII digits; 0 when absent or
// refused, and for values beyond the signed 64-bit range.
int64_t ReadFileSize(const json& data) {
  const auto it = data.find("fileSize");
  if (it == data.end()) return 0;
  if (it->is_number_unsigned() || it->is_number_integer()) {
    const auto value = TruncatedNumber(*it);
    return value && *value > 0 ? *value : 0;
  }
  if (!it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty() || text.size() > 20) return 0;
  uint64_t total = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (total > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return 0;
    total = total * 10 + digit;
  }
  return static_cast<int64_t>(total);
}

// A string member, empty when absent; false when present with another type.
bool ReadText(const json& data, const char* key, std::string& out) {
  const auto it = data.find(key);
  if (it == data.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool IsSha256Text(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// Steps 3 to 9 on a parsed answer.
int ParseEnvelope(const json& root, UpdateInfo& out, std::string& err) {
  if (!root.is_object()) {
    err = "响应不是 JSON 对象";
    return 2;
  }
  int64_t code = 0;
  if (const auto it = root.find("code"); it != root.end()) {
    if (it->is_boolean()) {
      code = it->get<bool>() ? 1 : 0;
    } else if (const auto value = TruncatedNumber(*it)) {
      code = *value;
    } else {
      err = "信封 code 类型非法";
      return 2;
    }
  }
  if (code != 200) {
    std::string message;
    if (!ReadText(root, "message", message)) {
      err = "信封 message 类型非法";
      return 2;
    }
    err = "信封 code != 200: " + message;
    return 2;
  }
  const auto dataIt = root.find("data");
  if (dataIt == root.end() || dataIt->is_null()) return 0;
  if (!dataIt->is_object()) {
    err = "data 非对象";
    return 0;
  }
  const json& data = *dataIt;
  UpdateInfo info;
  if (!ReadText(data, "version", info.version) || !ReadText(data, "url", info.url) ||
      !ReadText(data, "sha256", info.sha256) || !ReadText(data, "notes", info.notes)) {
    err = "版本字段类型非法";
    return 2;
  }
  info.buildNo = ReadBuildNo(data);
  info.force = ReadForce(data);
  if (info.version.empty() || info.url.empty() || !IsSha256Text(info.sha256)) {
    err = kFieldsIncomplete;
    return 0;
  }
  // A release named "v5.1.0" is version 5.1.0. The version later names the package file;
  // nothing else may reach a path, and a text that reads as no version is a failed check
  // rather than an answer that nothing newer exists.
  if (info.version.size() > 1 && (info.version[0] == 'v' || info.version[0] == 'V') &&
      IsDigit(info.version[1])) {
    info.version.erase(0, 1);
  }
  if (!IsSafeVersionText(info.version)) {
    err = kUnreadableVersion + info.version;
    return 2;
  }
  info.fileSize = ReadFileSize(data);
  if (info.fileSize == 0) {
    err = kBadFileSize;
    return 0;
  }
  for (char& c : info.sha256) c = LowerAscii(c);
  out = std::move(info);
  return 1;
}

// The three parts of a version text; digits beyond the 32-bit range saturate.
struct VersionParts {
  int32_t part[3] = {0, 0, 0};
};

VersionParts ReadVersion(const std::string& text) {
  VersionParts parts;
  size_t pos = 0;
  for (int32_t& part : parts.part) {
    if (pos >= text.size()) break;
    int64_t value = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
      value = std::min<int64_t>(value * 10 + (text[pos] - '0'), INT32_MAX);
    }
    part = static_cast<int32_t>(value);
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
    } else if (pos < text.size()) {
      break;  // a stray character ends the reading; later parts stay 0
    }
  }
  return parts;
}

}  // namespace

bool IsSafeVersionText(const std::string& version) {
  if (version.empty() || !IsDigit(version[0])) return false;
  for (const char c : version) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!IsDigit(c) && !letter && c != '.' && c != '+' && c != '-') return false;
  }
  return true;
}

int ParseLatestResponse(long httpStatus, const std::string& body, UpdateInfo& out,
                        std::string& err) {
  if (httpStatus != 200) {
    err = "HTTP " + std::to_string(httpStatus);
    return 2;
  }
  const auto root = ParseJson(body);
  if (!root) {
    err = "响应非 JSON";
    return 2;
  }
  return ParseEnvelope(*root, out, err);
}

int CompareSemver(const std::string& a, const std::string& b) {
  const VersionParts left = ReadVersion(a);
  const VersionParts right = ReadVersion(b);
  for (int i = 0; i < 3; ++i) {
    if (left.part[i] < right.part[i]) return -1;
    if (left.part[i] > right.part[i]) return 1;
  }
  return 0;
}

bool IsNewer(const UpdateInfo& info, long localBuild, const char* localVersion) {
  if (info.buildNo > 0 && localBuild > 0) return localBuild < info.buildNo;
  return CompareSemver(info.version, localVersion != nullptr ? localVersion : "") == 1;
}

}  // namespace tsn
