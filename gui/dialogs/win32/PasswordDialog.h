// The security-password prompt of zero-knowledge vaults: a small modal dialog with a masked
// edit field. It is shown from the task-queue worker with a window of the UI thread as owner.
#pragma once

#include <windows.h>

#include <string>

namespace tsn {

// The longest password the field takes, in UTF-16 units.
inline constexpr int kPasswordMaxUnits = 256;

// Shows the dialog modally over `owner`. True when the user confirmed a non-empty password:
// `outUtf8` then holds it in UTF-8 (its previous content wiped and gone). False on Cancel, Esc
// or the close box: `outUtf8` is left exactly as it was.
bool PromptPassword(HWND owner, const wchar_t* title, const wchar_t* prompt,
                    std::string& outUtf8);

}  // namespace tsn
