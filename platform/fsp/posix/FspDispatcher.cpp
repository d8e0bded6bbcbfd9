// The dispatcher: worker threads of our own that read FUSE requests and hand them to libfuse, so
// that a stop can end them from any thread without waiting for anything the kernel holds.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/fsp/posix/FuseBridge.h"
#include "platform/posix/MountInfo.h"
#include "platform/posix/StaleMount.h"

namespace {

constexpr ULONG kMaxThreads = 64;

ULONG DefaultThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<ULONG>(cores, 2, 16);
}

void WakeWorkers(int wakeFd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
}

// Whether the volume of that "major:minor" is still in the mount table at its mount point. The
// number of a volume that has gone is given to the next one mounted, at once and anywhere: only
// the two together name this volume.
bool Listed(const std::string& device, const std::string& mountPoint) {
  for (const tsn::sys::MountInfoEntry& mount : tsn::sys::ReadMountInfo()) {
    if (mount.device == device && (mountPoint.empty() || mount.mountPoint == mountPoint)) {
      return true;
    }
  }
  return false;
}

// How long a volume may take to leave the mount table after its connection ended: a forced
// unmount (umount -f) aborts the connection before it takes the volume out.
constexpr auto kUnmountSettle = std::chrono::milliseconds(1000);
constexpr auto kUnmountPoll = std::chrono::milliseconds(50);

// A read of the device ended the connection: libfuse answers ENODEV with 0, and the kernel gives
// ENODEV or ECONNABORTED alike for an unmount (plain, or lazy once the last file is closed) and
// for an abort from outside (umount -f with a file open, /sys/fs/fuse/connections/N/abort), after
// which the volume stays mounted and every access to it fails. Only the mount table tells them
// apart: an end while the volume is still listed is an end from outside.
bool EndedFromOutside(const std::string& device, const std::string& mountPoint) {
  if (device.empty()) return true;  // unknown: the end stays a failure
  const auto deadline = std::chrono::steady_clock::now() + kUnmountSettle;
  while (Listed(device, mountPoint)) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(kUnmountPoll);
  }
  return false;
}

// The dead volume leaves the folder tree (lazily: nothing mounted there is touched), unless
// something else has been mounted over it meanwhile.
void DetachEndedVolume(const std::string& mountPoint, const std::string& device) {
  if (mountPoint.empty() || tsn::sys::fuse_bridge::MountedDevice(mountPoint) != device) return;
  tsn::sys::DetachMount(mountPoint);
}

// Sets DispatcherResult and tells the file system, once, when the last worker has left.
void LeaveDispatcher(FspFileSystemBackend& backend) {
  if (backend.running.fetch_sub(1) != 1) return;
  FSP_FILE_SYSTEM* fileSystem = backend.fileSystem;
  const NTSTATUS failure = backend.failure.load();
  NTSTATUS result = failure;
  if (NT_SUCCESS(result)) result = backend.stopRequested.load() ? STATUS_CANCELLED : STATUS_SUCCESS;
  fileSystem->DispatcherResult = result;
  if (fileSystem->Interface->DispatcherStopped != nullptr) {
    try {
      fileSystem->Interface->DispatcherStopped(fileSystem, NT_SUCCESS(failure) ? 1 : 0);
    } catch (...) {
    }
  }
}

// Waits until a request may be there (true) or the workers are to leave (false). Each worker
// waits on an epoll set of its own where the device is exclusive, so a request wakes one idle
// worker instead of all of them; the wake event stays shared and wakes every one.
class RequestWait {
 public:
  RequestWait(int fuseFd, int wakeFd) : fuseFd_(fuseFd), wakeFd_(wakeFd) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return;
    epoll_event device{};
    device.events = EPOLLIN | EPOLLEXCLUSIVE;
    device.data.fd = fuseFd;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeFd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fuseFd, &device) != 0 ||
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd, &wake) != 0) {
      close(epollFd_);
      epollFd_ = -1;  // poll() below still works, waking every worker
    }
  }
  ~RequestWait() {
    if (epollFd_ >= 0) close(epollFd_);
  }
  RequestWait(const RequestWait&) = delete;
  RequestWait& operator=(const RequestWait&) = delete;

  // False also when waiting itself failed; *failed tells the two apart.
  bool Wait(bool* failed) {
    *failed = false;
    for (;;) {
      if (epollFd_ >= 0) {
        epoll_event events[2];
        const int count = epoll_wait(epollFd_, events, 2, -1);
        if (count < 0) {
          if (errno == EINTR) continue;
          *failed = true;
          return false;
        }
        for (int i = 0; i < count; ++i) {
          if (events[i].data.fd == wakeFd_) return false;  // stop requested, or a worker left
        }
        return true;
      }
      pollfd fds[2] = {{fuseFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        *failed = true;
        return false;
      }
      return fds[1].revents == 0;
    }
  }

 private:
  int fuseFd_;
  int wakeFd_;
  int epollFd_ = -1;
};

void ServeRequests(FspFileSystemBackend& backend, fuse_session* session, int fuseFd, int wakeFd,
                   const std::string& device) {
  fuse_buf buffer{};
  NTSTATUS failure = STATUS_SUCCESS;
  RequestWait wait(fuseFd, wakeFd);
  for (;;) {
    bool waitFailed = false;
    if (!wait.Wait(&waitFailed)) {
      if (waitFailed) failure = STATUS_UNSUCCESSFUL;
      break;
    }
    const int received = fuse_session_receive_buf(session, &buffer);
    if (received == -EINTR || received == -EAGAIN || received == -ENOENT) continue;
    if (received == 0 || received == -ENODEV || received == -ECONNABORTED) {
      if (!backend.stopRequested.load() && EndedFromOutside(device, backend.mountPoint)) {
        failure = STATUS_IO_DEVICE_ERROR;
        NTSTATUS none = STATUS_SUCCESS;
        if (backend.failure.compare_exchange_strong(none, failure)) {
          DetachEndedVolume(backend.mountPoint, device);  // once, by the first worker to see it
        }
      }
      break;
    }
    if (received < 0) {
      failure = STATUS_IO_DEVICE_ERROR;
      break;
    }
    if (fuse_session_exited(session)) break;  // the volume was unmounted
    if ((buffer.flags & FUSE_BUF_IS_FD) == 0) {
      tsn::sys::fuse_bridge::NoteReleasing(backend, buffer.mem, static_cast<size_t>(received));
    }
    fuse_session_process_buf(session, &buffer);
    if (backend.initialized.load() && !backend.readaheadRaised.exchange(true)) {
      tsn::sys::fuse_bridge::RaiseReadahead(backend.mountPoint);
    }
  }
  std::free(buffer.mem);
  if (!NT_SUCCESS(failure)) {
    NTSTATUS none = STATUS_SUCCESS;
    backend.failure.compare_exchange_strong(none, failure);
  }
  WakeWorkers(wakeFd);  // when one leaves, all leave
  LeaveDispatcher(backend);
}

}  // namespace

NTSTATUS FspFileSystemStartDispatcher(FSP_FILE_SYSTEM* FileSystem, ULONG ThreadCount) {
  if (tsn::sys::fuse_bridge::BackendOf(FileSystem) == nullptr) return STATUS_INVALID_PARAMETER;
  FspFileSystemBackend& backend = *tsn::sys::fuse_bridge::BackendOf(FileSystem);
  std::lock_guard<std::mutex> guard(backend.lock);
  if (!backend.mounted || backend.started) return STATUS_INVALID_DEVICE_REQUEST;
  const ULONG count = ThreadCount == 0 ? DefaultThreadCount() : std::min(ThreadCount, kMaxThreads);

  fuse_session* session = backend.session;
  const int fuseFd = fuse_session_fd(session);
  const int fdFlags = fcntl(fuseFd, F_GETFL);
  if (fdFlags < 0 || fcntl(fuseFd, F_SETFL, fdFlags | O_NONBLOCK) != 0) return STATUS_UNSUCCESSFUL;
  backend.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (backend.wakeFd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  backend.started = true;

  // Workers take no asynchronous signals: those belong to the program's own threads.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  // The starter holds one count of its own until every worker exists, so that workers that end
  // at once cannot report the end before the last one has started.
  backend.running.store(1);
  NTSTATUS status = STATUS_SUCCESS;
  const int wakeFd = backend.wakeFd;
  const std::string device = backend.device;
  for (ULONG i = 0; i < count; ++i) {
    backend.running.fetch_add(1);
    try {
      backend.workers.emplace_back(
          [&backend, session, fuseFd, wakeFd, device] {
            ServeRequests(backend, session, fuseFd, wakeFd, device);
          });
    } catch (const std::exception&) {
      backend.running.fetch_sub(1);
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  try {
    tsn::sys::fuse_bridge::StartNotifier(backend);
  } catch (const std::exception&) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  LeaveDispatcher(backend);
  if (!NT_SUCCESS(status)) tsn::sys::fuse_bridge::StopWorkersLocked(backend);
  return status;
}

VOID FspFileSystemStopDispatcher(FSP_FILE_SYSTEM* FileSystem) {
  if (tsn::sys::fuse_bridge::BackendOf(FileSystem) == nullptr) return;
  FspFileSystemBackend& backend = *tsn::sys::fuse_bridge::BackendOf(FileSystem);
  std::lock_guard<std::mutex> guard(backend.lock);
  tsn::sys::fuse_bridge::StopWorkersLocked(backend);
}

namespace tsn::sys::fuse_bridge {

void StopWorkersLocked(FspFileSystemBackend& backend) {
  // First, while the workers still answer what the kernel holds folders' locks for.
  StopNotifier(backend);
  if (backend.workers.empty()) return;
  if (backend.running.load() > 0) backend.stopRequested.store(true);
  WakeWorkers(backend.wakeFd);
  for (std::thread& worker : backend.workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // a stop from inside a callback: this thread leaves when it returns
    } else {
      worker.join();
    }
  }
  backend.workers.clear();
}

}  // namespace tsn::sys::fuse_bridge
