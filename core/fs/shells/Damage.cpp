/*
 * Turns backing-folder entries whose names cannot be read into damage reports with fixed messages.
 * The undecoded-name and undecoded-shell reports first check whether the entry counts as damage at
 * all; the lost, mended and unmended reports always report.
 */
#include "core/fs/shells/Damage.h"

#include "core/format/DamageReport.h"
#include "core/fs/shells/Layout.h"
#include "core/names/NameCrypto.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn {

void ReportUndecodedName(const std::u16string& entryPath) {
  // A name without the encrypted form is a foreign file, which is not damage, so nothing is
  // reported.
  if (!HasEncryptedNameForm(sys::LastPathSegment(entryPath))) return;
  ReportDamage(entryPath, "加密文件名无法解密（已从列表中略去）", DamagePlace::kInFolder);
}

void ReportUndecodedShell(const std::u16string& shellPath) {
  // Without a meta file there is no record that failed to decode, so nothing is reported here.
  if (!sys::GetEntryInfo(ShellLayout::MetaOf(shellPath))) return;
  ReportDamage(shellPath, "长文件名记录无法解读（已从列表中略去）", DamagePlace::kInFolder);
}

void ReportLostShell(const std::u16string& shellPath) {
  // Whether the meta file exists picks the wording: present but unreadable, or missing.
  const char* record =
      sys::GetEntryInfo(ShellLayout::MetaOf(shellPath)) ? "长文件名记录无法解读" : "长文件名记录缺失";
  // The message carries the shell's disk name in UTF-8, the name it is listed and reached under.
  ReportDamage(shellPath,
               std::string(record) + "，以磁盘名 " + ToUtf8(sys::LastPathSegment(shellPath)) +
                   " 列出（可按此名打开、复制、改名或删除）",
               DamagePlace::kInFolder);
}

void ReportMendedShell(const std::u16string& shellPath, bool wasMissing) {
  ReportDamage(shellPath, wasMissing ? "长文件名记录缺失，已按名称重写（重新列出）"
                                     : "长文件名记录无法解读，已按名称重写（重新列出）");
}

void ReportUnmendedShell(const std::u16string& shellPath, const std::string& detail) {
  ReportDamage(shellPath, "长文件名记录无法解读，且无法按名称重写（" + detail + "），按名称访问答 I/O 错误",
               DamagePlace::kInFolder);
}

}  // namespace tsn
