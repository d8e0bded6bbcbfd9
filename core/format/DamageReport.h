// Lines told to the user about what a mount could not read or keep: damage found in a vault's
// backing folder (a chunk or a header that fails authentication, an encrypted name or a long
// name's record that cannot be decoded), told once per item however often it is met, and a file
// that its last close could not write back, told at each such close. They go to standard error
// unless a sink is set. Each names the item by the path the drive shows it under, where a vault
// that registered a namer can tell it, followed by its backing path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tsn {

// What a line names: the item at the backing path itself, or the folder it lies in (a name that
// cannot be decoded has no plain path of its own).
enum class DamagePlace { kItem, kInFolder };

// Tells "[tessarine] 数据损坏: <where>: <what>" once for each backing path and text. <where> is
// "<plain path>（后备路径 <backing path>）", "文件夹 <plain path> 中（后备路径 <backing path>）"
// for kInFolder, or the backing path alone where no plain path can be told.
void ReportDamage(const std::u16string& backingPath, const std::string& what,
                  DamagePlace place = DamagePlace::kItem);

// Tells "[tessarine] Close 写回失败: <where>: <what>" for a file that its last close could not
// write back (the file object's own close tries once more; what that cannot write is lost), at
// each such close.
void ReportCloseWriteBackFailure(const std::u16string& backingPath, const std::string& what);

// Where the lines go instead of standard error (tests); null restores it. Returns the former.
using DamageSink = void (*)(const std::string& line);
DamageSink SetDamageSink(DamageSink sink);

// The plain path of a backing path of one vault as the user sees it, or nothing for a path it
// cannot tell (one of another vault among them). Called on any thread, possibly while the
// caller of a report holds its own locks: it must take none of those.
using PlainPathNamer = std::function<std::optional<std::u16string>(const std::u16string& backingPath)>;

// Keeps a namer in use for the lines while it lives; its end waits for a naming under way.
class PlainPathNaming {
 public:
  explicit PlainPathNaming(PlainPathNamer namer);
  ~PlainPathNaming();
  PlainPathNaming(const PlainPathNaming&) = delete;
  PlainPathNaming& operator=(const PlainPathNaming&) = delete;

 private:
  uint64_t id_;
};

}  // namespace tsn
