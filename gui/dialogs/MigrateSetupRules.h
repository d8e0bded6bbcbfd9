// The rules of the migration setup dialog that need no window: how a vault is listed, and when
// the start button is offered with which hint.
#pragma once

#include <string>

namespace tsn {

inline constexpr char16_t kMigrateHintNormal[] =
    u"仅迁移 v1 旧格式文件；v2 文件自动跳过，失败项记数不中断";
inline constexpr char16_t kMigrateHintMounted[] =
    u"该库当前已挂载：请先卸载再迁移（后备目录有活跃写回缓存）";

// The list entry of a vault: its name followed by "（零知识）" or "（托管）".
std::u16string MigrateVaultLabel(const std::u16string& name, bool zeroKnowledge);

struct MigrateStartGate {
  bool startEnabled = false;
  const char16_t* hint = kMigrateHintNormal;
};

// `selectedId` is the chosen vault's identifier, null when no valid entry is selected. Start is
// offered for a selected vault with a directory of any text (blanks count) unless that vault is
// the mounted one; the mounted hint shows only while a directory is filled in.
MigrateStartGate MigrateSetupGate(const std::string* selectedId, const std::u16string& directory,
                             const std::string& mountedVaultId);

}  // namespace tsn
