// From mounted paths to backing paths: names checked, encrypted and looked up case-insensitively
// segment by segment, with the memory of decrypted disk names, the memory of translated folders
// and the case-insensitive name index; long-name shells recognised at the end of a path.
//
// Mounted paths are UTF-16 with '\' as separator, beginning with '\'. Backing paths are paths of
// the backing folder in long-path form, joined with the native separator.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/names/NameCrypto.h"
#include "core/fs/names/Index.h"
#include "core/fs/open/File.h"
#include "core/fs/paths/FolderMemo.h"
#include "platform/ThreadSafety.h"
#include "platform/fsp/WinFsp.h"

namespace tsn {

// What a translation learnt of the entry its path ends at, so that the request that asked for
// it reads that entry no second time.
struct FinalEntry {
  bool known = false;                  // the translation looked at the entry itself
  std::optional<sys::EntryInfo> info;  // then: the entry, or nothing when there is none
  // The folder that holds the entry, when the translation read it under its name in the path.
  std::optional<sys::EntryInfo> folder;
  // The kind of the entry's shell record, when the entry is a shell whose record the
  // translation read (and found to decode); 0 otherwise.
  char shellKind = 0;
  // The entry is a long-name shell whose record does not decode and whose kind cannot be told
  // either (it holds no content file and no entry). Translate then answers
  // STATUS_IO_DEVICE_ERROR and still gives the shell's backing path: such an entry may be
  // removed, nothing else.
  bool kindless = false;
};

class PathTranslator {
 public:
  // `root` and `nameKey` belong to the file system and outlive the translator; `nameKey` is
  // empty in passthrough mode.
  PathTranslator(const std::u16string& root, bool passthrough, std::string_view nameKey);
  PathTranslator(const PathTranslator&) = delete;
  PathTranslator& operator=(const PathTranslator&) = delete;

  bool Passthrough() const { return passthrough_; }

  // The backing path of a mounted path: existing entries under their names on disk (found
  // case-insensitively), missing ones under their own disk names. STATUS_OBJECT_NAME_INVALID
  // for a refused path: a segment that is not a valid name (".", "..", separators, NUL,
  // characters Windows forbids, ill-formed text, more than 255 UTF-16 units), a symbolic link on
  // the way, or a name that cannot be encrypted; STATUS_NAME_TOO_LONG when the backing path
  // would pass the system's path limit. `finalEntry` (optional) gets what the look-up read of
  // the last entry.
  NTSTATUS Translate(const std::u16string& mountedPath, std::u16string& backingPath,
                     FinalEntry* finalEntry = nullptr);
  // The on-disk name of the entry of `parent` whose plain name equals `segment` ignoring case,
  // or empty. `isLink` (optional) tells whether that entry is a symbolic link.
  std::u16string ResolveSegment(const std::u16string& parent, const std::u16string& segment,
                                bool* isLink = nullptr);
  // Fills backingPath, shellPath and isShell of a fresh context, or `missing` for a shell whose
  // meta file cannot be read. `entry` (optional) is what the translation read of backingPath;
  // when ctx->backingPath is still backingPath afterwards, it describes that entry.
  void ResolveFinal(const std::u16string& backingPath, OpenFileCtx* ctx,
                    const FinalEntry* entry = nullptr);

  // The disk name and the full encrypted name bytes of one plain segment under the name key
  // (both empty in passthrough mode, or when the cipher fails). Remembered.
  NameMapping MapSegment(const std::u16string& segment) TSN_EXCLUDES(nameMemoLock_);
  // The disk name alone, as UTF-16 (empty as above): what a look-up needs, without a copy of
  // the name bytes.
  std::u16string DiskNameOf(const std::u16string& segment) TSN_EXCLUDES(nameMemoLock_);
  // The plain name of a direct (not shortened) disk name, or nothing when it does not decrypt.
  // Remembered: a disk name always decrypts to the same name under one key.
  std::optional<std::string> DecryptDiskName(const std::string& diskName) TSN_EXCLUDES(nameMemoLock_);
  // The plain names of many direct disk names, as DecryptDiskName gives them, decrypted with
  // the cipher set up once for all: that costs less than looking each one up in the memory of
  // names, which is left as it is.
  std::vector<std::optional<std::string>> DecryptDiskNames(
      std::span<const std::string_view> diskNames) const;
  // The plain name of the encrypted name bytes of a shell's meta file.
  std::optional<std::string> DecryptNameBytes(const std::vector<uint8_t>& bytes) const;

  // The mounted path ("\a\b") of a backing path below the root, decoded segment by segment
  // (a file shell's content file is the shell's entry); nothing for a path outside the root or
  // with a segment that does not decode. Takes no lock of the file system's: the damage lines
  // name their items with it from wherever they are told.
  std::optional<std::u16string> PlainPathOf(const std::u16string& backingPath) const;

  // Begins a change of the folder of each entry (one per folder), with every entry touched, so
  // that the case-insensitive look-up takes in what this process changes there without a new
  // listing. The changes end when the result goes; nothing is begun in passthrough mode.
  std::vector<FolderNameIndex::Change> BeginEntryChanges(
      std::initializer_list<std::u16string> entryPaths);
  // A folder moved or removed: what the look-up knows of it and below it goes.
  void ForgetFolderTree(const std::u16string& folder);
  // The folders the case-insensitive look-up holds now, for tests.
  size_t IndexedFolderCount() { return nameIndex_.FolderCount(); }
  FolderNameIndex& NameIndexForTests() { return nameIndex_; }
  // The folders whose translation is remembered now, for tests.
  size_t TranslatedFolderCount() { return folderMemo_.Count(); }

 private:
  // `exact` (optional) gets the entry under exactly `diskName`, when there is one.
  // `parentInfo` (optional) is the parent's entry as the caller has just read it. `failed`
  // (optional) gets the error of a look-up that failed for another reason than a missing entry
  // (a link met on the way, no descriptor left); the answer is then empty. `readAlready`
  // (optional) is what a read of the entry under `diskName` just found, taken instead of a read
  // of it (moved from), with `readError` the reason when it found nothing.
  std::u16string FindSegment(const std::u16string& parent, const std::u16string& segment,
                             const std::u16string& diskName, bool* isLink,
                             std::optional<sys::EntryInfo>* exact = nullptr,
                             const sys::EntryInfo* parentInfo = nullptr,
                             uint32_t* failed = nullptr,
                             std::optional<sys::EntryInfo>* readAlready = nullptr,
                             uint32_t readError = 0);
  // Translate of a mounted path without doubled or trailing separators ("" for the root);
  // `useMemo` false: every folder on the way is read, none taken from the memory of folders.
  NTSTATUS TranslateClean(std::u16string_view clean, std::u16string& backingPath,
                          FinalEntry* finalEntry, bool useMemo);
  // A shell reached under its own disk name, made from `segment`: a record that does not decode
  // (damage; it hides the entry from listings) is written again from `segment`, whose encrypted
  // name the disk name is the hash of. STATUS_IO_DEVICE_ERROR when it cannot be written again;
  // nothing is then written. `kind` gets the kind of a record that decodes (now), else 0 (no
  // record at all: a shell being made). `kindless` tells a failure for want of the entry's kind.
  NTSTATUS CheckShellRecord(const std::u16string& shell, const std::u16string& segment, char& kind,
                            bool& kindless);
  // The plain name of one entry of a backing folder, for the name index.
  FolderNameIndex::PlainName PlainNameOfEntry(const std::u16string& folder,
                                              const sys::FolderEntry& entry);

  const std::u16string& root_;
  const bool passthrough_;
  const std::string_view nameKey_;
  Mutex nameMemoLock_;
  std::unordered_map<std::string, std::optional<std::string>> nameMemo_ TSN_GUARDED_BY(nameMemoLock_);
  struct RememberedMapping {
    NameMapping mapping;
    std::u16string diskName;  // mapping.diskName as UTF-16
  };
  std::unordered_map<std::u16string, RememberedMapping> mappingMemo_ TSN_GUARDED_BY(nameMemoLock_);
  // Name ciphers set up under nameKey_, each lent to one request at a time: a new name is
  // encrypted without setting them up for it alone.
  Mutex sealerLock_;
  std::vector<std::unique_ptr<SivSealer>> sealers_ TSN_GUARDED_BY(sealerLock_);
  TranslatedFolderMemo folderMemo_;  // both modes
  FolderNameIndex nameIndex_;  // the case-insensitive look-up (encrypted mode only)
};

}  // namespace tsn
