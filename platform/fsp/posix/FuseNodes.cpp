// The nodes the kernel holds. Each entry of the volume has one node whatever spelling found it
// (keyed by its folder and its name, case folded where names ignore case), so that every spelling
// sees the same attributes and pages, and a change under one spelling is a change of the one
// node. The kernel keeps the node under the spelling it was answered under. A look-up under
// another spelling gets an alias: a node of its own, which the kernel is told never to keep
// (entry and attributes time out at once) and which is served by its own path. The kernel
// would otherwise take `mv a A` for a rename of a node onto itself and never pass it on.
//
// Node numbers are never used twice, so a notice about a node that has gone meanwhile reaches
// nothing. A node goes once the kernel has forgotten every look-up of it and no node beneath it
// and no open through it holds it.
#include <linux/fuse.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/TextCompare.h"
#include "platform/Utf.h"
#include "platform/fsp/posix/FuseCalls.h"

namespace tsn::sys::fuse_bridge {

namespace {

thread_local std::vector<Notice> pendingNotices;

bool Unused(const Node& node) { return node.lookups == 0 && node.holds == 0; }

void UnmapLocked(FspFileSystemBackend& backend, Node& node) {
  if (node.parent == nullptr) return;
  const auto key = std::make_pair(node.parent->id, node.key);
  if (node.alias) {
    for (auto [it, end] = backend.aliases.equal_range(key); it != end; ++it) {
      if (it->second == &node) {
        backend.aliases.erase(it);
        break;
      }
    }
  } else if (const auto it = backend.entries.find(key); it != backend.entries.end() && it->second == &node) {
    backend.entries.erase(it);
  }
}

// Frees the node and then, as far as nothing holds them, the folders above it.
void DropIfUnusedLocked(FspFileSystemBackend& backend, Node* node) {
  while (node != nullptr && node->id != FUSE_ROOT_ID && Unused(*node)) {
    Node* parent = node->parent;
    UnmapLocked(backend, *node);
    backend.nodes.erase(node->id);
    node = parent;
    if (node != nullptr) --node->holds;
  }
}

Node& NewNodeLocked(FspFileSystemBackend& backend, Node& folder, std::string_view name,
                    std::u16string key, bool directory, bool alias) {
  auto made = std::make_unique<Node>();
  Node& node = *made;
  node.id = backend.nextNode++;
  node.parent = &folder;
  node.name = std::string(name);
  node.key = std::move(key);
  node.directory = directory;
  node.alias = alias;
  node.shownIno = node.id;
  backend.nodes.emplace(node.id, std::move(made));
  ++folder.holds;
  return node;
}

// The entry of the node went, as the kernel asked under `kernelName`: the kernel drops that
// spelling itself; the node's own, when it is another one, it is told to drop, along with the
// node's attributes and pages (those also when something is open through the node).
//
// The attributes the kernel holds for the node (and, for a folder, for every node beneath it)
// are dropped at once, before the request is answered, so that no stat is answered from them:
// dropping attributes waits for nothing the kernel holds, unlike dropping an entry or pages.
void RetireLocked(FspFileSystemBackend& backend, Node& node, std::string_view kernelName) {
  node.unlinked = true;
  if (node.parent != nullptr && node.name != kernelName) {
    node.dropPending = true;
    QueueNotice(Notice{node.parent->id, node.name, 0, node.id});
    if (backend.session != nullptr) {
      fuse_lowlevel_notify_inval_inode(backend.session, node.id, -1, 0);
      if (node.directory) {
        for (const auto& [id, other] : backend.nodes) {
          for (const Node* at = other->parent; at != nullptr; at = at->parent) {
            if (at != &node) continue;
            fuse_lowlevel_notify_inval_inode(backend.session, id, -1, 0);
            break;
          }
        }
      }
    }
  }
  // A file the kernel removed under its own spelling with nothing open through it is out of the
  // kernel's reach: no name leads to it and no open reads its pages, and the kernel lets its
  // inode go by itself. Only a node still reachable has pages and attributes to drop.
  if (!node.directory && node.opens.empty() && node.name == kernelName) return;
  QueueNotice(Notice{0, {}, node.id, 0});
}

void UnlinkAliasesLocked(FspFileSystemBackend& backend, fuse_ino_t folder, const std::u16string& key) {
  for (auto [it, end] = backend.aliases.equal_range(std::make_pair(folder, key)); it != end;) {
    it->second->unlinked = true;
    it = backend.aliases.erase(it);
  }
}

}  // namespace

bool AddRootNode(FspFileSystemBackend& backend) {
  try {
    auto root = std::make_unique<Node>();
    root->id = FUSE_ROOT_ID;
    root->shownIno = FUSE_ROOT_ID;
    root->directory = true;
    root->lookups = 1;  // the kernel never forgets the root
    std::lock_guard<std::mutex> guard(backend.nodesLock);
    backend.nodes[FUSE_ROOT_ID] = std::move(root);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::u16string NameKey(const FspFileSystemBackend& backend, std::string_view name) {
  std::u16string key = ToUtf16(name);
  return backend.caseSensitive.load() ? key : FoldCase(key);
}

void QueueNotice(Notice notice) { pendingNotices.push_back(std::move(notice)); }

void DropNotices() noexcept { pendingNotices.clear(); }

Node* FindNodeLocked(FspFileSystemBackend& backend, fuse_ino_t id) {
  const auto found = backend.nodes.find(id);
  return found != backend.nodes.end() ? found->second.get() : nullptr;
}

std::string PathOfLocked(const Node& node) {
  if (node.parent == nullptr) return "/";
  std::vector<const Node*> chain;
  for (const Node* at = &node; at->parent != nullptr; at = at->parent) chain.push_back(at);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += '/';
    path += (*it)->name;
  }
  return path;
}

std::string ChildPath(const std::string& folderPath, std::string_view name) {
  std::string path = folderPath;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

Node* AnswerLocked(FspFileSystemBackend& backend, Node& folder, std::string_view name,
                   bool directory, bool aliasWanted) {
  std::u16string key = NameKey(backend, name);
  const auto at = std::make_pair(folder.id, key);
  Node* entry = nullptr;
  if (const auto found = backend.entries.find(at); found != backend.entries.end()) {
    entry = found->second;
    if (entry->directory != directory || entry->unlinked) {
      // Replaced behind the kernel's back (in the backing folder, say): a new entry.
      backend.entries.erase(found);
      RetireLocked(backend, *entry, name);
      UnlinkAliasesLocked(backend, folder.id, key);
      entry = nullptr;
    }
  }
  if (entry == nullptr) {
    Node& made = NewNodeLocked(backend, folder, name, key, directory, false);
    backend.entries.emplace(at, &made);
    ++made.lookups;
    return &made;
  }
  if (entry->name == name) {
    ++entry->lookups;
    return entry;
  }
  if (!aliasWanted) return nullptr;
  for (auto [it, end] = backend.aliases.equal_range(at); it != end; ++it) {
    Node& alias = *it->second;
    if (alias.name == name && alias.directory == directory && !alias.unlinked) {
      alias.shownIno = entry->id;
      ++alias.lookups;
      return &alias;
    }
  }
  Node& alias = NewNodeLocked(backend, folder, name, key, directory, true);
  alias.shownIno = entry->id;
  backend.aliases.emplace(at, &alias);
  ++alias.lookups;
  return &alias;
}

void ForgetLocked(FspFileSystemBackend& backend, Node& node, uint64_t count) {
  node.lookups = count < node.lookups ? node.lookups - count : 0;
  DropIfUnusedLocked(backend, &node);
}

void EntryGoneLocked(FspFileSystemBackend& backend, Node& folder, std::string_view name) {
  const std::u16string key = NameKey(backend, name);
  UnlinkAliasesLocked(backend, folder.id, key);
  const auto found = backend.entries.find(std::make_pair(folder.id, key));
  if (found == backend.entries.end()) return;
  Node& entry = *found->second;
  backend.entries.erase(found);
  RetireLocked(backend, entry, name);
}

// The kernel moves the node it renamed: the entry's own when it named the entry by the node's
// spelling, else the alias it named it by, which takes the entry's place while the entry's old
// node is retired (the kernel holds it under the old spelling).
void EntryMovedLocked(FspFileSystemBackend& backend, Node& folder, std::string_view name,
                      Node& newFolder, std::string_view newName) {
  const std::u16string key = NameKey(backend, name);
  std::u16string newKey = NameKey(backend, newName);
  const auto at = std::make_pair(folder.id, key);
  Node* moving = nullptr;
  fuse_ino_t shown = 0;
  if (const auto found = backend.entries.find(at); found != backend.entries.end()) {
    Node& entry = *found->second;
    backend.entries.erase(found);
    shown = entry.shownIno;
    if (entry.name == name) {
      moving = &entry;
    } else {
      RetireLocked(backend, entry, name);
    }
  }
  if (moving == nullptr) {
    for (auto [it, end] = backend.aliases.equal_range(at); it != end; ++it) {
      Node& alias = *it->second;
      if (alias.name == name && !alias.unlinked) {
        backend.aliases.erase(it);
        alias.alias = false;
        if (shown != 0) alias.shownIno = shown;
        moving = &alias;
        break;
      }
    }
  }
  UnlinkAliasesLocked(backend, folder.id, key);
  // What the target named, unless it is the entry itself under another case.
  if (folder.id != newFolder.id || key != newKey) EntryGoneLocked(backend, newFolder, newName);
  UnlinkAliasesLocked(backend, newFolder.id, newKey);
  if (moving == nullptr) return;
  ++newFolder.holds;
  Node* oldFolder = moving->parent;
  moving->parent = &newFolder;
  moving->name = std::string(newName);
  moving->key = newKey;
  backend.entries[std::make_pair(newFolder.id, std::move(newKey))] = moving;
  --oldFolder->holds;
  DropIfUnusedLocked(backend, oldFolder);
}

void NoteReleasing(FspFileSystemBackend& backend, const void* request, size_t size) {
  fuse_in_header header{};
  if (request == nullptr || size < sizeof header) return;
  std::memcpy(&header, request, sizeof header);
  if (header.opcode != FUSE_RELEASE && header.opcode != FUSE_RELEASEDIR) return;
  fuse_release_in release{};
  if (size < sizeof header + sizeof release) return;
  std::memcpy(&release, static_cast<const char*>(request) + sizeof header, sizeof release);
  std::lock_guard<std::mutex> guard(backend.handlesLock);
  const auto found = backend.handles.find(reinterpret_cast<OpenHandle*>(static_cast<uintptr_t>(release.fh)));
  if (found != backend.handles.end()) found->second->releasing = true;
}

void EntryChangedThroughAlias(FspFileSystemBackend& backend, const OpenHandle& handle) {
  std::lock_guard<std::mutex> guard(backend.nodesLock);
  const Node* alias = handle.node;
  if (alias == nullptr || !alias->alias || alias->unlinked || alias->parent == nullptr) return;
  const auto found = backend.entries.find(std::make_pair(alias->parent->id, alias->key));
  if (found == backend.entries.end() || backend.session == nullptr) return;
  const fuse_ino_t entry = found->second->id;
  fuse_lowlevel_notify_inval_inode(backend.session, entry, -1, 0);
  QueueNotice(Notice{0, {}, entry, 0});
}

void NoteDropped(FspFileSystemBackend& backend, fuse_ino_t node) {
  std::lock_guard<std::mutex> guard(backend.nodesLock);
  if (Node* known = FindNodeLocked(backend, node)) known->dropPending = false;
}

void AddOpenLocked(Node& node, const std::shared_ptr<OpenHandle>& handle) {
  node.opens.push_back(handle.get());
  ++node.holds;
}

void RemoveOpenLocked(FspFileSystemBackend& backend, Node& node, const OpenHandle* handle) {
  for (auto it = node.opens.begin(); it != node.opens.end(); ++it) {
    if (*it == handle) {
      node.opens.erase(it);
      --node.holds;
      break;
    }
  }
  DropIfUnusedLocked(backend, &node);
}

std::string DebugPath(FspFileSystemBackend& backend, fuse_ino_t node, const char* name) noexcept {
  try {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(backend.nodesLock);
      const Node* known = FindNodeLocked(backend, node);
      path = known == nullptr ? "(node " + std::to_string(node) + ")"
             : known->unlinked ? "(unlinked " + known->name + ")"
                               : PathOfLocked(*known);
    }
    return name != nullptr ? ChildPath(path, name) : path;
  } catch (...) {
    return {};
  }
}

bool ViewNode(FspFileSystemBackend& backend, fuse_ino_t id, NodeView& view) {
  std::lock_guard<std::mutex> nodes(backend.nodesLock);
  Node* node = FindNodeLocked(backend, id);
  if (node == nullptr) return false;
  for (const Node* at = node; at != nullptr; at = at->parent) {
    view.unlinked = view.unlinked || at->unlinked;
    view.stale = view.stale || at->dropPending;
  }
  view.alias = node->alias;
  view.directory = node->directory;
  view.shownIno = node->shownIno;
  if (!view.unlinked) view.path = PathOfLocked(*node);
  if (!node->opens.empty()) {
    std::lock_guard<std::mutex> handles(backend.handlesLock);
    for (OpenHandle* raw : node->opens) {
      const auto found = backend.handles.find(raw);
      if (found != backend.handles.end() && !found->second->releasing) {
        view.open = found->second;
        break;
      }
    }
  }
  return true;
}

int OpenablePath(FspFileSystemBackend& backend, fuse_ino_t id, NodeView& view,
                 std::optional<std::u16string>& mounted) {
  if (!ViewNode(backend, id, view)) return -ENOENT;
  if (view.unlinked) return -ESTALE;
  mounted = Mounted(view.path);
  return mounted ? 0 : RefusedPath(view.path);
}

double NodeTimeout(const FspFileSystemBackend& backend, bool alias) {
  return alias ? 0.0 : backend.volumeParams.FileInfoTimeout / 1000.0;
}

fuse_entry_param EntryOf(const FSP_FILE_SYSTEM& fileSystem, const Node& node,
                         const FSP_FSCTL_FILE_INFO& info) {
  fuse_entry_param entry{};
  entry.ino = node.id;
  entry.generation = 0;
  FillStat(fileSystem, info, &entry.attr);
  entry.attr.st_ino = node.shownIno;
  const double timeout = NodeTimeout(*BackendOf(&fileSystem), node.alias);
  entry.attr_timeout = timeout;
  entry.entry_timeout = timeout;
  return entry;
}

void PostNotices(FspFileSystemBackend& backend) noexcept {
  if (pendingNotices.empty()) return;
  try {
    {
      std::lock_guard<std::mutex> guard(backend.noticesLock);
      if (!backend.noticesStop) {
        for (Notice& notice : pendingNotices) backend.notices.push_back(std::move(notice));
      }
    }
    backend.noticesReady.notify_one();
  } catch (...) {
    // Out of memory: the kernel keeps those entries until their timeout; requests on their
    // nodes answer ESTALE meanwhile.
  }
  pendingNotices.clear();
}

}  // namespace tsn::sys::fuse_bridge
