// The rule set for vault display names that the wizard and the rename field ask: shared with the
// console program, which cannot link the tray's folders.
#pragma once

#include "service/VaultNameCheck.h"
