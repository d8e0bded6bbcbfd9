// Damage found in a vault's backing folder, told to the user: a chunk or a header that fails
// authentication, an encrypted name or a long name's record that cannot be decoded. Each item is
// told once per process, on standard error unless a sink is set, so that a mount's output says
// what it could not read and where, however often it is asked for it.
#pragma once

#include <string>

namespace tsn {

// Tells "[tessarine] 数据损坏: <backingPath>: <what>" once for each path and text.
void ReportDamage(const std::u16string& backingPath, const std::string& what);

// Where the lines go instead of standard error (tests); null restores it. Returns the former.
using DamageSink = void (*)(const std::string& line);
DamageSink SetDamageSink(DamageSink sink);

}  // namespace tsn
