// Plain sizes of closed encrypted files, remembered with the entry information they were read
// under: a listing followed by a stat of each listed name would otherwise open every file twice.
// The size follows from the file's length and its header, and the header of a file never
// changes once written, so the same file at the same length has the same plain size.
#include "core/fs/listing/SizeMemo.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/file/ParallelJobs.h"
#include "core/format/VaultFileFormat.h"
#include "platform/Path.h"
#include "platform/ProcessLimits.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// Beyond this many files the memory starts again from nothing.
constexpr size_t kMaxRememberedSizes = 1 << 16;
// One group of ProbeTogether holds at most this many files open at once, and all groups of the
// process together at most kMostOpenTogether, and never more than half of the files the process
// may still open beside those the drive's users hold open. The more headers a group asks the
// disk for at once, the fewer times the listing waits for it: a listing alone may take all.
constexpr size_t kOpenTogether = 256;
constexpr size_t kMostOpenTogether = 256;
std::atomic<size_t> openTogether{0};

// Up to `want` of the files that may be held open, 0 when none is left; given back when it
// goes, however the group ends.
class OpenAllowance {
 public:
  explicit OpenAllowance(size_t want) {
    size_t held = openTogether.load();
    for (;;) {
      const size_t take = std::min(want, kMostOpenTogether - std::min(held, kMostOpenTogether));
      if (take == 0 || openTogether.compare_exchange_weak(held, held + take)) {
        count_ = take;
        return;
      }
    }
  }
  ~OpenAllowance() { openTogether -= count_; }
  OpenAllowance(const OpenAllowance&) = delete;
  OpenAllowance& operator=(const OpenAllowance&) = delete;

  size_t Count() const { return count_; }

 private:
  size_t count_ = 0;
};

// The files one group may open now: half of the headroom under the process's limit.
size_t GroupHeadroom() {
  const std::optional<uint64_t> headroom = sys::OpenFileHeadroom();
  if (!headroom) return kOpenTogether;
  return static_cast<size_t>(std::min<uint64_t>(*headroom / 2, kOpenTogether));
}

// Whether `now` is the state `listed` tells, in every field it tells: the listing of a folder
// leaves out the entry's volume and number where the system's search does not report them
// (Windows), while the entry read through an open file has them.
bool SameFileState(const sys::EntryInfo& now, const sys::EntryInfo& listed) {
  EntryStamp stamp = EntryStamp::OfFile(now);
  if (listed.volumeId == 0) stamp.volumeId = 0;
  if (listed.fileId == 0) stamp.fileId = 0;
  return stamp == EntryStamp::OfFile(listed);
}

// A path split after its last separator: the folder part (with the separator) and the name.
struct SplitPath {
  std::u16string_view folder;
  std::u16string_view name;
};

SplitPath SplitAtName(std::u16string_view path) {
  size_t at = path.size();
  while (at > 0 && !sys::IsPathSeparator(path[at - 1])) --at;
  return {path.substr(0, at), path.substr(at)};
}

}  // namespace

bool PlainSizeMemo::HeaderAtMost(const sys::EntryInfo& entry) {
  return entry.size <= kVaultHeaderSize;
}

const PlainSizeMemo::RememberedSize* PlainSizeMemo::FindLocked(std::u16string_view path) {
  const SplitPath split = SplitAtName(path);
  const auto folder = sizeMemo.find(split.folder);
  if (folder == sizeMemo.end()) return nullptr;
  const auto found = folder->second.find(split.name);
  return found == folder->second.end() ? nullptr : &found->second;
}

void PlainSizeMemo::Recall(std::u16string_view folderPath, std::span<const Listed> files,
                           std::span<std::optional<uint64_t>> sizes) {
  MutexLock guard(sizeMemoLock);
  const auto folder = sizeMemo.find(folderPath);
  if (folder == sizeMemo.end()) return;
  const NameSizes& names = folder->second;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto found = names.find(files[i].name);
    if (found != names.end() && found->second.stamp == EntryStamp::OfFile(*files[i].entry)) {
      sizes[i] = found->second.plainSize;
    }
  }
}

std::optional<uint64_t> PlainSizeMemo::ProbedPlainSize(const std::u16string& path,
                                                       const sys::EntryInfo* known, bool* settled,
                                                       uint32_t* failure) {
  if (settled != nullptr) *settled = false;
  if (failure != nullptr) *failure = sys::kErrSuccess;
  const std::optional<sys::EntryInfo> entry =
      known != nullptr ? std::optional<sys::EntryInfo>(*known) : sys::GetEntryInfo(path);
  if (entry && HeaderAtMost(*entry)) {
    if (settled != nullptr) *settled = true;
    return 0;
  }
  if (entry) {
    MutexLock guard(sizeMemoLock);
    const RememberedSize* found = FindLocked(path);
    if (found != nullptr && found->stamp == EntryStamp::OfFile(*entry)) {
      if (settled != nullptr) *settled = true;
      return found->plainSize;
    }
  }
  uint64_t size = 0;
  uint32_t probeFailure = sys::kErrSuccess;
  if (!ProbePlainSize(path, size, &probeFailure)) {
    if (probeFailure != sys::kErrSuccess) {  // not read: unknown, and not remembered
      if (failure != nullptr) *failure = probeFailure;
      return std::nullopt;
    }
    size = 0;  // read, and damaged
  }
  // Remembered only when the file is still as it was before the probe, which may otherwise
  // have read a later state.
  const std::optional<sys::EntryInfo> after = sys::GetEntryInfo(path);
  if (!entry || !after || !SameFileState(*after, *entry)) return size;
  if (settled != nullptr) *settled = true;
  Remember(path, *entry, size);
  return size;
}

// Each group of files is opened with its headers asked for all at once, so that the disk has
// them all to read in one go rather than a few at a time; then each header is read. A size is
// remembered when the open file, after its header was read, is still the entry the listing
// read: the same file in the same state throughout. The others are left to ProbedPlainSize.
void PlainSizeMemo::ProbeTogether(std::span<const Probe> probes,
                                  std::span<std::optional<uint64_t>> sizesOut,
                                  const std::atomic<bool>* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  const bool told = !sizesOut.empty();
  std::vector<size_t> unknown;
  {
    MutexLock guard(sizeMemoLock);
    for (size_t i = 0; i < probes.size(); ++i) {
      const RememberedSize* found = FindLocked(probes[i].path);
      if (found != nullptr && found->stamp == EntryStamp::OfFile(probes[i].entry)) {
        if (told) sizesOut[i] = found->plainSize;
      } else {
        unknown.push_back(i);
      }
    }
  }
  std::vector<sys::File> files;
  std::vector<std::optional<uint64_t>> sizes;
  for (size_t from = 0; from < unknown.size() && !stopped();) {
    const size_t room = GroupHeadroom();
    if (room == 0) return;  // the process may open hardly any more: left to the listing
    const size_t want = std::min(room, unknown.size() - from);
    const OpenAllowance allowance(want);
    const size_t count = allowance.Count();
    if (count == 0) {  // other listings hold all: these files one at a time on each thread
      RunParallel(want, [&](size_t i) {
        if (stopped()) return;
        const size_t at = unknown[from + i];
        bool settled = false;
        const std::optional<uint64_t> size =
            ProbedPlainSize(probes[at].path, &probes[at].entry, &settled);
        if (told && settled) sizesOut[at] = size;
      });
      from += want;
      continue;
    }
    files.clear();
    files.resize(count);
    sizes.assign(count, std::nullopt);
    RunParallel(count, [&](size_t i) {
      if (stopped()) return;
      if (std::optional<sys::File> file = OpenHeaderAhead(probes[unknown[from + i]].path)) {
        files[i] = std::move(*file);
      }
    });
    RunParallel(count, [&](size_t i) {
      if (!files[i].IsOpen()) return;
      uint64_t size = 0;
      std::optional<sys::EntryInfo> after;
      uint32_t failure = sys::kErrSuccess;
      if (!ProbePlainSize(files[i], size, &after, &failure)) size = 0;
      files[i].Close();
      if (failure != sys::kErrSuccess) return;  // not read: left to ProbedPlainSize
      if (after && SameFileState(*after, probes[unknown[from + i]].entry)) sizes[i] = size;
    });
    MutexLock guard(sizeMemoLock);
    for (size_t i = 0; i < count; ++i) {
      if (!sizes[i]) continue;
      const Probe& probe = probes[unknown[from + i]];
      RememberLocked(probe.path, probe.entry, *sizes[i]);
      if (told) sizesOut[unknown[from + i]] = sizes[i];
    }
    from += count;
  }
}

void PlainSizeMemo::RememberClosedSize(const std::u16string& path, uint8_t version,
                                       uint64_t plainSize, const sys::EntryInfo* known) {
  const std::optional<sys::EntryInfo> entry =
      known != nullptr ? std::optional<sys::EntryInfo>(*known) : sys::GetEntryInfo(path);
  if (!entry || entry->isLink || (entry->attributes & sys::kAttrDirectory) != 0) return;
  // Only a length that this plain size gives under the system's own chunk size: a file of
  // another chunk size, or one that something else wrote since, is probed when it is listed.
  const std::optional<uint64_t> fromLength =
      PlainSizeFromLength(entry->size, kVaultChunkSize, SlotOverhead(version));
  if (!fromLength || *fromLength != plainSize) return;
  Remember(path, *entry, plainSize);
}

void PlainSizeMemo::Remember(const std::u16string& path, const sys::EntryInfo& entry,
                             uint64_t plainSize) {
  MutexLock guard(sizeMemoLock);
  RememberLocked(path, entry, plainSize);
}

void PlainSizeMemo::Forget(const std::u16string& path) {
  const SplitPath split = SplitAtName(path);
  MutexLock guard(sizeMemoLock);
  const auto folder = sizeMemo.find(split.folder);
  if (folder == sizeMemo.end()) return;
  const auto found = folder->second.find(split.name);
  if (found == folder->second.end()) return;
  folder->second.erase(found);
  --rememberedCount;
  if (folder->second.empty()) sizeMemo.erase(folder);
}

void PlainSizeMemo::RememberLocked(const std::u16string& path, const sys::EntryInfo& entry,
                                   uint64_t plainSize) {
  const SplitPath split = SplitAtName(path);
  auto folder = sizeMemo.find(split.folder);
  NameSizes* names = folder == sizeMemo.end() ? nullptr : &folder->second;
  auto found = names == nullptr ? NameSizes::iterator{} : names->find(split.name);
  const RememberedSize remembered{EntryStamp::OfFile(entry), plainSize};
  if (names != nullptr && found != names->end()) {
    found->second = remembered;
    return;
  }
  if (rememberedCount >= kMaxRememberedSizes) {
    sizeMemo.clear();
    rememberedCount = 0;
    names = nullptr;
  }
  if (names == nullptr) names = &sizeMemo[std::u16string(split.folder)];
  names->emplace(std::u16string(split.name), remembered);
  ++rememberedCount;
}

}  // namespace tsn
