// The tray program's security password of zero-knowledge vaults: the environment variable that
// answers in place of the user, the prompt's texts, and the derivation of the key-encryption
// key from whichever gave the password. The dialog itself is the caller's. No windows.
#pragma once

#include <functional>
#include <string>

#include "core/crypto/KekCrypto.h"

namespace tsn {

inline constexpr char16_t kZkPromptTitle[] = u"岚匣加密磁盘 安全密码";
inline constexpr char kZkPasswordVariable[] = "TESSARINE_ZK_PASSWORD";

// The prompt naming the vault (UTF-8 name) and asking for its security password.
std::u16string ZkPromptText(const std::string& vaultNameUtf8);

// Whether a prompt shows whole in the dialog's prompt box.
using PromptFitsFn = std::function<bool(const std::u16string& prompt)>;
// The prompt that `fits`: with the whole name when that fits, else with the longest beginning of
// the name followed by "…" that does (a character is never split), so that the question at its
// end always shows. Just "…" in place of the name when nothing fits.
std::u16string ZkPromptTextFitted(const std::string& vaultNameUtf8, const PromptFitsFn& fits);

// Asks the user; true with the password in UTF-8, false when the user gave none (cancelled).
using AskPasswordFn = std::function<bool(std::string& utf8)>;

// The key-encryption key for `kdf`: the password from TESSARINE_ZK_PASSWORD when it holds 1 to
// 255 UTF-16 units, else from `ask`. False with an empty `err` when no password was given;
// false with the derivation's text when it failed. Every copy of the password is wiped.
bool ZkPromptKek(const AskPasswordFn& ask, const KdfParams& kdf, unsigned char (&kek)[32],
                 std::string& err);

}  // namespace tsn
