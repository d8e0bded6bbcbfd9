#include "cli/ZipPath.h"

#include <string_view>

#include "platform/Utf.h"
#include "platform/fsp/MountedPath.h"

namespace tsn {
namespace {

// Code page 437 above 0x7F; the lower half is ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::string_view kBackupSuffix = ".tsnbak";

std::u16string FromCp437(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80];
  }
  return out;
}

// "." names the folder it stands in: it is dropped from the path written, and refused only as
// the last segment, where the entry would name a folder instead of a file.
bool IsRefusedSegment(std::string_view segment, bool last) {
  if (segment.empty()) return false;  // "a//b" names the same file as "a/b"
  if (segment == ".") return last;
  if (segment.find_first_not_of(". ") == std::string_view::npos) return true;
  return sys::IsWindowsDeviceName(segment);
}

// The path with its "." and empty segments left out ("./a", "a/./b" and "a//b" name the same file
// as "a" and "a/b"); a final "/" of a folder entry stays. Never begins with "/".
std::u16string WithoutDotSegments(const std::u16string& path) {
  std::u16string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find(u'/', start);
    const size_t length = slash == std::u16string::npos ? slash : slash - start;
    const std::u16string_view segment = std::u16string_view(path).substr(start, length);
    if (!segment.empty() && segment != u".") {
      if (!out.empty()) out += u'/';
      out += segment;
    }
    if (slash == std::u16string::npos) break;
    start = slash + 1;
  }
  if (!out.empty() && path.back() == u'/') out += u'/';
  return out;
}

}  // namespace

std::u16string SafeRelPath(const std::string& name, bool utf8) {
  std::u16string wide = utf8 ? ToUtf16(name) : FromCp437(name);
  if (wide.empty()) return {};

  std::string copy = name;
  for (char& c : copy) {
    if (c == '\\') c = '/';
  }
  if (copy.empty() || copy[0] == '/') return {};
  if (copy.find('\0') != std::string::npos || copy.find(':') != std::string::npos) return {};
  if (copy.size() >= kBackupSuffix.size() &&
      sys::EqualsIgnoringAsciiCase(
          std::string_view(copy).substr(copy.size() - kBackupSuffix.size()), kBackupSuffix)) {
    return {};
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = copy.find('/', start);
    const std::string_view segment =
        std::string_view(copy).substr(start, slash == std::string::npos ? slash : slash - start);
    if (IsRefusedSegment(segment, slash == std::string::npos)) return {};
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  for (char16_t& c : wide) {
    if (c == u'\\') c = u'/';
  }
  return WithoutDotSegments(wide);
}

}  // namespace tsn
