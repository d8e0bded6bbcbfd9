// The plain path of a backing path, for the lines that tell damage: every segment decoded anew
// (no memory of names is used, so that no lock is taken), a shell's through its meta record.
#include <optional>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "core/fs/paths/Translator.h"
#include "core/fs/shells/Layout.h"
#include "core/names/NameCrypto.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn {

std::optional<std::u16string> PathTranslator::PlainPathOf(const std::u16string& backingPath) const {
  const std::u16string base = sys::LongPathForm(root_);
  if (!sys::IsSameOrBelow(backingPath, base)) return std::nullopt;
  std::u16string plain;
  std::u16string at = base;
  bool inShell = false;  // the last segment was a shell: only its layout's names follow
  size_t start = base.size();
  while (start < backingPath.size()) {
    size_t end = start;
    while (end < backingPath.size() && !sys::IsPathSeparator(backingPath[end])) ++end;
    const std::u16string segment = backingPath.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    if (inShell && ShellLayout::IsLayoutName(segment)) break;  // the shell's own file
    at = sys::JoinPath(at, segment);
    inShell = false;
    if (passthrough_) {
      plain.push_back(u'\\');
      plain += segment;
      continue;
    }
    const std::string name = ToUtf8(segment);
    std::optional<std::string> decoded;
    if (IsShortenedName(name)) {
      char kind = 0;
      std::vector<uint8_t> blob;
      if (!ShellLayout::ReadMeta(at, kind, blob)) return std::nullopt;
      decoded = DecryptNameRaw(blob, nameKey_);
      inShell = true;
    } else {
      decoded = DecryptName(name, nameKey_);
    }
    if (!decoded) return std::nullopt;
    plain.push_back(u'\\');
    plain += ToUtf16(*decoded);
  }
  if (plain.empty()) return std::u16string(1, u'\\');  // the root
  return plain;
}

void VaultFsCore::SetMountPoint(const std::u16string& where) {
  MutexLock guard(mountPointLock);
  mountPoint = where;
}

std::optional<std::u16string> VaultFsCore::ShownPathOf(const std::u16string& backingPath) {
  const std::optional<std::u16string> mounted = translator.PlainPathOf(backingPath);
  if (!mounted) return std::nullopt;
  std::u16string shown;
  {
    MutexLock guard(mountPointLock);
    shown = mountPoint;
  }
  while (!shown.empty() && sys::IsPathSeparator(shown.back())) shown.pop_back();
  for (const char16_t c : *mounted) shown += c == u'\\' ? sys::kPathSeparator : c;
  return shown;
}

}  // namespace tsn
