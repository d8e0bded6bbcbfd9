// Construction, destruction and the set of open contexts of the vault file system.
#include "core/fs/VaultFsCore.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/names/NameCrypto.h"
#include "platform/Env.h"
#include "platform/UserSecurity.h"

namespace tsn {

VaultFsCore::VaultFsCore(VaultOptions options, const uint8_t (&key)[32])
    : root(std::move(options.root)),
      passthrough(options.passthrough),
      totalSize(options.totalSize),
      volumeLabel(std::move(options.volumeLabel)),
      translator(root, passthrough, nameKey) {
  std::memcpy(masterKey, key, sizeof masterKey);
  try {
    if (!passthrough) nameKey = DeriveNameKey(masterKey);
    securityDescriptor = sys::CurrentUserSecurityDescriptor();
  } catch (...) {
    OPENSSL_cleanse(masterKey, sizeof masterKey);
    throw;
  }
  securityDescriptorSize = securityDescriptor.size();
}

VaultFsCore::~VaultFsCore() {
  CloseLeftoverContexts();
  OPENSSL_cleanse(masterKey, sizeof masterKey);
  if (!nameKey.empty()) OPENSSL_cleanse(nameKey.data(), nameKey.size());
}

NTSTATUS VaultFsCore::Init(void*) { return STATUS_SUCCESS; }

void VaultFsCore::Teardown(void*) {
  CloseLeftoverContexts();
  uint32_t winErr = 0;
  if (!syncer.Settle(nullptr, winErr) && sys::GetEnv("TESSARINE_WINFSP_DEBUG")) {
    std::fprintf(stderr, "[tessarine] 卸载时同步失败: %u\n", static_cast<unsigned>(winErr));
  }
}

OpenFileCtx* VaultFsCore::NewContext() {
  auto context = std::make_unique<OpenFileCtx>();
  MutexLock guard(contextsLock);
  contexts.insert(context.get());
  return context.release();
}

void VaultFsCore::FreeContext(OpenFileCtx* ctx) {
  {
    MutexLock guard(contextsLock);
    contexts.erase(ctx);
  }
  delete ctx;
}

void VaultFsCore::CloseContext(OpenFileCtx* ctx) {
  if (ctx->fcb) ReleaseFcb(std::move(ctx->fcb));
  ctx->handle.Close();
  FreeContext(ctx);
}

void VaultFsCore::CloseLeftoverContexts() {
  std::vector<OpenFileCtx*> leftovers;
  {
    MutexLock guard(contextsLock);
    leftovers.assign(contexts.begin(), contexts.end());
  }
  for (OpenFileCtx* ctx : leftovers) CloseContext(ctx);
}

size_t VaultFsCore::OpenContextCount() {
  MutexLock guard(contextsLock);
  return contexts.size();
}

}  // namespace tsn
