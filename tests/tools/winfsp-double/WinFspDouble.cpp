// The test double of WinFsp's user-mode library (see WinFspDouble.h). Its exports get the names
// of the library's own through winfsp-double.def.
#include "tests/tools/winfsp-double/WinFspDouble.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsp/DirInfoPage.h"

namespace tsn::test {
namespace {

constexpr NTSTATUS kStatusDeviceNotReady = static_cast<NTSTATUS>(0xC00000A3u);
constexpr NTSTATUS kStatusIoTimeout = static_cast<NTSTATUS>(0xC00000B5u);
constexpr ULONG kDefaultThreads = 2;
constexpr auto kServeLimit = std::chrono::seconds(30);

// One request handed to the dispatcher and the caller waiting for it.
struct Pending {
  DoubleRequest* request;
  NTSTATUS status = STATUS_SUCCESS;
  bool done = false;
};

// A file system as the double keeps it: the record the caller sees comes first.
struct DoubleFileSystem {
  FSP_FILE_SYSTEM record{};
  FSP_FSCTL_VOLUME_PARAMS params{};
  std::u16string mountPoint;
  bool mounted = false;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Pending*> queue;
  std::vector<std::thread> threads;
  bool started = false;
  bool stopping = false;
  bool stopped = false;  // StopDispatcher has joined every thread
  // The driver ended the file system: the threads leave by themselves (DispatcherStopped with
  // Normally = FALSE) and stay to be joined by StopDispatcher.
  bool ended = false;
  NTSTATUS endResult = STATUS_SUCCESS;
  ULONG running = 0;
  int stopsAtOnce = 0;   // StopDispatcher calls in progress

  // The library's default operation guard: requests that change names exclusive, those that
  // look names up or list them shared, the others without it.
  std::shared_mutex opGuard;
  // The file objects by the name the driver keeps for each (a rename changes it for every one of
  // the entry and below it), from Create or Open to Close. Those whose handles are still open,
  // up to their Cleanup, are what the driver checks a rename against before the file system sees
  // it; a file object cleaned up and not yet closed (the system's cache may keep it for a while)
  // keeps nothing from being renamed or replaced.
  struct OpenName {
    std::u16string name;
    bool directory = false;
    bool cleanedUp = false;
  };
  std::mutex opensLock;
  std::map<void*, OpenName> opens;
};

DoubleFileSystem& Of(FSP_FILE_SYSTEM* fileSystem) {
  return *reinterpret_cast<DoubleFileSystem*>(fileSystem);
}

// Every file system that exists, so that the tests can find the one that serves.
struct Registry {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<DoubleFileSystem*> all;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

bool Known(FSP_FILE_SYSTEM* fileSystem) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return std::find(registry.all.begin(), registry.all.end(),
                   reinterpret_cast<DoubleFileSystem*>(fileSystem)) != registry.all.end();
}

// Calls the callback table the way the library does for one request.
NTSTATUS Dispatch(FSP_FILE_SYSTEM* fs, DoubleRequest& r) {
  const FSP_FILE_SYSTEM_INTERFACE& table = *fs->Interface;
  std::u16string name = r.fileName != nullptr ? r.fileName : u"";
  std::u16string newName = r.newFileName != nullptr ? r.newFileName : u"";
  std::u16string marker = r.marker != nullptr ? r.marker : u"";
  PWSTR namePtr = r.fileName != nullptr ? name.data() : nullptr;
  switch (r.op) {
    case DoubleOp::kGetVolumeInfo:
      if (table.GetVolumeInfo == nullptr) break;
      return table.GetVolumeInfo(fs, &r.volumeInfo);
    case DoubleOp::kCreate:
      if (table.Create == nullptr) break;
      return table.Create(fs, namePtr, r.createOptions, r.grantedAccess, r.fileAttributes, nullptr, 0,
                          &r.fileContext, &r.fileInfo);
    case DoubleOp::kOpen:
      if (table.Open == nullptr) break;
      return table.Open(fs, namePtr, r.createOptions, r.grantedAccess, &r.fileContext, &r.fileInfo);
    case DoubleOp::kOverwrite:
      if (table.Overwrite == nullptr) break;
      return table.Overwrite(fs, r.fileContext, r.fileAttributes, r.replace, 0, &r.fileInfo);
    case DoubleOp::kCleanup:
      if (table.Cleanup != nullptr) table.Cleanup(fs, r.fileContext, namePtr, r.cleanupFlags);
      return STATUS_SUCCESS;
    case DoubleOp::kClose:
      if (table.Close != nullptr) table.Close(fs, r.fileContext);
      return STATUS_SUCCESS;
    case DoubleOp::kRead:
      if (table.Read == nullptr) break;
      return table.Read(fs, r.fileContext, r.buffer, r.offset, r.length, &r.bytesTransferred);
    case DoubleOp::kWrite:
      if (table.Write == nullptr) break;
      return table.Write(fs, r.fileContext, r.buffer, r.writeToEndOfFile ? ~UINT64{0} : r.offset,
                         r.length, r.writeToEndOfFile, 0, &r.bytesTransferred, &r.fileInfo);
    case DoubleOp::kFlush:
      if (table.Flush == nullptr) break;
      return table.Flush(fs, r.fileContext, &r.fileInfo);
    case DoubleOp::kGetFileInfo:
      if (table.GetFileInfo == nullptr) break;
      return table.GetFileInfo(fs, r.fileContext, &r.fileInfo);
    case DoubleOp::kSetFileSize:
      if (table.SetFileSize == nullptr) break;
      return table.SetFileSize(fs, r.fileContext, r.offset, 0, &r.fileInfo);
    case DoubleOp::kCanDelete:
      if (table.CanDelete == nullptr) break;
      return table.CanDelete(fs, r.fileContext, namePtr);
    case DoubleOp::kRename:
      if (table.Rename == nullptr) break;
      return table.Rename(fs, r.fileContext, namePtr, newName.data(), r.replace);
    case DoubleOp::kSetBasicInfo:
      if (table.SetBasicInfo == nullptr) break;
      return table.SetBasicInfo(fs, r.fileContext, r.fileAttributes, 0, 0, r.offset, 0, &r.fileInfo);
    case DoubleOp::kReadDirectory:
      if (table.ReadDirectory == nullptr) break;
      return table.ReadDirectory(fs, r.fileContext, nullptr,
                                 r.marker != nullptr ? marker.data() : nullptr, r.buffer, r.length,
                                 &r.bytesTransferred);
  }
  return STATUS_INVALID_DEVICE_REQUEST;
}

// How the library's default guard takes a request.
enum class Guard { kNone, kShared, kExclusive };

Guard GuardOf(const DoubleRequest& r) {
  switch (r.op) {
    case DoubleOp::kCreate:
    case DoubleOp::kRename: return Guard::kExclusive;
    case DoubleOp::kCleanup: return (r.cleanupFlags & FspCleanupDelete) != 0 ? Guard::kExclusive : Guard::kNone;
    case DoubleOp::kOpen:
    case DoubleOp::kCanDelete:
    case DoubleOp::kReadDirectory:
    case DoubleOp::kGetVolumeInfo: return Guard::kShared;
    default: return Guard::kNone;
  }
}

// Names compare as the driver compares them, without regard to case (ASCII letters here).
std::u16string Folded(std::u16string name) {
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name;
}

bool IsBelow(const std::u16string& name, const std::u16string& folder) {
  const std::u16string prefix = folder == u"\\" ? folder : folder + u"\\";
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// What the driver answers before it posts a rename, by the Rename contract of the library's
// header: no entry is renamed onto an existing file that has open handles, and no folder is
// renamed while a file below it has open handles. A file object's handles are open until its
// Cleanup (which the header's Cleanup contract says the system sends once every handle of the
// file object is closed, before the final Close). Windows' own file systems refuse both as
// access denied. 0 when the rename goes to the file system.
NTSTATUS RenameRefused(DoubleFileSystem& state, const DoubleRequest& r) {
  std::lock_guard<std::mutex> guard(state.opensLock);
  const auto own = state.opens.find(r.fileContext);
  const std::u16string from =
      Folded(own != state.opens.end() ? own->second.name : std::u16string(r.fileName != nullptr ? r.fileName : u""));
  const std::u16string to = Folded(r.newFileName != nullptr ? r.newFileName : u"");
  const bool directory = own != state.opens.end() && own->second.directory;
  for (const auto& [context, open] : state.opens) {
    if (open.cleanedUp) continue;
    const std::u16string name = Folded(open.name);
    if (to != from && name == to) return STATUS_ACCESS_DENIED;
    if (directory && context != r.fileContext && IsBelow(name, from)) return STATUS_ACCESS_DENIED;
  }
  return 0;
}

// The driver's names of the open handles after a request the file system answered.
void NoteOpens(DoubleFileSystem& state, const DoubleRequest& r, NTSTATUS status) {
  std::lock_guard<std::mutex> guard(state.opensLock);
  switch (r.op) {
    case DoubleOp::kCreate:
    case DoubleOp::kOpen:
      if (NT_SUCCESS(status) && r.fileName != nullptr) {
        state.opens[r.fileContext] = {r.fileName, (r.fileInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
      }
      break;
    case DoubleOp::kCleanup:
      if (const auto found = state.opens.find(r.fileContext); found != state.opens.end()) {
        found->second.cleanedUp = true;
      }
      break;
    case DoubleOp::kClose: state.opens.erase(r.fileContext); break;
    case DoubleOp::kRename: {
      const auto own = state.opens.find(r.fileContext);
      if (!NT_SUCCESS(status) || own == state.opens.end() || r.newFileName == nullptr) break;
      const std::u16string from = Folded(own->second.name);
      const std::u16string to = r.newFileName;
      for (auto& [context, open] : state.opens) {
        const std::u16string name = Folded(open.name);
        if (name == from) {
          open.name = to;
        } else if (IsBelow(name, from)) {
          open.name = to + open.name.substr(from.size());
        }
      }
      break;
    }
    default: break;
  }
}

// One request as the library serves it: under its guard, after the driver's own checks.
NTSTATUS Serve(DoubleFileSystem& state, DoubleRequest& r) {
  std::unique_lock<std::shared_mutex> exclusive(state.opGuard, std::defer_lock);
  std::shared_lock<std::shared_mutex> shared(state.opGuard, std::defer_lock);
  switch (GuardOf(r)) {
    case Guard::kExclusive: exclusive.lock(); break;
    case Guard::kShared: shared.lock(); break;
    case Guard::kNone: break;
  }
  if (r.op == DoubleOp::kRename) {
    if (const NTSTATUS refused = RenameRefused(state, r); refused != 0) return refused;
  }
  const NTSTATUS status = Dispatch(&state.record, r);
  NoteOpens(state, r, status);
  return status;
}

void ServeQueue(DoubleFileSystem& state) {
  std::unique_lock<std::mutex> guard(state.lock);
  for (;;) {
    state.changed.wait(guard, [&] { return state.stopping || state.ended || !state.queue.empty(); });
    if (state.stopping || state.ended) break;
    Pending* pending = state.queue.front();
    state.queue.pop_front();
    guard.unlock();
    NTSTATUS status;
    try {
      status = Serve(state, *pending->request);
    } catch (...) {
      status = STATUS_UNSUCCESSFUL;  // the real library would be torn down by it
    }
    guard.lock();
    pending->status = status;
    pending->done = true;
    state.changed.notify_all();
  }
  // Requests still queued are cancelled, as the kernel cancels them when the volume goes.
  for (Pending* pending : state.queue) {
    pending->status = STATUS_CANCELLED;
    pending->done = true;
  }
  state.queue.clear();
  state.changed.notify_all();
  const bool last = --state.running == 0;
  const bool normally = !state.ended;
  if (last && !normally) state.record.DispatcherResult = state.endResult;
  guard.unlock();
  if (last && state.record.Interface->DispatcherStopped != nullptr) {
    state.record.Interface->DispatcherStopped(&state.record, normally ? 1 : 0);
  }
}

// A use of the library that its contract forbids: the test fails at once, loudly, rather than
// passing on what the real library would break on.
[[noreturn]] void ContractBroken(const char* what) {
  std::fprintf(stderr, "winfsp double: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Whether a started dispatcher has not yet been stopped; state.lock held.
bool DispatcherRuns(const DoubleFileSystem& state) { return state.started && !state.stopped; }

void StopThreads(DoubleFileSystem& state) {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // The library closes its handles at each stop: two at once close them twice.
    if (state.stopsAtOnce > 0) ContractBroken("FspFileSystemStopDispatcher called twice at once");
    if (!state.started) return;  // nothing to stop
    ++state.stopsAtOnce;
    state.stopping = true;
    threads.swap(state.threads);
  }
  state.changed.notify_all();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  std::lock_guard<std::mutex> guard(state.lock);
  --state.stopsAtOnce;
  state.stopped = state.started;
}

}  // namespace
}  // namespace tsn::test

using tsn::test::DoubleFileSystem;
using tsn::test::DoubleRequest;

extern "C" {

NTSTATUS DoubleFileSystemCreate(PWSTR DevicePath, const FSP_FSCTL_VOLUME_PARAMS* VolumeParams,
                                const FSP_FILE_SYSTEM_INTERFACE* Interface,
                                FSP_FILE_SYSTEM** PFileSystem) {
  if (PFileSystem == nullptr) return STATUS_INVALID_PARAMETER;
  *PFileSystem = nullptr;
  if (DevicePath == nullptr || VolumeParams == nullptr || Interface == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (std::u16string_view(DevicePath) != FSP_FSCTL_DISK_DEVICE_NAME) return STATUS_NO_SUCH_DEVICE;
  // Version 0 names the first part of the record only; its size names all of it.
  size_t size = 0;
  if (VolumeParams->Version == 0) {
    size = FSP_FSCTL_VOLUME_PARAMS_V0_SIZE;
  } else if (VolumeParams->Version == sizeof(FSP_FSCTL_VOLUME_PARAMS)) {
    size = sizeof(FSP_FSCTL_VOLUME_PARAMS);
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  auto* state = new (std::nothrow) DoubleFileSystem;
  if (state == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(&state->params, VolumeParams, size);
  state->record.Version = sizeof(FSP_FILE_SYSTEM);
  state->record.Interface = Interface;
  tsn::test::Registry& registry = tsn::test::TheRegistry();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.all.push_back(state);
  }
  *PFileSystem = &state->record;
  return STATUS_SUCCESS;
}

NTSTATUS DoubleSetMountPointEx(FSP_FILE_SYSTEM* FileSystem, PWSTR MountPoint,
                               PVOID /*SecurityDescriptor*/) {
  if (FileSystem == nullptr || MountPoint == nullptr || MountPoint[0] == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  DoubleFileSystem& state = tsn::test::Of(FileSystem);
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.mounted) return STATUS_INVALID_DEVICE_REQUEST;
  state.mountPoint = MountPoint;
  state.mounted = true;
  return STATUS_SUCCESS;
}

// As the library's: the mount point goes, a running dispatcher is not stopped. The system stops
// its dispatcher first, so a call while it runs fails the test.
VOID DoubleRemoveMountPoint(FSP_FILE_SYSTEM* FileSystem) {
  if (FileSystem == nullptr) return;
  DoubleFileSystem& state = tsn::test::Of(FileSystem);
  std::lock_guard<std::mutex> guard(state.lock);
  if (tsn::test::DispatcherRuns(state)) {
    tsn::test::ContractBroken("FspFileSystemRemoveMountPoint while the dispatcher runs");
  }
  state.mounted = false;
}

NTSTATUS DoubleStartDispatcher(FSP_FILE_SYSTEM* FileSystem, ULONG ThreadCount) {
  if (FileSystem == nullptr) return STATUS_INVALID_PARAMETER;
  DoubleFileSystem& state = tsn::test::Of(FileSystem);
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.started || !state.mounted) return STATUS_INVALID_DEVICE_REQUEST;
    state.started = true;
    const ULONG count = ThreadCount == 0 ? tsn::test::kDefaultThreads : ThreadCount;
    state.running = count;
    for (ULONG i = 0; i < count; ++i) state.threads.emplace_back([&state] { tsn::test::ServeQueue(state); });
  }
  tsn::test::TheRegistry().changed.notify_all();
  return STATUS_SUCCESS;
}

VOID DoubleStopDispatcher(FSP_FILE_SYSTEM* FileSystem) {
  if (FileSystem != nullptr) tsn::test::StopThreads(tsn::test::Of(FileSystem));
}

// As the library's: a running dispatcher is not stopped (its threads would serve a file system
// that is gone), so a call while it runs fails the test.
VOID DoubleFileSystemDelete(FSP_FILE_SYSTEM* FileSystem) {
  if (FileSystem == nullptr) return;
  DoubleFileSystem* state = &tsn::test::Of(FileSystem);
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (tsn::test::DispatcherRuns(*state)) {
      tsn::test::ContractBroken("FspFileSystemDelete while the dispatcher runs");
    }
  }
  tsn::test::Registry& registry = tsn::test::TheRegistry();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.all.erase(std::remove(registry.all.begin(), registry.all.end(), state), registry.all.end());
  }
  delete state;
}

BOOLEAN DoubleAddDirInfo(FSP_FSCTL_DIR_INFO* DirInfo, PVOID Buffer, ULONG Length,
                         PULONG PBytesTransferred) {
  return tsn::sys::AppendDirInfo(DirInfo, Buffer, Length, PBytesTransferred);
}

VOID DoubleDebugLogSetHandle(HANDLE /*Handle*/) {}

NTSTATUS TsnDoubleServe(FSP_FILE_SYSTEM* FileSystem, DoubleRequest* Request) {
  if (FileSystem == nullptr || Request == nullptr || !tsn::test::Known(FileSystem)) {
    return STATUS_INVALID_PARAMETER;
  }
  DoubleFileSystem& state = tsn::test::Of(FileSystem);
  tsn::test::Pending pending{Request};
  std::unique_lock<std::mutex> guard(state.lock);
  if (!state.started || state.stopping || state.ended) return tsn::test::kStatusDeviceNotReady;
  state.queue.push_back(&pending);
  state.changed.notify_all();
  if (!state.changed.wait_for(guard, tsn::test::kServeLimit, [&] { return pending.done; })) {
    if (std::erase(state.queue, &pending) == 0) {
      // A callback is still working on the caller's request: nothing can be returned safely.
      std::fputs("winfsp double: a callback ran longer than 30 s\n", stderr);
      std::abort();
    }
    return tsn::test::kStatusIoTimeout;
  }
  return pending.status;
}

FSP_FILE_SYSTEM* TsnDoubleServing(ULONG Milliseconds) {
  tsn::test::Registry& registry = tsn::test::TheRegistry();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  std::unique_lock<std::mutex> guard(registry.lock);
  for (;;) {
    for (DoubleFileSystem* state : registry.all) {
      std::lock_guard<std::mutex> inner(state->lock);
      if (state->started && !state->stopping && !state->ended) return &state->record;
    }
    // Starting a dispatcher notifies; the short wait also covers a start missed in between.
    if (registry.changed.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() +
                                                                  std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return nullptr;
    }
  }
}

BOOLEAN TsnDoubleMount(FSP_FILE_SYSTEM* FileSystem, FSP_FSCTL_VOLUME_PARAMS* Params,
                       WCHAR* MountPoint, ULONG MountPointUnits) {
  if (FileSystem == nullptr || !tsn::test::Known(FileSystem)) return 0;
  DoubleFileSystem& state = tsn::test::Of(FileSystem);
  std::lock_guard<std::mutex> guard(state.lock);
  if (Params != nullptr) *Params = state.params;
  if (MountPoint != nullptr && MountPointUnits > 0) {
    const size_t units = std::min<size_t>(state.mountPoint.size(), MountPointUnits - 1);
    std::memcpy(MountPoint, state.mountPoint.data(), units * sizeof(WCHAR));
    MountPoint[units] = 0;
  }
  return 1;
}

BOOLEAN TsnDoubleEndDispatcher(FSP_FILE_SYSTEM* FileSystem, NTSTATUS Result) {
  if (FileSystem == nullptr || !tsn::test::Known(FileSystem)) return 0;
  DoubleFileSystem& state = tsn::test::Of(FileSystem);
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.started || state.stopping || state.ended) return 0;
    state.ended = true;
    state.endResult = Result;
  }
  state.changed.notify_all();
  return 1;
}

ULONG TsnDoubleLive() {
  tsn::test::Registry& registry = tsn::test::TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return static_cast<ULONG>(registry.all.size());
}

}  // extern "C"
