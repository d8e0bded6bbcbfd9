#include "core/file/NewHeaderStock.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/crypto/PooledKey.h"
#include "core/file/ParallelJobs.h"

namespace tsn {
namespace {

// Headers kept ready; a refill starts once fewer than half of them are left.
constexpr size_t kStockSize = 64;

using Key32 = uint8_t[32];

Key32& KeyOf(PooledKey& key) { return *reinterpret_cast<Key32*>(key.data()); }

struct ReadyHeader {
  std::unique_ptr<PooledKey> fileKey;
  std::array<uint8_t, kVaultHeaderSize> header{};
};

struct Stock {
  std::mutex lock;
  std::unique_ptr<PooledKey> master;  // the key the headers are sealed under; null: none
  std::vector<ReadyHeader> ready;
  uint64_t generation = 0;  // moves on whenever the key changes or the stock is dropped
  bool refilling = false;
};

// Never destroyed: a refill may still run on a helper while the process exits.
Stock& TheStock() {
  static Stock* const stock = new Stock;
  return *stock;
}

// The refill of the stock, when one is to start: it builds headers on a helper until the stock
// is full, for as long as the stock serves the key it had when the refill began. Started by the
// caller once it has let go of the lock (it may run on the caller's own thread).
std::function<void()> RefillLocked(Stock& stock) {
  if (stock.refilling || !stock.master) return {};
  stock.refilling = true;
  auto master = std::make_shared<PooledKey>();
  std::memcpy(master->data(), stock.master->data(), PooledKey::kSize);
  const uint64_t generation = stock.generation;
  return [&stock, master, generation] {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(stock.lock);
        if (stock.generation != generation) return;  // whoever changed the key refills anew
        if (stock.ready.size() >= kStockSize) {
          stock.refilling = false;
          return;
        }
      }
      ReadyHeader made;
      made.fileKey = std::make_unique<PooledKey>();
      uint8_t header[kVaultHeaderSize];
      std::string err;
      const bool built =
          BuildNewFileHeader(KeyOf(*master), KeyOf(*made.fileKey), kVaultChunkSize, header, err);
      std::lock_guard<std::mutex> guard(stock.lock);
      if (stock.generation != generation) return;
      if (!built) {
        stock.refilling = false;  // the next take builds its own and tries again
        return;
      }
      std::memcpy(made.header.data(), header, sizeof header);
      stock.ready.push_back(std::move(made));
    }
  };
}

}  // namespace

bool TakeNewFileHeader(const uint8_t (&masterKey)[32], uint8_t (&fileKey)[32],
                       uint8_t (&header)[kVaultHeaderSize], std::string& err) {
  Stock& stock = TheStock();
  std::function<void()> refill;
  bool taken = false;
  {
    std::lock_guard<std::mutex> guard(stock.lock);
    if (!stock.master || CRYPTO_memcmp(stock.master->data(), masterKey, PooledKey::kSize) != 0) {
      stock.ready.clear();
      ++stock.generation;
      stock.refilling = false;
      stock.master = std::make_unique<PooledKey>();
      std::memcpy(stock.master->data(), masterKey, PooledKey::kSize);
    } else if (!stock.ready.empty()) {
      const ReadyHeader& ready = stock.ready.back();
      std::memcpy(fileKey, ready.fileKey->data(), PooledKey::kSize);
      std::memcpy(header, ready.header.data(), kVaultHeaderSize);
      stock.ready.pop_back();
      taken = true;
    }
    if (stock.ready.size() < kStockSize / 2) refill = RefillLocked(stock);
  }
  if (refill) RunDetached(std::move(refill));
  return taken || BuildNewFileHeader(masterKey, fileKey, kVaultChunkSize, header, err);
}

void DropNewFileHeaders() {
  Stock& stock = TheStock();
  std::lock_guard<std::mutex> guard(stock.lock);
  stock.ready.clear();
  stock.master.reset();
  ++stock.generation;
  stock.refilling = false;
}

size_t NewFileHeadersReady() {
  Stock& stock = TheStock();
  std::lock_guard<std::mutex> guard(stock.lock);
  return stock.ready.size();
}

}  // namespace tsn
