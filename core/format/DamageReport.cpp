#include "core/format/DamageReport.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Beyond this many items told, the memory of them starts again (an item may then be told twice).
constexpr size_t kMaxRemembered = 4096;

struct Reports {
  std::mutex mutex;
  std::unordered_set<std::string> told;
  DamageSink sink = nullptr;
  // Taken alone, and held while a namer names: a namer goes only once no line uses it.
  std::mutex namersMutex;
  std::vector<std::pair<uint64_t, PlainPathNamer>> namers;
  uint64_t lastId = 0;
};

Reports& TheReports() {
  static Reports* reports = new Reports;  // lives to the end: reports may come from any thread
  return *reports;
}

std::optional<std::u16string> PlainPathOf(const std::u16string& backingPath) {
  Reports& reports = TheReports();
  std::lock_guard<std::mutex> lock(reports.namersMutex);
  for (const auto& [id, namer] : reports.namers) {
    if (std::optional<std::u16string> plain = namer(backingPath)) return plain;
  }
  return std::nullopt;
}

// Where the item is: its plain path (or that of its folder) and its backing path.
std::string Where(const std::u16string& backingPath, DamagePlace place) {
  const std::string backing = ToUtf8(backingPath);
  std::optional<std::u16string> plain;
  try {
    plain = PlainPathOf(place == DamagePlace::kInFolder ? sys::ParentPath(backingPath) : backingPath);
  } catch (...) {
    // Out of memory while naming: the backing path alone still tells where.
  }
  if (!plain) return backing;
  if (place == DamagePlace::kInFolder) return "文件夹 " + ToUtf8(*plain) + " 中（后备路径 " + backing + "）";
  return ToUtf8(*plain) + "（后备路径 " + backing + "）";
}

void Tell(const std::string& line) {
  Reports& reports = TheReports();
  std::lock_guard<std::mutex> lock(reports.mutex);
  if (reports.sink != nullptr) {
    reports.sink(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

void ReportDamage(const std::u16string& backingPath, const std::string& what, DamagePlace place) {
  // An item is known by its backing path and what is wrong with it; its plain path is looked
  // for only the first time.
  const std::string item = ToUtf8(backingPath) + '\n' + what;
  Reports& reports = TheReports();
  {
    std::lock_guard<std::mutex> lock(reports.mutex);
    if (reports.told.count(item) != 0) return;
    if (reports.told.size() >= kMaxRemembered) reports.told.clear();
    reports.told.insert(item);
  }
  Tell("[tessarine] 数据损坏: " + Where(backingPath, place) + ": " + what);
}

void ReportCloseWriteBackFailure(const std::u16string& backingPath, const std::string& what) {
  Tell("[tessarine] Close 写回失败: " + Where(backingPath, DamagePlace::kItem) + ": " + what);
}

DamageSink SetDamageSink(DamageSink sink) {
  Reports& reports = TheReports();
  std::lock_guard<std::mutex> lock(reports.mutex);
  const DamageSink former = reports.sink;
  reports.sink = sink;
  return former;
}

PlainPathNaming::PlainPathNaming(PlainPathNamer namer) {
  Reports& reports = TheReports();
  std::lock_guard<std::mutex> lock(reports.namersMutex);
  id_ = ++reports.lastId;
  reports.namers.emplace_back(id_, std::move(namer));
}

PlainPathNaming::~PlainPathNaming() {
  Reports& reports = TheReports();
  std::lock_guard<std::mutex> lock(reports.namersMutex);
  std::erase_if(reports.namers, [this](const auto& entry) { return entry.first == id_; });
}

}  // namespace tsn
