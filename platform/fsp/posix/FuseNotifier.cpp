// Notices to the kernel (an entry or a node's attributes and pages to drop), sent by a thread of
// their own after the request that caused them was answered: the kernel holds a folder's lock
// while it waits for an unlink or rename in it, and takes the same lock to drop an entry.
// Until a notice is taken, a request on a node whose entry went answers ESTALE, so nothing stale
// is served meanwhile.
#include <mutex>

#include "platform/fsp/posix/FuseBridge.h"

namespace tsn::sys::fuse_bridge {

namespace {

void SendNotices(FspFileSystemBackend& backend) {
  std::unique_lock<std::mutex> guard(backend.noticesLock);
  for (;;) {
    backend.noticesReady.wait(guard, [&] { return backend.noticesStop || !backend.notices.empty(); });
    if (backend.noticesStop) return;
    Notice notice = std::move(backend.notices.front());
    backend.notices.pop_front();
    guard.unlock();
    if (notice.parent != 0) {
      fuse_lowlevel_notify_inval_entry(backend.session, notice.parent, notice.name.c_str(),
                                       notice.name.size());
      if (notice.dropped != 0) NoteDropped(backend, notice.dropped);
    } else if (notice.node != 0) {
      fuse_lowlevel_notify_inval_inode(backend.session, notice.node, 0, 0);
    }
    guard.lock();
  }
}

}  // namespace

void StartNotifier(FspFileSystemBackend& backend) {
  {
    std::lock_guard<std::mutex> guard(backend.noticesLock);
    backend.noticesStop = false;
  }
  backend.notifier = std::thread([&backend] { SendNotices(backend); });
}

// Called while the workers still serve, so that a notice waiting for a folder's lock gets it
// once the request holding that lock is answered.
void StopNotifier(FspFileSystemBackend& backend) {
  {
    std::lock_guard<std::mutex> guard(backend.noticesLock);
    backend.noticesStop = true;
    backend.notices.clear();
  }
  backend.noticesReady.notify_all();
  if (backend.notifier.joinable()) backend.notifier.join();
}

}  // namespace tsn::sys::fuse_bridge
