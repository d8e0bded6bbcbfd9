// Throughput of the in-place migration of one 256 MiB legacy (version 1) file, which decrypts
// every chunk and encrypts it again. Compare with BM_RawAesGcmSeal of tsn_bench_VaultFileThroughput.
//
//   tsn_bench_MigrationThroughput
//
// The file lives in TSN_BENCH_DIR, else /dev/shm (a tmpfs, so that the disk does not hide the
// cost of the cryptography), else the temporary folder.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "core/crypto/CryptoUtil.h"
#include "core/format/VaultFileFormat.h"
#include "core/migrate/VaultMigrator.h"
#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"

namespace tsn {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kFileSize = 256 * kMiB;
const uint8_t kKey[32] = {9, 8, 7, 6};

// Writes a version-1 file of kFileSize random bytes in 1 MiB chunks, one chunk at a time.
bool WriteLegacyFile(const std::u16string& path, std::string& err) {
  (void)sys::RemoveFile(path);
  auto file = sys::File::Open(path, sys::kAccessWrite, sys::kShareNone,
                              sys::Disposition::kCreateNew);
  if (!file) {
    err = "create failed";
    return false;
  }
  uint8_t header[kVaultHeaderSize] = {};
  std::memcpy(header + kHdrMagic, kVaultMagic, sizeof kVaultMagic);
  header[kHdrVersion] = kVaultLegacyVersion;
  header[kHdrAlgorithm] = kVaultAlgorithmGcm;
  for (int i = 0; i < 4; ++i) header[kHdrChunkSize + i] = uint8_t(kVaultChunkSize >> (8 * i));
  uint8_t fileKey[32];
  RandomBytes(fileKey, sizeof fileKey);
  RandomBytes(header + kHdrWrapNonce, kGcmNonceSize);
  RandomBytes(header + kHdrV1BaseNonce, kGcmNonceSize);
  if (!SealHeader(header, kKey, fileKey, err)) return false;
  if (!file->WriteAt(0, header, sizeof header)) {
    err = "header write failed";
    return false;
  }
  std::vector<uint8_t> plain(kVaultChunkSize), slot(kVaultChunkSize + kV1SlotOverhead);
  for (uint64_t index = 0; index * kVaultChunkSize < kFileSize; ++index) {
    RandomBytes(plain.data(), plain.size());
    uint8_t nonce[kGcmNonceSize];
    V1ChunkNonce(header + kHdrV1BaseNonce, index, nonce);
    if (!AesGcmSeal(fileKey, nonce, nullptr, 0, plain.data(), plain.size(), slot.data(),
                    slot.data() + plain.size()) ||
        !file->WriteAt(SlotOffset(index, kVaultChunkSize, kV1SlotOverhead), slot.data(),
                       slot.size())) {
      err = "chunk write failed";
      return false;
    }
  }
  return true;
}

void BM_MigrateLegacyFile(benchmark::State& state) {
  const auto path = sys::JoinPath(BenchFolder(), u"tsn-bench-legacy");
  for (auto _ : state) {
    state.PauseTiming();
    std::string err;
    if (!WriteLegacyFile(path, err)) return state.SkipWithError(err.c_str());
    state.ResumeTiming();
    if (MigrateLegacyFile(path, kKey, err) != kMigrateRewritten) {
      return state.SkipWithError(err.c_str());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  (void)sys::RemoveFile(path);
}
BENCHMARK(BM_MigrateLegacyFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tsn

BENCHMARK_MAIN();
