// Many threads share one name key, as the file system's dispatcher threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/names/NameCrypto.h"

namespace tsn {
namespace {

// Eight threads share one derived key and call MapName and decryption 40 times each. Every result
// is compared with values computed first on the main thread.
TEST(NameCryptoConcurrencyTest, EightThreadsAgreeWithOneThread) {
  uint8_t master[32];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<uint8_t>(0xa0 + i);
  const std::string key = DeriveNameKey(master);

  std::vector<std::string> names;
  // The lengths sit around the 16-byte block edges and around 134/135, the point where MapName
  // starts shortening names.
  for (size_t length : {1u, 15u, 16u, 17u, 134u, 135u, 250u}) {
    names.push_back(std::string(length, static_cast<char>('a' + length % 26)));
  }
  std::vector<NameMapping> expected;
  for (const std::string& name : names) expected.push_back(MapName(name, key));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        // Each thread starts at a different offset, so in one round the threads hit different
        // names; for example, thread 3 in round 5 takes names[8 % 7] = names[1].
        const size_t i = static_cast<size_t>(t + round) % names.size();
        const NameMapping m = MapName(names[i], key);
        const bool same = m.diskName == expected[i].diskName && m.blob == expected[i].blob;
        // A shortened disk name is a hash and cannot be decrypted, so those names are recovered
        // from the blob instead.
        const auto back = m.shortened ? DecryptNameRaw(m.blob, key) : DecryptName(m.diskName, key);
        if (!same || back != names[i]) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tsn
