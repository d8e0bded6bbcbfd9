/*
 * Checks single POSIX path segments against the rules for names on a Windows-style mounted volume.
 * A segment must be non-empty, not "." or "..", free of control bytes and reserved punctuation,
 * valid UTF-8 and no longer than kMaxMountedNameUnits UTF-16 units. IsPortableNewName adds device
 * names and a trailing dot or space to the rejections. MountedPathFromPosix applies the segment
 * checks to an absolute path and builds a backslash-separated UTF-16 path.
 */
#include "platform/fsp/MountedPath.h"

#include "platform/Utf.h"

namespace tsn::sys {

namespace {

// Bytes of 0x80 and above pass here and are left to the UTF-8 check.
bool IsForbiddenInName(unsigned char c) {
  if (c < 0x20) return true;  // NUL and control characters
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

// Names that open a device instead of a file on Windows, whatever extension follows.
constexpr std::string_view kDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3",
    "COM4", "COM5", "COM6", "COM7", "COM8",   "COM9",    "LPT0", "LPT1", "LPT2", "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",   "LPT9",
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",
};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Only the text before the first dot counts, with trailing spaces dropped, so "con .txt" matches
// CON; case is ignored for ASCII letters only.
bool IsWindowsDeviceName(std::string_view segment) {
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : kDeviceNames) {
    if (EqualsIgnoringAsciiCase(base, device)) return true;
  }
  return false;
}

bool IsPortableNewName(std::string_view segment) {
  if (!IsValidMountedSegment(segment) || IsWindowsDeviceName(segment)) return false;
  // back() is safe here because a valid segment is never empty.
  return segment.back() != '.' && segment.back() != ' ';
}

bool IsOverlongSegment(std::string_view segment) {
  // A UTF-16 unit takes at least one byte of UTF-8; four bytes make two units.
  if (segment.size() <= kMaxMountedNameUnits) return false;
  size_t units = 0;
  for (char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    // Each byte that is not a continuation byte starts a character. A lead byte of 0xF0 or above
    // starts a four-byte sequence, which needs a surrogate pair and so counts as 2.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units > kMaxMountedNameUnits;
}

// Empty segments from doubled or leading slashes are never overlong.
bool HasOverlongSegment(std::string_view path) {
  while (!path.empty()) {
    const size_t slash = path.find('/');
    if (IsOverlongSegment(path.substr(0, slash))) return true;
    if (slash == std::string_view::npos) break;
    path = path.substr(slash + 1);
  }
  return false;
}

bool IsValidMountedSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == ".." || IsOverlongSegment(segment)) return false;
  for (char c : segment) {
    if (IsForbiddenInName(static_cast<unsigned char>(c))) return false;
  }
  return IsValidUtf8(segment);
}

std::optional<std::u16string> MountedPathFromPosix(std::string_view path) {
  // "/a/b" gives "\a\b", "/" gives "\", and "//a" fails on its empty first segment.
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::u16string mounted;
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!IsValidMountedSegment(segment)) return std::nullopt;
    mounted += u'\\';
    mounted += ToUtf16(segment);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
    if (rest.empty()) return std::nullopt;  // a trailing '/' leaves an empty segment
  }
  if (mounted.empty()) mounted.push_back(u'\\');
  return mounted;
}

}  // namespace tsn::sys
