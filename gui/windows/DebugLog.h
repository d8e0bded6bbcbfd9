// The tray program's debug file: a plain-text trace of the controller's and the new-vault
// wizard's decisions, "tessarine_wiz_debug.log" in the folder named by TEMP, written only while
// TESSARINE_WIZ_DEBUG has a non-empty value. Each line is "[hh:mm:ss.mmm] " and the message as
// the caller formatted it (callers end it with a line feed). The file is opened for appending
// for every line and closed again; any failure skips the line silently.
//
// Two loggers write it, each with its own switch: the controller's (gui/app/ControllerDebugLog.h)
// and the wizard's (gui/windows/WizardDebugLog.h). This is what they share.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/LocalTime.h"

namespace tsn {

// Messages longer than this many bytes are cut.
inline constexpr size_t kDebugMessageMaxBytes = 511;
// TEMP values of more units than this name no debug file.
inline constexpr size_t kDebugTempMaxUnits = 259;

// One logger's switch: TESSARINE_WIZ_DEBUG is read at the first question and the answer kept for
// the rest of the object's life, so setting or clearing it later changes nothing.
class DebugLogSwitch {
 public:
  bool Enabled();

 private:
  int cached_ = -1;  // -1 not read yet, then 1 on or 0 off
};

// The message formatted printf-style, cut to kDebugMessageMaxBytes.
std::string FormatDebugMessage(const char* format, va_list args)
    __attribute__((format(gnu_printf, 1, 0)));

// One line of the file: the time stamp, then the message unchanged.
std::string DebugLine(const sys::LocalTimeOfDay& time, std::string_view message);

// The debug file: TEMP joined with the file name, from the UTF-16 value itself; empty when TEMP
// is unset, empty or longer than kDebugTempMaxUnits.
std::u16string DebugLogPath();

// What both loggers do per call: nothing while `logSwitch` is off; otherwise formats the message
// and appends its line to the debug file.
void WriteDebugLog(DebugLogSwitch& logSwitch, const char* format, va_list args)
    __attribute__((format(gnu_printf, 2, 0)));

}  // namespace tsn
