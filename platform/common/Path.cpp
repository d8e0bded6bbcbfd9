/*
 * Joins and splits paths that may use either slash. Each split works on the last segment, which is
 * found by scanning back from the end past any trailing separators.
 */
#include "platform/Path.h"

#include "platform/TextCompare.h"

namespace tsn::sys {
namespace {

// The end of the path's last segment: its length without trailing separators.
size_t SegmentEnd(std::u16string_view path) {
  size_t end = path.size();
  while (end > 0 && IsPathSeparator(path[end - 1])) --end;
  return end;
}

// The start of the segment that ends at `end`.
size_t SegmentStart(std::u16string_view path, size_t end) {
  while (end > 0 && !IsPathSeparator(path[end - 1])) --end;
  return end;
}

}  // namespace

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string JoinPath(std::u16string_view folder, std::u16string_view relative) {
  if (folder.empty()) return std::u16string(relative);
  std::u16string out;
  out.reserve(folder.size() + 1 + relative.size());  // one allocation for the whole path
  out.assign(folder);
  while (out.size() > 1 && IsPathSeparator(out.back())) out.pop_back();
  size_t start = 0;
  while (start < relative.size() && IsPathSeparator(relative[start])) ++start;
  if (!IsPathSeparator(out.back())) out.push_back(kPathSeparator);
  out.append(relative.substr(start));
  return out;
}

// For example, "a/b/" gives "b", and a path made only of separators gives an empty string.
std::u16string LastPathSegment(std::u16string_view path) {
  const size_t end = SegmentEnd(path);
  const size_t start = SegmentStart(path, end);
  return std::u16string(path.substr(start, end - start));
}

std::u16string ParentPath(std::u16string_view path) {
  size_t cut = SegmentStart(path, SegmentEnd(path));
  // A cut of 0 means the path is one segment or empty, so it has no parent.
  if (cut == 0) return {};
  while (cut > 0 && IsPathSeparator(path[cut - 1])) --cut;
  // The separators before the last segment are removed, but a root is kept: "/a" gives "/", and
  // "a//b" gives "a".
  return std::u16string(path.substr(0, cut == 0 ? 1 : cut));
}

bool IsSameOrBelow(std::u16string_view path, std::u16string_view folder, bool ignoreCase) {
  if (folder.empty() || path.size() < folder.size()) return false;
  const std::u16string_view head = path.substr(0, folder.size());
  if (ignoreCase ? !EqualIgnoringCase(head, folder) : head != folder) return false;
  // The character after the folder must be a separator, so "/ab" does not count as below "/a". A
  // folder that ends in a separator already marks that boundary.
  return path.size() == folder.size() || IsPathSeparator(folder.back()) ||
         IsPathSeparator(path[folder.size()]);
}

}  // namespace tsn::sys
