/*
 * Builds a vault's list label and decides whether migration may start and which hint to show.
 */
#include "gui/dialogs/MigrateSetupRules.h"

namespace tsn {

std::u16string MigrateVaultLabel(const std::u16string& name, bool zeroKnowledge) {
  return name + (zeroKnowledge ? u"（零知识）" : u"（托管）");
}

MigrateStartGate MigrateSetupGate(const std::string* selectedId, const std::u16string& directory,
                             const std::string& mountedVaultId) {
  // With no selection or an empty directory, start stays disabled and the hint is the normal one,
  // both taken from the struct's defaults.
  if (!selectedId || directory.empty()) return {};
  if (*selectedId == mountedVaultId) return {false, kMigrateHintMounted};
  return {true, kMigrateHintNormal};
}

}  // namespace tsn
