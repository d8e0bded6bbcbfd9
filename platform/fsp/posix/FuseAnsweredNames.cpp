// The names the kernel holds entries for. libfuse gives each spelling of a name a kernel node of
// its own, and the kernel keeps each node's entry and attributes for the volume's timeout without
// asking again. On a volume whose names ignore case, a removal or rename under one spelling
// leaves the others naming a file that is gone or replaced: `stat b` after `rm B` would still
// show the file, an open of "b" would reach no entry instead of making one, a read of "x" after a
// rename onto "X" would stop at the old file's size, and a folder made where a file was would
// still be a file under the other spelling.
//
// So the bridge notes every path it answered an entry for (look-ups, creates, listings with
// attributes) for as long as the kernel may keep it, and when an entry goes (unlink, rmdir,
// rename, replace) it marks every other spelling noted stale, and drops their attributes and
// pages (fuse_invalidate_path) before it answers: the next request the kernel sends on such a
// node is answered ESTALE, on which the kernel looks the name up anew and tries again. The
// kernel's entries themselves cannot be invalidated here: the kernel holds the folder's lock
// while it waits for the unlink or rename that changes them.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/TextCompare.h"
#include "platform/Utf.h"
#include "platform/fsp/posix/FuseCalls.h"
#include "platform/fsp/posix/FuseRequest.h"

namespace tsn::sys::fuse_bridge {

namespace {

using Clock = AnsweredNames::Clock;
using Answer = std::pair<std::string, Clock::time_point>;

// The spellings this thread's change put out of date, for DropOutOfDate.
thread_local std::vector<std::string> outOfDate;

// How long a noted name is kept: past the longest the kernel keeps what it was told.
Clock::duration KeepFor(const FspFileSystemBackend& backend) {
  const auto timeout =
      std::chrono::milliseconds(std::max<UINT32>(backend.volumeParams.FileInfoTimeout, 1000));
  return 2 * timeout;
}

bool AtOrBeneath(std::string_view path, std::string_view top) {
  if (top == "/") return true;
  return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
}

// Drops what the kernel holds no more, at most twice per keeping time.
void SweepLocked(FspFileSystemBackend& backend, Clock::time_point now) {
  AnsweredNames& names = backend.answered;
  const Clock::duration keep = KeepFor(backend);
  if (now - names.swept < keep / 2) return;
  names.swept = now;
  const Clock::time_point old = now - keep;
  for (auto it = names.byKey.begin(); it != names.byKey.end();) {
    std::erase_if(it->second, [&](const Answer& answer) { return answer.second < old; });
    it = it->second.empty() ? names.byKey.erase(it) : std::next(it);
  }
  std::erase_if(names.stale, [&](const auto& entry) { return entry.second < old; });
}

void NoteLocked(AnsweredNames& names, std::u16string key, std::string_view path,
                Clock::time_point at) {
  std::vector<Answer>& paths = names.byKey[std::move(key)];
  for (Answer& answer : paths) {
    if (answer.first == path) {
      answer.second = at;
      return;
    }
  }
  paths.emplace_back(std::string(path), at);
}

// Moves the answers under `key` and beneath it out of the table into `out`.
void TakeTreeLocked(AnsweredNames& names, const std::u16string& key, std::vector<Answer>& out) {
  if (key.empty()) return;
  const auto take = [&](auto it) {
    for (Answer& answer : it->second) out.push_back(std::move(answer));
    return names.byKey.erase(it);
  };
  if (const auto exact = names.byKey.find(key); exact != names.byKey.end()) take(exact);
  const std::u16string beneath = key == u"\\" ? key : key + u"\\";
  for (auto it = names.byKey.lower_bound(beneath);
       it != names.byKey.end() && it->first.starts_with(beneath);) {
    it = take(it);
  }
}

}  // namespace

void NoteAnswered(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (path == nullptr) return;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  std::u16string key = NameKey(backend, path);
  if (key.empty()) return;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> guard(backend.answeredLock);
  SweepLocked(backend, now);
  backend.answered.stale.erase(path);
  NoteLocked(backend.answered, std::move(key), path, now);
}

void NoteListed(FSP_FILE_SYSTEM* fileSystem, const char* folder,
                std::span<const ListedEntry> listing) {
  if (folder == nullptr) return;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  const std::u16string folderKey = NameKey(backend, folder);
  if (folderKey.empty()) return;
  const bool caseSensitive = backend.caseSensitive.load();
  const std::string prefix = std::string_view(folder) == "/" ? "/" : std::string(folder) + "/";
  const std::u16string keyPrefix = folderKey == u"\\" ? folderKey : folderKey + u"\\";
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> guard(backend.answeredLock);
  SweepLocked(backend, now);
  for (const ListedEntry& entry : listing) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::u16string name = ToUtf16(entry.name);
    const std::string path = prefix + entry.name;
    backend.answered.stale.erase(path);
    NoteLocked(backend.answered, keyPrefix + (caseSensitive ? name : FoldCase(name)), path, now);
  }
}

void NoteNamesGone(FSP_FILE_SYSTEM* fileSystem, const char* path, const char* movedTo) {
  if (path == nullptr) return;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> guard(backend.answeredLock);
  try {
    SweepLocked(backend, now);
    AnsweredNames& names = backend.answered;
    std::vector<Answer> taken;
    TakeTreeLocked(names, NameKey(backend, path), taken);
    if (movedTo != nullptr) TakeTreeLocked(names, NameKey(backend, movedTo), taken);
    const std::string_view from(path);
    for (Answer& answer : taken) {
      if (AtOrBeneath(answer.first, from)) {
        // The kernel moves this node along with the entry, or drops it.
        if (movedTo == nullptr) continue;
        std::string moved = std::string(movedTo) + answer.first.substr(from.size());
        std::u16string key = NameKey(backend, moved);
        if (!key.empty()) NoteLocked(names, std::move(key), moved, answer.second);
      } else if (movedTo != nullptr && AtOrBeneath(answer.first, movedTo)) {
        continue;  // the replaced target's own node: the kernel drops it
      } else {
        names.stale[answer.first] = answer.second;
        outOfDate.push_back(std::move(answer.first));
      }
    }
  } catch (...) {
    // Out of memory: the change is made all the same; the other spellings' kernel entries stay
    // until their timeout.
  }
}

void DropOutOfDate(FSP_FILE_SYSTEM* fileSystem) noexcept {
  if (outOfDate.empty()) return;
  std::vector<std::string> spellings;
  spellings.swap(outOfDate);
  fuse* const session = BackendOf(fileSystem)->fuse;
  // A page written through a mapping is written back first, by another worker.
  for (const std::string& spelling : spellings) {
    if (session != nullptr) fuse_invalidate_path(session, spelling.c_str());
  }
}

bool TakeStale(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (path == nullptr || CurrentKernelRequest().kind != KernelRequestKind::kOnNode) return false;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  std::lock_guard<std::mutex> guard(backend.answeredLock);
  return backend.answered.stale.erase(path) != 0;
}

void ForgetStale(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (path == nullptr) return;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  std::lock_guard<std::mutex> guard(backend.answeredLock);
  backend.answered.stale.erase(path);
}

}  // namespace tsn::sys::fuse_bridge
