// Throughput of the random-access vault file against raw AES-256-GCM on one core.
//
//   tsn_bench_VaultFileThroughput [--benchmark_filter=...]
//
// The 1 GiB files live in TSN_BENCH_DIR, else /dev/shm (a tmpfs, so that the disk does not hide
// the cost of the file itself), else the temporary folder. After the runs the program prints
// each sequential figure as a share of the raw sealing figure of the same run.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "core/crypto/CryptoUtil.h"
#include "core/file/FileCrypto.h"
#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"

namespace tsn {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kFileSize = 1024 * kMiB;
const uint8_t kKey[32] = {7, 1, 2, 3};

std::u16string BenchPath(const char16_t* name) { return sys::JoinPath(BenchFolder(), name); }

std::vector<uint8_t> Filled(size_t size) {
  std::vector<uint8_t> data(size);
  RandomBytes(data.data(), data.size());
  return data;
}

void Fail(benchmark::State& state, const std::string& what, const std::string& err) {
  state.SkipWithError((what + ": " + err).c_str());
}

void BM_RawAesGcmSeal(benchmark::State& state) {
  const auto plain = Filled(kMiB);
  std::vector<uint8_t> cipher(kMiB);
  uint8_t nonce[12] = {}, tag[16];
  for (auto _ : state) {
    ++nonce[0];
    if (!AesGcmSeal(kKey, nonce, nullptr, 0, plain.data(), plain.size(), cipher.data(), tag)) {
      return Fail(state, "seal", "failed");
    }
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_RawAesGcmSeal)->Unit(benchmark::kMicrosecond);

// The floor under the sequential writes: 1 GiB written into a new plain file of the same folder
// in slot-sized pieces at slot offsets, with no encryption at all.
void BM_RawFileWrite(benchmark::State& state) {
  const auto data = Filled(kMiB + 28);
  const auto path = BenchPath(u"tsn-bench-raw");
  for (auto _ : state) {
    state.PauseTiming();
    (void)sys::RemoveFile(path);
    state.ResumeTiming();
    auto file = sys::File::Open(path, sys::kAccessReadWrite, sys::kShareAll,
                                sys::Disposition::kCreateAlways);
    if (!file) return Fail(state, "open", "failed");
    for (uint64_t i = 0; i < kFileSize / kMiB; ++i) {
      if (!file->WriteAt(128 + i * data.size(), data.data(), data.size())) {
        return Fail(state, "write", "failed");
      }
    }
  }
  (void)sys::RemoveFile(path);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_RawFileWrite)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes 1 GiB in pieces of state.range(0) bytes and flushes. range(1) = 0 writes a new file,
// 1 overwrites the whole existing file of the previous run.
void BM_SequentialWrite(benchmark::State& state) {
  const size_t piece = size_t(state.range(0));
  const bool overwrite = state.range(1) != 0;
  const auto data = Filled(piece);
  const auto path = BenchPath(u"tsn-bench-seq");
  for (auto _ : state) {
    state.PauseTiming();
    if (!overwrite) (void)sys::RemoveFile(path);
    state.ResumeTiming();
    VaultRandomAccessFile file;
    std::string err;
    if (!file.Open(path, kKey, true, err)) return Fail(state, "open", err);
    for (uint64_t at = 0; at < kFileSize; at += piece) {
      if (!file.WriteAt(at, data.data(), piece, err)) return Fail(state, "write", err);
    }
    if (!file.Flush(err)) return Fail(state, "flush", err);
    file.Close();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_SequentialWrite)
    ->ArgNames({"piece", "overwrite"})
    ->Args({1 << 20, 0})
    ->Args({128 << 10, 0})
    ->Args({1 << 20, 1})
    ->Args({128 << 10, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Opens the file the writes left behind and reads it whole in pieces of state.range(0) bytes.
void BM_ColdRead(benchmark::State& state) {
  const size_t piece = size_t(state.range(0));
  std::vector<uint8_t> out(piece);
  const auto path = BenchPath(u"tsn-bench-seq");
  for (auto _ : state) {
    VaultRandomAccessFile file;
    std::string err;
    if (!file.Open(path, kKey, false, err)) return Fail(state, "open", err);
    if (file.PlainSize() != kFileSize) return Fail(state, "open", "run the write benchmark first");
    for (uint64_t at = 0; at < kFileSize; at += piece) {
      uint64_t got = 0;
      if (!file.ReadAt(at, out.data(), piece, got, err) || got != piece) {
        return Fail(state, "read", err);
      }
    }
    file.Close();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_ColdRead)
    ->ArgName("piece")
    ->Arg(1 << 20)
    ->Arg(128 << 10)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Random 4 KiB writes inside 16 chunks that all stay cached.
void BM_RandomWriteHot(benchmark::State& state) {
  const auto path = BenchPath(u"tsn-bench-hot");
  (void)sys::RemoveFile(path);
  VaultRandomAccessFile file;
  std::string err;
  if (!file.Open(path, kKey, true, err)) return Fail(state, "open", err);
  const auto block = Filled(4096);
  const auto fill = Filled(16 * kMiB);
  if (!file.WriteAt(0, fill.data(), fill.size(), err)) return Fail(state, "fill", err);
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    const uint64_t at = (rng() % (16 * kMiB / 4096)) * 4096;
    if (!file.WriteAt(at, block.data(), block.size(), err)) return Fail(state, "write", err);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
  file.Close();
  (void)sys::RemoveFile(path);
}
BENCHMARK(BM_RandomWriteHot);

// Grows a new file to 100 GiB and flushes it: the whole file is holes.
void BM_SetSize100GiBFlush(benchmark::State& state) {
  const auto path = BenchPath(u"tsn-bench-huge");
  double allocated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)sys::RemoveFile(path);
    VaultRandomAccessFile file;
    std::string err;
    if (!file.Open(path, kKey, true, err)) return Fail(state, "open", err);
    state.ResumeTiming();
    if (!file.SetSize(100ull << 30, err) || !file.Flush(err)) return Fail(state, "grow", err);
    state.PauseTiming();
    file.Close();
    struct stat st {};
    const std::string native = ToUtf8(path);
    if (::stat(native.c_str(), &st) == 0) allocated = double(st.st_blocks) * 512;
    state.ResumeTiming();
  }
  state.counters["allocated_bytes"] = allocated;
  (void)sys::RemoveFile(path);
}
BENCHMARK(BM_SetSize100GiBFlush)->Iterations(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console reporter, also keeping each run's bytes per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }

  void PrintRatios() const {
    const auto raw = rates_.find("BM_RawAesGcmSeal");
    if (raw == rates_.end() || raw->second <= 0) return;
    std::printf("\nShare of raw one-core AES-256-GCM sealing (%.0f MiB/s):\n",
                raw->second / kMiB);
    for (const auto& [name, rate] : rates_) {
      if (name.rfind("BM_SequentialWrite", 0) != 0 && name.rfind("BM_ColdRead", 0) != 0 &&
          name.rfind("BM_RawFileWrite", 0) != 0) {
        continue;
      }
      std::printf("  %-55s %8.0f MiB/s  %5.1f%%\n", name.c_str(), rate / kMiB,
                  100.0 * rate / raw->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace tsn

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tsn::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  (void)tsn::sys::RemoveFile(tsn::BenchPath(u"tsn-bench-seq"));
  benchmark::Shutdown();
  return 0;
}
