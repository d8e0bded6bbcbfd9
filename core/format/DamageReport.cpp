#include "core/format/DamageReport.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/Utf.h"

namespace tsn {
namespace {

// Beyond this many items told, the memory of them starts again (an item may then be told twice).
constexpr size_t kMaxRemembered = 4096;

struct Reports {
  std::mutex mutex;
  std::unordered_set<std::string> told;
  DamageSink sink = nullptr;
};

Reports& TheReports() {
  static Reports* reports = new Reports;  // lives to the end: reports may come from any thread
  return *reports;
}

}  // namespace

void ReportDamage(const std::u16string& backingPath, const std::string& what) {
  const std::string line = "[tessarine] 数据损坏: " + ToUtf8(backingPath) + ": " + what;
  Reports& reports = TheReports();
  std::lock_guard<std::mutex> lock(reports.mutex);
  if (reports.told.count(line) != 0) return;
  if (reports.told.size() >= kMaxRemembered) reports.told.clear();
  reports.told.insert(line);
  if (reports.sink != nullptr) {
    reports.sink(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

DamageSink SetDamageSink(DamageSink sink) {
  Reports& reports = TheReports();
  std::lock_guard<std::mutex> lock(reports.mutex);
  const DamageSink former = reports.sink;
  reports.sink = sink;
  return former;
}

}  // namespace tsn
