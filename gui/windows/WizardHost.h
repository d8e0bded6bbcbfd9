// What the new-vault wizard hands to its host and the host interface it calls back through.
// The controller implements the host; the wizard holds it without owning it.
#pragma once

#include <string>

namespace tsn {

// The vault to create. The caller owns the record; the host copies what it keeps.
struct WizardInput {
  std::u16string name;      // as typed, already accepted by CheckVaultName
  std::u16string localDir;  // the backing directory as the directory field shows it
  bool zeroKnowledge = false;        // always false from the wizard: custody vaults only
  std::u16string securityPassword;   // always empty from the wizard
};

class IWizardHost {
 public:
  virtual ~IWizardHost() = default;
  // The user confirmed the vault; the wizard stays busy until its OnCreateResult.
  virtual void WizardCreateRequested(const WizardInput& input) = 0;
  // "立即挂载" in the success view; the wizard closes right after.
  virtual void WizardMountRequested(const std::string& vaultId) = 0;
  // The wizard's popup is gone, whatever closed it.
  virtual void WizardClosed() = 0;
};

}  // namespace tsn
