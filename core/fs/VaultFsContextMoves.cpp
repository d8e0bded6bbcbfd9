// Open contexts follow a rename of their entry, or of a folder above it, made through another
// context: whatever later takes an old name is never reached through them. Their paths are
// written here under fcbLock, which their owners hold to read them (PathsOf, CurrentPath); a
// context still being opened is not yet handed out, and keeps the paths its opener gives it.
#include "core/fs/VaultFsCore.h"
#include "platform/Path.h"

namespace tsn {

void VaultFsCore::HandOutContext(OpenFileCtx* ctx) {
  MutexLock guard(OpenFiles().Lock());
  ctx->handedOut = true;
}

void VaultFsCore::MoveContextsLocked(const OpenFileCtx& moved, const std::u16string& oldBacking,
                                     const std::u16string& oldSelf,
                                     const std::u16string& newSelf) {
  const auto below = [&](std::u16string& path) {
    if (path.size() > oldSelf.size() && sys::IsSameOrBelow(path, oldSelf)) {
      path.replace(0, oldSelf.size(), newSelf);
    }
  };
  MutexLock guard(contextsLock);
  for (OpenFileCtx* ctx : contexts) {
    if (ctx == &moved || !ctx->handedOut) continue;
    if (ctx->backingPath == oldBacking) {
      ctx->backingPath = moved.backingPath;
      ctx->shellPath = moved.shellPath;
      ctx->isShell = moved.isShell;
      continue;
    }
    below(ctx->backingPath);
    below(ctx->shellPath);
  }
}

}  // namespace tsn
