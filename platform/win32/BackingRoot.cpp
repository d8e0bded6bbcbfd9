// The backing folders held open, and which of them a path lies beneath.
#include "platform/Directory.h"
#include "platform/win32/Beneath.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "platform/Path.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {

struct HeldRoot {
  std::u16string path;  // absolute, without "\\?\" and without a trailing backslash
  HANDLE folder = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;  // why the folder could not be opened

  HeldRoot() = default;
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;
  ~HeldRoot() {
    if (folder != INVALID_HANDLE_VALUE) ::CloseHandle(folder);
  }
};

struct BackingRoot::State {
  std::shared_ptr<const HeldRoot> held;
};

namespace {

struct Registry {
  std::shared_mutex lock;
  std::vector<std::shared_ptr<const HeldRoot>> roots;
  std::atomic<size_t> count{0};
};

Registry& Roots() {
  static Registry* registry = new Registry;  // outlives every static that may still call in
  return *registry;
}

bool StartsWith(std::u16string_view text, std::u16string_view start) {
  return text.substr(0, start.size()) == start;
}

// A path in the form roots are compared in: "\\?\" (and "\\?\UNC\") taken off, where every
// character stands as it is; '/' read as '\' elsewhere, as the system reads it there.
std::u16string Comparable(std::u16string_view path) {
  std::u16string out;
  if (StartsWith(path, u"\\\\?\\")) {
    path.remove_prefix(4);
    if (StartsWith(path, u"UNC\\")) {
      path.remove_prefix(4);
      out = u"\\\\";
    }
    out += path;
    return out;
  }
  out.assign(path);
  std::replace(out.begin(), out.end(), u'/', u'\\');
  return out;
}

// The names of `rest` in order, empty ones skipped; false when one of them is "." or "..".
bool SplitNames(std::u16string_view rest, std::vector<std::u16string>& names) {
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find(u'\\', start);
    if (end == std::u16string_view::npos) end = rest.size();
    const std::u16string_view name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (name == u"." || name == u"..") return false;
    names.emplace_back(name);
  }
  return true;
}

}  // namespace

HANDLE Beneath::RootHandle() const { return root->folder; }

std::optional<Beneath> FindBeneath(const std::u16string& path) {
  Registry& registry = Roots();
  if (registry.count.load(std::memory_order_acquire) == 0) return std::nullopt;
  const std::u16string comparable = Comparable(path);
  std::shared_ptr<const HeldRoot> best;
  {
    std::shared_lock guard(registry.lock);
    for (const std::shared_ptr<const HeldRoot>& root : registry.roots) {
      if (!IsSameOrBelow(comparable, root->path, /*ignoreCase=*/true)) continue;
      if (!best || root->path.size() > best->path.size()) best = root;
    }
  }
  if (!best) return std::nullopt;
  Beneath at{std::move(best), {}, false};
  if (!SplitNames(std::u16string_view(comparable).substr(at.root->path.size()), at.names)) {
    at.refused = true;
  }
  return at;
}

bool CheckBeneath(const Beneath& at) {
  if (at.root->folder == INVALID_HANDLE_VALUE) {
    ::SetLastError(at.root->error);
    return false;
  }
  if (at.refused) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// The folder is opened sharing everything, so that it can still be renamed and removed by others;
// the calls below it reach their entries relative to this handle.
BackingRoot::BackingRoot(const std::u16string& root) : state_(new State) {
  auto held = std::make_shared<HeldRoot>();
  const std::u16string full = FullPathName(root);
  held->path = Comparable(full.empty() ? root : full);
  while (held->path.size() > 3 && held->path.back() == u'\\') held->path.pop_back();
  held->folder = ::CreateFileW(WidePtr(LongPath(root)), FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held->folder == INVALID_HANDLE_VALUE) held->error = ::GetLastError();
  state_->held = held;
  if (held->path.empty()) return;
  Registry& registry = Roots();
  std::unique_lock guard(registry.lock);
  registry.roots.push_back(std::move(held));
  registry.count.store(registry.roots.size(), std::memory_order_release);
}

BackingRoot::~BackingRoot() {
  const DWORD saved = ::GetLastError();
  {
    Registry& registry = Roots();
    std::unique_lock guard(registry.lock);
    auto it = std::find(registry.roots.begin(), registry.roots.end(), state_->held);
    if (it != registry.roots.end()) registry.roots.erase(it);
    registry.count.store(registry.roots.size(), std::memory_order_release);
  }
  delete state_;
  ::SetLastError(saved);
}

bool BackingRoot::IsHeld() const { return state_->held->folder != INVALID_HANDLE_VALUE; }

}  // namespace tsn::sys
