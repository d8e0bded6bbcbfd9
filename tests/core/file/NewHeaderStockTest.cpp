// Headers made ahead for new files: each is taken once, opens under the key it was made for and
// no other, and a stock turned to another key never hands out one of the first key's.
#include "core/file/NewHeaderStock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tsn::test {
namespace {

using Key = uint8_t[32];

void FillKey(Key& key, uint8_t seed) {
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(seed + i * 7);
}

// Waits (a bounded time) until the stock has headers ready.
void AwaitStock() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (NewFileHeadersReady() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(NewFileHeadersReady(), 0u);
}

// The header opens under `master` and wraps `fileKey`.
void ExpectHeaderOf(const Key& master, const Key& fileKey, const uint8_t (&header)[kVaultHeaderSize]) {
  ParsedHeader parsed;
  std::string err;
  ASSERT_TRUE(ParseHeader(header, master, parsed, err)) << err;
  EXPECT_EQ(parsed.chunkSize, kVaultChunkSize);
  EXPECT_EQ(std::memcmp(parsed.fileKey, fileKey, sizeof fileKey), 0);
}

TEST(NewHeaderStock, EachHeaderOnceAndOnlyUnderItsOwnKey) {
  DropNewFileHeaders();
  Key first;
  Key second;
  FillKey(first, 1);
  FillKey(second, 101);
  std::set<std::string> seenKeys;
  uint8_t header[kVaultHeaderSize];
  Key fileKey;
  std::string err;
  // The first take builds its own and starts the stock; the next ones come from it.
  for (int i = 0; i < 100; ++i) {
    if (i == 1) AwaitStock();
    ASSERT_TRUE(TakeNewFileHeader(first, fileKey, header, err)) << err;
    ExpectHeaderOf(first, fileKey, header);
    seenKeys.insert(std::string(reinterpret_cast<const char*>(fileKey), sizeof fileKey));
  }
  EXPECT_EQ(seenKeys.size(), 100u) << "no file key handed out twice";

  // Turned to another key, the stock hands out nothing of the first key's.
  AwaitStock();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(TakeNewFileHeader(second, fileKey, header, err)) << err;
    ExpectHeaderOf(second, fileKey, header);
    ParsedHeader parsed;
    EXPECT_FALSE(ParseHeader(header, first, parsed, err));
  }
  DropNewFileHeaders();
  EXPECT_EQ(NewFileHeadersReady(), 0u);
}

}  // namespace
}  // namespace tsn::test
