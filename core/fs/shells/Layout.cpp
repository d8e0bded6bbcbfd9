// The names inside a long-name shell folder.
#include "core/fs/shells/Layout.h"

#include "platform/Path.h"

namespace tsn {
namespace {

constexpr std::u16string_view kMetaName = u"m";
constexpr std::u16string_view kContentName = u"c";
constexpr std::u16string_view kTempMetaName = u"m.tmp";

}  // namespace

std::u16string ShellLayout::MetaOf(const std::u16string& shell) {
  return sys::JoinPath(shell, kMetaName);
}

std::u16string ShellLayout::TempMetaOf(const std::u16string& shell) {
  return sys::JoinPath(shell, kTempMetaName);
}

std::u16string ShellLayout::ContentOf(const std::u16string& shell) {
  return sys::JoinPath(shell, kContentName);
}

// For "/v/x/c" (n=6), the last unit is "c" and the one before it is a separator, so "/v/x" is
// returned; "c" or "/v/xc" returns empty.
std::u16string ShellLayout::ShellOfContent(const std::u16string& content) {
  const size_t n = content.size();
  // At least three units are needed, so a bare "/c" names no shell and returns empty.
  if (n < 3 || content.compare(n - 1, 1, kContentName) != 0) return {};
  // Either separator is accepted, so paths joined with the platform separator or with a backslash
  // both resolve.
  if (content[n - 2] != sys::kPathSeparator && content[n - 2] != u'\\') return {};
  return content.substr(0, n - 2);
}

bool ShellLayout::IsMetaName(std::u16string_view name) { return name == kMetaName; }

// The temporary meta name is not included; callers test it separately through IsTempMetaName.
bool ShellLayout::IsLayoutName(std::u16string_view name) {
  return name == kMetaName || name == kContentName;
}

bool ShellLayout::IsTempMetaName(std::u16string_view name) { return name == kTempMetaName; }

}  // namespace tsn
