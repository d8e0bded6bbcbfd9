/*
 * Reports listing entries that were left out because they could not be decoded. A name is reported
 * only when it looks like an encrypted name, and a long-name shell only when its meta file exists,
 * so other entries in the backing folder are skipped silently.
 */
#include "core/fs/VaultFsDamage.h"

#include <algorithm>

#include "core/format/DamageReport.h"
#include "core/fs/VaultFsShellLayout.h"
#include "platform/Directory.h"
#include "platform/Path.h"

namespace tsn {
namespace {

// 16 bytes of synthetic IV and at least one byte of name, in URL-safe Base64 without padding.
constexpr size_t kShortestEncryptedName = 23;

bool IsUrlBase64Unit(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'_';
}

}  // namespace

bool LooksLikeEncryptedName(std::u16string_view name) {
  // A name of 22 or fewer units, or one holding any unit outside A–Z, a–z, 0–9, '-' and '_' (such
  // as '.' or the padding '='), is not taken for an encrypted name.
  return name.size() >= kShortestEncryptedName &&
         std::all_of(name.begin(), name.end(), IsUrlBase64Unit);
}

void ReportUndecodedName(const std::u16string& entryPath) {
  if (!LooksLikeEncryptedName(sys::LastPathSegment(entryPath))) return;
  ReportDamage(entryPath, "加密文件名无法解密（已从列表中略去）");
}

void ReportUndecodedShell(const std::u16string& shellPath) {
  if (!sys::GetEntryInfo(ShellLayout::MetaOf(shellPath))) return;
  ReportDamage(shellPath, "长文件名记录无法解读（已从列表中略去）");
}

}  // namespace tsn
