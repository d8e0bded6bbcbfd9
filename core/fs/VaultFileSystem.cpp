// Mounting, serving and stopping one vault file system.
#include "core/fs/VaultFileSystem.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "core/driver/FspAdapter.h"
#include "core/fs/VaultFsCore.h"
#include "platform/ConsoleOutput.h"
#include "platform/Env.h"
#include "platform/MountPoint.h"
#include "platform/ThreadSafety.h"
#include "platform/fsp/FspExtensions.h"

namespace tsn {

struct VaultFileSystem::Impl {
  Impl(VaultOptions options, const uint8_t (&masterKey)[32])
      : root(options.root), passthrough(options.passthrough), core(std::move(options), masterKey) {}

  std::u16string root;  // the backing folder, the source the mount is listed under
  bool passthrough;
  VaultFsCore core;
  std::atomic<bool> stopRequested{false};
  Mutex hostLock;  // taken before a host's own lock; never together with the core's locks
  Fsp::FileSystemHost* activeHost TSN_GUARDED_BY(hostLock) = nullptr;
  std::string failure;  // Run's thread only
};

namespace {

constexpr char kNoSecurityText[] = "无法读取当前用户的身份，驱动器的访问权限无从设定";

// Every debug bit of the driver when TESSARINE_WINFSP_DEBUG exists, whatever its value.
ULONG DebugLogMask() { return sys::GetEnv("TESSARINE_WINFSP_DEBUG") ? 0xFFFFFFFFu : 0u; }

std::string StatusText(NTSTATUS status) {
  char number[32];
  std::snprintf(number, sizeof number, "NTSTATUS=0x%08lx",
                static_cast<unsigned long>(static_cast<uint32_t>(status)));
  return number;
}

// Prints the console line; returns the failure text: the reason's words first where there are
// any (a status line cut short keeps them), then the status number in brackets.
std::string ReportMountFailure(NTSTATUS status) {
  const std::string reason = sys::MountFailureReason(static_cast<uint32_t>(status));
  sys::PrintErr("[tessarine] Mount 失败: %s%s\n", StatusText(status).c_str(), reason.c_str());
  std::fflush(stderr);
  constexpr std::string_view kOpen = "（";
  constexpr std::string_view kClose = "）";
  if (reason.size() > kOpen.size() + kClose.size() && reason.starts_with(kOpen) &&
      reason.ends_with(kClose)) {
    return reason.substr(kOpen.size(), reason.size() - kOpen.size() - kClose.size()) + "（" +
           StatusText(status) + "）";
  }
  return StatusText(status);
}

void ReportDispatcherEnd(NTSTATUS status) {
  sys::PrintErr("[tessarine] 调度器退出: NTSTATUS=0x%08lx\n",
                static_cast<unsigned long>(static_cast<uint32_t>(status)));
  std::fflush(stderr);
}

void ReportDriveLost(NTSTATUS status) {
  sys::PrintErr("[tessarine] 驱动器被驱动结束（WinFsp 的服务或驱动已停止，或 FUSE 连接中断）: NTSTATUS=0x%08lx\n",
                static_cast<unsigned long>(static_cast<uint32_t>(status)));
  std::fflush(stderr);
}

// Makes a host the active one for its scope; it stops being active (under hostLock) before the
// host ends, so that a stop request never reaches a host that is removing its mount.
class ActiveHost {
 public:
  ActiveHost(VaultFileSystem::Impl& state, Fsp::FileSystemHost& host) TSN_REQUIRES(state.hostLock)
      : state_(state) {
    state_.activeHost = &host;
  }
  ~ActiveHost() {
    MutexLock guard(state_.hostLock);
    state_.activeHost = nullptr;
  }
  ActiveHost(const ActiveHost&) = delete;
  ActiveHost& operator=(const ActiveHost&) = delete;

 private:
  VaultFileSystem::Impl& state_;
};

// The information of a path for a stat by name, without an open and a close.
NTSTATUS QueryFileInfo(FSP_FILE_SYSTEM* fileSystem, PWSTR fileName, FSP_FSCTL_FILE_INFO* fileInfo) {
  auto* base = static_cast<Fsp::FileSystemBase*>(fileSystem->UserContext);
  return static_cast<VaultFsCore*>(base)->QueryFileInfoByName(fileName, fileInfo);
}

NTSTATUS WriteBackFile(FSP_FILE_SYSTEM* fileSystem, PVOID fileContext) {
  auto* base = static_cast<Fsp::FileSystemBase*>(fileSystem->UserContext);
  return static_cast<VaultFsCore*>(base)->WriteBackOpen(fileContext);
}

BOOLEAN RemovedWhole(FSP_FILE_SYSTEM* fileSystem, PVOID fileContext) {
  auto* base = static_cast<Fsp::FileSystemBase*>(fileSystem->UserContext);
  return static_cast<VaultFsCore*>(base)->RemovedWhole(fileContext) ? 1 : 0;
}

// A whole listing of an open folder in one pass, for the FUSE bridge's readdir.
NTSTATUS ListDirectory(FSP_FILE_SYSTEM* fileSystem, PVOID fileContext, sys::FspDirInfoSink sink,
                       PVOID sinkContext) {
  auto* base = static_cast<Fsp::FileSystemBase*>(fileSystem->UserContext);
  try {
    return static_cast<VaultFsCore*>(base)->ReadDirectory(fileContext, nullptr, 0, 0, nullptr,
                                                           sink, sinkContext);
  } catch (const std::bad_alloc&) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
}

// Serves a mounted host until its dispatcher ends; the status Run reports. `serving` is set once
// the dispatcher runs; `lost` when it ended by itself, with no stop asked for.
NTSTATUS Serve(VaultFileSystem::Impl& state, Fsp::FileSystemHost& host, bool& serving,
               bool& lost) {
  VaultFsCore& core = state.core;
  NTSTATUS status = core.Init(&host);
  if (!NT_SUCCESS(status)) return status;
  FSP_FILE_SYSTEM* fileSystem = host.FileSystem();
  sys::FspSetFileInfoQuery(fileSystem, &QueryFileInfo);
  sys::FspSetFileWriteBack(fileSystem, &WriteBackFile);
  sys::FspSetDirectoryLister(fileSystem, &ListDirectory);
  sys::FspSetRemovalCheck(fileSystem, &RemovedWhole);
  // Passthrough names are the backing folder's own, whose case matters.
  sys::FspSetCaseSensitiveNames(fileSystem, state.passthrough ? 1 : 0);
  status = host.StartDispatcher(0);
  if (!NT_SUCCESS(status)) {
    core.Teardown(&host);
    return status;
  }
  serving = true;
  core.DispatcherStopped().Wait();
  core.Teardown(&host);
  status = fileSystem->DispatcherResult;
  if (status == STATUS_CANCELLED && host.StopRequested()) status = STATUS_SUCCESS;
  lost = core.DispatcherLost() && !host.StopRequested();
  return status;
}

}  // namespace

VaultFileSystem::VaultFileSystem(VaultOptions options, const uint8_t (&masterKey)[32])
    : impl(std::make_unique<Impl>(std::move(options), masterKey)) {}

VaultFileSystem::~VaultFileSystem() = default;

VaultFsCore& VaultFileSystem::Core() { return impl->core; }

OpenFileCount VaultFileSystem::OpenFiles() { return impl->core.CountOpenFiles(); }

int VaultFileSystem::Run(const std::u16string& mountPoint) {
  Impl& state = *impl;
  state.failure.clear();
  if (state.stopRequested.load()) return 0;
  NTSTATUS status;
  bool serving = false;
  bool lost = false;
  try {
    Fsp::FileSystemHost host(state.core);
    MutexLock guard(state.hostLock);
    if (state.activeHost != nullptr) {  // one mount at a time
      guard.Unlock();
      state.failure = ReportMountFailure(STATUS_INVALID_DEVICE_REQUEST);
      return 1;
    }
    state.core.DispatcherStopped().Reset();
    ActiveHost active(state, host);
    guard.Unlock();

    if (state.core.SecurityDescriptorMissing()) {
      state.failure = kNoSecurityText;
      sys::PrintErr("[tessarine] Mount 失败: %s\n", kNoSecurityText);
      std::fflush(stderr);
      return 1;
    }
    state.core.SetMountPoint(mountPoint);
    std::u16string mountPointText = mountPoint;
    status = host.Mount(mountPointText.data(), nullptr, DebugLogMask(), state.root);
    if (!NT_SUCCESS(status)) {
      state.failure = ReportMountFailure(status);
      return 1;
    }
    if (state.stopRequested.load()) return 0;  // the host ends: the new mount goes
    status = Serve(state, host, serving, lost);
  } catch (const std::bad_alloc&) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } catch (...) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (lost) {
    ReportDriveLost(status);
    return kRunDriveLost;
  }
  if (!NT_SUCCESS(status)) {
    ReportDispatcherEnd(status);
    if (!serving) state.failure = "文件系统未能启动（" + StatusText(status) + "）";
    return 2;
  }
  return 0;
}

std::string VaultFileSystem::FailureText() const { return impl->failure; }

void VaultFileSystem::RequestStop() {
  Impl& state = *impl;
  state.stopRequested.exchange(true);
  MutexLock guard(state.hostLock);
  if (state.activeHost != nullptr) state.activeHost->RequestStop();
}

}  // namespace tsn
