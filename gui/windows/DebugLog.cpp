/*
 * Implements the shared debug-log steps declared in the header.
 */
#include "gui/windows/DebugLog.h"

#include <algorithm>
#include <cstdio>

#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"

namespace tsn {

bool DebugLogSwitch::Enabled() {
  // Reads the variable only on the first call; later calls answer from the cached value.
  if (cached_ < 0) {
    const auto value = sys::GetEnv("TESSARINE_WIZ_DEBUG");
    cached_ = value && !value->empty() ? 1 : 0;
  }
  return cached_ == 1;
}

std::string FormatDebugMessage(const char* format, va_list args) {
  char buffer[kDebugMessageMaxBytes + 1];
  // vsnprintf returns the full untruncated length, so a 700-byte message gives n = 700 while the
  // 512-byte buffer holds 511 bytes plus the terminator.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  // A formatting error gives an empty message rather than no line.
  if (n < 0) return {};
  // The min keeps the copy inside the buffer: n = 700 takes 511 bytes, while n = 40 takes 40.
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), kDebugMessageMaxBytes));
}

std::string DebugLine(const sys::LocalTimeOfDay& time, std::string_view message) {
  char stamp[32];
  // Each modulo keeps a field within its printed width, so the 16-character stamp always fits the
  // 32-byte buffer.
  std::snprintf(stamp, sizeof stamp, "[%02u:%02u:%02u.%03u] ", time.hour % 100,
                time.minute % 100, time.second % 100, time.millisecond % 1000);
  std::string line(stamp);
  line.append(message);
  return line;
}

std::u16string DebugLogPath() {
  const auto temp = sys::GetEnv("TEMP");
  if (!temp || temp->empty() || temp->size() > kDebugTempMaxUnits) return {};
  return sys::JoinPath(*temp, u"tessarine_wiz_debug.log");
}

void WriteDebugLog(DebugLogSwitch& logSwitch, const char* format, va_list args) {
  if (!logSwitch.Enabled()) return;
  const std::u16string path = DebugLogPath();
  if (path.empty()) return;
  // The message is formatted before the file is opened, and `args` is consumed only here.
  const std::string message = FormatDebugMessage(format, args);
  // Open-always creates the file on its first line; sharing everything lets both loggers and
  // readers hold it at once.
  auto file = sys::File::Open(path, sys::kAccessWrite, sys::kShareAll,
                              sys::Disposition::kOpenAlways);
  if (!file) return;
  const auto end = file->Size();
  // Appending means writing at the current size, so a failed size query drops the line.
  if (!end) return;
  const std::string line = DebugLine(sys::LocalTimeNow(), message);
  (void)file->WriteAt(*end, line.data(), line.size());
}

}  // namespace tsn
