// The chunk cache of the random-access vault file and the write-back of its slots: sealed
// chunks, holes, and the zero fill where the volume cannot punch holes.
#include <algorithm>
#include <cstring>

#include "core/FileCrypto.h"
#include "core/VaultFileFormat.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

constexpr uint64_t kZeroPiece = 1048576;

std::string ExtendError() { return WithWinError("扩展零槽失败: ", sys::LastWinError()); }

}  // namespace

uint64_t VaultRandomAccessFile::LogicalChunkLenLocked(uint64_t index) const {
  const uint64_t count = ChunkCountOf(plainSize, chunkSize);
  if (plainSize == 0 || index >= count) return 0;
  if (index + 1 == count) return plainSize - (count - 1) * chunkSize;
  return chunkSize;
}

bool VaultRandomAccessFile::ReadChunk(uint64_t index, uint8_t* dest, uint64_t& length,
                                      std::string& err) {
  if (plainSize == 0 || index >= ChunkCountOf(plainSize, chunkSize)) {
    err = "块序号越界";
    return false;
  }
  const uint64_t len = LogicalChunkLenLocked(index);
  const uint64_t slotLen = len + Overhead();
  if (slotBuffer.size() < slotLen) slotBuffer.resize(chunkSize + kV2SlotOverhead);
  size_t got = 0;
  if (!fileHandle.ReadAt(SlotOffset(index, chunkSize, Overhead()), slotBuffer.data(), slotLen,
                         &got)) {
    err = WithWinError("读取密文块失败: ", sys::LastWinError());
    return false;
  }
  if (got != slotLen) {
    err = WithWinError("读取密文块失败: ", sys::kErrHandleEof);
    return false;
  }
  if (!OpenSlot(version, fileKey.data(), v1BaseNonce, index, slotBuffer.data(), len, dest)) {
    err = ChunkAuthError(index);
    return false;
  }
  length = len;
  return true;
}

bool VaultRandomAccessFile::WriteChunk(uint64_t index, const uint8_t* plaintext, uint64_t length,
                                       std::string& err) {
  const uint64_t slotLen = length + kV2SlotOverhead;
  if (slotBuffer.size() < slotLen) slotBuffer.resize(chunkSize + kV2SlotOverhead);
  if (!SealSlot(fileKey.data(), plaintext, length, slotBuffer.data(), err)) return false;
  if (!fileHandle.WriteAt(SlotOffset(index, chunkSize, kV2SlotOverhead), slotBuffer.data(),
                          slotLen)) {
    err = WithWinError("写入密文块失败: ", sys::LastWinError());
    return false;
  }
  return true;
}

bool VaultRandomAccessFile::ZeroRangeLocked(uint64_t offset, uint64_t length, std::string& err) {
  if (length == 0) return true;
  if (sparse && fileHandle.ZeroRange(offset, length)) return true;
  const std::vector<uint8_t> zeros(std::min(length, kZeroPiece));
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = std::min<uint64_t>(zeros.size(), length - done);
    if (!fileHandle.WriteAt(offset + done, zeros.data(), n)) {
      err = WithWinError("零槽写入失败: ", sys::LastWinError());
      return false;
    }
    done += n;
  }
  return true;
}

bool VaultRandomAccessFile::WriteHoleChunkLocked(uint64_t index, std::string& err) {
  const uint64_t start = SlotOffset(index, chunkSize, kV2SlotOverhead);
  const uint64_t end = start + LogicalChunkLenLocked(index) + kV2SlotOverhead;
  const auto size = fileHandle.Size();
  if (!size) {
    err = ExtendError();
    return false;
  }
  if (*size >= end) return ZeroRangeLocked(start, end - start, err);
  if (*size > start && !ZeroRangeLocked(start, *size - start, err)) return false;
  if (!fileHandle.SetEndOfFile(end)) {
    err = ExtendError();
    return false;
  }
  return true;
}

// Writes holes for the absent slots from chunksOnDisk up to `end` - 1.
bool VaultRandomAccessFile::WriteHolesUpToLocked(uint64_t end, std::string& err) {
  while (chunksOnDisk < end) {
    const auto size = fileHandle.Size();
    if (!size) {
      err = ExtendError();
      return false;
    }
    if (*size <= SlotOffset(chunksOnDisk, chunkSize, kV2SlotOverhead)) {
      // The rest of the run lies past the end of the backing file: one extension makes it.
      const uint64_t last = end - 1;
      const uint64_t fileEnd = SlotOffset(last, chunkSize, kV2SlotOverhead) +
                               LogicalChunkLenLocked(last) + kV2SlotOverhead;
      if (!fileHandle.SetEndOfFile(fileEnd)) {
        err = ExtendError();
        return false;
      }
      chunksOnDisk = end;
      return true;
    }
    if (!WriteHoleChunkLocked(chunksOnDisk, err)) return false;
    ++chunksOnDisk;
  }
  return true;
}

// Writes one cached chunk into its slot: as a hole when it holds only zeros.
bool VaultRandomAccessFile::WriteSlotLocked(uint64_t index, CachedChunk& chunk,
                                            std::string& err) {
  const bool ok = IsAllZero(chunk.data.data(), chunk.len)
                      ? WriteHoleChunkLocked(index, err)
                      : WriteChunk(index, chunk.data.data(), chunk.len, err);
  if (!ok) return false;
  chunk.dirty = false;
  chunksOnDisk = std::max(chunksOnDisk, index + 1);
  return true;
}

// Writes a dirty chunk back, with holes for the absent slots below it.
bool VaultRandomAccessFile::WriteBackLocked(uint64_t index, CachedChunk& chunk,
                                            std::string& err) {
  if (index >= ChunkCountOf(plainSize, chunkSize)) {
    chunk.dirty = false;  // past the end: nothing of the file to write
    return true;
  }
  // The slot that ends the file on disk may be shorter than its chunk has grown since. It is
  // written before the file is extended past it, so that the file never has a torn slot inside.
  if (index >= chunksOnDisk && chunksOnDisk > 0) {
    auto tail = cache.find(chunksOnDisk - 1);
    if (tail != cache.end() && tail->second.dirty &&
        !WriteSlotLocked(tail->first, tail->second, err)) {
      return false;
    }
  }
  if (!WriteHolesUpToLocked(index, err)) return false;
  return WriteSlotLocked(index, chunk, err);
}

VaultRandomAccessFile::CachedChunk* VaultRandomAccessFile::CacheFind(uint64_t index) {
  auto it = cache.find(index);
  if (it == cache.end()) return nullptr;
  lru.splice(lru.begin(), lru, it->second.lruPos);
  return &it->second;
}

bool VaultRandomAccessFile::CacheEvictOne(std::string& err) {
  if (lru.empty()) {
    err = "缓存为空";
    return false;
  }
  auto it = cache.find(lru.back());
  if (it->second.dirty && version == kVaultVersion &&
      !WriteBackLocked(it->first, it->second, err)) {
    return false;
  }
  CacheDrop(it);
  return true;
}

VaultRandomAccessFile::CachedChunk* VaultRandomAccessFile::CacheEnsure(uint64_t index, bool load,
                                                                       std::string& err) {
  if (CachedChunk* found = CacheFind(index)) return found;
  while (cache.size() >= kMaxCachedChunks) {
    if (!CacheEvictOne(err)) return nullptr;
  }
  CachedChunk chunk;
  // The buffer of the last evicted chunk is reused; bytes past `len` carry no meaning.
  if (spareChunk.size() == chunkSize) {
    chunk.data = std::move(spareChunk);
  } else {
    chunk.data.assign(chunkSize, 0);
  }
  spareChunk = {};
  if (load) {
    if (index < chunksOnDisk) {
      if (!ReadChunk(index, chunk.data.data(), chunk.len, err)) {
        spareChunk = std::move(chunk.data);
        return nullptr;
      }
    } else {
      chunk.len = LogicalChunkLenLocked(index);
      std::memset(chunk.data.data(), 0, chunk.len);
    }
  }
  lru.push_front(index);
  chunk.lruPos = lru.begin();
  return &cache.emplace(index, std::move(chunk)).first->second;
}

void VaultRandomAccessFile::CacheDrop(std::map<uint64_t, CachedChunk>::iterator it) {
  lru.erase(it->second.lruPos);
  spareChunk = std::move(it->second.data);
  cache.erase(it);
}

void VaultRandomAccessFile::CacheClear() {
  cache.clear();
  lru.clear();
}

}  // namespace tsn
