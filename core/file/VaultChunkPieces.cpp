// Chunks kept as the pieces written into them: a small write into a stored chunk that is not
// cached neither reads nor seals it; its bytes wait, without a chunk buffer, for a read beyond
// them or the write-back, which reads the chunk once and puts every piece in its place.
#include <algorithm>
#include <cstring>

#include "core/crypto/CryptoUtil.h"
#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"

namespace tsn {
namespace {

// What a page of pieces costs besides its bytes: its node in the map and its allocation.
constexpr uint64_t kPieceOverhead = 128;

// Calls `each(page, from, to, done)` for the part [from, to) of every page of `unit` bytes that
// [at, at + n) covers, `done` bytes into the range.
template <typename Each>
void ForEachPagePart(uint64_t at, uint64_t n, uint32_t unit, Each each) {
  for (uint64_t pos = at; pos < at + n;) {
    const auto page = static_cast<uint32_t>(pos / unit);
    const auto from = static_cast<uint32_t>(pos % unit);
    const auto to = static_cast<uint32_t>(std::min<uint64_t>(unit, from + (at + n - pos)));
    each(page, from, to, pos - at);
    pos += to - from;
  }
}

}  // namespace

// Keeps a write of `n` bytes at `inChunk` of chunk `index` as pieces, when the chunk is stored,
// keeps its length and is not cached, or cached as pieces that can take this write. `kept`
// false (and nothing changed): the caller writes it the ordinary way.
bool VaultRandomAccessFile::WritePieceLocked(uint64_t index, uint64_t inChunk, const uint8_t* src,
                                             uint64_t n, bool& kept, std::string& err) {
  kept = false;
  const uint64_t len = LogicalChunkLenLocked(index);
  if (index >= chunksOnDisk || inChunk + n > len) return true;
  const auto takes = [&](const CachedChunk& chunk) {
    return !chunk.job && chunk.data.empty() && PiecesTake(chunk, inChunk, n);
  };
  auto it = cache.find(index);
  if (it != cache.end() && !takes(it->second)) return true;
  // Making room may write this very chunk back and drop it: it is looked up again after.
  const uint64_t pages = (inChunk + n - 1) / kPieceUnit - inChunk / kPieceUnit + 1;
  if (!MakeRoomLocked(err, false, pages * (kPieceUnit + kPieceOverhead))) return false;
  it = cache.find(index);
  if (it == cache.end()) {
    // A sealed slot holds its space; a hole (or a slot whose start cannot be read) gets it.
    if (!StoredSealedLocked(index) &&
        !ReserveRangeLocked(SlotOffset(index, chunkSize, kV2SlotOverhead), len, err)) {
      return false;
    }
    CachedChunk chunk;
    chunk.len = len;
    chunk.loaded = false;
    chunk.reserved = len;
    lru.push_front(index);
    chunk.lruPos = lru.begin();
    chunk.ledgerPos = ChunkCacheAdd(this, &mutex, index, 0);
    it = cache.emplace(index, std::move(chunk)).first;
  } else if (!takes(it->second)) {
    return true;
  } else {
    (void)CacheFind(index);  // most recently used
  }
  CachedChunk& chunk = it->second;
  if (!AddPieces(chunk, inChunk, src, n)) {
    if (chunk.pieces.empty()) CacheDrop(it);
    return true;
  }
  ChunkCacheResize(chunk.ledgerPos, PiecesFootprint(chunk));
  chunk.dirty = true;
  kept = true;
  return true;
}

// Whether the stored slot of chunk `index` is sealed rather than a hole, from its nonce alone: a
// sealed slot starts with a random one, a hole is zeros throughout.
bool VaultRandomAccessFile::StoredSealedLocked(uint64_t index) {
  uint8_t nonce[kGcmNonceSize] = {};
  size_t got = 0;
  return fileHandle.ReadAt(SlotOffset(index, chunkSize, kV2SlotOverhead), nonce, sizeof nonce,
                           &got) &&
         got == sizeof nonce && !IsAllZero(nonce, sizeof nonce);
}

// The plaintext a dirty chunk is written back from: its buffer (with its stored bytes read
// first when it was kept as its written range), or, for a chunk kept as pieces, `merged`, which
// gets its stored bytes with the pieces put over them and goes back once the chunk is written:
// the chunk stays pieces. Null when the stored bytes cannot be read.
const uint8_t* VaultRandomAccessFile::WriteBackPlainLocked(uint64_t index, CachedChunk& chunk,
                                                           ChunkBytes& merged,
                                                           std::string& err) {
  // A slot sealed at another length than the file gives its chunk would never open again.
  if (chunk.len != LogicalChunkLenLocked(index)) {
    err = "块长度与文件大小不一致，未写回";
    return nullptr;
  }
  if (chunk.data.empty()) {
    return MergePiecesLocked(index, chunk, merged, err) ? merged.data() : nullptr;
  }
  if (!chunk.loaded && !LoadRestLocked(index, chunk, err)) return nullptr;
  if (!PlainLocked(chunk, err)) return nullptr;  // never dirty as its ciphertext; in case
  return chunk.data.data();
}

// The chunk kept as pieces as a whole, in a chunk buffer given to `out`: its stored bytes with
// the pieces put over them.
bool VaultRandomAccessFile::MergePiecesLocked(uint64_t index, const CachedChunk& chunk,
                                              ChunkBytes& out, std::string& err) {
  ChunkBytes merged = TakeChunkBuffer();
  uint64_t length = 0;
  if (!ReadChunk(index, merged.data(), length, err)) {
    GiveChunkBuffer(std::move(merged));
    return false;
  }
  for (const auto& [page, piece] : chunk.pieces) {
    const uint64_t at = uint64_t{page} * kPieceUnit + piece.from;
    std::memcpy(merged.data() + at, piece.bytes.get() + piece.from, piece.to - piece.from);
  }
  out = std::move(merged);
  return true;
}

// Whether the pieces can take a write of [at, at + n): within the number of pages, and each
// page's written part stays one range (a write apart from what its page holds would not).
bool VaultRandomAccessFile::PiecesTake(const CachedChunk& chunk, uint64_t at, uint64_t n) {
  size_t pages = chunk.pieces.size();
  bool fits = true;
  ForEachPagePart(at, n, kPieceUnit, [&](uint32_t page, uint32_t from, uint32_t to, uint64_t) {
    const auto it = chunk.pieces.find(page);
    if (it == chunk.pieces.end()) {
      ++pages;
    } else if (to < it->second.from || from > it->second.to) {
      fits = false;
    }
  });
  return fits && pages <= kMaxPiecePages;
}

// Puts `n` bytes at `at` into the chunk's pieces (PiecesTake said they fit). False, with nothing
// changed, when no page is to be had for them.
bool VaultRandomAccessFile::AddPieces(CachedChunk& chunk, uint64_t at, const uint8_t* src,
                                      uint64_t n) {
  std::vector<std::pair<uint32_t, PiecePage>> added;
  bool ok = true;
  ForEachPagePart(at, n, kPieceUnit, [&](uint32_t page, uint32_t from, uint32_t to, uint64_t) {
    if (!ok || chunk.pieces.count(page) != 0) return;
    PiecePage piece;
    piece.bytes.reset(TakePiecePage());
    piece.from = from;
    piece.to = to;
    ok = piece.bytes != nullptr;
    if (ok) added.emplace_back(page, std::move(piece));
  });
  if (!ok) return false;
  for (auto& [page, piece] : added) chunk.pieces.emplace(page, std::move(piece));
  ForEachPagePart(at, n, kPieceUnit, [&](uint32_t page, uint32_t from, uint32_t to, uint64_t done) {
    PiecePage& piece = chunk.pieces.find(page)->second;
    piece.from = std::min(piece.from, from);
    piece.to = std::max(piece.to, to);
    std::memcpy(piece.bytes.get() + from, src + done, to - from);
  });
  return true;
}

// Copies [at, at + n) of the chunk to `out` when its pieces hold all of it; false otherwise.
bool VaultRandomAccessFile::CopyPieces(const CachedChunk& chunk, uint64_t at, uint64_t n,
                                       uint8_t* out) {
  bool held = true;
  ForEachPagePart(at, n, kPieceUnit, [&](uint32_t page, uint32_t from, uint32_t to, uint64_t) {
    const auto it = chunk.pieces.find(page);
    held = held && it != chunk.pieces.end() && it->second.from <= from && to <= it->second.to;
  });
  if (!held) return false;
  ForEachPagePart(at, n, kPieceUnit, [&](uint32_t page, uint32_t from, uint32_t to, uint64_t done) {
    std::memcpy(out + done, chunk.pieces.find(page)->second.bytes.get() + from, to - from);
  });
  return true;
}

// Forgets the pieces, wiped first: they hold plaintext.
void VaultRandomAccessFile::DropPieces(CachedChunk& chunk) {
  for (auto& [page, piece] : chunk.pieces) {
    WipeBytes(piece.bytes.get() + piece.from, piece.to - piece.from);
  }
  chunk.pieces.clear();
}

uint64_t VaultRandomAccessFile::PiecesFootprint(const CachedChunk& chunk) {
  return chunk.pieces.size() * (kPieceUnit + kPieceOverhead);
}

}  // namespace tsn
