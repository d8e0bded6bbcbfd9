// Construction, destruction and the set of open contexts of the vault file system.
#include "core/fs/VaultFsCore.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/file/NewHeaderStock.h"
#include "core/names/NameCrypto.h"
#include "platform/Env.h"
#include "platform/UserSecurity.h"

namespace tsn {

VaultFsCore::VaultFsCore(VaultOptions options, const uint8_t (&key)[32])
    : root(std::move(options.root)),
      passthrough(options.passthrough),
      totalSize(options.totalSize),
      volumeLabel(std::move(options.volumeLabel)),
      nameKey(passthrough ? 0 : kNameKeySize),
      translator(root, passthrough, NameKey()),
      damageNaming([this](const std::u16string& backingPath) { return ShownPathOf(backingPath); }) {
  // A throw from here on still wipes both keys: the buffers are whole members by then.
  std::memcpy(masterKey.data(), key, masterKey.size());
  if (!passthrough) {
    DeriveNameKey(MasterKey(), *reinterpret_cast<uint8_t(*)[kNameKeySize]>(nameKey.data()));
  }
  if (std::optional<std::vector<uint8_t>> descriptor = sys::CurrentUserSecurityDescriptor()) {
    securityDescriptor = std::move(*descriptor);
  } else {
    securityDescriptorMissing = true;
  }
  securityDescriptorSize = securityDescriptor.size();
}

VaultFsCore::~VaultFsCore() {
  sizeReadAhead.Stop();
  CloseLeftoverContexts();
  DropNewFileHeaders();  // no file key or copy of the master key outlives the file system
}

NTSTATUS VaultFsCore::Init(void*) { return STATUS_SUCCESS; }

void VaultFsCore::Teardown(void*) {
  sizeReadAhead.Stop();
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
  // Freed however the close ends, a throw included.
  struct Free {
    VaultFsCore& fs;
    OpenFileCtx* ctx;
    ~Free() { fs.FreeContext(ctx); }
  } free{*this, ctx};
  if (ctx->fcb) ReleaseFcb(std::move(ctx->fcb));
  ctx->handle.Close();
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

OpenFileCount VaultFsCore::CountOpenFiles() {
  OpenFileCount count;
  // A context's kind is settled before it is handed out, which fcbLock orders.
  MutexLock handedOut(OpenFiles().Lock());
  MutexLock guard(contextsLock);
  for (const OpenFileCtx* ctx : contexts) {
    if (!ctx->handedOut || ctx->isDirectory) continue;
    ++count.files;
    if (ctx->writable) ++count.writable;
  }
  return count;
}

}  // namespace tsn
