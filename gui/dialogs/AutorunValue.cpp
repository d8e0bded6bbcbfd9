/*
 * Builds the Run-key command text and decodes a queried value, both without registry calls.
 */
#include <cstring>

#include "gui/dialogs/Autorun.h"

namespace tsn {
namespace {

constexpr uint32_t kRegSz = 1;

}  // namespace

std::u16string AutorunCommandFor(const std::u16string& programPath) {
  if (programPath.empty() || programPath.size() >= kAutorunPathUnits) return {};
  return u"\"" + programPath + u"\" --minimized";
}

std::optional<std::u16string> DecodeAutorunValue(uint32_t type, const void* data, size_t size) {
  if (type != kRegSz || size < 2) return std::nullopt;
  // The element count is size / 2 - 1, which drops the terminating null: 10 bytes give 4 units. An
  // odd trailing byte is ignored.
  std::u16string text(size / 2 - 1, u'\0');
  std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
  return text;
}

}  // namespace tsn
