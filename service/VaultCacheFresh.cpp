// How long a cache entry may be used offline.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/Env.h"
#include "service/VaultCache.h"

namespace tsn {
namespace {

constexpr size_t kMaxOverrideLength = 31;

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A signed decimal number the way the C library reads one: leading white space, one sign,
// digits up to the first other character (none gives 0), saturating at the 64-bit limits.
int64_t ParseSeconds(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;  // accumulated with the sign applied, so that the minimum is reachable
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i] - u'0';
    if (!negative) {
      value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    } else {
      value = value < (kMin + digit) / 10 ? kMin : value * 10 - digit;
    }
  }
  return value;
}

// The validity override in seconds, when TESSARINE_OFFLINE_CACHE_SECONDS holds 0 or more.
std::optional<int64_t> OverrideSeconds() {
  const auto text = sys::GetEnv("TESSARINE_OFFLINE_CACHE_SECONDS");
  if (!text || text->empty() || text->size() > kMaxOverrideLength) return std::nullopt;
  const int64_t seconds = ParseSeconds(*text);
  if (seconds < 0) return std::nullopt;
  return seconds;
}

int64_t NowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool VaultCacheFresh(const VaultCacheEntry& entry) {
  int64_t window = int64_t{entry.cacheHours} * 3600;
  if (const auto seconds = OverrideSeconds()) window = *seconds;
  if (window <= 0 || entry.cachedAt <= 0) return false;
  // Both are positive here: the end of the window saturates instead of wrapping.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t end = entry.cachedAt > kMax - window ? kMax : entry.cachedAt + window;
  return NowSeconds() < end;
}

}  // namespace tsn
