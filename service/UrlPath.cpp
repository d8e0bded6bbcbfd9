/*
 * Percent-encodes text as a single URL path segment. Unreserved ASCII is kept and every other byte
 * becomes %XX.
 */
#include "service/UrlPath.h"

namespace tsn {

std::optional<std::string> EncodePathSegment(const std::string& text) {
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '-' || u == '.' || u == '_' || u == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High nibble, then low. '/' (0x2F) becomes "%2F" and a space becomes "%20".
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

}  // namespace tsn
