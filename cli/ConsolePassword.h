// The console's security-password entry for zero-knowledge vaults.
#pragma once

#include <string>

#include "core/crypto/KekCrypto.h"

namespace tsn {

// The password callback of the console program: the key-encryption key of a vault with the
// given KDF parameters, from TESSARINE_ZK_PASSWORD when it holds 1 to 255 characters, otherwise
// from a hidden prompt. False with `err` replaced ("安全密码不能为空" or the derivation's text), or
// emptied when a stop cancelled the prompt.
bool ConsolePromptKek(const KdfParams& params, unsigned char (&kek)[32], std::string& err);

// A new security password typed twice (never the environment variable): `params` becomes fresh
// KDF parameters and `kek` the key derived from them. False with `err` replaced ("安全密码不能为空",
// "两次输入不一致", "安全密码输入取消" when a stop cancelled the prompt, or the derivation's text);
// `kek` then holds no key material.
bool PromptNewPasswordKek(unsigned char (&kek)[32], KdfParams& params, std::string& err);

}  // namespace tsn
