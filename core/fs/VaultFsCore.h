// The vault file system behind the mounted drive: the operations the driver calls, over the
// translation of mounted paths into the backing folder (PathTranslator: encrypted names,
// case-insensitive look-up; ShellLayout: long-name shells), the table of open encrypted files
// (OpenFileTable), the plain sizes of closed files (PlainSizeMemo), the rows of recent listings
// (ListingRowsMemo) and the set of open contexts.
//
// Mounted paths are UTF-16 with '\' as separator, beginning with '\'. Backing paths are paths of
// the backing folder in long-path form, joined with the native separator.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/file/FileCrypto.h"
#include "core/format/DamageReport.h"
#include "core/driver/FspAdapter.h"
#include "core/fs/VaultFileSystem.h"
#include "core/fs/VaultFsStatus.h"
#include "core/fs/listing/Rows.h"
#include "core/fs/listing/SizeMemo.h"
#include "core/fs/listing/SizeReadAhead.h"
#include "core/fs/names/Index.h"
#include "core/fs/open/EntryPins.h"
#include "core/fs/open/File.h"
#include "core/fs/open/FileTable.h"
#include "core/fs/open/RemovedFiles.h"
#include "core/fs/open/Syncer.h"
#include "core/fs/paths/Translator.h"
#include "core/fs/shells/Layout.h"
#include "platform/Directory.h"
#include "platform/ThreadSafety.h"

namespace tsn {

// Threads and locks
//
// The driver's dispatcher threads call the operations at any time, several at once, for any
// files; the thunks between them take no lock. Init, Teardown and the destructor run on the
// mounting thread while no dispatcher thread calls.
//
// The locks, outermost first. A lock may be taken while holding only locks above it in this
// list; the ones marked "alone" are taken while holding no other lock of the list, and nothing
// is taken under them.
//  1. hostLock (VaultFileSystem): the host of the mount in progress, whose own lock is taken
//     under it. Held across the stop of the dispatcher, which waits for the dispatcher threads;
//     none of them takes it, and it is never held together with a lock below.
//  2. fcbLock (OpenFileTable::Lock(), through OpenFiles()): the table of open records; the fields
//     path, openCount, deleted, shellToRemove, closing and lastEntry of every FileFcb; the paths
//     (backingPath, shellPath, isShell) of a context that has been handed out, and whether it
//     has been (handedOut). A rename holds it from its first change on disk until the table and
//     every handed-out context of the entry, or below it, show the new place. An open that
//     meets a closing record waits on the table's condition, which lets fcbLock go meanwhile.
//     It also guards the pins of entries whose paths an operation uses outside it, and the
//     notes of renames that opens still resolving need (EntryPins): before its first change on
//     disk a rename waits, on their condition and so without fcbLock, until no entry it would
//     move or replace is pinned. A new pin below a waiting rename waits behind it (bounded, on
//     a condition, without fcbLock), unless its thread holds a pin already: nothing waits for a
//     rename while holding one.
//  3. A file object's mutex (VaultRandomAccessFile::Mutex()): the object's state; its *Locked
//     methods need it. Taken under fcbLock only where nobody else can hold it: while a new
//     object is opened, and when the last reference to a closed one goes. Never wait for the
//     mutex of a file that other opens share while holding fcbLock, and never take fcbLock
//     while holding a file's mutex (the listing looks the record up under fcbLock, lets it go,
//     then reads the size under the file's mutex).
//  4. Under a file's mutex, each alone: the file's background job queue, the helper pool's
//     queue, a parallel batch, the chunk buffer pool. The helper threads take the job queue
//     without the file's mutex.
// contextsLock (the set of open contexts) is taken alone, or under fcbLock by a rename that moves
// the paths of the contexts it reaches; nothing is taken under it.
// The syncer's queue (BackgroundSyncer) is taken alone, or under fcbLock by a rename that moves
// the paths of the handles waiting for their sync; nothing is taken under it.
// Alone: the name memory and the name index of
// PathTranslator (the index names the entries of a folder outside its lock); sizeMemoLock
// (PlainSizeMemo); rowsLock (ListingRowsMemo: a listing takes its folder's rows out and puts
// new ones back, holding nothing while it lists); the lock that orders passthrough appends
// (open/Io.cpp); the event that tells the end of the dispatcher; the queue of the sizes read
// ahead (SizeReadAhead: a listing waits on it for a folder being probed, holding no lock, and its
// thread takes fcbLock and sizeMemoLock only while not holding it).
// A file object's lock of its path (VaultRandomAccessFile::Moved) is taken under fcbLock by a
// rename and under the file's mutex by a damage line, and nothing under it.
// Under any of these, and taking none of them: the locks of the damage lines (core/format/
// DamageReport.h) and, while such a line names its item, mountPointLock. Damage is told where it
// is found, a header under fcbLock or a chunk under its file's mutex.
//
// hostLock, fcbLock, contextsLock, the translator's locks, sizeMemoLock and rowsLock are Mutex
// (platform/ThreadSafety.h), with what they guard and what needs them declared through
// TSN_GUARDED_BY and TSN_REQUIRES, so that a Clang build with -Wthread-safety checks them. The
// file object's mutex, the pools' locks and the passthrough append lock are plain std::mutex,
// outside that check.
class VaultFsCore : public Fsp::FileSystemBase {
 public:
  VaultFsCore(VaultOptions options, const uint8_t (&key)[32]);
  // Closes the contexts still open (writing their files back), wipes the keys.
  ~VaultFsCore() override;

  // ---- driver operations ----
  NTSTATUS Init(void* host) override;
  // Closes what the dispatcher never closed, writing every open file back, and waits for the
  // disk sync of every closed file.
  void Teardown(void* host) override;
  NTSTATUS GetVolumeInfo(FSP_FSCTL_VOLUME_INFO* volumeInfo) override;
  NTSTATUS SetVolumeLabelW(PWSTR label, FSP_FSCTL_VOLUME_INFO* volumeInfo) override;
  NTSTATUS GetSecurityByName(PWSTR fileName, UINT32* attributes,
                             PSECURITY_DESCRIPTOR securityDescriptor,
                             SIZE_T* descriptorSize) override;
  NTSTATUS Open(PWSTR fileName, UINT32 createOptions, UINT32 grantedAccess, PVOID* fileContext,
                FSP_FSCTL_FILE_INFO* fileInfo) override;
  void Close(PVOID fileContext) override;
  NTSTATUS Create(PWSTR fileName, UINT32 createOptions, UINT32 grantedAccess, UINT32 attributes,
                  PSECURITY_DESCRIPTOR securityDescriptor, UINT64 allocationSize, PVOID* fileContext,
                  FSP_FSCTL_FILE_INFO* fileInfo) override;
  NTSTATUS Overwrite(PVOID fileContext, UINT32 attributes, BOOLEAN replaceAttributes,
                     UINT64 allocationSize, FSP_FSCTL_FILE_INFO* fileInfo) override;
  NTSTATUS Read(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                ULONG* bytesTransferred) override;
  NTSTATUS Write(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                 BOOLEAN writeToEndOfFile, BOOLEAN constrainedIo, ULONG* bytesTransferred,
                 FSP_FSCTL_FILE_INFO* fileInfo) override;
  // A null context flushes every open encrypted file of the volume. Either waits for the disk
  // sync of the files closed before (of that file alone, or of every one), retries those whose
  // sync failed and reports that failure.
  NTSTATUS Flush(PVOID fileContext, FSP_FSCTL_FILE_INFO* fileInfo) override;
  // Writes back what an open file holds in memory without syncing the disk (the driver bridge
  // asks it at each close of a descriptor, so that a full disk reaches the program then).
  NTSTATUS WriteBackOpen(PVOID fileContext);
  NTSTATUS SetBasicInfo(PVOID fileContext, UINT32 attributes, UINT64 creationTime,
                        UINT64 lastAccessTime, UINT64 lastWriteTime, UINT64 changeTime,
                        FSP_FSCTL_FILE_INFO* fileInfo) override;
  NTSTATUS SetFileSize(PVOID fileContext, UINT64 newSize, BOOLEAN setAllocationSize,
                       FSP_FSCTL_FILE_INFO* fileInfo) override;
  NTSTATUS CanDelete(PVOID fileContext, PWSTR fileName) override;
  // With the delete flag: removes the entry from the backing folder.
  void Cleanup(PVOID fileContext, PWSTR fileName, ULONG flags) override;
  // The information of a mounted path by the listing's rules, without opening it (the stat
  // query of the driver bridge). STATUS_OBJECT_NAME_NOT_FOUND when there is no such entry.
  NTSTATUS QueryFileInfoByName(PWSTR fileName, FSP_FSCTL_FILE_INFO* fileInfo);
  // After a Cleanup that deleted through the context: whether its entry went whole, so that
  // nothing need look for it again (false: it may still be there).
  bool RemovedWhole(PVOID fileContext) const;
  NTSTATUS GetFileInfo(PVOID fileContext, FSP_FSCTL_FILE_INFO* fileInfo) override;
  NTSTATUS GetSecurity(PVOID fileContext, PSECURITY_DESCRIPTOR securityDescriptor,
                       SIZE_T* descriptorSize) override;
  NTSTATUS SetSecurity(PVOID fileContext, SECURITY_INFORMATION securityInformation,
                       PSECURITY_DESCRIPTOR modification) override;
  NTSTATUS ReadDirectory(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                         PWSTR pattern, Fsp::AddDirInfoFn addDirInfo, PVOID context) override;
  // The pages of one open folder come from one listing, made for its first page (a null or
  // empty marker) and kept with the context until its last page has been handed out.
  NTSTATUS ReadDirectoryPage(PVOID fileContext, PWSTR pattern, PWSTR marker, PVOID buffer,
                             ULONG length, PULONG bytesTransferred) override;
  NTSTATUS Rename(PVOID fileContext, PWSTR fileName, PWSTR newFileName,
                  BOOLEAN replaceIfExists) override;

  // The volume's security descriptor could not be made (the user's identity could not be read):
  // it must not be mounted, since the driver would check no access on it.
  bool SecurityDescriptorMissing() const { return securityDescriptorMissing; }

  // ---- paths and shells (PathTranslator, ShellLayout) ----
  PathTranslator& Translator() { return translator; }
  // The backing path of a mounted path (PathTranslator::Translate); empty when it is refused.
  std::u16string TranslateCI(const std::u16string& mountedPath);
  // The same with the reason of a refusal; `finalEntry` (optional) gets what the look-up read of
  // the last entry.
  NTSTATUS Translate(const std::u16string& mountedPath, std::u16string& backingPath,
                     FinalEntry* finalEntry = nullptr);
  // The on-disk name of the entry of `parent` whose plain name equals `segment` ignoring case,
  // or empty. `isLink` (optional) tells whether that entry is a symbolic link.
  std::u16string ResolveSegmentCI(const std::u16string& parent, const std::u16string& segment,
                                  bool* isLink = nullptr);
  // Fills backingPath, shellPath and isShell of a fresh context, or `missing` for a shell whose
  // meta file cannot be read. `entry` (optional): what the translation read of backingPath.
  void ResolveFinal(const std::u16string& backingPath, OpenFileCtx* ctx,
                    const FinalEntry* entry = nullptr);
  // The meta file of a shell (ShellLayout).
  static bool ReadShortMeta(const std::u16string& shellDir, char& kind, std::vector<uint8_t>& bytes) {
    return ShellLayout::ReadMeta(shellDir, kind, bytes);
  }
  static bool WriteShortMeta(const std::u16string& shellDir, char kind,
                             const std::vector<uint8_t>& bytes, uint32_t* winErr = nullptr,
                             bool syncFirst = true) {
    return ShellLayout::WriteMeta(shellDir, kind, bytes, winErr, syncFirst);
  }

  // Where the drive is mounted (a folder, or a drive letter with its colon), for the paths the
  // damage lines name their items by; none before the first mount.
  void SetMountPoint(const std::u16string& mountPoint) TSN_EXCLUDES(mountPointLock);
  // The path the drive shows the entry of a backing path under: below the mount point, with the
  // system's separators ("\a\b" with them before a mount); nothing when it cannot be told.
  std::optional<std::u16string> ShownPathOf(const std::u16string& backingPath)
      TSN_EXCLUDES(mountPointLock);

  // A folder moved or removed (a shell's folder for a shell): what the look-up and the listing
  // rows know of it and below it goes.
  void ForgetFolderTree(const std::u16string& folder);
  // How many folders have the rows of a listing kept, for tests.
  size_t ListingRowsFolderCount() { return listingRows.FolderCount(); }

  // ---- keys ----
  const uint8_t (&MasterKey() const)[32] {
    return *reinterpret_cast<const uint8_t(*)[32]>(masterKey.data());
  }
  // The name key (empty in passthrough mode).
  std::string_view NameKey() const {
    return {reinterpret_cast<const char*>(nameKey.data()), nameKey.size()};
  }

  // ---- open files (OpenFileTable) ----
  OpenFileTable& OpenFiles() { return openFiles; }
  // Joins the record of ctx->backingPath or opens the file (with `create`: opens or creates it).
  // STATUS_IO_DEVICE_ERROR for a file whose header cannot be read as one (damage); a failed
  // system call as ChangeFailedStatus tells it (a want of descriptors or memory, a full disk and
  // the like), else STATUS_ACCESS_DENIED.
  NTSTATUS OpenBackingFile(OpenFileCtx* ctx, bool create);
  // After a move: files the context's record under its new backing path.
  void FcbRekey(OpenFileCtx* ctx);
  // Marks the record of a backing path deleted and takes it out of the table.
  void FcbMarkDeletedByPath(const std::u16string& backingPath);
  // The same for a caller that holds fcbLock (OpenFiles().Lock()), so that a move and its
  // re-keying are one step for every open.
  void FcbRekeyLocked(OpenFileCtx* ctx) TSN_REQUIRES(OpenFiles().Lock());
  void FcbMarkDeletedByPathLocked(const std::u16string& backingPath)
      TSN_REQUIRES(OpenFiles().Lock());
  // A rename of the context `moved` from `oldBacking` (its backing path before) and `oldSelf`
  // (the entry it moves, its shell folder for a shell) to `newPaths`: `moved` and every other
  // handed-out context of the entry take the new paths, and every one below a moved folder its
  // place below the new one, `newSelf`. Made ready before the entry moves (may throw; changes
  // nothing), then applied without a failure; fcbLock held from the one to the other
  // (contextsLock is taken under it).
  struct ContextPaths {
    std::u16string backingPath;
    std::u16string shellPath;
    bool isShell = false;
    bool replaced = false;  // as read by PathsOf: the context's entry was replaced by a rename
  };
  struct ContextMoves {
    struct Move {
      OpenFileCtx* ctx;
      ContextPaths paths;
    };
    std::vector<Move> moves;
  };
  ContextMoves PrepareContextMovesLocked(OpenFileCtx& moved, const ContextPaths& newPaths,
                                         const std::u16string& oldBacking,
                                         const std::u16string& oldSelf,
                                         const std::u16string& newSelf)
      TSN_REQUIRES(OpenFiles().Lock());
  void ApplyContextMovesLocked(ContextMoves& prepared) noexcept TSN_REQUIRES(OpenFiles().Lock());
  // The handed-out contexts of `entry` (a file, a file shell's folder or a folder) that a rename
  // is about to replace, each with the entry as it is before the move: its information and,
  // for a file, its plain size (in encrypted mode read from its header). Read only when there
  // are such contexts; made before the move (may throw; changes nothing), then marked once the
  // entry that replaces it has landed, without a failure. fcbLock held from the one to the other.
  struct ReplacedContexts {
    struct Gone {
      OpenFileCtx* ctx;
      std::optional<sys::EntryInfo> entry;
      uint64_t size = 0;
    };
    std::vector<Gone> gone;
  };
  ReplacedContexts PrepareReplacedContextsLocked(const std::u16string& entry)
      TSN_REQUIRES(OpenFiles().Lock());
  void MarkReplacedContextsLocked(ReplacedContexts& prepared) noexcept
      TSN_REQUIRES(OpenFiles().Lock());
  // The information of a context whose entry a rename replaced: the entry as it was then.
  // STATUS_FILE_DELETED when the rename could not read it.
  NTSTATUS ReplacedInfo(OpenFileCtx* ctx, FSP_FSCTL_FILE_INFO* fileInfo)
      TSN_EXCLUDES(OpenFiles().Lock());
  // Re-keys every record below a moved folder (a folder rename), fcbLock held.
  void FcbRekeyTreeLocked(const std::u16string& oldFolder, const std::u16string& newFolder)
      TSN_REQUIRES(OpenFiles().Lock());

  // Waits for the disk sync of every file closed so far (the syncer holds their handles open
  // until then), before a folder that may hold one moves or goes.
  void WaitForSyncs() { syncer.WaitIdle(); }
  // Waits up to `bound` until the sizes read ahead of a walk of the tree are all probed; false
  // when they were not by then.
  bool WaitForSizeReadAhead(std::chrono::milliseconds bound) { return sizeReadAhead.WaitIdle(bound); }
  // An entry moved: the handles of closed files at or below it that wait for their sync go by
  // the new path, where a delete or a flush of it looks for them.
  void MoveWaitingSyncs(const std::u16string& from, const std::u16string& to) noexcept {
    syncer.Moved(from, to);
  }
  // A file that a rename replaces: its handles still waiting for their sync close without one
  // (it is gone, and a stop need not wait for it). A sync under way is not waited for.
  void DropWaitingSyncs(const std::u16string& path) { syncer.Drop(path); }
  // The handles of closed files under `path` that the syncer still holds.
  size_t SyncsWaitingFor(const std::u16string& path) { return syncer.HeldFor(path); }

  // ---- set-asides (shells/Leftovers.cpp) ----
  // Where a rename cannot replace a file in one step, the target waits beside itself under a
  // name that tells its own (SetAsideName) until the rename is over. One left by a crash is
  // recovered when met: back to its name while that is free, removed otherwise. One whose
  // name it does not tell (an older version's) is left alone. One a rename still holds is
  // never touched.
  enum class AsideOutcome { kRestored, kRemoved, kUntold, kInFlight, kFailed };
  AsideOutcome RecoverSetAside(const std::u16string& folder, const std::u16string& name)
      TSN_EXCLUDES(OpenFiles().Lock());
  // A set-aside of this process's rename, from before it moves aside until it is gone.
  void HoldSetAsideLocked(const std::u16string& aside) TSN_REQUIRES(OpenFiles().Lock());
  void ReleaseSetAsideLocked(const std::u16string& aside) TSN_REQUIRES(OpenFiles().Lock());
  // A folder about to be removed: when it holds nothing but what a crash left (set-asides,
  // shells with neither record nor content, a plain folder's stray record; a folder shell's own
  // record aside), that goes and the answer is true. A set-aside whose name is free goes back
  // to it instead, and the folder is no longer empty.
  bool ClearLeftovers(const std::u16string& folder, bool shell);

  // ---- contexts ----
  // A fresh context, counted among the open ones until FreeContext.
  OpenFileCtx* NewContext();
  void FreeContext(OpenFileCtx* ctx);
  // Open or Create hands the context out (ContextGuard::Release): renames through other
  // contexts move its paths from then on.
  void HandOutContext(OpenFileCtx* ctx) TSN_EXCLUDES(OpenFiles().Lock());
  // An open begins to resolve its path: the renames from here on are noted until EndResolve
  // (EntryHold::Resolved asks them).
  uint64_t BeginResolve() TSN_EXCLUDES(OpenFiles().Lock());
  void EndResolve(uint64_t since) TSN_EXCLUDES(OpenFiles().Lock());
  // The entries pinned while their paths are used, and the notes of renames opens need; under
  // fcbLock (OpenFiles().Lock()) only.
  EntryPins& Pins() { return pins; }
  // Releases everything a context holds (the last close of a file writes it back) and frees it.
  void CloseContext(OpenFileCtx* ctx);
  // Closes every context still open; the driver must no longer be calling.
  void CloseLeftoverContexts();
  size_t OpenContextCount();
  // The contexts of files (not folders) handed out to the driver, and those opened to write.
  OpenFileCount CountOpenFiles() TSN_EXCLUDES(OpenFiles().Lock());

  // The file column of the file information: from the backing entry, with the plain size of
  // the file object in encrypted mode. STATUS_UNSUCCESSFUL when the entry cannot be read.
  // `known` (optional): the backing entry as this request read it already.
  NTSTATUS FillFileInfoOpen(OpenFileCtx* ctx, FSP_FSCTL_FILE_INFO* fileInfo,
                            const sys::EntryInfo* known = nullptr);
  // The backing path of a context's entry now: its record's path for an open encrypted file (a
  // rename through another open moves it), else backingPath. A caller that acts on the backing
  // folder by it reads it through EntryHold (VaultFsEntryHold.h), which keeps the entry there.
  std::u16string CurrentPath(OpenFileCtx* ctx);
  // The paths of an open context as they are now: a rename (through it or through another
  // context) changes them under fcbLock, so its owner reads them here, never directly.
  ContextPaths PathsOf(const OpenFileCtx* ctx);
  // The directory column: sizes 0; STATUS_OBJECT_NAME_NOT_FOUND when the entry cannot be read.
  static NTSTATUS FillDirectoryInfo(const std::u16string& path, FSP_FSCTL_FILE_INFO* fileInfo);
  // The information of an entry: attributes and times of the backing entry, the given size
  // (rounded up to 4096 for the allocation size; less for a backing file with holes: the space
  // it takes, scaled to the given size), the change time equal to the last write.
  static void FillEntryInfo(const sys::EntryInfo& entry, uint64_t fileSize,
                            FSP_FSCTL_FILE_INFO* fileInfo);

 private:
  // A long-name shell whose kind cannot be told (FinalEntry::kindless), opened to be removed
  // and for nothing else: with delete access and no access to content. It holds nothing and
  // shows as an empty file (ContentlessFile), so that it goes as a file does (rm, DeleteFile).
  // Else `refused`, the translation's answer.
  NTSTATUS OpenKindlessShell(const std::u16string& shell, UINT32 createOptions,
                             UINT32 grantedAccess, NTSTATUS refused, PVOID* fileContext,
                             FSP_FSCTL_FILE_INFO* fileInfo);
  void ReleaseFcb(std::shared_ptr<FileFcb> fcb);
  // Passthrough: the handle to use for the context's file, its own held shared in `held`, or,
  // when Cleanup let that go, one opened by the path into `transient` for this use alone (none
  // once a rename replaced the entry). Null when there is none.
  sys::File* UsePassthroughHandle(OpenFileCtx* ctx, std::shared_lock<std::shared_mutex>& held,
                                  sys::File& transient);
  // The fsync of an entry's names (open/Flush.cpp): a file's long name, or the names a folder
  // holds, written through to the disk.
  NTSTATUS SyncNamesOf(OpenFileCtx* ctx);
  // `known` (optional): the entry as the caller read it, before it looked for a record, while
  // OpenFiles().ChangedCloses() was `closesBefore`; it is not trusted once a file open for change
  // has closed since. Nothing when the size could not be probed, with the Windows error in
  // `failure` (PlainSizeMemo).
  std::optional<uint64_t> ListedFileSize(const std::u16string& key, uint64_t closesBefore,
                                         uint64_t* changeTime = nullptr,
                                         const sys::EntryInfo* known = nullptr,
                                         uint32_t* failure = nullptr);
  // The plain size of a listed file from its open record when it has one: false when it has
  // none; else `size` is set while the record's file is still open, and `changeTime` gets the
  // record's last change.
  bool OpenRecordSize(const std::u16string& key, uint64_t* changeTime,
                      std::optional<uint64_t>& size);
  // The plain size of the file `entry` of the backing folder `folder` as ListedFileSize gives
  // it, taken from `row` (the entry's row of the listing before, or null) when the file has no
  // open record and its backing file is in the row's state, else from `ahead` (the size its
  // window found for the entry's state) when there is one; neither when a file open for change
  // has closed since the entry was read (`closesBefore`, as ListedFileSize takes it). `kept`
  // gets the size when it holds for the entry's state, for the entry's new row. Nothing as
  // ListedFileSize gives nothing.
  std::optional<uint64_t> ListedRowSize(const std::u16string& folder, const sys::FolderEntry& entry,
                                        const ListingRows::Row* row, std::optional<uint64_t> ahead,
                                        uint64_t closesBefore, uint64_t* changeTime,
                                        std::optional<uint64_t>& kept, uint32_t& failure);

  std::vector<std::optional<uint64_t>> ProbeWindowSizes(const std::u16string& folder,
                                                        std::span<const sys::FolderEntry> entries,
                                                        bool directoryShell);
  // The sizes of the closed files of backing folders with direct names, probed into the size
  // memo, what each folder holds into `found` (SizeReadAhead); given up once `stopping` is set.
  void ProbeFoldersAhead(std::span<const std::u16string> folders,
                         std::span<SizeReadAhead::Found> found, const std::atomic<bool>& stopping);
  // A name of a listing's window decrypted ahead (`known`): whether it decrypts (`named`), and
  // where its plain name is in the window's text.
  struct WindowName {
    bool known = false;
    bool named = false;
    size_t at = 0;
    size_t units = 0;
  };
  // The names of a listing's window decrypted ahead, by place in the window (none when the
  // window was not decrypted ahead), their plain names in one text.
  struct WindowNames {
    std::vector<WindowName> names;
    std::u16string text;

    std::u16string_view PlainName(const WindowName& name) const {
      return std::u16string_view(text).substr(name.at, name.units);
    }
  };
  WindowNames DecryptWindowNames(std::span<const sys::FolderEntry> entries, bool directoryShell);

  std::u16string root;
  // Every backing entry is reached beneath this folder's descriptor, through no link; declared
  // before everything that may still reach one while the file system goes.
  sys::BackingRoot heldRoot{root};
  bool passthrough;
  uint64_t totalSize;
  std::u16string volumeLabel;
  // Locked memory, kept out of crash dumps and wiped when the file system goes.
  SecureBuffer masterKey{32};
  SecureBuffer nameKey;  // kNameKeySize bytes in encrypted mode, none in passthrough mode
  std::vector<uint8_t> securityDescriptor;
  uint64_t securityDescriptorSize = 0;
  bool securityDescriptorMissing = false;
  PathTranslator translator;
  OpenFileTable openFiles;
  EntryPins pins;  // under openFiles' fcbLock
  Mutex contextsLock;
  std::unordered_set<OpenFileCtx*> contexts TSN_GUARDED_BY(contextsLock);
  PlainSizeMemo sizeMemo;
  ListingRowsMemo listingRows;  // encrypted mode only
  BackgroundSyncer syncer;  // the disk sync after each last close that wrote
  RemovedFileCloser removedFiles;  // lets deleted files' blocks go off the deleting thread
  // The set-asides of renames under way, under fcbLock (HoldSetAsideLocked).
  std::unordered_set<std::u16string> asidesInFlight;
  // Encrypted mode: the sizes below a folder listed for the first time. Stopped first of all
  // in the destructor, while everything its thread uses is still there.
  SizeReadAhead sizeReadAhead{[this](std::span<const std::u16string> folders,
                                     std::span<SizeReadAhead::Found> found,
                                     const std::atomic<bool>& stopping) {
    ProbeFoldersAhead(folders, found, stopping);
  }};
  Mutex mountPointLock;
  std::u16string mountPoint TSN_GUARDED_BY(mountPointLock);
  // The damage lines name this vault's items through ShownPathOf. Last, so that it goes first:
  // its end waits for a naming under way.
  PlainPathNaming damageNaming;
};

}  // namespace tsn
