// Open contexts follow a rename of their entry, or of a folder above it, made through another
// context: whatever later takes an old name is never reached through them. Their paths are
// written here under fcbLock, which their owners hold to read them (PathsOf, CurrentPath); a
// context still being opened is not yet handed out, and keeps the paths its opener gives it
// (the opener pinned them, so that the rename of its entry waits for the hand-out; EntryPins).
//
// A rename that replaces an entry marks every handed-out context of that entry instead, with or
// without a file object of its own: their paths stay, naming what replaced it, and the operations
// through them answer for the entry they opened (VaultFsInfo, VaultFsFlush, VaultFsDelete, the
// listing) and never act on those paths.
#include "core/file/FileCrypto.h"
#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Path.h"

namespace tsn {

void VaultFsCore::HandOutContext(OpenFileCtx* ctx) {
  MutexLock guard(OpenFiles().Lock());
  ctx->handedOut = true;
}

uint64_t VaultFsCore::BeginResolve() {
  MutexLock guard(OpenFiles().Lock());
  return pins.BeginResolveLocked();
}

void VaultFsCore::EndResolve(uint64_t since) {
  MutexLock guard(OpenFiles().Lock());
  pins.EndResolveLocked(since);
}

VaultFsCore::ContextMoves VaultFsCore::PrepareContextMovesLocked(
    OpenFileCtx& moved, const ContextPaths& newPaths, const std::u16string& oldBacking,
    const std::u16string& oldSelf, const std::u16string& newSelf) {
  ContextMoves prepared;
  const auto below = [&](const std::u16string& path) {
    return path.size() > oldSelf.size() && sys::IsSameOrBelow(path, oldSelf);
  };
  prepared.moves.push_back({&moved, newPaths});
  MutexLock guard(contextsLock);
  for (OpenFileCtx* ctx : contexts) {
    if (ctx == &moved || !ctx->handedOut) continue;
    if (ctx->backingPath == oldBacking) {
      prepared.moves.push_back({ctx, newPaths});
      continue;
    }
    if (!below(ctx->backingPath) && !below(ctx->shellPath)) continue;
    ContextPaths paths{ctx->backingPath, ctx->shellPath, ctx->isShell};
    if (below(paths.backingPath)) paths.backingPath.replace(0, oldSelf.size(), newSelf);
    if (below(paths.shellPath)) paths.shellPath.replace(0, oldSelf.size(), newSelf);
    prepared.moves.push_back({ctx, std::move(paths)});
  }
  return prepared;
}

void VaultFsCore::ApplyContextMovesLocked(ContextMoves& prepared) noexcept {
  MutexLock guard(contextsLock);
  bool first = true;  // the renamed context itself, which stays open throughout
  for (ContextMoves::Move& move : prepared.moves) {
    // Another context closed meanwhile is gone; one opened since at the same address is not
    // handed out, for that takes fcbLock, which the rename holds from the preparation on.
    if (!first && (contexts.find(move.ctx) == contexts.end() || !move.ctx->handedOut)) continue;
    first = false;
    move.ctx->backingPath = std::move(move.paths.backingPath);
    move.ctx->shellPath = std::move(move.paths.shellPath);
    move.ctx->isShell = move.paths.isShell;
  }
  prepared.moves.clear();
}

VaultFsCore::ReplacedContexts VaultFsCore::PrepareReplacedContextsLocked(const std::u16string& entry) {
  ReplacedContexts prepared;
  // What the entry is, read from its first context while the set of contexts keeps it.
  ContextPaths first;
  bool isDirectory = false;
  {
    MutexLock guard(contextsLock);
    for (OpenFileCtx* ctx : contexts) {
      if (!ctx->handedOut || ctx->replaced) continue;
      if ((ctx->isShell ? ctx->shellPath : ctx->backingPath) != entry) continue;
      if (prepared.gone.empty()) {
        first = {ctx->backingPath, ctx->shellPath, ctx->isShell};
        isDirectory = ctx->isDirectory;
      }
      prepared.gone.push_back({ctx, std::nullopt, 0});
    }
  }
  if (prepared.gone.empty()) return prepared;
  // The entry as it is before the move, read once for all of its contexts.
  std::optional<sys::EntryInfo> info;
  uint64_t size = 0;
  if (isDirectory) {
    info = sys::GetEntryInfo(entry);
  } else {
    info = sys::GetEntryInfo(first.backingPath);
    if (info && passthrough) {
      size = info->size;
    } else if (info) {
      if (!ProbePlainSize(first.backingPath, size)) size = 0;
    } else if (first.isShell && first.backingPath != first.shellPath) {  // no content file
      if (const std::optional<sys::EntryInfo> shell = sys::GetEntryInfo(first.shellPath)) {
        info = ContentlessFile(*shell);
      }
    }
  }
  for (ReplacedContexts::Gone& gone : prepared.gone) {
    gone.entry = info;
    gone.size = size;
  }
  return prepared;
}

void VaultFsCore::MarkReplacedContextsLocked(ReplacedContexts& prepared) noexcept {
  MutexLock guard(contextsLock);
  for (ReplacedContexts::Gone& gone : prepared.gone) {
    // One closed meanwhile is gone: a rename holds fcbLock from the preparation on, and no
    // context opened since has been handed out.
    if (contexts.find(gone.ctx) == contexts.end() || !gone.ctx->handedOut) continue;
    gone.ctx->replaced = true;
    gone.ctx->replacedEntry = gone.entry;
    gone.ctx->replacedSize = gone.size;
  }
  prepared.gone.clear();
}

}  // namespace tsn
