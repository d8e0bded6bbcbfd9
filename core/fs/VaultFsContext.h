// What the operations of the vault file system share about one open context: the guard that
// undoes an open on every way out, the access rights that need a file's content, the status of
// a context that has no content to work on, how a file shell without its content file is shown,
// and whether a context is such a shell.
#pragma once

#include <optional>
#include <string>

#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"

namespace tsn {

// Closes a context on every way out of an opening operation that does not hand it out.
class ContextGuard {
 public:
  ContextGuard(VaultFsCore& fileSystem, OpenFileCtx* ctx) : fileSystem_(fileSystem), ctx_(ctx) {}
  ~ContextGuard() {
    if (ctx_ != nullptr) fileSystem_.CloseContext(ctx_);
  }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

  OpenFileCtx* Get() const { return ctx_; }
  // The context is handed out: from here on renames through other contexts move its paths.
  OpenFileCtx* Release() {
    OpenFileCtx* ctx = ctx_;
    fileSystem_.HandOutContext(ctx);
    ctx_ = nullptr;
    return ctx;
  }

 private:
  VaultFsCore& fileSystem_;
  OpenFileCtx* ctx_;
};

// How many times an open or a create starts again when renames of its own entry (or of a folder
// above it) overtake it before it has pinned what it resolved (EntryHold::Resolved); then it
// answers STATUS_SHARING_VIOLATION. Renames elsewhere never send it back.
inline constexpr int kOpenAttempts = 64;

// The first steps of an open or a create: the mounted path translated (backingPath, with what
// the look-up read of its last entry in `found`), a fresh context resolved from it, and what it
// resolved pinned. A rename that reached the entry between the look-up and the pin makes it
// start again; from the pin on, such a rename waits until the context is handed out (Release)
// or closed, which both come before the pin goes.
class PinnedResolution {
 public:
  explicit PinnedResolution(VaultFsCore& fileSystem) : fs_(fileSystem), hold_(fileSystem) {}

  NTSTATUS Resolve(PWSTR fileName) {
    for (int attempt = 1;; ++attempt) {
      const Resolving resolving(fs_);
      backingPath.clear();
      found = FinalEntry{};
      if (const NTSTATUS refused = fs_.Translate(fileName, backingPath, &found);
          !NT_SUCCESS(refused)) {
        return refused;
      }
      guard_.emplace(fs_, fs_.NewContext());
      fs_.ResolveFinal(backingPath, guard_->Get(), &found);
      if (hold_.Resolved(*guard_->Get(), resolving.since)) return STATUS_SUCCESS;
      guard_.reset();
      if (attempt == kOpenAttempts) return STATUS_SHARING_VIOLATION;
    }
  }
  OpenFileCtx* Context() const { return guard_->Get(); }
  OpenFileCtx* Release() { return guard_->Release(); }

  std::u16string backingPath;
  FinalEntry found;

 private:
  // The renames made while one attempt resolves are noted for it.
  struct Resolving {
    explicit Resolving(VaultFsCore& fileSystem)
        : fs(fileSystem), since(fileSystem.BeginResolve()) {}
    ~Resolving() { fs.EndResolve(since); }
    Resolving(const Resolving&) = delete;
    Resolving& operator=(const Resolving&) = delete;
    VaultFsCore& fs;
    const uint64_t since;
  };

  VaultFsCore& fs_;
  std::optional<ContextGuard> guard_;  // goes after hold_
  EntryHold hold_;
};

// Access rights that need the content of a file (read, write, append, execute).
inline constexpr UINT32 kContentAccess =
    FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE;

// A context with neither a file object nor a handle: a folder, or a file opened only to be
// described, renamed or deleted because its content cannot be opened.
inline NTSTATUS NoContentStatus(const OpenFileCtx& ctx) {
  return ctx.isDirectory ? STATUS_INVALID_DEVICE_REQUEST : STATUS_ACCESS_DENIED;
}

// A file shell whose content file "c" is missing shows as an empty file with the shell
// folder's times, never as a folder.
inline sys::EntryInfo ContentlessFile(sys::EntryInfo shell) {
  shell.attributes &= ~static_cast<uint32_t>(FILE_ATTRIBUTE_DIRECTORY);
  if (shell.attributes == 0) shell.attributes = FILE_ATTRIBUTE_NORMAL;
  shell.size = 0;
  return shell;
}

// The entry of a resolved context: what the translation of `translated` read, when the context
// still names that entry, else read now.
inline std::optional<sys::EntryInfo> EntryOfContext(const OpenFileCtx& ctx,
                                                    const std::u16string& translated,
                                                    const FinalEntry& found) {
  if (found.known && ctx.backingPath == translated) return found.info;
  return sys::GetEntryInfo(ctx.backingPath);
}

// True for a context of a file stored in a shell (its backing path is the content file). Like
// EntryOfContext it reads the paths without a lock: for a context not yet handed out only.
inline bool IsFileShell(const OpenFileCtx& ctx) {
  return ctx.isShell && ctx.backingPath != ctx.shellPath;
}

}  // namespace tsn
