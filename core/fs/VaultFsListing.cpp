// Directory listing: the backing folder's entries under their plain names, with plain sizes,
// the system's own files hidden.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/file/ParallelJobs.h"
#include "core/format/DamageReport.h"
#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsDamage.h"
#include "core/fs/VaultFsLeftovers.h"
#include "core/fs/VaultFsLostShell.h"
#include "core/fs/VaultFsShellLayout.h"
#include "platform/BackingFolderLock.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// The longest name the volume takes (its component limit): the driver keeps no more room for
// the name it hands back as the next page's marker, so a longer one is never listed.
constexpr size_t kMaxListedUnits = 255;

// Temporary files of the system: the text from the last '.' on is exactly ".tmp" (that is, the
// name ends in it: "tmp" holds no '.').
bool IsTemporaryName(std::u16string_view name) { return name.ends_with(u".tmp"); }

// A decrypted name that could not be a name on the drive (a separator, NUL, "." or "..") is
// not listed: it could never be opened and could confuse whoever walks the listing.
bool IsListableName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string_view(u"\\/\0", 3)) == std::u16string_view::npos;
}

// A listing reads the backing folder this many entries ahead, so that the sizes of their files
// can be probed together before they are listed.
constexpr size_t kWindowEntries = 4096;
// Fewer files to probe (or names to decrypt) than this in one window are probed one by one as
// they are listed: waking the helpers would cost more than it saves.
constexpr size_t kFewestProbedTogether = 16;
// A window's names are decrypted in at most this many runs.
constexpr size_t kNameRuns = 8;

// Room for this many entries is made at once for a listing's window, which most folders fill
// no further.
constexpr size_t kFirstWindowRoom = 64;

// The entries of a backing folder, read a window at a time.
class EntryWindow {
 public:
  explicit EntryWindow(sys::FolderListing& listing) : listing_(listing) {
    entries_.reserve(kFirstWindowRoom);
  }

  // The next entry, null at the end of the folder or where it could not be read further
  // (Failure() then tells why); `fresh` tells whether a new window begins with it.
  const sys::FolderEntry* Next(bool& fresh) {
    fresh = false;
    if (at_ == count_) {
      if (ended_) return nullptr;
      at_ = count_ = 0;
      while (count_ < kWindowEntries) {
        if (count_ == entries_.size()) entries_.emplace_back();
        if (!listing_.Next(entries_[count_])) {
          failure_ = sys::LastWinError();
          ended_ = true;
          break;
        }
        ++count_;
      }
      if (count_ == 0) return nullptr;
      fresh = true;
    }
    return &entries_[at_++];
  }

  std::span<const sys::FolderEntry> Entries() const { return {entries_.data(), count_}; }
  // The place in the window of the entry Next gave last.
  size_t Position() const { return at_ - 1; }
  // Why the folder could not be read to its end; kErrSuccess when it was.
  uint32_t Failure() const { return failure_; }

 private:
  sys::FolderListing& listing_;
  std::vector<sys::FolderEntry> entries_;
  size_t count_ = 0;
  size_t at_ = 0;
  bool ended_ = false;
  uint32_t failure_ = sys::kErrSuccess;
};

// A listed entry whose plain size its header gives: a file (not a link) longer than a header,
// none of the system's own.
bool SizedByHeader(const sys::FolderEntry& entry, bool directoryShell) {
  if (entry.kind != sys::EntryKind::kFile || entry.info.isLink) return false;
  if (PlainSizeMemo::HeaderAtMost(entry.info) || IsTemporaryName(entry.name)) return false;
  return !directoryShell || !ShellLayout::IsLayoutName(entry.name);
}

// A file whose size could not be probed because it is gone since the folder was read: it is no
// entry any more. Any other failure fails the listing.
bool IsGone(uint32_t winErr) {
  return winErr == sys::kErrFileNotFound || winErr == sys::kErrPathNotFound;
}

}  // namespace

// The closed files of one window of a listing that has no sizes of its folder at hand, by place
// in the window: the size the size memo holds for each file's state, else, when there are enough
// files to be worth it, the size probed together with the others' on a bounded number of
// threads (and remembered); none where neither is known, for the listing to probe on its own.
// A file with an open record takes its size from the record instead.
std::vector<std::optional<uint64_t>> VaultFsCore::ProbeWindowSizes(
    const std::u16string& folder, std::span<const sys::FolderEntry> entries, bool directoryShell) {
  std::vector<std::optional<uint64_t>> sizes(entries.size());
  const std::u16string folderPath = sys::JoinPath(folder, u"");  // each file's path without its name
  const bool anyOpen = OpenFiles().HasRecords();
  std::u16string path;  // a file's path, built in one room
  std::vector<PlainSizeMemo::Listed> closed;
  std::vector<size_t> places;  // of the closed files
  closed.reserve(entries.size());
  places.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const sys::FolderEntry& entry = entries[i];
    if (!SizedByHeader(entry, directoryShell)) continue;
    if (anyOpen) {
      path.assign(folderPath).append(entry.name);
      if (OpenFiles().Find(path)) continue;
    }
    closed.push_back(PlainSizeMemo::Listed{entry.name, &entry.info});
    places.push_back(i);
  }
  std::vector<std::optional<uint64_t>> known(closed.size());
  sizeMemo.Recall(folderPath, closed, known);
  if (closed.size() < kFewestProbedTogether) {
    for (size_t i = 0; i < closed.size(); ++i) sizes[places[i]] = known[i];
    return sizes;
  }
  std::vector<PlainSizeMemo::Probe> unknown;
  std::vector<size_t> unknownPlaces;
  for (size_t i = 0; i < closed.size(); ++i) {
    if (known[i]) {
      sizes[places[i]] = known[i];
    } else {
      path.assign(folderPath).append(closed[i].name);
      unknown.push_back(PlainSizeMemo::Probe{path, *closed[i].entry});
      unknownPlaces.push_back(places[i]);
    }
  }
  if (unknown.empty()) return sizes;
  std::vector<std::optional<uint64_t>> probed(unknown.size());
  sizeMemo.ProbeTogether(unknown, probed);
  for (size_t i = 0; i < unknown.size(); ++i) sizes[unknownPlaces[i]] = probed[i];
  return sizes;
}

// Each folder is read as a listing's first window is (up to kWindowEntries entries), on the
// helpers side by side, and closed before its files are opened; then the files of all of them
// whose sizes are not remembered yet are probed together, so that the disk has many headers to
// read at once. A file with an open record is left to its record. A folder without files tells
// its folders with direct names.
void VaultFsCore::ProbeFoldersAhead(std::span<const std::u16string> folders,
                                    std::span<std::vector<std::u16string>> below) {
  std::vector<std::vector<sys::FolderEntry>> listed(folders.size());
  RunParallel(folders.size(), [&](size_t i) {
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folders[i]);
    if (!listing) return;
    sys::FolderEntry entry;
    while (listed[i].size() < kWindowEntries && listing->Next(entry)) listed[i].push_back(entry);
  });
  const bool anyOpen = OpenFiles().HasRecords();
  std::vector<PlainSizeMemo::Probe> probes;
  for (size_t i = 0; i < folders.size(); ++i) {
    bool files = false;
    for (const sys::FolderEntry& entry : listed[i]) {
      files = files || entry.kind == sys::EntryKind::kFile;
      if (!SizedByHeader(entry, false)) continue;
      std::u16string path = sys::JoinPath(folders[i], entry.name);
      if (anyOpen && OpenFiles().Find(path)) continue;
      probes.push_back(PlainSizeMemo::Probe{std::move(path), entry.info});
    }
    if (files) continue;
    for (const sys::FolderEntry& entry : listed[i]) {
      if (entry.kind == sys::EntryKind::kFolder && !IsShortenedName(ToUtf8(entry.name))) {
        below[i].push_back(sys::JoinPath(folders[i], entry.name));
      }
    }
  }
  sizeMemo.ProbeTogether(probes);
}

// The plain names of one window of a listing that has no rows of its folder at hand: a new mount
// lists every name of a large folder for the first time. A large window is decrypted in runs
// side by side on the helpers, each run with its cipher set up once (contexts built and freed
// per name would have the threads contend for OpenSSL's shared cipher objects); the names of a
// small one are decrypted on the listing's thread. Names the listing takes elsewhere (links, the
// system's files, folders kept under a shortened name) are left out.
VaultFsCore::WindowNames VaultFsCore::DecryptWindowNames(std::span<const sys::FolderEntry> entries,
                                                         bool directoryShell) {
  WindowNames out;
  if (entries.size() < kFewestProbedTogether) return out;
  const size_t runs = std::min<size_t>(kNameRuns, entries.size() / kFewestProbedTogether);
  std::vector<std::vector<size_t>> places(runs);
  std::vector<std::vector<std::optional<std::string>>> plain(runs);
  RunParallel(runs, [&](size_t run) {
    const size_t first = run * entries.size() / runs;
    const size_t end = (run + 1) * entries.size() / runs;
    std::string text;  // the run's disk names one after another
    size_t units = 0;
    for (size_t i = first; i < end; ++i) units += entries[i].name.size();
    text.reserve(units);  // as many bytes as units for the ASCII names of the vault
    std::vector<size_t> ends;
    ends.reserve(end - first);
    places[run].reserve(end - first);
    for (size_t i = first; i < end; ++i) {
      const sys::FolderEntry& entry = entries[i];
      if (entry.info.isLink || IsTemporaryName(entry.name)) continue;
      if (directoryShell && ShellLayout::IsLayoutName(entry.name)) continue;
      const size_t start = text.size();
      AppendUtf8(text, entry.name);
      const bool isDirectory = (entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (isDirectory && IsShortenedName(std::string_view(text).substr(start))) {
        text.resize(start);
        continue;
      }
      ends.push_back(text.size());
      places[run].push_back(i);
    }
    std::vector<std::string_view> diskNames;
    diskNames.reserve(ends.size());
    for (size_t i = 0, start = 0; i < ends.size(); start = ends[i++]) {
      diskNames.push_back(std::string_view(text).substr(start, ends[i] - start));
    }
    plain[run] = translator.DecryptDiskNames(diskNames);
  });
  // All plain names in one text: no room of its own for each.
  size_t units = 0;
  for (const auto& names : plain) {
    for (const std::optional<std::string>& name : names) units += name ? name->size() : 0;
  }
  out.text.reserve(units);
  out.names.resize(entries.size());
  for (size_t run = 0; run < runs; ++run) {
    for (size_t i = 0; i < places[run].size(); ++i) {
      WindowName& name = out.names[places[run][i]];
      name.known = true;
      if (!plain[run][i]) continue;
      name.named = true;
      name.at = out.text.size();
      AppendUtf16(out.text, *plain[run][i]);
      name.units = out.text.size() - name.at;
    }
  }
  return out;
}

// The plain size of a listed file: from its open record when it has one (unflushed growth
// included), else from its header and length (0 for a damaged header). The record is only
// looked up under fcbLock; its size is read after, so that a listing never holds fcbLock while
// it waits for a file that is being written back. `changeTime` (optional) gets the open file's
// last change not yet on the backing file, else stays as it is. `known`, the entry as the caller
// read it when the open-file table's ChangedCloses() was `closesBefore`, is used only while no
// file open for change can have closed since: its state may otherwise be one the file left.
std::optional<uint64_t> VaultFsCore::ListedFileSize(const std::u16string& key,
                                                    uint64_t closesBefore, uint64_t* changeTime,
                                                    const sys::EntryInfo* known,
                                                    uint32_t* failure) {
  std::optional<uint64_t> size;
  if (OpenRecordSize(key, changeTime, size)) {
    return size ? *size : sizeMemo.ProbedPlainSize(key, nullptr, nullptr, failure);
  }
  if (OpenFiles().ChangedCloses() != closesBefore) known = nullptr;
  return sizeMemo.ProbedPlainSize(key, known, nullptr, failure);
}

bool VaultFsCore::OpenRecordSize(const std::u16string& key, uint64_t* changeTime,
                                 std::optional<uint64_t>& size) {
  const std::shared_ptr<FileFcb> record = OpenFiles().Find(key);
  if (!record) return false;
  if (changeTime != nullptr) *changeTime = record->changeTime.load();
  VaultRandomAccessFile& file = *record->file;
  std::lock_guard<std::mutex> guard(file.Mutex());
  if (file.Version() != 0) size = file.PlainSizeLocked();  // not yet closed by a last close
  return true;
}

// While no file is open anywhere the record's key is not even built. A size from an open record
// is never kept in a row: the backing file does not hold it. A file that has a record, or that
// may have been open for change when the listing read its entry (`closesBefore`, as
// ListedFileSize takes it), has no size remembered for that entry's state trusted: a record
// whose last close is under way gives the size the close left, probed afresh, and so does such
// a file without a record.
std::optional<uint64_t> VaultFsCore::ListedRowSize(const std::u16string& folder,
                                                   const sys::FolderEntry& entry,
                                                   const ListingRows::Row* row,
                                                   std::optional<uint64_t> ahead,
                                                   uint64_t closesBefore, uint64_t* changeTime,
                                                   std::optional<uint64_t>& kept,
                                                   uint32_t& failure) {
  failure = sys::kErrSuccess;
  std::u16string key;
  if (OpenFiles().HasRecords()) {
    key = sys::JoinPath(folder, entry.name);
    std::optional<uint64_t> size;
    if (OpenRecordSize(key, changeTime, size)) {
      return size ? size : sizeMemo.ProbedPlainSize(key, nullptr, nullptr, &failure);
    }
  }
  if (OpenFiles().ChangedCloses() != closesBefore) {
    if (key.empty()) key = sys::JoinPath(folder, entry.name);
    return sizeMemo.ProbedPlainSize(key, nullptr, nullptr, &failure);
  }
  if (row != nullptr && row->sized && row->stamp == EntryStamp::OfFile(entry.info)) {
    kept = row->plainSize;
    return row->plainSize;
  }
  if (PlainSizeMemo::HeaderAtMost(entry.info)) {
    kept = 0;
    return 0;
  }
  if (ahead) {  // known for this state when the window was read
    kept = ahead;
    return ahead;
  }
  if (key.empty()) key = sys::JoinPath(folder, entry.name);
  bool settled = false;
  const std::optional<uint64_t> size = sizeMemo.ProbedPlainSize(key, &entry.info, &settled, &failure);
  if (settled) kept = size;
  return size;
}

// In encrypted mode the listing walks the rows of the folder's listing before (ListingRows),
// which give an entry found where it was its plain name and, while its backing file is as it
// was, its plain size; its own rows replace them when it has run to its end. One stopped early
// keeps its own rows followed by the rest of the ones before.
NTSTATUS VaultFsCore::ReadDirectory(PVOID fileContext, PVOID, UINT64, ULONG, PWSTR,
                                    Fsp::AddDirInfoFn addDirInfo, PVOID context) {
  const auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  const ContextPaths paths = PathsOf(ctx);
  if (paths.replaced) {  // a rename replaced the folder, which was empty
    addDirInfo(context, nullptr);
    return STATUS_SUCCESS;
  }
  const std::u16string& folder = paths.backingPath;
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
  if (!listing) return FailedCallStatus(sys::LastWinError());
  const bool directoryShell = paths.isShell && ctx->isDirectory;
  alignas(8) UINT8 record[sizeof(FSP_FSCTL_DIR_INFO) + sizeof(WCHAR) * (kMaxListedUnits + 1)];
  auto* dirInfo = reinterpret_cast<FSP_FSCTL_DIR_INFO*>(record);
  ListingRows before;
  ListingRows rows;
  if (!passthrough) {
    before = listingRows.Take(folder);
    rows.ReserveLike(before);
  }

  // Right after a mount, or for a folder too large to keep rows of, no sizes are at hand. The
  // folders found in such a listing have their files' sizes read ahead once it has run to its
  // end: a walk of the tree lists them next. One that is listed now is probed here instead.
  const bool probeTogether = !passthrough && before.Count() == 0;
  std::vector<std::u16string> subfolders;
  if (probeTogether) sizeReadAhead.Drop(folder);
  // A listing that could not be made whole fails with the reason, never as an empty or short
  // success: a program that mirrors the folder would take the missing entries for removed ones.
  // The rows made so far and the rest of those before stay for the next listing.
  const auto failed = [&](uint32_t winErr) {
    if (!passthrough) {
      before.AppendRest(rows);
      listingRows.Put(folder, std::move(rows));
    }
    return FailedCallStatus(winErr);
  };
  EntryWindow window(*listing);
  bool fresh = false;
  uint64_t windowCloses = 0;  // the table's changed closes before the window's entries were read
  WindowNames windowNames;  // by place in the window, when it was decrypted ahead
  std::vector<std::optional<uint64_t>> windowSizes;  // by place, where known ahead
  std::u16string decrypted;
  for (;;) {
    const uint64_t closesNow = OpenFiles().ChangedCloses();
    const sys::FolderEntry* next = window.Next(fresh);
    if (next == nullptr) break;
    if (fresh) windowCloses = closesNow;
    if (fresh && probeTogether) {
      windowNames = DecryptWindowNames(window.Entries(), directoryShell);
      windowSizes = ProbeWindowSizes(folder, window.Entries(), directoryShell);
      size_t diskUnits = 0;
      for (const sys::FolderEntry& listed : window.Entries()) diskUnits += listed.name.size();
      rows.ReserveMore(window.Entries().size(), diskUnits);
    }
    const sys::FolderEntry& entry = *next;
    const std::u16string& name = entry.name;
    // In passthrough mode the names of the backing folder are the user's own, ".tmp" ones
    // included: only a set-aside is the system's. One a crash left goes back to its name, or
    // goes.
    if (IsSetAsideName(name)) {
      RecoverSetAside(folder, name);
      continue;
    }
    if (!passthrough && IsTemporaryName(name)) continue;
    if (directoryShell && ShellLayout::IsLayoutName(name)) continue;
    if (entry.info.isLink) continue;  // links are not entries of the vault
    sys::EntryInfo shown = entry.info;
    const bool isDirectory = (shown.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    uint64_t size = 0;
    uint64_t changed = 0;  // an open file's last change not yet on its backing file
    std::u16string_view display;

    if (passthrough) {
      if (folder == ExtPath(root) && sys::NamesBackingFolderLock(name)) continue;
      display = name;
      if (!isDirectory) size = entry.info.size;
    } else if (isDirectory && IsShortenedName(ToUtf8(name))) {
      const std::u16string shell = sys::JoinPath(folder, name);
      char kind = 0;
      std::vector<uint8_t> blob;
      std::optional<std::string> plain;
      const bool parsed = ReadShortMeta(shell, kind, blob);
      if (parsed) plain = translator.DecryptNameBytes(blob);
      if (plain) {
        decrypted = ToUtf16(*plain);
        display = decrypted;
      } else if (const std::optional<char> lost = parsed ? std::nullopt : LostShellKind(shell)) {
        // It lost its name: listed under its own, so that what it holds can be reached.
        ReportLostShell(shell);
        kind = *lost;
        display = name;
      } else {
        ReportUndecodedShell(shell);
        continue;
      }
      if (kind == ShellLayout::kFileKind) {
        const std::u16string content = ShellLayout::ContentOf(shell);
        const uint64_t contentCloses = OpenFiles().ChangedCloses();
        const std::optional<sys::EntryInfo> contentInfo = sys::GetEntryInfo(content);
        if (contentInfo && !contentInfo->isLink) {
          shown = *contentInfo;
          uint32_t failure = sys::kErrSuccess;
          const std::optional<uint64_t> probed =
              ListedFileSize(content, contentCloses, &changed, &*contentInfo, &failure);
          if (!probed) {
            if (IsGone(failure)) continue;
            return failed(failure);
          }
          size = *probed;
        } else {
          shown = ContentlessFile(shown);  // a file without content, not a folder
        }
      }
    } else {
      const ListingRows::Row* row = before.Match(name);
      std::optional<std::u16string_view> plain;
      const WindowName* prepared = window.Position() < windowNames.names.size()
                                       ? &windowNames.names[window.Position()]
                                       : nullptr;
      if (row != nullptr) {
        if (row->named) plain = before.PlainName(*row);
      } else if (prepared != nullptr && prepared->known) {
        if (prepared->named) plain = windowNames.PlainName(*prepared);
      } else if (const std::optional<std::string> text = translator.DecryptDiskName(ToUtf8(name))) {
        decrypted = ToUtf16(*text);
        plain = decrypted;
      }
      std::optional<uint64_t> kept;
      if (plain && !isDirectory) {
        uint32_t failure = sys::kErrSuccess;
        const std::optional<uint64_t> ahead =
            window.Position() < windowSizes.size() ? windowSizes[window.Position()] : std::nullopt;
        const std::optional<uint64_t> probed =
            ListedRowSize(folder, entry, row, ahead, windowCloses, &changed, kept, failure);
        if (!probed) {
          if (IsGone(failure)) continue;
          return failed(failure);
        }
        size = *probed;
      }
      rows.Add(name, plain, entry.info, kept);
      if (plain && isDirectory && probeTogether) subfolders.push_back(sys::JoinPath(folder, name));
      if (!plain) {
        if (row == nullptr) ReportUndecodedName(sys::JoinPath(folder, name));
        continue;
      }
      display = *plain;
    }
    if (display.size() > kMaxListedUnits) {
      ReportDamage(sys::JoinPath(folder, name), "名称超过 255 个字符（已从列表中略去）");
      continue;
    }
    if (!IsListableName(display)) continue;

    std::memset(record, 0, sizeof record);
    dirInfo->Size = static_cast<UINT16>(sizeof(FSP_FSCTL_DIR_INFO) + sizeof(WCHAR) * display.size());
    FillEntryInfo(shown, (shown.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : size,
                  &dirInfo->FileInfo);
    if (changed != 0) dirInfo->FileInfo.LastWriteTime = dirInfo->FileInfo.ChangeTime = changed;
    std::memcpy(dirInfo->FileNameBuf(), display.data(), sizeof(WCHAR) * display.size());
    if (!addDirInfo(context, dirInfo)) {
      if (!passthrough) {
        before.AppendRest(rows);
        listingRows.Put(folder, std::move(rows));
      }
      return STATUS_SUCCESS;
    }
  }
  if (window.Failure() != sys::kErrSuccess) return failed(window.Failure());
  if (!passthrough) listingRows.Put(folder, std::move(rows));
  // Only where the files and folders the probe holds open keep no tree in place: elsewhere a
  // tree removed or moved right after its first listing could be refused meanwhile.
  if (sys::MovesFoldersHeldOpen()) sizeReadAhead.Add(std::move(subfolders));
  addDirInfo(context, nullptr);
  return STATUS_SUCCESS;
}

}  // namespace tsn
