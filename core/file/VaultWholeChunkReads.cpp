// Reads of whole chunks straight into the caller's buffer. A request that covers a whole chunk
// stored on disk and not cached (a sequential reader's, mostly: the system's read-ahead asks
// for whole chunks, several at once) gets the slot read and opened in the caller's buffer, with
// the file's mutex let go: no chunk buffer, no copy out of one, no helper thread to hand it to
// and wait for. What the cache does for such a reader, the system's own cache of the mounted
// file does already.
#include "core/file/FileCrypto.h"
#include "core/file/ReadPauseSeam.h"
#include "core/file/SlotReading.h"
#include "core/format/VaultFileFormat.h"

namespace tsn {

// Reads chunk `index` whole into `out` when the request, which ends at `end`, covers it and it
// is stored and not cached; `length` gets its length. False when it is not so, or the slot did
// not open: the caller then reads the chunk the ordinary way. A slot that changes on disk
// meanwhile (written back from another handle's writes, or cut) fails to open rather than
// giving a mix of two, for it is authenticated as a whole; the ordinary read then finds it as
// it is, and a slot that is damaged for real is reported there.
bool VaultRandomAccessFile::ReadWholeChunkLocked(std::unique_lock<std::mutex>& lock,
                                                 uint64_t index, uint64_t end, uint8_t* out,
                                                 uint64_t& length) {
  const uint64_t len = LogicalChunkLenLocked(index);
  if (len == 0 || index >= chunksOnDisk || end - index * chunkSize < len ||
      cache.count(index) != 0) {
    return false;
  }
  if (advisedRandom) {
    advisedRandom = false;
    fileHandle.AdviseRandomAccess(false);
  }
  const SlotSource source = SlotSourceLocked(index);
  {
    std::lock_guard<std::mutex> pin(copyMutex);
    ++wholeChunkReads;
  }
  lock.unlock();
  bool sealed = false;
  const SlotRead read = ReadOpenSlot(fileHandle, source, out, static_cast<size_t>(len), &sealed);
  {
    std::lock_guard<std::mutex> pin(copyMutex);
    if (--wholeChunkReads == 0) copyDone.notify_all();
  }
  ReadPauseHit(ReadPause::kWholeChunkRead);
  lock.lock();
  if (read != SlotRead::kOpened) return false;
  length = len;
  return true;
}

// Waits until no read of a whole chunk uses the handle or the key: before either changes. No
// new one can start meanwhile, for they start with the file's mutex held.
void VaultRandomAccessFile::AwaitWholeChunkReadsLocked() {
  std::unique_lock<std::mutex> pin(copyMutex);
  copyDone.wait(pin, [&] { return wholeChunkReads == 0; });
}

}  // namespace tsn
