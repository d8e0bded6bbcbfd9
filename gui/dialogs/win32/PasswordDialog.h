// The security-password prompt of zero-knowledge vaults: a small modal dialog with a masked
// edit field. It is shown from the task-queue worker with a window of the UI thread as owner.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace tsn {

// The longest password the field takes, in UTF-16 units.
inline constexpr int kPasswordMaxUnits = 256;

// Makes the prompt to show from a test of whether a text shows whole in the prompt's box.
using PromptFitFn =
    std::function<std::u16string(const std::function<bool(const std::u16string&)>& fits)>;

// Shows the dialog modally over `owner`. True when the user confirmed a non-empty password:
// `outUtf8` then holds it in UTF-8 (its previous content wiped and gone). False on Cancel, Esc
// or the close box: `outUtf8` is left exactly as it was. With `fit`, the prompt shown is what
// `fit` makes (`prompt` is then not used); the prompt's text is shown as it is (an "&" too).
bool PromptPassword(HWND owner, const wchar_t* title, const wchar_t* prompt,
                    std::string& outUtf8, const PromptFitFn& fit = nullptr);

}  // namespace tsn
