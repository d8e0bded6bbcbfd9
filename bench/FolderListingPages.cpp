// The listing of a large folder in pages, as the driver asks for it: the cost of the whole
// listing in small pages against the same listing in one page (a listing of the folder for each
// page would make it cost about as many times more as there are pages).
//
//   tsn_bench_FolderListingPages [entries]     (20000 by default)
//
// The vault lives in TSN_BENCH_DIR, else /dev/shm, else the temporary folder.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/fsp/DirInfoPage.h"

namespace tsn {
namespace {

const uint8_t kKey[32] = {7, 1, 2, 3};

struct Run {
  double seconds = 0;
  size_t pages = 0;
  size_t entries = 0;
};

// Lists the root in pages of `pageBytes` through the driver's entry, each after the last name
// of the one before.
Run ListInPages(VaultFsCore& fs, ULONG pageBytes) {
  FSP_FILE_SYSTEM fileSystem{};
  fileSystem.UserContext = static_cast<Fsp::FileSystemBase*>(&fs);
  std::u16string root = u"\\";
  PVOID folder = nullptr;
  FSP_FSCTL_FILE_INFO info{};
  if (fs.Open(root.data(), 0, FILE_READ_DATA, &folder, &info) != STATUS_SUCCESS) std::exit(1);
  std::vector<UINT8> page(pageBytes);
  std::u16string marker;
  Run run;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    ULONG transferred = 0;
    fs.Interface()->ReadDirectory(&fileSystem, folder, nullptr,
                                  run.pages == 0 ? nullptr : marker.data(), page.data(), pageBytes,
                                  &transferred);
    ++run.pages;
    size_t count = 0;
    const auto end = sys::ReadDirInfoPage(page.data(), transferred,
                                          [&](const FSP_FSCTL_DIR_INFO&, std::u16string_view name) {
                                            marker.assign(name);
                                            ++count;
                                          });
    run.entries += count;
    if (end != sys::DirInfoPageEnd::kMore || count == 0) break;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs.Close(folder);
  return run;
}

}  // namespace
}  // namespace tsn

int main(int argc, char** argv) {
  using namespace tsn;
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::u16string root =
      sys::JoinPath(BenchFolder(), u"tsn-listing-bench-" + ToUtf16(std::to_string(::getpid())));
  std::filesystem::create_directories(ToUtf8(root));
  {
    VaultFsCore fs(VaultOptions{root, false, 1ull << 40, u"Bench"}, kKey);
    for (int i = 0; i < count; ++i) {
      std::u16string name = u"\\entry-" + ToUtf16(std::to_string(i)) + u".txt";
      PVOID ctx = nullptr;
      FSP_FSCTL_FILE_INFO info{};
      if (fs.Create(name.data(), FILE_NON_DIRECTORY_FILE, FILE_WRITE_DATA, 0, nullptr, 0, &ctx,
                    &info) != STATUS_SUCCESS) {
        std::fprintf(stderr, "create failed at %d\n", i);
        return 1;
      }
      fs.Close(ctx);
    }
    fs.Teardown(nullptr);
    // The best of three runs each, after one that warms the caches of the backing folder.
    ListInPages(fs, 16u << 20);
    Run whole;
    Run paged;
    for (int round = 0; round < 3; ++round) {
      const Run one = ListInPages(fs, 16u << 20);
      if (round == 0 || one.seconds < whole.seconds) whole = one;
      const Run small = ListInPages(fs, 4096);
      if (round == 0 || small.seconds < paged.seconds) paged = small;
    }
    std::printf("entries %d\n", count);
    std::printf("one page:     %zu entries, %.3f s\n", whole.entries, whole.seconds);
    std::printf("4 KiB pages:  %zu entries in %zu pages, %.3f s\n", paged.entries, paged.pages,
                paged.seconds);
    std::printf("paged / one page: %.2f (a listing per page would make it about %zu)\n",
                paged.seconds / whole.seconds, paged.pages);
  }
  std::filesystem::remove_all(ToUtf8(root));
  return 0;
}
