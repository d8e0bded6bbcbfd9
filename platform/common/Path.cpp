#include "platform/Path.h"

namespace tsn::sys {
namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == kPathSeparator; }

}  // namespace

std::u16string JoinPath(std::u16string_view folder, std::u16string_view relative) {
  if (folder.empty()) return std::u16string(relative);
  std::u16string out(folder);
  while (out.size() > 1 && IsSeparator(out.back())) out.pop_back();
  size_t start = 0;
  while (start < relative.size() && IsSeparator(relative[start])) ++start;
  if (!IsSeparator(out.back())) out.push_back(kPathSeparator);
  out.append(relative.substr(start));
  return out;
}

}  // namespace tsn::sys
