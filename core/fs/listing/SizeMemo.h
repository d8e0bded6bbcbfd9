// Plain sizes of closed encrypted files, remembered with the entry information they were read
// under: a listing followed by a stat of each listed name would otherwise open every file twice.
// The size follows from the file's length and its header, and the header of a file never
// changes once written, so the same file at the same length has the same plain size.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/fs/names/EntryStamp.h"
#include "platform/Directory.h"
#include "platform/ThreadSafety.h"

namespace tsn {

class PlainSizeMemo {
 public:
  // The plain size of a closed encrypted file from its header and length (0 when they were read
  // and make no vault file of a possible length: damage), remembered for as long as its entry
  // information stays the same. Nothing when a system call failed (a want of descriptors or
  // memory, the file gone, an I/O error): `failure` (optional) then gets its Windows error, and
  // nothing is remembered, so that the next look-up probes again. `known` is the
  // entry as the caller read it, else it is read here. Information read before the caller
  // found no open record may describe the file before a last close wrote it back: it then
  // matches no remembered size, and a size probed under it is not remembered, as the entry
  // read after the probe differs. `settled` (optional) tells whether the size is known to be
  // that of the file in the state the entry information gives: remembered under it, or probed
  // with the file in that state before and after.
  std::optional<uint64_t> ProbedPlainSize(const std::u16string& path,
                                          const sys::EntryInfo* known = nullptr,
                                          bool* settled = nullptr, uint32_t* failure = nullptr)
      TSN_EXCLUDES(sizeMemoLock);
  // Files of one folder as a listing read them: each one's name and entry information.
  struct Listed {
    std::u16string_view name;
    const sys::EntryInfo* entry = nullptr;
  };
  // The sizes remembered for `files` in the states their entries tell (nothing is probed), one
  // for each file, nothing where none is. `folderPath` is what their paths begin with: the
  // folder's path with a separator after it (sys::JoinPath(folder, u"")).
  void Recall(std::u16string_view folderPath, std::span<const Listed> files,
              std::span<std::optional<uint64_t>> sizes) TSN_EXCLUDES(sizeMemoLock);
  // A backing file no longer than a header holds no content whatever its header says: its
  // plain size is 0, known without opening it.
  static bool HeaderAtMost(const sys::EntryInfo& entry);
  // A closed file of a listing whose size is not yet known: its backing path and its entry
  // information as the listing read it.
  struct Probe {
    std::u16string path;
    sys::EntryInfo entry;
  };
  // The sizes of `probes` remembered as ProbedPlainSize would, several files at a time on the
  // process-wide helpers (a bounded number of threads, the caller among them), so that the
  // listing that follows finds them instead of reading one header after another. A file that
  // could not be opened or read, or changed meanwhile, is left for ProbedPlainSize. A group holds
  // open at most half of the files the process may still open, and none when it may open none.
  // `sizes` (empty, or one for each probe) gets the size of each file known to hold for its
  // entry: remembered under that entry before, or probed now and remembered; nothing for the
  // others. Once `stop` (optional) is set, no more files are opened and the rest are left.
  void ProbeTogether(std::span<const Probe> probes, std::span<std::optional<uint64_t>> sizes = {},
                     const std::atomic<bool>* stop = nullptr) TSN_EXCLUDES(sizeMemoLock);
  // After the last close of a file that was written back: its plain size as the file object
  // knew it, remembered with the entry as it is now when its length agrees. `entry` (optional)
  // is the file as its own handle shows it now, taken instead of a read of the path.
  void RememberClosedSize(const std::u16string& path, uint8_t version, uint64_t plainSize,
                          const sys::EntryInfo* entry = nullptr)
      TSN_EXCLUDES(sizeMemoLock);
  // A file deleted through the drive: what was remembered of it goes, so that the files that
  // come and go do not fill the memory (which starts again from nothing when it is full).
  void Forget(const std::u16string& path) TSN_EXCLUDES(sizeMemoLock);

 private:
  struct RememberedSize {
    EntryStamp stamp;
    uint64_t plainSize = 0;
  };
  // Names and paths looked up as they are at hand, without a string of their own.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const noexcept {
      return std::hash<std::u16string_view>{}(text);
    }
  };
  using NameSizes = std::unordered_map<std::u16string, RememberedSize, TextHash, std::equal_to<>>;
  const RememberedSize* FindLocked(std::u16string_view path) TSN_REQUIRES(sizeMemoLock);
  void Remember(const std::u16string& path, const sys::EntryInfo& entry, uint64_t plainSize)
      TSN_EXCLUDES(sizeMemoLock);
  void RememberLocked(const std::u16string& path, const sys::EntryInfo& entry, uint64_t plainSize)
      TSN_REQUIRES(sizeMemoLock);

  Mutex sizeMemoLock;
  // By folder (the path up to its last separator, with it), then by name: the files a listing
  // looks up lie together, and each key is short to hash and compare.
  std::unordered_map<std::u16string, NameSizes, TextHash, std::equal_to<>> sizeMemo
      TSN_GUARDED_BY(sizeMemoLock);
  size_t rememberedCount TSN_GUARDED_BY(sizeMemoLock) = 0;
};

}  // namespace tsn
