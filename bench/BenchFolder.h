// Where the benchmarks keep their files: TSN_BENCH_DIR, else /dev/shm (a tmpfs, so that the
// disk does not hide the cost measured), else the temporary folder.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/Env.h"
#include "platform/Path.h"

namespace tsn {

inline std::u16string BenchFolder() {
  if (const auto dir = sys::GetEnv("TSN_BENCH_DIR")) return *dir;
  struct stat st {};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return u"/dev/shm";
  return sys::TempFolder();
}

}  // namespace tsn
