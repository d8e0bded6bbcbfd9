/*
 * Keeps a whole volume in memory as a map from backslash path to a shared Node, guarded by one
 * mutex, and gives the bridge a table of static callbacks that each find their instance through
 * the file system's UserContext. Create and Open both make a heap Context (a path plus the shared
 * node), record it in contexts_ and count it in openContexts; Close deletes it, and a Close for a
 * context not in the set is counted in unknownCloses instead. Because a Context shares its Node, a
 * file removed while open keeps its data until the last close. Counters record calls and request
 * sizes, and names ending in throw-alloc, throw-error or undeletable, or containing alloc-fault-N,
 * produce the failures the tests ask for.
 */
#include "tests/fsp/posix/MemoryFileSystem.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/Path.h"
#include "tests/fsp/posix/AllocationFaults.h"

namespace tsn::test {

namespace {

constexpr UINT64 kSomeTime = 133000000000000000ull;  // a FILETIME in 2022

// False whenever the tail is longer than the text, so the compare never starts before index 0.
bool EndsWith(const std::u16string& text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Callers run this before taking lock_ and before making any node, so a throw leaves the mutex
// free and the tree unchanged.
void ThrowForFaultNames(const std::u16string& path) {
  if (EndsWith(path, u"throw-alloc")) throw std::bad_alloc();

  if (EndsWith(path, u"throw-error")) throw std::runtime_error("fault");
}

// N for a name "alloc-fault-N", else 0.
int AllocationFault(const std::u16string& path) {
  const size_t fault = path.rfind(u"alloc-fault-");
  int count = 0;
  if (fault == std::u16string::npos) return count;
  // Reads the digits right after the last "alloc-fault-" (12 units long): "\alloc-fault-7" gives
  // 7, and a name with no digits after it gives 0, which arms nothing.
  for (size_t i = fault + 12; i < path.size() && path[i] >= u'0' && path[i] <= u'9'; ++i) {
    count = count * 10 + (path[i] - u'0');
  }
  return count;
}

// On failure compare_exchange_weak reloads seen, so the loop ends once the stored value is at
// least length: with 4096 stored and length 1048576 it stores 1048576, and with length 512 it
// stores nothing.
void KeepLargest(std::atomic<ULONG>& largest, ULONG length) {
  ULONG seen = largest.load();
  while (length > seen && !largest.compare_exchange_weak(seen, length)) {
  }
}

}  // namespace

// A new volume holds only the root folder "\"; each callback set here is a static member that
// reaches this object through Self.
MemoryFileSystem::MemoryFileSystem() {
  auto root = std::make_shared<Node>();
  root->directory = true;
  root->creationTime = root->lastAccessTime = root->lastWriteTime = kSomeTime;
  nodes_[u"\\"] = root;
  interface_.GetVolumeInfo = GetVolumeInfo;
  interface_.Create = Create;
  interface_.Open = Open;
  interface_.Overwrite = Overwrite;
  interface_.Cleanup = Cleanup;
  interface_.Close = Close;
  interface_.Read = Read;
  interface_.Write = Write;
  interface_.Flush = Flush;
  interface_.GetFileInfo = GetFileInfo;
  interface_.SetBasicInfo = SetBasicInfo;
  interface_.SetFileSize = SetFileSize;
  interface_.CanDelete = CanDelete;
  interface_.Rename = Rename;
  interface_.ReadDirectory = ReadDirectory;
  interface_.DispatcherStopped = DispatcherStopped;
}

// Frees the contexts the bridge never closed, such as a file still held open when its volume was
// stopped.
MemoryFileSystem::~MemoryFileSystem() {
  for (Context* context : contexts_) delete context;
}

// Empty for a missing path and for a folder, so a test can tell "no file" from an empty file.
std::optional<std::string> MemoryFileSystem::FileData(const std::u16string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = nodes_.find(path);
  if (found == nodes_.end() || found->second->directory) return std::nullopt;
  return found->second->data;
}

bool MemoryFileSystem::Exists(const std::u16string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  return nodes_.count(path) != 0;
}

// 0 when the path is missing.
uint64_t MemoryFileSystem::LastWriteTime(const std::u16string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = nodes_.find(path);
  return found == nodes_.end() ? 0 : found->second->lastWriteTime;
}

// Valid only after the test's Mount has set UserContext to this instance; every callback depends
// on it.
MemoryFileSystem& MemoryFileSystem::Self(FSP_FILE_SYSTEM* fileSystem) {
  return *static_cast<MemoryFileSystem*>(fileSystem->UserContext);
}

// AllocationSize rounds up to whole 4096-byte blocks: 10 gives 4096, 4097 gives 8192, 0 stays 0.
// ChangeTime simply mirrors lastWriteTime, and folders always report size 0.
void MemoryFileSystem::Fill(const Node& node, FSP_FSCTL_FILE_INFO* info) {
  *info = {};
  info->FileAttributes = node.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  info->FileSize = node.directory ? 0 : node.data.size();
  info->AllocationSize = (info->FileSize + 4095) / 4096 * 4096;
  info->CreationTime = node.creationTime;
  info->LastAccessTime = node.lastAccessTime;
  info->LastWriteTime = node.lastWriteTime;
  info->ChangeTime = node.lastWriteTime;
}

// The caller holds lock_. The context handed back is the Context pointer itself, registered in
// contexts_ so Close can tell a real context from an unknown one.
NTSTATUS MemoryFileSystem::NewContext(const std::u16string& path, std::shared_ptr<Node> node,
                                      PVOID* context, FSP_FSCTL_FILE_INFO* info) {
  Fill(*node, info);
  auto* open = new Context{path, std::move(node)};
  contexts_.insert(open);
  *context = open;
  ++openContexts;
  return STATUS_SUCCESS;
}

// The caller holds lock_. Scans every node, so it costs time in proportion to the whole volume,
// and counts any other key that sys::IsSameOrBelow places under path.
bool MemoryFileSystem::HasChildrenLocked(const std::u16string& path) const {
  return std::any_of(nodes_.begin(), nodes_.end(),
                     [&](const auto& entry) {
                       return entry.first != path && sys::IsSameOrBelow(entry.first, path);
                     });
}

NTSTATUS MemoryFileSystem::GetVolumeInfo(FSP_FILE_SYSTEM*, FSP_FSCTL_VOLUME_INFO* info) {
  *info = {};
  // 1 GiB total and 512 MiB free; the statvfs checks in the tests divide these by 4096-byte
  // blocks.
  info->TotalSize = 1ull << 30;
  info->FreeSize = 1ull << 29;
  std::memcpy(info->VolumeLabel, u"Memory", 12);
  // Six UTF-16 units of two bytes each; the terminator is not counted.
  info->VolumeLabelLength = 12;
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::Create(FSP_FILE_SYSTEM* fileSystem, PWSTR fileName, UINT32 createOptions,
                                  UINT32, UINT32, PSECURITY_DESCRIPTOR, UINT64, PVOID* context,
                                  FSP_FSCTL_FILE_INFO* info) {
  MemoryFileSystem& self = Self(fileSystem);
  // Counted before any check, so refused duplicates count too; the name tests rely on a refused
  // name never getting this far.
  ++self.createCalls;
  const std::u16string path(fileName);
  ThrowForFaultNames(path);
  std::lock_guard<std::mutex> guard(self.lock_);
  // An existing entry of either kind refuses the create.
  if (self.nodes_.count(path) != 0) return STATUS_OBJECT_NAME_COLLISION;
  const auto parent = self.nodes_.find(sys::ParentPath(path));
  // The parent must exist and be a folder, otherwise the create fails as a missing path.
  if (parent == self.nodes_.end() || !parent->second->directory) return STATUS_OBJECT_PATH_NOT_FOUND;
  auto node = std::make_shared<Node>();
  node->directory = (createOptions & FILE_DIRECTORY_FILE) != 0;
  node->creationTime = node->lastAccessTime = node->lastWriteTime = kSomeTime;
  self.nodes_[path] = node;
  // The node is in the map and the context exists before the fault is armed, so the file is always
  // created even when the open later fails.
  const NTSTATUS status = self.NewContext(path, node, context, info);
  // The allocations that follow are the caller's.
  if (const int fault = AllocationFault(path); fault > 0) FailAllocationAfter(fault);
  return status;
}

NTSTATUS MemoryFileSystem::Open(FSP_FILE_SYSTEM* fileSystem, PWSTR fileName, UINT32, UINT32,
                                PVOID* context, FSP_FSCTL_FILE_INFO* info) {
  MemoryFileSystem& self = Self(fileSystem);
  // Counted even for names that then throw or are missing; a test that installs a look-up query
  // checks this stays unchanged.
  ++self.openCalls;
  const std::u16string path(fileName);
  ThrowForFaultNames(path);
  std::lock_guard<std::mutex> guard(self.lock_);
  const auto found = self.nodes_.find(path);
  if (found == self.nodes_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  return self.NewContext(path, found->second, context, info);
}

// Clears the data through the shared node, so every context open on the file sees it empty; the
// times are left as they were.
NTSTATUS MemoryFileSystem::Overwrite(FSP_FILE_SYSTEM* fileSystem, PVOID context, UINT32, BOOLEAN,
                                     UINT64, FSP_FSCTL_FILE_INFO* info) {
  MemoryFileSystem& self = Self(fileSystem);
  std::lock_guard<std::mutex> guard(self.lock_);
  Node& node = *static_cast<Context*>(context)->node;
  node.data.clear();
  Fill(node, info);
  return STATUS_SUCCESS;
}

VOID MemoryFileSystem::Cleanup(FSP_FILE_SYSTEM* fileSystem, PVOID context, PWSTR, ULONG flags) {
  MemoryFileSystem& self = Self(fileSystem);
  auto* open = static_cast<Context*>(context);
  // Only a cleanup carrying the delete flag removes anything, and names ending in "undeletable"
  // are always kept, which the unlink test sees as EACCES.
  if ((flags & FspCleanupDelete) == 0 || EndsWith(open->path, u"undeletable")) return;
  std::lock_guard<std::mutex> guard(self.lock_);
  const auto found = self.nodes_.find(open->path);
  // Erases only if the path still maps to this same node, so an entry made or renamed under that
  // path since this context opened is left alone.
  if (found != self.nodes_.end() && found->second == open->node) self.nodes_.erase(found);
}

VOID MemoryFileSystem::Close(FSP_FILE_SYSTEM* fileSystem, PVOID context) {
  MemoryFileSystem& self = Self(fileSystem);
  std::lock_guard<std::mutex> guard(self.lock_);
  // erase returns 0 for a pointer not in the set; such a pointer is only counted, never deleted.
  if (self.contexts_.erase(static_cast<Context*>(context)) == 0) {
    ++self.unknownCloses;  // never handed out, or closed before
    return;
  }
  --self.openContexts;
  delete static_cast<Context*>(context);
}

NTSTATUS MemoryFileSystem::Read(FSP_FILE_SYSTEM* fileSystem, PVOID context, PVOID buffer,
                                UINT64 offset, ULONG length, PULONG transferred) {
  MemoryFileSystem& self = Self(fileSystem);
  ++self.readCalls;
  KeepLargest(self.largestRead, length);
  std::lock_guard<std::mutex> guard(self.lock_);
  const std::string& data = static_cast<Context*>(context)->node->data;
  *transferred = 0;
  // An offset at or past the end reads nothing and still succeeds.
  if (offset >= data.size()) return STATUS_SUCCESS;
  // Copies what is left up to length: with 10 bytes, offset 8 and length 4096, 2 bytes are copied.
  const size_t count = std::min<size_t>(length, data.size() - offset);
  std::memcpy(buffer, data.data() + offset, count);
  *transferred = static_cast<ULONG>(count);
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::Write(FSP_FILE_SYSTEM* fileSystem, PVOID context, PVOID buffer,
                                 UINT64 offset, ULONG length, BOOLEAN writeToEndOfFile, BOOLEAN,
                                 PULONG transferred, FSP_FSCTL_FILE_INFO* info) {
  MemoryFileSystem& self = Self(fileSystem);
  KeepLargest(self.largestWrite, length);
  std::lock_guard<std::mutex> guard(self.lock_);
  Node& node = *static_cast<Context*>(context)->node;
  // An append write ignores the given offset and starts at the current end.
  if (writeToEndOfFile) offset = node.data.size();
  // Grows the data with zero bytes when the write reaches past the end: 5 bytes written at offset
  // 8 with 3 existing bytes gives 13 bytes with bytes 3 to 7 zero.
  if (node.data.size() < offset + length) node.data.resize(offset + length);
  std::memcpy(node.data.data() + offset, buffer, length);
  *transferred = length;
  Fill(node, info);
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::Flush(FSP_FILE_SYSTEM* fileSystem, PVOID context,
                                 FSP_FSCTL_FILE_INFO* info) {
  MemoryFileSystem& self = Self(fileSystem);
  ++self.flushCalls;
  std::lock_guard<std::mutex> guard(self.lock_);
  // A flush may come without a context or an info block; then only the call is counted.
  if (context != nullptr && info != nullptr) Fill(*static_cast<Context*>(context)->node, info);
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::GetFileInfo(FSP_FILE_SYSTEM* fileSystem, PVOID context,
                                       FSP_FSCTL_FILE_INFO* info) {
  MemoryFileSystem& self = Self(fileSystem);
  std::lock_guard<std::mutex> guard(self.lock_);
  Fill(*static_cast<Context*>(context)->node, info);
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::SetBasicInfo(FSP_FILE_SYSTEM* fileSystem, PVOID context, UINT32,
                                        UINT64 creationTime, UINT64 lastAccessTime,
                                        UINT64 lastWriteTime, UINT64, FSP_FSCTL_FILE_INFO* info) {
  MemoryFileSystem& self = Self(fileSystem);
  std::lock_guard<std::mutex> guard(self.lock_);
  Node& node = *static_cast<Context*>(context)->node;
  // A zero time means "leave as is", so each of the three times changes only when a value is
  // given.
  if (creationTime != 0) node.creationTime = creationTime;
  if (lastAccessTime != 0) node.lastAccessTime = lastAccessTime;
  if (lastWriteTime != 0) node.lastWriteTime = lastWriteTime;
  Fill(node, info);
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::SetFileSize(FSP_FILE_SYSTEM* fileSystem, PVOID context, UINT64 newSize,
                                       BOOLEAN, FSP_FSCTL_FILE_INFO* info) {
  MemoryFileSystem& self = Self(fileSystem);
  std::lock_guard<std::mutex> guard(self.lock_);
  Node& node = *static_cast<Context*>(context)->node;
  // resize cuts the data or pads it with zero bytes, as truncate to a larger size expects.
  node.data.resize(newSize);
  Fill(node, info);
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::CanDelete(FSP_FILE_SYSTEM* fileSystem, PVOID context, PWSTR) {
  MemoryFileSystem& self = Self(fileSystem);
  std::lock_guard<std::mutex> guard(self.lock_);
  auto* open = static_cast<Context*>(context);
  // A folder with anything below it cannot be deleted; a file can always be.
  if (open->node->directory && self.HasChildrenLocked(open->path)) return STATUS_DIRECTORY_NOT_EMPTY;
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::Rename(FSP_FILE_SYSTEM* fileSystem, PVOID context, PWSTR,
                                  PWSTR newFileName, BOOLEAN replaceIfExists) {
  MemoryFileSystem& self = Self(fileSystem);
  std::lock_guard<std::mutex> guard(self.lock_);
  auto* open = static_cast<Context*>(context);
  const std::u16string target(newFileName);
  const auto existing = self.nodes_.find(target);
  if (existing != self.nodes_.end()) {
    // Without replace an existing target refuses the rename; with it, a target folder that still
    // has entries is refused as access denied.
    if (!replaceIfExists) return STATUS_OBJECT_NAME_COLLISION;
    if (existing->second->directory && self.HasChildrenLocked(target)) return STATUS_ACCESS_DENIED;
  }
  const auto parent = self.nodes_.find(sys::ParentPath(target));
  // The target's parent must exist and be a folder.
  if (parent == self.nodes_.end() || !parent->second->directory) return STATUS_OBJECT_PATH_NOT_FOUND;
  std::vector<std::pair<std::u16string, std::shared_ptr<Node>>> moved;
  // Keys under the old path are collected and erased first, then reinserted, so the loop never
  // meets a key it has just written; the suffix is kept, as \d\f2 renamed from \d to \e becomes
  // \e\f2.
  for (auto it = self.nodes_.begin(); it != self.nodes_.end();) {
    if (sys::IsSameOrBelow(it->first, open->path)) {
      moved.emplace_back(target + it->first.substr(open->path.size()), it->second);
      it = self.nodes_.erase(it);
    } else {
      ++it;
    }
  }
  // A replaced target's entry is overwritten here by the moved node.
  for (auto& entry : moved) self.nodes_[entry.first] = entry.second;
  open->path = target;
  return STATUS_SUCCESS;
}

NTSTATUS MemoryFileSystem::ReadDirectory(FSP_FILE_SYSTEM* fileSystem, PVOID context, PWSTR,
                                         PWSTR marker, PVOID buffer, ULONG length,
                                         PULONG transferred) {
  MemoryFileSystem& self = Self(fileSystem);
  ++self.readDirectoryCalls;
  *transferred = 0;
  const std::u16string folder = static_cast<Context*>(context)->path;
  const std::u16string after = marker != nullptr ? std::u16string(marker) : std::u16string();
  std::lock_guard<std::mutex> guard(self.lock_);
  // Room for one entry with a name of up to 260 UTF-16 units, aligned for the entry header.
  alignas(8) UINT8 record[sizeof(FSP_FSCTL_DIR_INFO) + 2 * 260];
  for (const auto& [path, node] : self.nodes_) {
    // Lists only direct children of the open folder and never the root itself.
    if (path == u"\\" || sys::ParentPath(path) != folder) continue;
    const std::u16string name = sys::LastPathSegment(path);
    // A marker resumes after the last name already returned: only names greater than it are added.
    if (!after.empty() && name <= after) continue;
    auto* entry = reinterpret_cast<FSP_FSCTL_DIR_INFO*>(record);
    std::memset(record, 0, sizeof record);
    entry->Size = static_cast<UINT16>(sizeof(FSP_FSCTL_DIR_INFO) + 2 * name.size());
    Fill(*node, &entry->FileInfo);
    std::memcpy(entry->FileNameBuf(), name.data(), 2 * name.size());
    // FspFileSystemAddDirInfo returns false when the buffer is full; returning without the end
    // marker lets the caller ask again with the last name as marker.
    if (!FspFileSystemAddDirInfo(entry, buffer, length, transferred)) return STATUS_SUCCESS;
  }
  // All children fit: the null entry adds the end-of-listing marker.
  FspFileSystemAddDirInfo(nullptr, buffer, length, transferred);
  return STATUS_SUCCESS;
}

// Counts each call; the tests expect exactly one per dispatcher, however it ended.
VOID MemoryFileSystem::DispatcherStopped(FSP_FILE_SYSTEM* fileSystem, BOOLEAN) {
  ++Self(fileSystem).dispatcherStopped;
}

}  // namespace tsn::test
