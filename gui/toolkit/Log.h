// The toolkit's diagnostics: one-line log messages, fatal errors and allocation that never
// returns null.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace tsn {

inline constexpr size_t UI_LOG_MAX_BYTES = 1021;

// One diagnostic line: to the debugger output (Windows) and then to the standard error stream.
void ui_log(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
// Logs "fatal: <message>", shows it in a message box captioned "Tessarine" (Windows) and ends
// the process with exit code 1.
[[noreturn]] void ui_fatal(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
// Zero-filled memory; running out of it is fatal.
void* ui_alloc(size_t n);

// The line ui_log writes: the message cut to 1021 bytes and a newline; empty when the format
// fails.
std::string ui_log_line(const char* fmt, va_list args) __attribute__((format(gnu_printf, 1, 0)));

// Platform halves: the debugger output, and the message box of a fatal error.
void ui_debug_output(const char* line);
void ui_fatal_box(const char* message);

}  // namespace tsn
